#ifndef FRAMELESSDRAG_H
#define FRAMELESSDRAG_H

#include <QObject>
#include <QPoint>

class QWidget;

// Lets a frameless window be dragged by its top band. It watches the mouse events that
// reach the window (its own, and those its children leave to it) and lets them go on.
class FramelessDrag : public QObject
{
    Q_OBJECT
public:
    // Installs the drag on window, which owns it; presses above bandHeight start a drag.
    static FramelessDrag *install(QWidget *window, int bandHeight);
    bool isDragging() const { return dragging; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    FramelessDrag(QWidget *window, int bandHeight);

    QWidget *window;
    int band;
    bool dragging = false;
    QPoint dragStart;
    QPoint windowStart;
};

#endif
