// The catalogue synchronisation comes back by itself after the service was away: retries
// with a growing wait while the lists cannot be fetched, and a fresh start once they are.
#include "catalogue/resourses.h"
#include "catalogue/syncretry.h"
#include "support/accountfiles.h"
#include "support/referenceservice.h"

#include <QtTest>

class TestSyncRetry : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void retriesWithGrowingWaitUntilTheServiceIsBack();

private:
    ReferenceService service;
};

void TestSyncRetry::initTestCase()
{
    QVERIFY(startLoggedIn(service));
    QVERIFY(service.putFile("apps/a.apk", "application a"));
}

void TestSyncRetry::retriesWithGrowingWaitUntilTheServiceIsBack()
{
    QVERIFY(service.reset());
    // The package list cannot be had until further notice.
    QVERIFY(service.addFault(QStringLiteral("/rs/pc/adm/getcombo"), QStringLiteral("status"), -1, 0, 503));
    Resourses catalogue;
    SyncRetry retry(&catalogue, 100, 250);
    QSignalSpy scheduled(&retry, &SyncRetry::signalRetryScheduled);
    QSignalSpy statuses(&catalogue, &Resourses::signalSyncFinished);
    catalogue.syncAll();

    QTRY_COMPARE_WITH_TIMEOUT(scheduled.size(), 3, 60000);
    QList<int> waits;
    for (const QList<QVariant> &signal : scheduled)
        waits.append(signal.first().toInt());
    QCOMPARE(waits, (QList<int>{100, 200, 250}));
    // Each retry was a whole new run that failed again.
    int failures = 0;
    for (const QList<QVariant> &signal : statuses)
        failures += signal.first().toInt() == SyncFailed ? 1 : 0;
    QCOMPARE(failures, 3);
    QVERIFY(retry.isPending());

    // The service is back: the pending retry fetches the lists, and the next failure starts
    // with the first wait again.
    QVERIFY(service.reset());
    QTRY_VERIFY_WITH_TIMEOUT(!statuses.isEmpty() && statuses.last().first().toInt() == SyncFinished, 60000);
    bool updated = false;
    for (const QList<QVariant> &signal : statuses)
        updated = updated || signal.first().toInt() == ListsUpdated;
    QVERIFY(updated);
    QVERIFY(!retry.isPending());
    QCOMPARE(retry.nextDelayMs(), 100);
    QCOMPARE(scheduled.size(), 3);
}

QTEST_GUILESS_MAIN(TestSyncRetry)
#include "test_syncretry.moc"
