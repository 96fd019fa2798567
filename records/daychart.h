#ifndef DAYCHART_H
#define DAYCHART_H

#include <QDate>
#include <QVector>
#include <QWidget>

// A small bar chart of one figure per day (applications installed), drawn by hand: a
// thirty-bar chart needs no chart library. Hovering a bar shows its day and value.
class DayChart : public QWidget
{
    Q_OBJECT
public:
    explicit DayChart(QWidget *parent = nullptr);

    // values[i] belongs to the day lastDay - (values.size() - 1 - i).
    void setValues(const QVector<int> &values, const QDate &lastDay);
    const QVector<int> &values() const { return dayValues; }
    QDate lastDay() const { return last; }
    void setTitle(const QString &title);
    // The bar under a point of the widget, or -1.
    int barAt(const QPoint &point) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    QRect plotArea() const;

    QVector<int> dayValues;
    QDate last;
    QString title;
};

#endif
