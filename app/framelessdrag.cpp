/*
 * An event filter that moves a frameless window while the left button is held after a press in its
 * top band. It always returns false, so the window and its children still receive every event.
 */
#include "app/framelessdrag.h"

#include <QMouseEvent>
#include <QWidget>

// Parented to the window, so it is deleted along with it.
FramelessDrag::FramelessDrag(QWidget *window, int bandHeight) : QObject(window), window(window), band(bandHeight) {}

FramelessDrag *FramelessDrag::install(QWidget *window, int bandHeight)
{
    auto *drag = new FramelessDrag(window, bandHeight);
    window->installEventFilter(drag);
    return drag;
}

bool FramelessDrag::eventFilter(QObject *watched, QEvent *event)
{
    // Events of any other object are ignored.
    if (watched != window)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // pos() is local to the window. With a band of 40, a press at y 39 starts a drag and a
        // press at y 40 does not.
        if (mouse->button() == Qt::LeftButton && mouse->pos().y() < band) {
            dragging = true;
            dragStart = mouse->globalPos();
            windowStart = window->pos();
        }
        break;
    }
    case QEvent::MouseMove:
        if (dragging)
            window->move(windowStart + static_cast<QMouseEvent *>(event)->globalPos() - dragStart);
        break;
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            dragging = false;
        break;
    default:
        break;
    }
    return false;
}
