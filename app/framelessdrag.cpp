#include "app/framelessdrag.h"

#include <QMouseEvent>
#include <QWidget>

void FramelessDrag::press(QWidget *, QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && event->pos().y() < band) {
        dragging = true;
        lastPosition = event->globalPos();
    }
}

void FramelessDrag::move(QWidget *window, QMouseEvent *event)
{
    if (!dragging)
        return;
    currentPosition = event->globalPos();
    window->move(window->pos() + currentPosition - lastPosition);
    lastPosition = currentPosition;
}

void FramelessDrag::release(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        dragging = false;
}
