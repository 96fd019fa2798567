// The disk fills up while the catalogue synchronisation downloads: the file that did not
// fit must leave nothing behind, neither in the store nor half-written in its download
// folder, and a later run with room must fetch it whole.
#include "app/paths.h"
#include "catalogue/resourses.h"
#include "support/accountfiles.h"
#include "support/referenceservice.h"

#include <QDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

class TestSyncFaults : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void diskFullWhileDownloading();

private:
    ReferenceService service;
};

// Runs one synchronisation to its end; the last status with its counts.
static QList<int> runSync(Resourses &resourses)
{
    QSignalSpy spy(&resourses, &Resourses::signalSyncFinished);
    resourses.syncAll();
    QElapsedTimer clock;
    clock.start();
    auto finished = [&] {
        if (spy.isEmpty())
            return false;
        const int status = spy.last().at(0).toInt();
        return status == SyncFailed || status == HelperDownloadFailed || status == SyncFinished;
    };
    while (clock.elapsed() < 60000 && !finished())
        spy.wait(200);
    if (spy.isEmpty())
        return {};
    const QList<QVariant> last = spy.last();
    return {last.at(0).toInt(), last.at(1).toInt(), last.at(2).toInt()};
}

static QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestSyncFaults::initTestCase()
{
    QVERIFY(startLoggedIn(service));
    QVERIFY(service.reset());
    QVERIFY(service.putFile("apps/a.apk", "application a"));
    QVERIFY(service.putFile("apps/b.apk", "application b"));
    QVERIFY(service.putFile("apps/c.apk", QByteArray(3 * 1024 * 1024, 'c')));
    QVERIFY(service.putFile("helper/TovuBox-2.apk", "helper application v2"));
    // The data folder outlives a run: start from an empty store.
    for (const char *folder : {"apps", "others", "tmpPath"})
        QDir(AppPaths::dataFile(folder)).removeRecursively();
    for (const char *file : {"res.json", "userRes.json", "TovuBox.apk"})
        QFile::remove(AppPaths::dataFile(file));
}

void TestSyncFaults::diskFullWhileDownloading()
{
    const QString stored = AppPaths::dataFile("apps/c.apk");
    const QString partial = AppPaths::dataFile("tmpPath/apps/c.apk");
    {
        Resourses resourses;
        // A file size limit makes every write past 1 MB fail the way a full disk does.
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        small.rlim_cur = 1024 * 1024;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        const QList<int> end = runSync(resourses);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &saved), 0);
        std::signal(SIGXFSZ, previousHandler);

        // The small files fit; the big one failed and left nothing behind.
        QCOMPARE(end, (QList<int>{SyncFinished, 3, 1}));
        QCOMPARE(contentOf(AppPaths::dataFile("apps/a.apk")), QByteArray("application a"));
        QVERIFY(!QFile::exists(stored));
        QVERIFY2(!QFile::exists(partial), qPrintable(QString::number(QFileInfo(partial).size())));
        QVERIFY(QDir(AppPaths::dataFile("tmpPath/apps")).entryList(QDir::Files).isEmpty());
    }
    // With room again, the next run fetches the missing file whole.
    Resourses resourses;
    QCOMPARE(runSync(resourses), (QList<int>{SyncFinished, 1, 0}));
    QCOMPARE(contentOf(stored), QByteArray(3 * 1024 * 1024, 'c'));
}

QTEST_GUILESS_MAIN(TestSyncFaults)
#include "test_syncfaults.moc"
