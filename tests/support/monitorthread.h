#ifndef TEST_MONITORTHREAD_H
#define TEST_MONITORTHREAD_H

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QThread>

class PhoneMonitor;

// One report of the device monitor: a phone attached (stat 1) or gone (0), and its number.
struct MonitorChange {
    int stat;
    QString serial;
    int num;
    bool operator==(const MonitorChange &o) const { return stat == o.stat && serial == o.serial && num == o.num; }
};
Q_DECLARE_METATYPE(MonitorChange)
// How QCOMPARE shows a report.
char *toString(const MonitorChange &change);

// Collects a monitor's reports in the thread that made it (queued when the monitor lives
// in another thread), as the phone area does.
class MonitorCollector : public QObject
{
    Q_OBJECT
public:
    void listenTo(PhoneMonitor *monitor);
    QList<MonitorChange> changes;

private:
    void record(int stat, const QString &serial, int num) { changes.append({stat, serial, num}); }
};

// The device monitor in a thread of its own, arranged as the phone area does it, started
// at once; its reports are collected in `changes`. stop() (or the destructor) stops the
// monitor, which kills the adb server it talks to, and joins the thread.
class MonitorThread
{
public:
    MonitorThread();
    ~MonitorThread();
    MonitorThread(const MonitorThread &) = delete;
    MonitorThread &operator=(const MonitorThread &) = delete;

    bool stop(); // false when the thread did not end in time
    PhoneMonitor *monitor() const { return watcher; }

    MonitorCollector collector;
    QList<MonitorChange> &changes = collector.changes;

private:
    QThread thread;
    PhoneMonitor *watcher;
    bool stopped = false;
};

#endif
