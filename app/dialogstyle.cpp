#include "app/dialogstyle.h"

#include <QBitmap>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QWidget>

namespace DialogStyle
{

QString imageBackground(const QString &objectName, const QString &resource)
{
    return QStringLiteral("#%1 { border-image: url(%2); }").arg(objectName, resource);
}

QString installButton(const QString &objectName)
{
    return QStringLiteral(
               "#%1 { color: white; background-color: #3ab9ff; border: none; border-radius: 4px; padding: 4px 14px; }"
               "#%1:hover { background-color: #5cc6ff; }"
               "#%1:pressed { background-color: #1e9be0; }"
               "#%1:disabled { background-color: #b8dcf0; color: #eef6fb; }")
        .arg(objectName);
}

QString closeButton(const QString &objectName)
{
    return QStringLiteral("#%1 { border: none; color: white; font-weight: bold; background: transparent; }"
                          "#%1:hover { background-color: #e05050; border-radius: 3px; }")
        .arg(objectName);
}

void fillBackground(QWidget *widget)
{
    QPalette palette = widget->palette();
    const QPixmap image(QStringLiteral(":/pictures/res/main_background.png"));
    if (!image.isNull())
        palette.setBrush(QPalette::Window, QBrush(image.scaled(widget->size())));
    else
        palette.setColor(QPalette::Window, QColor(0xf4, 0xf9, 0xfd));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

void roundCorners(QWidget *widget, int radius)
{
    QBitmap mask(widget->size());
    mask.fill(Qt::color0);
    QPainter painter(&mask);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::color1);
    painter.drawRoundedRect(mask.rect(), radius, radius);
    widget->setMask(mask);
}

} // namespace DialogStyle
