#ifndef SYNCRETRY_H
#define SYNCRETRY_H

#include "catalogue/resourses.h"

#include <QObject>

class QTimer;

// Starts the catalogue synchronisation again after its lists could not be fetched: first
// after firstDelayMs, then twice as long after each further failure, at most maxDelayMs;
// fetched lists start the count afresh. A failed helper download is not retried here: it
// asks the user, who refreshes by hand.
class SyncRetry : public QObject
{
    Q_OBJECT
public:
    static constexpr int defaultFirstDelayMs = 30000;
    static constexpr int defaultMaxDelayMs = 600000;

    explicit SyncRetry(Resourses *catalogue, int firstDelayMs = defaultFirstDelayMs, int maxDelayMs = defaultMaxDelayMs,
                       QObject *parent = nullptr);

    bool isPending() const;
    // The wait before the retry that the next failure would schedule.
    int nextDelayMs() const { return nextDelay; }

signals:
    // A retry has been scheduled after a failure.
    void signalRetryScheduled(int delayMs);

private slots:
    void slotSyncFinished(ResoursesUpdateStatus status, int succeeded, int failed, int remaining);
    void slotRetry();

private:
    Resourses *catalogue;
    QTimer *timer;
    int firstDelay;
    int maxDelay;
    int nextDelay;
};

#endif
