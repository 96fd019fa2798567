#include "app/statubar.h"

#include <QLabel>

StatuBar::StatuBar(QWidget *parent)
    : QFrame(parent), resourceLabel(new QLabel(this)), middleLabel(new QLabel(this)), versionLabel(new QLabel(this))
{
    setObjectName(QStringLiteral("StatusBar"));
    setStyleSheet(
        QStringLiteral("QFrame#StatusBar { border: 1px solid rgb(139,158,175); border-top: none;"
                       " border-bottom-left-radius: 7px; border-bottom-right-radius: 7px;"
                       " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #4cc2ff, stop:1 #2aa6ec); }"
                       "QLabel { color: white; background: transparent; }"));

    resourceLabel->setObjectName(QStringLiteral("label_Resource"));
    resourceLabel->setGeometry(20, 5, 300, 20);
    middleLabel->setObjectName(QStringLiteral("label_Middle"));
    middleLabel->setGeometry(330, 5, 470, 20);
    middleLabel->setStyleSheet(QStringLiteral("QLabel#label_Middle { color: #fff36b; }"));
    versionLabel->setObjectName(QStringLiteral("label_Version"));
    versionLabel->setGeometry(804, 5, 200, 20);
    versionLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

void StatuBar::setVersion(const QString &version)
{
    versionLabel->setText(tr("软件版本：") + version);
}

void StatuBar::setUpdateText(const QString &text)
{
    versionLabel->setText(text);
}

void StatuBar::setResourceText(const QString &text, const QString &toolTip)
{
    resourceLabel->setText(text);
    resourceLabel->setToolTip(toolTip);
}

void StatuBar::addNotice(const QString &text)
{
    if (text.isEmpty() || notices.contains(text))
        return;
    notices.append(text);
    const QString all = notices.join(QStringLiteral("；"));
    middleLabel->setToolTip(all);
    middleLabel->setText(middleLabel->fontMetrics().elidedText(all, Qt::ElideRight, middleLabel->width()));
}
