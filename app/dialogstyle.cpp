/*
 * Gives windows the shared look: the style sheet from resources, a background picture scaled to
 * the widget, and a rounded mask. The last two use the widget's current size, so callers repeat
 * them after a resize.
 */
#include "app/dialogstyle.h"

#include <QBitmap>
#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QWidget>

namespace DialogStyle
{

QString applicationStyleSheet()
{
    QFile file(QStringLiteral(":/style/quorvel.qss"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning("applicationStyleSheet \"%s\" cannot be read", qUtf8Printable(file.fileName()));
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}

void fillBackground(QWidget *widget)
{
    QPalette palette = widget->palette();
    // If the picture is not in the resources, a flat light colour is used instead.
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
    // color0 is hidden and color1 is shown, so everything outside the rounded rectangle is cut
    // away.
    mask.fill(Qt::color0);
    QPainter painter(&mask);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::color1);
    painter.drawRoundedRect(mask.rect(), radius, radius);
    widget->setMask(mask);
}

} // namespace DialogStyle
