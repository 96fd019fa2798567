#ifndef WINDOWFRONT_H
#define WINDOWFRONT_H

class QWidget;

namespace WindowFront
{
// Puts the window above all others and back (on Windows, where activation alone may only
// flash the task bar), then shows and activates it. clearState also takes it out of the
// minimised or maximised state; raise raises it within the application first.
void bringToFront(QWidget *window, bool clearState, bool raise);
} // namespace WindowFront

#endif
