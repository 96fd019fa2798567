/*
 * Builds a fixed-size bottom frame of three labels, each fed by its own setter: resource text with
 * an optional tooltip on the left, the version or a replacement text on the right, and a growing
 * list of distinct notices in the middle.
 */
#include "app/statubar.h"

#include <QLabel>

StatuBar::StatuBar(QWidget *parent)
    : QFrame(parent), resourceLabel(new QLabel(this)), middleLabel(new QLabel(this)), versionLabel(new QLabel(this))
{
    // These object names let other code find the frame and its labels by name; the fleet
    // benchmark, for example, reads the "label_Resource" text.
    setObjectName(QStringLiteral("StatusBar"));
    resourceLabel->setObjectName(QStringLiteral("label_Resource"));
    // Positions are absolute and no layout is used, so the labels do not move on resize: left
    // 20–320, middle 330–800, right 804–1004 pixels.
    resourceLabel->setGeometry(20, 5, 300, 20);
    middleLabel->setObjectName(QStringLiteral("label_Middle"));
    middleLabel->setGeometry(330, 5, 470, 20);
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
    // Replaces the whole right label, so the version prefix set by setVersion is gone until it is
    // called again.
    versionLabel->setText(text);
}

void StatuBar::setResourceText(const QString &text, const QString &toolTip)
{
    resourceLabel->setText(text);
    resourceLabel->setToolTip(toolTip);
}

void StatuBar::addNotice(const QString &text)
{
    // Empty and repeated texts leave the list and the label untouched, so the same warning raised
    // twice shows once.
    if (text.isEmpty() || notices.contains(text))
        return;
    notices.append(text);
    const QString all = notices.join(QStringLiteral("；"));
    middleLabel->setToolTip(all);
    // The text is elided to the label's width at call time, and the tooltip keeps the full list.
    middleLabel->setText(middleLabel->fontMetrics().elidedText(all, Qt::ElideRight, middleLabel->width()));
}
