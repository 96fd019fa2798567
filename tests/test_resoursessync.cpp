/*
 * Tests Resourses::syncAll against a ReferenceService that serves the package list (getcombo), the
 * category list (getcategory) and the files. A run reports its progress as signalSyncFinished
 * steps of status, succeeded, failed and remaining. It updates the lists, saves the catalogue, and
 * fetches the helper into TovuBox.apk before the applications. Each application is downloaded into
 * tmpPath and checked against its signature before it moves into apps. init puts three
 * applications and a helper on the service and clears every local file, and runSync collects steps
 * until a final status. The cases cover signature failures, list failures, helper failures,
 * updated user packages, redirects, clashing and unsafe file names, and a second sync during a
 * run.
 */
#include "app/paths.h"
#include "catalogue/apkpaths.h"
#include "catalogue/filesign.h"
#include "catalogue/resourses.h"
#include "support/accountfiles.h"
#include "support/referenceservice.h"

#include <QDir>
#include <QtTest>

// The steps as text, for failure messages; QTest::toString's copy is the caller's to free,
// which QCOMPARE does and a QVERIFY2 message does not.
QByteArray describe(const QList<QList<int>> &steps)
{
    // Each step is written as its numbers in parentheses, with steps separated by spaces, for
    // example "(0,0,0,0) (1,0,0,0)".
    QStringList parts;
    for (const QList<int> &step : steps) {
        QStringList numbers;
        for (int n : step)
            numbers << QString::number(n);
        parts << "(" + numbers.join(',') + ")";
    }
    return parts.join(' ').toUtf8();
}

namespace QTest
{
// Lets QCOMPARE print two Steps values when they differ. qstrdup returns a heap copy, which QTest
// frees after printing.
template <> char *toString(const QList<QList<int>> &steps)
{
    return qstrdup(describe(steps).constData());
}
} // namespace QTest

namespace
{

// One signalSyncFinished: status, succeeded, failed, remaining.
using Step = QList<int>;
using Steps = QList<Step>;

// These three statuses end a run; any other status means more steps follow.
bool isFinal(int status)
{
    return status == SyncFailed || status == HelperDownloadFailed || status == SyncFinished;
}

// The spy is created before syncAll, so it also catches the start step emitted during that call.
// The loop waits 200 ms at a time until the last step is final or waitMs has passed. On a time-out
// it returns what it has, and the caller's comparison then fails.
Steps runSync(Resourses *resourses, int waitMs = 30000)
{
    QSignalSpy spy(resourses, &Resourses::signalSyncFinished);
    resourses->syncAll();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < waitMs && (spy.isEmpty() || !isFinal(spy.last().at(0).toInt())))
        spy.wait(200);
    Steps steps;
    for (const QList<QVariant> &signal : spy)
        steps << Step{signal.at(0).toInt(), signal.at(1).toInt(), signal.at(2).toInt(), signal.at(3).toInt()};
    return steps;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A missing file reads as an empty array, so a comparison with the expected content fails
    // rather than stopping the test.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &content)
{
    // Creates the parent folders first. A failed open records the failure and returns from this
    // helper only, and the caller carries on.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
}

// The helper's content on the service, under helper/TovuBox-2.apk. A run saves it locally as
// TovuBox.apk.
const QByteArray helperContent = "helper application v2";
// A saved catalogue with one package, id 7, used to show that a failed run leaves the file and the
// loaded packages unchanged.
const QByteArray oldCatalogue =
    "{\"combos\":[{\"apks\":[],\"description\":\"\",\"icon\":\"\",\"id\":7,\"name\":\"old\",\"type\":0}]}";

} // namespace

class TestResoursesSync : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void wholeRunWithOneBadSignature();
    void everythingPresentGoesStraightToTheEnd();
    void listFailuresKeepTheCatalogue_data();
    void listFailuresKeepTheCatalogue();
    void helperDownloadFailureEndsTheRun_data();
    void helperDownloadFailureEndsTheRun();
    void userPackagesFollowTheServer();
    void redirectedFilesAreFetched();
    void sameFileNameKeepsTwoFiles();
    void helperCheck_data();
    void helperCheck();
    void hostileFileNameFailsWithoutRequest();
    void secondSyncDuringARunOnlyNotifies();

private:
    // Shared by every test; reset in init clears faults and request logs.
    ReferenceService service;
};

void TestResoursesSync::initTestCase()
{
    QVERIFY(startLoggedIn(service));
}

void TestResoursesSync::init()
{
    QVERIFY(service.reset());
    for (const char *folder : {"apps", "helper"})
        QDir(service.dataFile(folder)).removeRecursively();
    QFile::remove(service.dataFile("catalogue.json"));
    // c.apk is 300000 bytes, and it is the file whose final progress the first test checks.
    QVERIFY(service.putFile("apps/a.apk", "application a"));
    QVERIFY(service.putFile("apps/b.apk", "application b"));
    QVERIFY(service.putFile("apps/c.apk", QByteArray(300000, 'c')));
    QVERIFY(service.putFile("helper/TovuBox-2.apk", helperContent));

    // Local state is cleared as well, so each run starts with no lists, no helper and no
    // downloads.
    for (const char *folder : {"apps", "others", "tmpPath"})
        QDir(AppPaths::dataFile(folder)).removeRecursively();
    for (const char *file : {"res.json", "userRes.json", "TovuBox.apk"})
        QFile::remove(AppPaths::dataFile(file));
}

void TestResoursesSync::wholeRunWithOneBadSignature()
{
    // Gives b.apk a signature that its content does not match, so b alone fails its check.
    QVERIFY(
        service.putFile("catalogue.json", "{\"apps\": {\"b.apk\": {\"sign\": \"0123456789abcdef0123456789abcdef\"}}}"));
    Resourses resourses;
    QSignalSpy finished(&resourses, &Resourses::signalDownloadOneApkFinished);
    QSignalSpy progress(&resourses, &Resourses::signalDownloadOneApkProgress);

    // The helper first, then each application once although package and category both list it.
    QCOMPARE(runSync(&resourses), (Steps{{SyncStarted, 0, 0, 0},
                                         {ListsUpdated, 0, 0, 0},
                                         {Downloading, 0, 0, 4},
                                         {Downloading, 1, 0, 3},
                                         {Downloading, 2, 0, 2},
                                         {Downloading, 2, 1, 1},
                                         {SyncFinished, 3, 1, 0}}));
    // The final step also clears syncing.
    QVERIFY(!resourses.syncing);

    QStringList outcomes;
    for (const QList<QVariant> &signal : finished) {
        const Apk apk = signal.at(0).value<Apk>();
        outcomes << (apk.isHelperApp ? QStringLiteral("helper") : urlFileName(apk.url)) + ':' +
                        (signal.at(1).toBool() ? "ok" : "failed");
    }
    // One finished signal per file, in fetch order; the helper is recognised by isHelperApp rather
    // than by its name.
    QCOMPARE(outcomes, (QStringList{"helper:ok", "a.apk:ok", "b.apk:failed", "c.apk:ok"}));
    QVERIFY(!progress.isEmpty());
    // The last progress signal is c.apk at 100 percent.
    QCOMPARE(progress.last().at(1).toInt(), 100);
    QCOMPARE(urlFileName(progress.last().at(0).value<Apk>().url), QStringLiteral("c.apk"));

    QCOMPARE(readAll(AppPaths::dataFile("TovuBox.apk")), helperContent);
    QCOMPARE(readAll(AppPaths::dataFile("apps/a.apk")), QByteArray("application a"));
    QCOMPARE(readAll(AppPaths::dataFile("apps/c.apk")), QByteArray(300000, 'c'));
    QVERIFY(!QFile::exists(AppPaths::dataFile("apps/b.apk")));
    // A rejected file stays where it was downloaded, outside the store.
    QVERIFY(QFile::exists(AppPaths::dataFile("tmpPath/apps/b.apk")));
    // A file that passes its check does not stay in tmpPath.
    QVERIFY(!QFile::exists(AppPaths::dataFile("tmpPath/apps/a.apk")));
    // Each file is fetched once, even though the package and the category both list the
    // applications.
    for (const char *file :
         {"/files/apps/a.apk", "/files/apps/b.apk", "/files/apps/c.apk", "/files/helper/TovuBox-2.apk"})
        QCOMPARE(service.requestCount(file), 1);
    // Both list requests carry the channel id as a JSON body.
    QCOMPARE(service.requests("/rs/pc/adm/getcombo").first().toMap().value("body").toString(),
             QStringLiteral("{\"channelId\":\"demo\"}"));
    QCOMPARE(service.requests("/rs/pc/adm/getcategory").first().toMap().value("body").toString(),
             QStringLiteral("{\"channelId\":\"demo\"}"));

    // The new catalogue was saved: package first, then category.
    Resourses reloaded;
    QCOMPARE(reloaded.systemPackages.size(), 2);
    QCOMPARE(reloaded.systemPackages.at(0).type, int(SystemPackage));
    QCOMPARE(reloaded.systemPackages.at(1).type, int(Category));
    QCOMPARE(reloaded.systemPackages.at(1).apks.size(), 3);

    // The next run fetches only what is still missing; the remaining count still holds the
    // files after it that turn out to be present.
    const Steps again = runSync(&resourses);
    // Remaining 2 counts b.apk and c.apk. b is fetched and fails again, and c is found already
    // present, so the run ends at 0 succeeded and 1 failed with no step for c.
    QVERIFY2(
        again ==
            (Steps{{SyncStarted, 0, 0, 0}, {ListsUpdated, 0, 0, 0}, {Downloading, 0, 0, 2}, {SyncFinished, 0, 1, 0}}),
        describe(again).constData());
    QCOMPARE(service.requestCount("/files/apps/b.apk"), 2);
    QCOMPARE(service.requestCount("/files/apps/c.apk"), 1);
}

void TestResoursesSync::everythingPresentGoesStraightToTheEnd()
{
    Resourses resourses;
    // A second run after the first has everything, so it goes from ListsUpdated straight to the
    // end with all zeros and requests no file.
    QCOMPARE(runSync(&resourses).last(), (Step{SyncFinished, 4, 0, 0}));
    QVERIFY(service.reset());
    QCOMPARE(runSync(&resourses), (Steps{{SyncStarted, 0, 0, 0}, {ListsUpdated, 0, 0, 0}, {SyncFinished, 0, 0, 0}}));
    QVERIFY(service.requests("/files/").isEmpty());
}

void TestResoursesSync::listFailuresKeepTheCatalogue_data()
{
    // An empty mode means no fault on that list. categoryRequests is how many category-list
    // requests the run should make.
    QTest::addColumn<QString>("comboMode");
    QTest::addColumn<QByteArray>("comboBody");
    QTest::addColumn<QString>("categoryMode");
    QTest::addColumn<QByteArray>("categoryBody");
    QTest::addColumn<int>("expectedFinal");
    QTest::addColumn<int>("categoryRequests");

    // A failing package list ends the run before the category list is requested.
    QTest::newRow("package list unavailable") << "status" << QByteArray() << "" << QByteArray() << int(SyncFailed) << 0;
    QTest::newRow("package list empty") << "body" << QByteArray() << "" << QByteArray() << int(SyncFailed) << 0;
    // An unavailable category list is requested twice, while an empty one is requested once.
    QTest::newRow("category list unavailable")
        << "" << QByteArray() << "status" << QByteArray() << int(SyncFailed) << 2;
    QTest::newRow("category list empty") << "" << QByteArray() << "body" << QByteArray() << int(SyncFailed) << 1;
    // An answer that is not an object with its list is no catalogue, whatever its status.
    QTest::newRow("package list is an HTML page")
        << "body" << QByteArray("<html><body>维护中</body></html>") << "" << QByteArray() << int(SyncFailed) << 0;
    QTest::newRow("package list without its list")
        << "body" << QByteArray("{\"msg\":\"busy\"}") << "" << QByteArray() << int(SyncFailed) << 0;
    QTest::newRow("package list not an array")
        << "body" << QByteArray("{\"combos\":{}}") << "" << QByteArray() << int(SyncFailed) << 0;
    QTest::newRow("category list is an HTML page")
        << "" << QByteArray() << "body" << QByteArray("<html></html>") << int(SyncFailed) << 1;
    QTest::newRow("category list is an array")
        << "" << QByteArray() << "body" << QByteArray("[1,2]") << int(SyncFailed) << 1;
    QTest::newRow("neither list holds a package") << "body" << QByteArray("{\"combos\":[]}") << "body"
                                                  << QByteArray("{\"categorys\":[]}") << int(SyncFailed) << 1;
    // Even with no package in the package list, the categories alone are enough for the run to
    // finish.
    QTest::newRow("empty package list: categories alone do")
        << "body" << QByteArray("{\"combos\":[]}") << "" << QByteArray() << int(SyncFinished) << 1;
}

void TestResoursesSync::listFailuresKeepTheCatalogue()
{
    QFETCH(QString, comboMode);
    QFETCH(QByteArray, comboBody);
    QFETCH(QString, categoryMode);
    QFETCH(QByteArray, categoryBody);
    QFETCH(int, expectedFinal);
    QFETCH(int, categoryRequests);

    // The saved catalogue exists before the run, so a failed run can be checked for leaving it
    // untouched.
    writeFile(AppPaths::dataFile("res.json"), oldCatalogue);
    if (!comboMode.isEmpty())
        QVERIFY(service.addFault("/rs/pc/adm/getcombo", comboMode, -1, 0, 503, comboBody));
    if (!categoryMode.isEmpty())
        QVERIFY(service.addFault("/rs/pc/adm/getcategory", categoryMode, -1, 0, 503, categoryBody));

    Resourses resourses;
    const Steps steps = runSync(&resourses);
    QCOMPARE(steps.first(), (Step{SyncStarted, 0, 0, 0}));
    QCOMPARE(steps.last().first(), expectedFinal);
    QVERIFY(!resourses.syncing);
    QCOMPARE(service.requestCount("/rs/pc/adm/getcategory"), categoryRequests);
    if (expectedFinal == SyncFailed) {
        // A failed run emits only its start and SyncFailed, with no ListsUpdated or download
        // steps.
        QCOMPARE(steps.size(), 2);
        QCOMPARE(readAll(AppPaths::dataFile("res.json")), oldCatalogue);
        QCOMPARE(resourses.systemPackages.size(), 1);
        QCOMPARE(resourses.systemPackages.first().id, 7);
        QVERIFY(service.requests("/files/").isEmpty());
    } else {
        // Only the category remains as a package after the run.
        QCOMPARE(resourses.systemPackages.size(), 1);
        QCOMPARE(resourses.systemPackages.first().type, int(Category));
        // The helper is named by the package list only, which gave nothing.
        QVERIFY(!QFile::exists(AppPaths::dataFile("TovuBox.apk")));
    }
}

void TestResoursesSync::helperDownloadFailureEndsTheRun_data()
{
    QTest::addColumn<QByteArray>("onDisk"); // TovuBox.apk before the run; null: none
    QTest::newRow("no helper yet") << QByteArray();
    // The working helper stays until its successor has arrived and passed its check.
    QTest::newRow("out-of-date helper is kept") << QByteArray("helper application v1");
}

void TestResoursesSync::helperDownloadFailureEndsTheRun()
{
    QFETCH(QByteArray, onDisk);
    if (!onDisk.isNull())
        writeFile(AppPaths::dataFile("TovuBox.apk"), onDisk);
    // Every helper request fails with status 404, so the run ends right after its first download
    // step, before any application is fetched.
    QVERIFY(service.addFault("/files/helper/", "status", -1, 0, 404));
    Resourses resourses;
    QCOMPARE(
        runSync(&resourses),
        (Steps{
            {SyncStarted, 0, 0, 0}, {ListsUpdated, 0, 0, 0}, {Downloading, 0, 0, 4}, {HelperDownloadFailed, 0, 0, 0}}));
    QVERIFY(!resourses.syncing);
    QCOMPARE(service.requestCount("/files/helper/TovuBox-2.apk"), 2); // the manager's retry only
    QVERIFY(service.requests("/files/apps/a.apk").isEmpty());
    QCOMPARE(QFile::exists(AppPaths::dataFile("TovuBox.apk")), !onDisk.isNull());
    if (!onDisk.isNull())
        QCOMPARE(readAll(AppPaths::dataFile("TovuBox.apk")), onDisk);

    // The run is over: the next request starts a new one.
    QVERIFY(service.reset());
    // A new run completes all four downloads, showing the failed run left nothing set that blocks
    // it.
    QCOMPARE(runSync(&resourses).last(), (Step{SyncFinished, 4, 0, 0}));
}

void TestResoursesSync::helperCheck_data()
{
    // When served is false, the helper folder is removed from the service. helperDownloads is 0 or
    // 1, and afterwards is the expected TovuBox.apk content.
    QTest::addColumn<bool>("served");       // the service names a helper
    QTest::addColumn<QByteArray>("onDisk"); // TovuBox.apk before the run; null: none
    QTest::addColumn<int>("helperDownloads");
    QTest::addColumn<QByteArray>("afterwards");

    QTest::newRow("none named, none on disk: nothing to fetch") << false << QByteArray() << 0 << QByteArray();
    QTest::newRow("none named, one on disk: kept")
        << false << QByteArray("working helper") << 0 << QByteArray("working helper");
    QTest::newRow("on disk and current") << true << helperContent << 0 << helperContent;
    QTest::newRow("on disk but out of date") << true << QByteArray("helper application v1") << 1 << helperContent;
    QTest::newRow("missing") << true << QByteArray() << 1 << helperContent;
}

void TestResoursesSync::helperCheck()
{
    QFETCH(bool, served);
    QFETCH(QByteArray, onDisk);
    QFETCH(int, helperDownloads);
    QFETCH(QByteArray, afterwards);
    if (!served)
        QDir(service.dataFile("helper")).removeRecursively();
    if (!onDisk.isNull())
        writeFile(AppPaths::dataFile("TovuBox.apk"), onDisk);

    Resourses resourses;
    const Steps steps = runSync(&resourses);
    QVERIFY2(steps.size() > 2, describe(steps).constData());
    // The helper adds one to the count only when it is fetched. For an out-of-date helper,
    // remaining starts at 4 and the run ends with 4 succeeded.
    QCOMPARE(steps.at(2), (Step{Downloading, 0, 0, 3 + helperDownloads}));
    QCOMPARE(steps.last(), (Step{SyncFinished, 3 + helperDownloads, 0, 0}));
    QCOMPARE(service.requestCount("/files/helper/TovuBox-2.apk"), helperDownloads);
    QCOMPARE(readAll(AppPaths::dataFile("TovuBox.apk")), afterwards);
}

void TestResoursesSync::hostileFileNameFailsWithoutRequest()
{
    // b.apk's address ends in an escaped name that decodes to ../../evil.apk.
    QVERIFY(service.putFile("catalogue.json", "{\"apps\": {\"b.apk\": {\"url\": \"" +
                                                  service.url("/files/apps/..%2F..%2Fevil.apk").toUtf8() + "\"}}}"));
    Resourses resourses;
    // b counts as failed, 3 succeeded and 1 failed, and no request is made for either decoded
    // path.
    QCOMPARE(runSync(&resourses).last(), (Step{SyncFinished, 3, 1, 0}));
    QCOMPARE(service.requests("/files/apps/../../evil.apk").size() + service.requests("/files/evil.apk").size(), 0);
    QVERIFY(!QFile::exists(AppPaths::dataFile("evil.apk")));
    // Nothing is written in the data folder or its parent.
    QVERIFY(!QFile::exists(AppPaths::dataDir() + "/../evil.apk"));
}

void TestResoursesSync::secondSyncDuringARunOnlyNotifies()
{
    // Delaying the package list keeps the first run going while the second call is made.
    QVERIFY(service.addFault("/rs/pc/adm/getcombo", "delay", 1, 500));
    Resourses resourses;
    QSignalSpy busy(&resourses, &Resourses::signalSyncBusy);
    QSignalSpy steps(&resourses, &Resourses::signalSyncFinished);
    resourses.syncAll();
    QVERIFY(resourses.syncing);
    // The second call only emits signalSyncBusy with its message. It starts no run, so there is
    // one start step and one package-list request.
    resourses.syncAll();
    QCOMPARE(busy.size(), 1);
    QCOMPARE(busy.first().at(0).toString(), QString::fromUtf8("同步资源正在进行,请稍等!"));
    QCOMPARE(steps.size(), 1); // the one run's start only
    QTRY_VERIFY_WITH_TIMEOUT(!resourses.syncing, 20000);
    QCOMPARE(steps.last().at(0).toInt(), int(SyncFinished));
    QCOMPARE(service.requestCount("/rs/pc/adm/getcombo"), 1);
}

void TestResoursesSync::userPackagesFollowTheServer()
{
    // A user package made from an older catalogue: a.apk's record names an old signature and
    // address; b.apk is gone from the server.
    Resourses resourses;
    QCOMPARE(runSync(&resourses).last(), (Step{SyncFinished, 4, 0, 0}));
    // Takes a.apk from package 1 and gives it an old signature and version. A copy with resourceId
    // 99 stands for an application the service does not list.
    Apk stale = resourses.packageById(1, SystemPackage).apks.first();
    QCOMPARE(urlFileName(stale.url), QStringLiteral("a.apk"));
    stale.sign = QStringLiteral("00000000000000000000000000000000");
    stale.versionName = QStringLiteral("0.9");
    Apk gone = stale;
    gone.resourceId = 99;
    gone.resourceName = QStringLiteral("gone");
    const int id = resourses.addUserPackage(QStringLiteral("我的"), {stale, gone});
    // User packages get ids from firstUserPackageId up.
    QVERIFY(id >= Resourses::firstUserPackageId);

    // The service's a.apk now differs from the stored file, so the next run fetches only it: 1
    // succeeded.
    QVERIFY(service.putFile("apps/a.apk", "application a, version 2"));
    // The stored a.apk is the old version: fetched again, and replaced.
    QCOMPARE(runSync(&resourses).last(), (Step{SyncFinished, 1, 0, 0}));
    QCOMPARE(readAll(AppPaths::dataFile("apps/a.apk")), QByteArray("application a, version 2"));
    const Package mine = resourses.packageById(id, UserPackage);
    QCOMPARE(mine.apks.size(), 2);
    // The user package's a.apk entry now carries the service's signature and version, while the
    // unlisted entry is kept as it was.
    QCOMPARE(mine.apks.at(0).sign, ReferenceService::signature("application a, version 2", "a.apk"));
    QCOMPARE(mine.apks.at(0).versionName, QStringLiteral("1.0"));
    QCOMPARE(mine.apks.at(1).resourceName, QStringLiteral("gone"));
    // Saved: a restart sees the same.
    Resourses reloaded;
    // A new Resourses sees the updated signature, so the change was saved.
    QCOMPARE(reloaded.packageById(id, UserPackage).apks.at(0).sign, mine.apks.at(0).sign);
}

void TestResoursesSync::redirectedFilesAreFetched()
{
    // Files moved elsewhere on the service: the catalogue's address answers with a redirect.
    QVERIFY(service.putFile("apps/moved/c.apk", QByteArray(300000, 'c')));
    // Every request for c.apk is answered with a redirect to the moved file.
    QVERIFY(service.addFault(QVariantMap{
        {"path", "/files/apps/c.apk"}, {"mode", "redirect"}, {"location", "/files/apps/moved/c.apk"}, {"times", -1}}));
    Resourses resourses;
    QCOMPARE(runSync(&resourses).last(), (Step{SyncFinished, 4, 0, 0}));
    QCOMPARE(readAll(AppPaths::dataFile("apps/c.apk")), QByteArray(300000, 'c'));
}

void TestResoursesSync::sameFileNameKeepsTwoFiles()
{
    // Two applications whose addresses both end in game.apk (and a third, GAME.apk, as Windows
    // would see the same file).
    const QByteArray one = "first game", two = "second game", three = "third game";
    QVERIFY(service.putFile("apps/one/game.apk", one));
    QVERIFY(service.putFile("apps/two/game.apk", two));
    QVERIFY(service.putFile("apps/three/GAME.apk", three));
    // Builds a catalogue entry whose signature is computed from the content and the file name in
    // its address.
    const auto entry = [&](const char *folder, const char *name, const QByteArray &content) {
        return QStringLiteral("{\"url\": \"%1\", \"sign\": \"%2\"}")
            .arg(service.url(QStringLiteral("/files/apps/%1/%2").arg(folder, name)),
                 ReferenceService::signature(content, name))
            .toUtf8();
    };
    QVERIFY(service.putFile("catalogue.json", "{\"apps\": {\"a.apk\": " + entry("one", "game.apk", one) +
                                                  ", \"b.apk\": " + entry("two", "game.apk", two) +
                                                  ", \"c.apk\": " + entry("three", "GAME.apk", three) + "}}"));
    // An older install holds game.apk already: the lowest resourceId keeps using it.
    writeFile(AppPaths::dataFile("apps/game.apk"), one);

    Resourses resourses;
    QCOMPARE(runSync(&resourses).last(), (Step{SyncFinished, 3, 0, 0}));
    // The clashing names become game_2.apk and GAME_3.apk, keeping the case of the address.
    QCOMPARE(readAll(AppPaths::dataFile("apps/game.apk")), one);
    QCOMPARE(readAll(AppPaths::dataFile("apps/game_2.apk")), two);
    QCOMPARE(readAll(AppPaths::dataFile("apps/GAME_3.apk")), three);
    // The stored game.apk matches record a's signature, so it is not fetched again.
    QCOMPARE(service.requestCount("/files/apps/one/game.apk"), 0);
    // Each passes the check before an install, salted with its address's file name.
    const QList<Apk> apps = resourses.packageById(1, SystemPackage).apks;
    QCOMPARE(apps.size(), 3);
    for (const Apk &apk : apps)
        QVERIFY2(checkApkFile(apk, true), qPrintable(apk.url));

    // A restart names them the same way; nothing is fetched again.
    Resourses reloaded;
    // After a restart, the second application of category 101 still maps to game_2.apk.
    QCOMPARE(apkFilePath(reloaded.packageById(101, Category).apks.at(1)), AppPaths::dataFile("apps/game_2.apk"));
    QVERIFY(service.reset());
    // With every file present, the run fetches nothing and ends with all zeros.
    QCOMPARE(runSync(&reloaded).last(), (Step{SyncFinished, 0, 0, 0}));
    QVERIFY(service.requests("/files/").isEmpty());
}

QTEST_GUILESS_MAIN(TestResoursesSync)
#include "test_resoursessync.moc"
