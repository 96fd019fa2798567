/*
 * Runs a PhoneMonitor on its own QThread, while a MonitorCollector in the creating thread receives
 * its reports. stop() acts only once and tears both down.
 */
#include "support/monitorthread.h"

#include "adb/phonemonitor.h"

#include <QByteArray>
#include <QTimer>

char *toString(const MonitorChange &change)
{
    // Gives, for example, {1, serial, 3}. The qstrdup copy is freed by QTest after printing.
    const QByteArray text = QStringLiteral("{%1, %2, %3}").arg(change.stat).arg(change.serial).arg(change.num).toUtf8();
    return qstrdup(text.constData());
}

void MonitorCollector::listenTo(PhoneMonitor *monitor)
{
    connect(monitor, &PhoneMonitor::signalConnectionChanged, this, &MonitorCollector::record);
}

MonitorThread::MonitorThread() : watcher(new PhoneMonitor)
{
    collector.listenTo(watcher);
    watcher->moveToThread(&thread);
    thread.start();
    // Queued to the monitor, so slotStart runs in the worker thread once its event loop is
    // running.
    QTimer::singleShot(0, watcher, &PhoneMonitor::slotStart);
}

MonitorThread::~MonitorThread()
{
    stop();
}

bool MonitorThread::stop()
{
    if (stopped)
        return true;
    stopped = true;
    // Called directly from this thread. The result is false when the thread has not ended within
    // 10 s.
    watcher->stopAdbServer();
    watcher->deleteLater();
    thread.quit();
    return thread.wait(10000);
}
