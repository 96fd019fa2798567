#ifndef DIALOGSTYLE_H
#define DIALOGSTYLE_H

#include <QString>

class QWidget;

// The shared look of the windows: the program's style sheet, and what a style sheet cannot do.
namespace DialogStyle
{
// The style sheet for the whole application (resource :/style/quorvel.qss); empty if missing.
QString applicationStyleSheet();
// Paints main_background.png scaled to the widget's size as its window background.
void fillBackground(QWidget *widget);
// A rounded-rectangle mask of the widget's size.
void roundCorners(QWidget *widget, int radius);
} // namespace DialogStyle

#endif
