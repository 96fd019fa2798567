/*
 * Draws a bar chart of one integer per day, with a tooltip giving a bar's day and value. setValues
 * and setTitle store their input and schedule a repaint. paintEvent and the tooltip handling both
 * take their geometry from plotArea, and barAt maps a point to an index with the same equal-slot
 * arithmetic that paintEvent uses to place bars, so the hovered bar is the drawn one. The last
 * value belongs to the stored last day, and each earlier value is one day before the next.
 */
#include "records/daychart.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>

DayChart::DayChart(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("widget_DayChart"));
    setMouseTracking(true);
}

void DayChart::setValues(const QVector<int> &values, const QDate &lastDay)
{
    dayValues = values;
    last = lastDay;
    update();
}

void DayChart::setTitle(const QString &text)
{
    title = text;
    update();
}

// The margins hold the labels: 28 pixels on the left for the scale numbers, 22 on top for the
// title row drawn at y 3 to 21, and 18 below for the dates drawn at plot.bottom() + 2.
QRect DayChart::plotArea() const
{
    // Room for the title above and the first and last day below.
    return rect().adjusted(28, 22, -8, -18);
}

int DayChart::barAt(const QPoint &point) const
{
    const QRect plot = plotArea();
    // A point outside the plot, including the title and label margins, gives -1, and so does an
    // empty chart.
    if (dayValues.isEmpty() || point.x() < plot.left() || point.x() > plot.right() || point.y() < plot.top() ||
        point.y() > plot.bottom())
        return -1;
    // Each bar owns an equal slot of the plot's width. With a 300-pixel plot and 30 values, a
    // point 155 pixels right of the left edge gives 155 * 30 / 300 = 15.
    const int index = int((point.x() - plot.left()) * qint64(dayValues.size()) / std::max(1, plot.width()));
    return std::min(index, int(dayValues.size()) - 1);
}

bool DayChart::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        const int bar = barAt(help->pos());
        if (bar < 0) {
            QToolTip::hideText();
            event->ignore();
        } else {
            // Bar i is count - 1 - i days before last. With 30 values, bar 29 is last itself and
            // bar 0 is 29 days earlier.
            const QDate day = last.addDays(bar - (dayValues.size() - 1));
            QToolTip::showText(help->globalPos(),
                               tr("%1：安装%2个应用").arg(day.toString(QStringLiteral("MM-dd"))).arg(dayValues.at(bar)),
                               this);
        }
        // Tooltip events end here, whether a tooltip was shown or hidden, and never reach
        // QWidget::event.
        return true;
    }
    return QWidget::event(event);
}

void DayChart::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(rect(), Qt::white);
    painter.setPen(QColor(0xc6, 0xdc, 0xea));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));

    QFont small = font();
    // The labels are one and a half points smaller than the widget font, but never under 6 points.
    small.setPointSizeF(std::max(6.0, small.pointSizeF() - 1.5));
    painter.setFont(small);
    painter.setPen(QColor(0x3a, 0x4a, 0x57));
    painter.drawText(QRect(8, 3, width() - 16, 18), Qt::AlignLeft | Qt::AlignVCenter, title);

    const QRect plot = plotArea();
    const int highest = dayValues.isEmpty() ? 0 : *std::max_element(dayValues.cbegin(), dayValues.cend());
    // The scale's top: the highest day, at least 1 so that an empty month draws flat.
    const int top = std::max(1, highest);
    painter.setPen(QColor(0x8b, 0x9e, 0xaf));
    painter.drawText(QRect(0, plot.top() - 6, plot.left() - 4, 12), Qt::AlignRight | Qt::AlignVCenter,
                     QString::number(highest));
    painter.drawText(QRect(0, plot.bottom() - 6, plot.left() - 4, 12), Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("0"));
    painter.setPen(QColor(0xd4, 0xe2, 0xec));
    painter.drawLine(plot.bottomLeft(), plot.bottomRight());

    const int count = dayValues.size();
    if (count == 0)
        return;
    const double slot = double(plot.width()) / count;
    // Bars take 70% of their slot, at least one pixel, and are centred in it.
    const double barWidth = std::max(1.0, slot * 0.7);
    for (int i = 0; i < count; ++i) {
        const int value = dayValues.at(i);
        // Days with a zero or negative value draw no bar.
        if (value <= 0)
            continue;
        // Heights scale against top. With a plot 100 pixels high, a value of 3 and a highest value
        // of 6, the bar is 50 pixels tall.
        const double height = double(plot.height()) * value / top;
        const QRectF bar(plot.left() + i * slot + (slot - barWidth) / 2, plot.bottom() - height, barWidth, height);
        // The last bar, which belongs to lastDay, gets its own colour.
        painter.fillRect(bar, i == count - 1 ? QColor(0x1e, 0x9b, 0xe0) : QColor(0x3a, 0xb9, 0xff));
    }
    painter.setPen(QColor(0x8b, 0x9e, 0xaf));
    // Only the first and last dates are labelled; first is count - 1 days before last.
    const QDate first = last.addDays(1 - count);
    painter.drawText(QRect(plot.left(), plot.bottom() + 2, 60, 14), Qt::AlignLeft | Qt::AlignVCenter,
                     first.toString(QStringLiteral("MM-dd")));
    painter.drawText(QRect(plot.right() - 60, plot.bottom() + 2, 60, 14), Qt::AlignRight | Qt::AlignVCenter,
                     last.toString(QStringLiteral("MM-dd")));
}
