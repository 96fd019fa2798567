/*
 * A 90 by 100 category button made of two push buttons, a picture and the name. A click on either
 * one emits signalClicked with the package id, and the owner decides which button is checked.
 * setChecked restyles both buttons and repaints, and paintEvent draws the background picture
 * chosen by the same flag.
 */
#include "catalogue/apkpackage.h"

#include <QPainter>
#include <QPushButton>

ApkPackage::ApkPackage(int packageId, const QString &name, QWidget *parent)
    : QWidget(parent), id(packageId), imageButton(new QPushButton(this)), textButton(new QPushButton(name, this))
{
    setFixedSize(90, 100);
    imageButton->setObjectName(QStringLiteral("pushButton_Image"));
    imageButton->setGeometry(18, 15, 55, 42);
    imageButton->setFocusPolicy(Qt::NoFocus);
    imageButton->setCursor(Qt::PointingHandCursor);
    textButton->setObjectName(QStringLiteral("pushButton_Text"));
    textButton->setGeometry(0, 65, 90, 20);
    textButton->setFlat(true);
    textButton->setFocusPolicy(Qt::NoFocus);
    textButton->setCursor(Qt::PointingHandCursor);
    // The tooltip carries the full name, since the 90-pixel text button may not fit a long one.
    textButton->setToolTip(name);
    connect(imageButton, &QPushButton::clicked, this, &ApkPackage::slotClicked);
    connect(textButton, &QPushButton::clicked, this, &ApkPackage::slotClicked);
    setChecked(false);
}

QString ApkPackage::name() const
{
    return textButton->text();
}

void ApkPackage::setChecked(bool check)
{
    checked = check;
    imageButton->setStyleSheet(QStringLiteral("QPushButton {border: none; border-image: url(%1);}")
                                   .arg(checked ? QStringLiteral(":/pictures/res/button_package_clicked.png")
                                                : QStringLiteral(":/pictures/res/button_package_unclicked.png")));
    textButton->setStyleSheet(checked ? QStringLiteral("QPushButton {border: none; color: #1f93d6; font-weight: bold;}")
                                      : QStringLiteral("QPushButton {border: none; color: #3a4a57;}"));
    // update is needed because the background is painted in paintEvent from the flag, not set by a
    // style sheet.
    update();
}

void ApkPackage::slotClicked()
{
    emit signalClicked(id);
}

// The background picture is loaded from the resources on every paint and stretched over the whole
// widget.
void ApkPackage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawPixmap(rect(), QPixmap(checked ? QStringLiteral(":/pictures/res/apkpackage_background_select.png")
                                               : QStringLiteral(":/pictures/res/apkpackage_background_unselect.png")));
}
