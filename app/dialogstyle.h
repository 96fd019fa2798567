#ifndef DIALOGSTYLE_H
#define DIALOGSTYLE_H

#include <QString>

class QWidget;

// The shared look of the frameless dialogs.
namespace DialogStyle
{
QString imageBackground(const QString &objectName, const QString &resource);
QString installButton(const QString &objectName);
QString closeButton(const QString &objectName);
// Paints main_background.png scaled to the widget's size as its window background.
void fillBackground(QWidget *widget);
// A rounded-rectangle mask of the widget's size.
void roundCorners(QWidget *widget, int radius);
} // namespace DialogStyle

#endif
