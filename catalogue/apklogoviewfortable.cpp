/*
 * A fixed 200 by 50 cell built from three hand-placed labels: a check picture, an icon scaled to
 * 36 by 36, and a name that is left-aligned and vertically centred. It starts with a placeholder
 * name, the default icon and no check. The checked flag is stored and shown by swapping between
 * two resource pictures.
 */
#include "catalogue/apklogoviewfortable.h"

#include "catalogue/appicon.h"

#include <QLabel>

ApkLogoViewForTable::ApkLogoViewForTable(QWidget *parent)
    : QWidget(parent), checkLabel(new QLabel(this)), iconLabel(new QLabel(this)), nameLabel(new QLabel(this))
{
    resize(200, 50);
    checkLabel->setGeometry(8, 17, 16, 16);
    iconLabel->setGeometry(32, 7, 36, 36);
    iconLabel->setScaledContents(true);
    nameLabel->setGeometry(76, 0, 122, 50);
    nameLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setName(tr("未知应用"));
    setIcon(QPixmap(AppIcon::defaultIconPath()));
    setChecked(false);
}

void ApkLogoViewForTable::setChecked(bool check)
{
    checked = check;
    checkLabel->setPixmap(QPixmap(check ? QStringLiteral(":/pictures/res/button_select.png")
                                        : QStringLiteral(":/pictures/res/button_unselect.png")));
}

void ApkLogoViewForTable::setIcon(const QPixmap &icon)
{
    iconLabel->setPixmap(icon);
}

void ApkLogoViewForTable::setName(const QString &name)
{
    nameLabel->setText(name);
}

QString ApkLogoViewForTable::name() const
{
    return nameLabel->text();
}
