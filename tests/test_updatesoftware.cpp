#include "app/paths.h"
#include "net/updatesoftware.h"
#include "net/user.h"
#include "support/referenceservice.h"

#include <QDir>
#include <QSettings>
#include <QtTest>

namespace
{

using Steps = QList<QPair<int, int>>;

bool isFinal(int status)
{
    return status == SoftwareIsLatest || status == DownloadFinished || status == UpdateInfoError ||
           status == DownloadFailed;
}

// Runs one check to its final status; the steps with repeated progress values folded.
Steps runCheck(UpdateSoftware *updater, int waitMs = 20000)
{
    QSignalSpy spy(updater, &UpdateSoftware::signalUpdateProgress);
    updater->checkUpdate();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < waitMs && (spy.isEmpty() || !isFinal(spy.last().at(0).toInt())))
        spy.wait(200);
    Steps steps;
    for (const QList<QVariant> &signal : spy) {
        const QPair<int, int> step(signal.at(0).toInt(), signal.at(1).toInt());
        if (steps.isEmpty() || steps.last() != step)
            steps << step;
    }
    return steps;
}

QList<int> statusesOf(const Steps &steps)
{
    QList<int> statuses;
    for (const auto &step : steps) {
        if (statuses.isEmpty() || statuses.last() != step.first)
            statuses << step.first;
    }
    return statuses;
}

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
}

} // namespace

class TestUpdateSoftware : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void latestCommitsOnceThenCleansUp();
    void refusedCommitIsRetriedNextTime();
    void unusableAnswers_data();
    void unusableAnswers();
    void newVersionDownloadedCheckedAndNamed();
    void badSignatureOrFailedDownload_data();
    void badSignatureOrFailedDownload();
    void secondCheckDuringDownloadDoesNothing();

private:
    void offerUpdate(const QByteArray &content, const QString &sign = QString());
    ReferenceService service;
};

void TestUpdateSoftware::initTestCase()
{
    QVERIFY(service.start());
    service.useAsConfig();
    QSettings user(User::settingsFile(), QSettings::IniFormat);
    user.setValue("channelId", "demo");
    user.setValue("fatherChannelId", "1000");
    user.sync();
}

void TestUpdateSoftware::init()
{
    QVERIFY(service.reset());
    QFile::remove(service.dataFile("update/latest.json"));
    QFile::remove(service.dataFile("versions.jsonl"));
    QFile::remove(AppPaths::dataFile("versionCommit.ini"));
    QFile::remove(UpdateSoftware::updaterPath());
}

void TestUpdateSoftware::offerUpdate(const QByteArray &content, const QString &sign)
{
    QVERIFY(service.putFile("update/quorvel-setup-1.2.0.exe", content));
    QByteArray latest = "{\"version\": \"1.2.0\", \"file\": \"quorvel-setup-1.2.0.exe\"";
    if (!sign.isEmpty())
        latest += ", \"sign\": \"" + sign.toUtf8() + "\"";
    QVERIFY(service.putFile("update/latest.json", latest + "}"));
}

void TestUpdateSoftware::latestCommitsOnceThenCleansUp()
{
    // A left-over updater goes at the start of every check.
    writeFile(UpdateSoftware::updaterPath(), "old updater");
    writeFile(AppPaths::dataFile("tmpPath/old-setup.exe"), "old installer");
    writeFile(AppPaths::dataFile("tmpPath/keep.txt"), "not an installer");

    UpdateSoftware updater;
    QCOMPARE(runCheck(&updater), (Steps{{Checking, 0}, {SoftwareIsLatest, 0}}));
    QVERIFY(!QFile::exists(UpdateSoftware::updaterPath()));
    QVERIFY(!updater.isBusy());
    const QVariantList checks = service.requests("/interface/getUpdateProcedure.jsp");
    QCOMPARE(checks.size(), 1);
    QCOMPARE(checks.first().toMap().value("query").toString(), QStringLiteral("cg=pc&vn=0.0.0"));

    // The running version goes to the commit service once, with its keys in order.
    QTRY_VERIFY(updater.readCommitResult());
    const QVariantList commits = service.requests("/rs/box/boxProcedureLog");
    QCOMPARE(commits.size(), 1);
    QCOMPARE(
        commits.first().toMap().value("body").toString(),
        QStringLiteral(
            "{\"category\":\"pc\",\"channelId\":\"demo\",\"fatherChannelId\":\"1000\",\"versionName\":\"v0.0.0\"}"));
    // Old installers stay until a check finds the version committed.
    QVERIFY(QFile::exists(AppPaths::dataFile("tmpPath/old-setup.exe")));

    UpdateSoftware again;
    QCOMPARE(statusesOf(runCheck(&again)), (QList<int>{Checking, SoftwareIsLatest}));
    QTest::qWait(300);
    QCOMPARE(service.requestCount("/rs/box/boxProcedureLog"), 1);
    QVERIFY(!QFile::exists(AppPaths::dataFile("tmpPath/old-setup.exe")));
    QVERIFY(QFile::exists(AppPaths::dataFile("tmpPath/keep.txt")));
}

void TestUpdateSoftware::refusedCommitIsRetriedNextTime()
{
    QVERIFY(service.addFault("/rs/box/boxProcedureLog", "body", 1, 0, 0, "{\"success\":false,\"msg\":\"busy\"}"));
    UpdateSoftware updater;
    QCOMPARE(statusesOf(runCheck(&updater)), (QList<int>{Checking, SoftwareIsLatest}));
    QTRY_COMPARE(service.requestCount("/rs/box/boxProcedureLog"), 1);
    QTest::qWait(300);
    QVERIFY(!updater.readCommitResult());

    // The text "true" counts as acceptance too.
    QVERIFY(service.addFault("/rs/box/boxProcedureLog", "body", 1, 0, 0, "{\"success\":\"true\"}"));
    QCOMPARE(statusesOf(runCheck(&updater)), (QList<int>{Checking, SoftwareIsLatest}));
    QTRY_VERIFY(updater.readCommitResult());
    QCOMPARE(service.requestCount("/rs/box/boxProcedureLog"), 2);
}

void TestUpdateSoftware::unusableAnswers_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("expected");

    QTest::newRow("no answer: service unavailable") << "status" << QByteArray() << int(UpdateInfoError);
    QTest::newRow("connection dropped") << "drop" << QByteArray() << int(UpdateInfoError);
    QTest::newRow("empty answer") << "body" << QByteArray() << int(UpdateInfoError);
    QTest::newRow("not JSON") << "body" << QByteArray("<html>oops</html>") << int(UpdateInfoError);
    QTest::newRow("empty url") << "body" << QByteArray("{\"sign\":\"abc\",\"vn\":\"2.0\",\"url\":\"\"}")
                               << int(UpdateInfoError);
    QTest::newRow("no version") << "body" << QByteArray("{\"sign\":\"abc\",\"url\":\"http://127.0.0.1:1/a.exe\"}")
                                << int(UpdateInfoError);
    QTest::newRow("file name leaving the temporary directory")
        << "body" << QByteArray("{\"sign\":\"abc\",\"vn\":\"2.0\",\"url\":\"http://127.0.0.1:1/x/..%2F..%2Fevil.exe\"}")
        << int(UpdateInfoError);
    QTest::newRow("islatest false still counts as latest")
        << "body" << QByteArray("{\"islatest\": false}") << int(SoftwareIsLatest);
}

void TestUpdateSoftware::unusableAnswers()
{
    QFETCH(QString, mode);
    QFETCH(QByteArray, body);
    QFETCH(int, expected);
    QVERIFY(service.addFault("/interface/getUpdateProcedure.jsp", mode, -1, 0, 503, body));
    UpdateSoftware updater;
    QCOMPARE(statusesOf(runCheck(&updater)), (QList<int>{Checking, expected}));
    QVERIFY(!updater.isBusy());
    QVERIFY(service.requests("/files/").isEmpty());
    QVERIFY(!QFile::exists(QDir::tempPath() + "/evil.exe"));
}

void TestUpdateSoftware::newVersionDownloadedCheckedAndNamed()
{
    const QByteArray content(3 * 1024 * 1024 + 17, 'u');
    offerUpdate(content);
    UpdateSoftware updater;
    const Steps steps = runCheck(&updater);
    QCOMPARE(statusesOf(steps), (QList<int>{Checking, DownloadingUpdate, DownloadFinished}));
    QCOMPARE(steps.at(1), qMakePair(int(DownloadingUpdate), 0));
    QCOMPARE(steps.at(steps.size() - 2), qMakePair(int(DownloadingUpdate), 100));
    QVERIFY(!updater.isBusy());
    QFile updaterFile(UpdateSoftware::updaterPath());
    QVERIFY(updaterFile.open(QIODevice::ReadOnly));
    QCOMPARE(updaterFile.readAll(), content);
    QVERIFY(!QFile::exists(QDir::tempPath() + "/quorvel-setup-1.2.0.exe"));
    QCOMPARE(service.requestCount("/rs/box/boxProcedureLog"), 0);
}

void TestUpdateSoftware::badSignatureOrFailedDownload_data()
{
    QTest::addColumn<QString>("sign"); // announced; "UPPER": the right one in capitals
    QTest::addColumn<QString>("fileFault");
    const QString wrong(32, QLatin1Char('0'));
    QTest::newRow("wrong signature") << wrong << "";
    QTest::newRow("signature in capitals") << "UPPER"
                                           << "";
    QTest::newRow("download not found") << ""
                                        << "status";
    QTest::newRow("empty download") << ""
                                    << "body";
}

void TestUpdateSoftware::badSignatureOrFailedDownload()
{
    QFETCH(QString, sign);
    QFETCH(QString, fileFault);
    const QByteArray content("update program bytes");
    if (sign == "UPPER")
        sign = ReferenceService::signature(content, "quorvel-setup-1.2.0.exe").toUpper();
    offerUpdate(content, sign);
    if (!fileFault.isEmpty())
        QVERIFY(service.addFault("/files/update/", fileFault, -1, 0, 404));
    UpdateSoftware updater;
    QCOMPARE(statusesOf(runCheck(&updater)).last(), int(DownloadFailed));
    QVERIFY(!updater.isBusy());
    QVERIFY(!QFile::exists(UpdateSoftware::updaterPath()));
    QVERIFY(!QFile::exists(QDir::tempPath() + "/quorvel-setup-1.2.0.exe"));
}

void TestUpdateSoftware::secondCheckDuringDownloadDoesNothing()
{
    offerUpdate(QByteArray(100000, 'd'));
    QVERIFY(service.addFault("/files/update/", "stall", 1, 1500, 0, QByteArray(), 300));
    UpdateSoftware updater;
    QSignalSpy spy(&updater, &UpdateSoftware::signalUpdateProgress);
    updater.checkUpdate();
    QTRY_VERIFY(service.requestCount("/files/update/quorvel-setup-1.2.0.exe") == 1);
    QVERIFY(updater.isBusy());
    updater.checkUpdate();
    QTRY_VERIFY_WITH_TIMEOUT(!spy.isEmpty() && spy.last().at(0).toInt() == DownloadFinished, 10000);
    int checking = 0;
    for (const QList<QVariant> &signal : spy)
        checking += signal.at(0).toInt() == Checking ? 1 : 0;
    QCOMPARE(checking, 1);
    QCOMPARE(service.requestCount("/interface/getUpdateProcedure.jsp"), 1);
    QVERIFY(QFile::exists(UpdateSoftware::updaterPath()));
}

QTEST_GUILESS_MAIN(TestUpdateSoftware)
#include "test_updatesoftware.moc"
