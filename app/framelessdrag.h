#ifndef FRAMELESSDRAG_H
#define FRAMELESSDRAG_H

#include <QPoint>

class QMouseEvent;
class QWidget;

// Lets a frameless window be dragged by its top band.
class FramelessDrag
{
public:
    explicit FramelessDrag(int bandHeight) : band(bandHeight) {}

    void press(QWidget *window, QMouseEvent *event);
    void move(QWidget *window, QMouseEvent *event);
    void release(QMouseEvent *event);
    bool isDragging() const { return dragging; }

private:
    int band;
    bool dragging = false;
    QPoint lastPosition;
    QPoint currentPosition;
};

#endif
