/*
 * Brings a top-level widget to the user. On Windows it first toggles the native window to topmost
 * and back. It then optionally drops the minimised and maximised states and raises the widget,
 * before showing and activating it.
 */
#include "app/windowfront.h"

#include <QWidget>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace WindowFront
{

void bringToFront(QWidget *window, bool clearState, bool raise)
{
#ifdef Q_OS_WIN
    const HWND handle = reinterpret_cast<HWND>(window->winId());
    SetWindowPos(handle, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetWindowPos(handle, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
#endif
    if (clearState)
        window->setWindowState(window->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
    if (raise)
        window->raise();
    window->show();
    window->activateWindow();
}

} // namespace WindowFront
