/*
 * Drives UpdateSoftware against the reference service that startLoggedIn starts. Before each test
 * the service is reset and files left by earlier checks are removed. A test then stages an offer
 * with offerUpdate or faults with addFault, runs a check through runCheck, and compares the folded
 * statuses with the files and requests that remain. A check asks getUpdateProcedure.jsp, may
 * download the offered file under /files/update/, checks it against ServiceConfig's
 * updatePublicKey and places it at updaterPath. When the running version is already the latest,
 * the check commits it to boxProcedureLog. Signature checking is also tested directly through
 * updateFileDigest and verifyUpdateDigest, using Ed25519 keys made with OpenSSL.
 */
#include "app/paths.h"
#include "net/serviceconfig.h"
#include "net/updatesignature.h"
#include "net/updatesoftware.h"
#include "support/accountfiles.h"
#include "support/referenceservice.h"

#include <QDir>
#include <QtTest>

#include <openssl/evp.h>

namespace
{

using Steps = QList<QPair<int, int>>;

// These are the statuses after which runCheck stops waiting. Checking and DownloadingUpdate mean a
// check is still running.
bool isFinal(int status)
{
    return status == SoftwareIsLatest || status == DownloadFinished || status == UpdateInfoError ||
           status == DownloadFailed || status == UpdateRejected;
}

// Runs one check to its final status; the steps with repeated progress values folded.
Steps runCheck(UpdateSoftware *updater, int waitMs = 20000)
{
    // The spy is attached before checkUpdate, so statuses emitted inside that call are still
    // caught.
    QSignalSpy spy(updater, &UpdateSoftware::signalUpdateProgress);
    updater->checkUpdate();
    QElapsedTimer clock;
    clock.start();
    // Waits in 200 ms slices until the last status is final or waitMs has passed. On a timeout the
    // steps seen so far are returned, so the caller's comparison fails showing them.
    while (clock.elapsed() < waitMs && (spy.isEmpty() || !isFinal(spy.last().at(0).toInt())))
        spy.wait(200);
    Steps steps;
    for (const QList<QVariant> &signal : spy) {
        const QPair<int, int> step(signal.at(0).toInt(), signal.at(1).toInt());
        // Only consecutive repeats are folded. DownloadingUpdate with progress 0, 0, 50, 50, 100
        // gives three steps.
        if (steps.isEmpty() || steps.last() != step)
            steps << step;
    }
    return steps;
}

// Keeps only the distinct statuses in order and ignores progress. For example, {Checking,0},
// {DownloadingUpdate,0}, {DownloadingUpdate,100}, {DownloadFinished,0} gives Checking,
// DownloadingUpdate, DownloadFinished.
QList<int> statusesOf(const Steps &steps)
{
    QList<int> statuses;
    for (const auto &step : steps) {
        if (statuses.isEmpty() || statuses.last() != step.first)
            statuses << step.first;
    }
    return statuses;
}

// Creates missing parent folders first, so files can be planted under tmpPath or the updater
// folder before the code under test has made them. A failed open is recorded as a test failure and
// returns only from this helper.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
}

// Warnings seen while captureWarnings is installed. noKeyWarnsOnce clears the list before each
// use.
QStringList capturedWarnings;
QtMessageHandler previousHandler = nullptr;

// Records warnings only, and passes every message on so Qt Test still receives it.
void captureWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg)
        capturedWarnings << message;
    previousHandler(type, context, message);
}

// An Ed25519 key pair made here, standing in for the operator's offline key.
struct SigningKey {
    // Each object generates its own fresh Ed25519 pair.
    SigningKey()
    {
        EVP_PKEY_CTX *context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(context);
        EVP_PKEY_keygen(context, &key);
        EVP_PKEY_CTX_free(context);
    }
    ~SigningKey() { EVP_PKEY_free(key); }
    // An Ed25519 public key is 32 raw bytes. It is returned in Base64, the form stored as
    // updatePublicKey.
    QString publicBase64() const
    {
        QByteArray raw(32, 0);
        size_t size = 32;
        EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char *>(raw.data()), &size);
        return QString::fromLatin1(raw.toBase64());
    }
    // Ed25519 signs the message itself with no separate digest step. That is why no digest is
    // given to EVP_DigestSignInit and the one-shot EVP_DigestSign is used. The 64-byte signature
    // is returned in Base64.
    QString sign(const QByteArray &message) const
    {
        QByteArray signature(64, 0);
        size_t size = 64;
        EVP_MD_CTX *context = EVP_MD_CTX_new();
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key);
        EVP_DigestSign(context, reinterpret_cast<unsigned char *>(signature.data()), &size,
                       reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()));
        EVP_MD_CTX_free(context);
        return QString::fromLatin1(signature.toBase64());
    }
    EVP_PKEY *key = nullptr;
};

// Sets config.ini's update key for one test and puts the old value back.
struct UpdateKeyScope {
    // The current key is saved before it is replaced. The destructor writes it back when the slot
    // returns, including after a failed QVERIFY or QCOMPARE, since both return from the slot.
    explicit UpdateKeyScope(const QString &key) : saved(ServiceConfig::instance()->updatePublicKey)
    {
        ServiceConfig::instance()->updatePublicKey = key;
    }
    ~UpdateKeyScope() { ServiceConfig::instance()->updatePublicKey = saved; }
    const QString saved;
};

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
    void verifyDigest_data();
    void verifyDigest();
    void signedUpdates_data();
    void signedUpdates();
    void noKeyWarnsOnce();
    void onlyTheCheckedUpdaterIsStarted();

private:
    void offerUpdate(const QByteArray &content, const QString &sign = QString());
    // A single service serves the whole run. It is started in initTestCase and reset before each
    // test in init.
    ReferenceService service;
};

void TestUpdateSoftware::initTestCase()
{
    // The channel values given here come back in the commit body that
    // latestCommitsOnceThenCleansUp checks.
    QVERIFY(startLoggedIn(service, {{QStringLiteral("channelId"), QStringLiteral("demo")},
                                    {QStringLiteral("fatherChannelId"), QStringLiteral("1000")}}));
}

// Runs before every test. It resets the service, removes the stored offer and version list on the
// service side, and removes the local commit record and any updater, so no test sees an earlier
// offer, commit or download.
void TestUpdateSoftware::init()
{
    QVERIFY(service.reset());
    QFile::remove(service.dataFile("update/latest.json"));
    QFile::remove(service.dataFile("versions.jsonl"));
    QFile::remove(AppPaths::dataFile("versionCommit.ini"));
    QFile::remove(UpdateSoftware::updaterPath());
}

// Stores the installer under update/ and writes a latest.json naming version 1.2.0 and that file.
// The sign field is added only when a signature is given, so an empty sign leaves the offer
// unsigned.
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
    // Of the two files in tmpPath, only the .exe counts as an old installer. keep.txt checks that
    // other files are left alone.
    writeFile(AppPaths::dataFile("tmpPath/old-setup.exe"), "old installer");
    writeFile(AppPaths::dataFile("tmpPath/keep.txt"), "not an installer");

    UpdateSoftware updater;
    // Nothing was offered, so the check stops at SoftwareIsLatest without downloading. The
    // left-over updater is already gone at that point.
    QCOMPARE(runCheck(&updater), (Steps{{Checking, 0}, {SoftwareIsLatest, 0}}));
    QVERIFY(!QFile::exists(UpdateSoftware::updaterPath()));
    QVERIFY(!updater.isBusy());
    const QVariantList checks = service.requests("/interface/getUpdateProcedure.jsp");
    QCOMPARE(checks.size(), 1);
    // The query carries category pc and the running version 0.0.0, with no leading v.
    QCOMPARE(checks.first().toMap().value("query").toString(), QStringLiteral("cg=pc&vn=0.0.0"));

    // The running version goes to the commit service once, with its keys in order.
    QTRY_VERIFY(updater.readCommitResult());
    const QVariantList commits = service.requests("/rs/box/boxProcedureLog");
    QCOMPARE(commits.size(), 1);
    // The body is compared as exact text. versionName is the same 0.0.0 with a leading v.
    QCOMPARE(
        commits.first().toMap().value("body").toString(),
        QStringLiteral(
            "{\"category\":\"pc\",\"channelId\":\"demo\",\"fatherChannelId\":\"1000\",\"versionName\":\"v0.0.0\"}"));
    // Old installers stay until a check finds the version committed.
    QVERIFY(QFile::exists(AppPaths::dataFile("tmpPath/old-setup.exe")));

    // A new object still sees the earlier commit, so the record is kept outside the object.
    UpdateSoftware again;
    QCOMPARE(statusesOf(runCheck(&again)), (QList<int>{Checking, SoftwareIsLatest}));
    // Leaves time for a second commit request to arrive, if one were sent, before counting.
    QTest::qWait(300);
    QCOMPARE(service.requestCount("/rs/box/boxProcedureLog"), 1);
    // This check found the version committed, so the .exe in tmpPath is removed. keep.txt stays
    // because it is not an installer.
    QVERIFY(!QFile::exists(AppPaths::dataFile("tmpPath/old-setup.exe")));
    QVERIFY(QFile::exists(AppPaths::dataFile("tmpPath/keep.txt")));
}

// A commit the service refuses is not recorded, so the next check sends it again.
void TestUpdateSoftware::refusedCommitIsRetriedNextTime()
{
    QVERIFY(service.addFault("/rs/box/boxProcedureLog", "body", 1, 0, 0, "{\"success\":false,\"msg\":\"busy\"}"));
    UpdateSoftware updater;
    QCOMPARE(statusesOf(runCheck(&updater)), (QList<int>{Checking, SoftwareIsLatest}));
    QTRY_COMPARE(service.requestCount("/rs/box/boxProcedureLog"), 1);
    // Waits past the answer before reading the result, so a late acceptance would show up.
    QTest::qWait(300);
    QVERIFY(!updater.readCommitResult());

    // The text "true" counts as acceptance too.
    QVERIFY(service.addFault("/rs/box/boxProcedureLog", "body", 1, 0, 0, "{\"success\":\"true\"}"));
    QCOMPARE(statusesOf(runCheck(&updater)), (QList<int>{Checking, SoftwareIsLatest}));
    QTRY_VERIFY(updater.readCommitResult());
    // There are two requests in all: the refused one and the accepted one.
    QCOMPARE(service.requestCount("/rs/box/boxProcedureLog"), 2);
}

// Each row spoils the update check's answer in one way: no answer, a dropped connection, or a body
// that is empty, not JSON, or missing a usable url or version. An islatest of false with nothing
// else is still taken as latest.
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
    // The file name in this url decodes to ../../evil.exe. The check must end with
    // UpdateInfoError, and no file may be written next to the temporary directory.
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
    // No request under /files/ shows that none of these answers started a download.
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
    // Progress starts at exactly 0. The step at size minus 2 comes just before DownloadFinished
    // and is exactly 100.
    QCOMPARE(steps.at(1), qMakePair(int(DownloadingUpdate), 0));
    QCOMPARE(steps.at(steps.size() - 2), qMakePair(int(DownloadingUpdate), 100));
    QVERIFY(!updater.isBusy());
    QFile updaterFile(UpdateSoftware::updaterPath());
    QVERIFY(updaterFile.open(QIODevice::ReadOnly));
    QCOMPARE(updaterFile.readAll(), content);
    // The installer does not stay in the temp directory under its offered name.
    QVERIFY(!QFile::exists(QDir::tempPath() + "/quorvel-setup-1.2.0.exe"));
    // A newer version was found, so the running version is not committed.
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
    // This is the correct signature in capitals. Because the row expects DownloadFailed, the
    // comparison is case-sensitive.
    if (sign == "UPPER")
        sign = ReferenceService::signature(content, "quorvel-setup-1.2.0.exe").toUpper();
    offerUpdate(content, sign);
    if (!fileFault.isEmpty())
        QVERIFY(service.addFault("/files/update/", fileFault, -1, 0, 404));
    UpdateSoftware updater;
    // Only the last status is compared. In every row, nothing is left at updaterPath or in the
    // temp directory.
    QCOMPARE(statusesOf(runCheck(&updater)).last(), int(DownloadFailed));
    QVERIFY(!updater.isBusy());
    QVERIFY(!QFile::exists(UpdateSoftware::updaterPath()));
    QVERIFY(!QFile::exists(QDir::tempPath() + "/quorvel-setup-1.2.0.exe"));
}

void TestUpdateSoftware::secondCheckDuringDownloadDoesNothing()
{
    offerUpdate(QByteArray(100000, 'd'));
    // The file download is stalled, so the second checkUpdate below arrives while it is still
    // running.
    QVERIFY(service.addFault("/files/update/", "stall", 1, 1500, 0, QByteArray(), 300));
    UpdateSoftware updater;
    QSignalSpy spy(&updater, &UpdateSoftware::signalUpdateProgress);
    updater.checkUpdate();
    QTRY_VERIFY(service.requestCount("/files/update/quorvel-setup-1.2.0.exe") == 1);
    QVERIFY(updater.isBusy());
    // Called while busy, this must not start anything. Checking appears once and the service gets
    // a single check request.
    updater.checkUpdate();
    QTRY_VERIFY_WITH_TIMEOUT(!spy.isEmpty() && spy.last().at(0).toInt() == DownloadFinished, 10000);
    int checking = 0;
    for (const QList<QVariant> &signal : spy)
        checking += signal.at(0).toInt() == Checking ? 1 : 0;
    QCOMPARE(checking, 1);
    QCOMPARE(service.requestCount("/interface/getUpdateProcedure.jsp"), 1);
    QVERIFY(QFile::exists(UpdateSoftware::updaterPath()));
}

// Each row changes one input of an otherwise valid check. Invalid means a signature that does not
// verify; Missing means one that is absent or malformed; BadKey means an unusable key; Unreadable
// means the file could not be read.
void TestUpdateSoftware::verifyDigest_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("expected");
    QTest::newRow("signed with the key") << "valid" << int(UpdateSignature::Valid);
    QTest::newRow("another file") << "other file" << int(UpdateSignature::Invalid);
    QTest::newRow("signed with another key") << "other key" << int(UpdateSignature::Invalid);
    QTest::newRow("one bit of the signature changed") << "flipped" << int(UpdateSignature::Invalid);
    QTest::newRow("no signature") << "empty" << int(UpdateSignature::Missing);
    QTest::newRow("cut signature") << "short" << int(UpdateSignature::Missing);
    QTest::newRow("signature not Base64") << "garbage" << int(UpdateSignature::Missing);
    QTest::newRow("key too short") << "short key" << int(UpdateSignature::BadKey);
    QTest::newRow("key not Base64") << "garbage key" << int(UpdateSignature::BadKey);
    QTest::newRow("file unreadable") << "unreadable" << int(UpdateSignature::Unreadable);
}

void TestUpdateSoftware::verifyDigest()
{
    QFETCH(QString, change);
    QFETCH(int, expected);
    QTemporaryDir folder;
    // A file name with a space and non-ASCII characters is used for the path handling.
    const QString path = folder.filePath("setup 程序.exe");
    writeFile(path, QByteArray(1024 * 1024 + 3, 'p'));
    const SigningKey key;
    const SigningKey other;
    QByteArray digest = updateFileDigest(path);
    QCOMPARE(digest.size(), 64);
    QString publicKey = key.publicBase64();
    // The digest is what gets signed, not the file itself.
    QString signature = key.sign(digest);

    if (change == "other file")
        digest = updateFileDigest(QCoreApplication::applicationFilePath());
    else if (change == "other key")
        signature = other.sign(digest);
    else if (change == "flipped") {
        QByteArray raw = QByteArray::fromBase64(signature.toLatin1());
        // Flips one bit in byte 10. The signature is still 64 bytes and valid Base64, so the
        // result is Invalid rather than Missing.
        raw[10] = char(raw.at(10) ^ 0x04);
        signature = QString::fromLatin1(raw.toBase64());
    } else if (change == "empty")
        signature.clear();
    else if (change == "short")
        signature = QString::fromLatin1(QByteArray::fromBase64(signature.toLatin1()).left(63).toBase64());
    else if (change == "garbage")
        signature = "!!" + signature;
    else if (change == "short key")
        publicKey = QString::fromLatin1(QByteArray(31, 'k').toBase64());
    else if (change == "garbage key")
        publicKey = "-----BEGIN PUBLIC KEY-----";
    else if (change == "unreadable")
        digest = updateFileDigest(folder.filePath("absent.exe"));
    // Form is judged before the signature check. A 63-byte or "!!"-prefixed signature gives
    // Missing, a 31-byte or PEM-header key gives BadKey, and the digest of an absent file gives
    // Unreadable.
    QCOMPARE(int(verifyUpdateDigest(digest, publicKey, signature)), expected);
}

// downloads counts requests for the installer. An unsigned answer or an unusable key is refused
// before downloading. A bad signature or a foreign key is only found after the download, and that
// file is then removed.
void TestUpdateSoftware::signedUpdates_data()
{
    QTest::addColumn<QString>("key");   // "service": the reference service's key
    QTest::addColumn<QString>("fault"); // on the update check: unsigned, badsig
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("downloads");
    QTest::newRow("signed with the configured key") << "service"
                                                    << "" << int(DownloadFinished) << 1;
    QTest::newRow("unsigned: refused before downloading") << "service"
                                                          << "unsigned" << int(UpdateRejected) << 0;
    QTest::newRow("wrong signature: refused, file removed") << "service"
                                                            << "badsig" << int(UpdateRejected) << 1;
    QTest::newRow("signed, but not by the configured key") << "other"
                                                           << "" << int(UpdateRejected) << 1;
    QTest::newRow("configured key unusable") << "unusable"
                                             << "" << int(UpdateRejected) << 0;
}

void TestUpdateSoftware::signedUpdates()
{
    QFETCH(QString, key);
    QFETCH(QString, fault);
    QFETCH(int, expected);
    QFETCH(int, downloads);
    // The service must have a key, or the "service" rows would run with no key at all.
    QVERIFY(!service.updatePublicKey().isEmpty());
    const SigningKey other;
    const UpdateKeyScope scope(key == "service" ? service.updatePublicKey()
                               : key == "other" ? other.publicBase64()
                                                : QStringLiteral("c2hvcnQ="));
    offerUpdate(QByteArray(200000, 's'));
    if (!fault.isEmpty())
        QVERIFY(service.addFault("/interface/getUpdateProcedure.jsp", fault, 1));
    UpdateSoftware updater;
    QCOMPARE(statusesOf(runCheck(&updater)).last(), expected);
    QVERIFY(!updater.isBusy());
    QCOMPARE(service.requestCount("/files/update/quorvel-setup-1.2.0.exe"), downloads);
    const bool accepted = expected == DownloadFinished;
    QCOMPARE(QFile::exists(UpdateSoftware::updaterPath()), accepted);
    // checkedUpdater gives the path only after an accepted download, and is empty otherwise.
    QCOMPARE(updater.checkedUpdater(), accepted ? UpdateSoftware::updaterPath() : QString());
    // In no row does an installer remain in the program's tmpPath.
    QVERIFY(!QFile::exists(AppPaths::dataFile("tmpPath/quorvel-setup-1.2.0.exe")));
}

void TestUpdateSoftware::noKeyWarnsOnce()
{
    // The key is empty for this test only.
    const UpdateKeyScope scope{QString()};
    offerUpdate(QByteArray(1000, 'n'));
    QVERIFY(service.addFault("/interface/getUpdateProcedure.jsp", "unsigned", -1));
    capturedWarnings.clear();
    // Warnings are captured only across the two checks, and the old handler is restored right
    // after them.
    previousHandler = qInstallMessageHandler(captureWarnings);
    UpdateSoftware updater;
    const QList<int> first = statusesOf(runCheck(&updater));
    const QList<int> second = statusesOf(runCheck(&updater));
    qInstallMessageHandler(previousHandler);
    // Without a key an unsigned update is taken as before.
    QCOMPARE(first.last(), int(DownloadFinished));
    QCOMPARE(second.last(), int(DownloadFinished));
    // This process may have warned in an earlier test already; never twice.
    QVERIFY(capturedWarnings.filter("update signature not checked").size() <= 1);
}

void TestUpdateSoftware::onlyTheCheckedUpdaterIsStarted()
{
    // The updater lives in the program's own folder, not the shared temporary directory.
    const QString updaterPath = QDir::fromNativeSeparators(UpdateSoftware::updaterPath());
    QVERIFY(updaterPath.startsWith(QDir::fromNativeSeparators(AppPaths::dataDir()) + '/'));
    // Group and others may neither read nor write the updater's folder.
    QCOMPARE(QFileInfo(QFileInfo(updaterPath).absolutePath()).permissions() &
                 (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
             QFileDevice::Permissions());

    // A file planted under the updater's name is never started, nor one in the temp folder.
    writeFile(UpdateSoftware::updaterPath(), "planted");
    writeFile(QDir::tempPath() + "/veruze.exe", "planted");
    UpdateSoftware fresh;
    // A new object has checked nothing, so the planted file is not reported as the updater.
    QCOMPARE(fresh.checkedUpdater(), QString());

    const UpdateKeyScope scope(service.updatePublicKey());
    offerUpdate(QByteArray(5000, 'c'));
    UpdateSoftware updater;
    QCOMPARE(statusesOf(runCheck(&updater)).last(), int(DownloadFinished));
    // The check also removed the file planted in the temp folder.
    QVERIFY(!QFile::exists(QDir::tempPath() + "/veruze.exe"));
    QCOMPARE(updater.checkedUpdater(), UpdateSoftware::updaterPath());
    // Changed after the check: no longer the file that was checked.
    writeFile(UpdateSoftware::updaterPath(), "swapped afterwards");
    // checkedUpdater looks at the file itself each time, not just a stored path. Once the content
    // changes, it returns empty.
    QCOMPARE(updater.checkedUpdater(), QString());
}

// Only a QCoreApplication is created, which is enough for the network, file and signal work done
// here.
QTEST_GUILESS_MAIN(TestUpdateSoftware)
#include "test_updatesoftware.moc"
