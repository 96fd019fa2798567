/*
 * Retries a failed catalogue synchronisation after a delay that doubles per failure up to a
 * ceiling, resetting once a run updates its lists.
 */
#include "catalogue/syncretry.h"

#include <QDebug>
#include <QTimer>

#include <algorithm>

// Both delays are clamped: at least 1 ms, and the ceiling never below the first delay.
SyncRetry::SyncRetry(Resourses *catalogue, int firstDelayMs, int maxDelayMs, QObject *parent)
    : QObject(parent), catalogue(catalogue), timer(new QTimer(this)), firstDelay(std::max(1, firstDelayMs)),
      maxDelay(std::max(firstDelay, maxDelayMs)), nextDelay(firstDelay)
{
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &SyncRetry::slotRetry);
    connect(catalogue, &Resourses::signalSyncFinished, this, &SyncRetry::slotSyncFinished);
}

bool SyncRetry::isPending() const
{
    return timer->isActive();
}

void SyncRetry::slotSyncFinished(ResoursesUpdateStatus status, int, int, int)
{
    if (status == ListsUpdated) {
        timer->stop();
        nextDelay = firstDelay;
    } else if (status == SyncFailed) {
        qDebug() << "sync failed, retry in" << nextDelay << "ms";
        timer->start(nextDelay);
        emit signalRetryScheduled(nextDelay);
        // Doubled in 64 bits then capped; with first 1000 and max 8000 ms, delays go 1000, 2000,
        // 4000, 8000, 8000.
        nextDelay = int(std::min<qint64>(qint64(nextDelay) * 2, maxDelay));
    }
}

void SyncRetry::slotRetry()
{
    // A run started by hand meanwhile reports for itself; asking again would only bring up
    // the "already running" notice.
    if (catalogue->syncing)
        return;
    catalogue->syncAll();
}
