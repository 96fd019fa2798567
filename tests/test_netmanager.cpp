/*
 * Exercises NetManager against a locally started ReferenceService. Each case sets faults or files
 * on the service, issues one POST, GET, download or PUT, then checks the single
 * signalRequestFinished emission and what the service recorded. initTestCase starts the service
 * once and calls useAsConfig; init calls reset before every case and every data row, so each
 * starts from the service's reset state. The runRequest helper turns the asynchronous finish
 * signal into an Outcome value. Standalone checks cover the scrambling and secret-masking helpers,
 * and process-level checks use /proc and resource limits to probe memory growth and failing disk
 * writes.
 */
#include "net/netmanager.h"
#include "net/scramble.h"
#include "net/secretmask.h"
#include "net/serviceconfig.h"
#include "support/logcapture.h"
#include "support/referenceservice.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>

namespace
{

// Result of one request as seen through signalRequestFinished: the first emission's three
// arguments (success flag, message, data) plus the number of emissions, so a test can assert there
// was exactly one. Every field keeps its default when no signal arrived.
struct Outcome {
    bool finished = false;
    bool result = false;
    QString msg;
    QString data;
    int finishCount = 0;
};

// Issues one request and waits for its single finish signal.
Outcome runRequest(NetManager *manager, const std::function<void(NetManager *)> &issue, int waitMs = 15000)
{
    // The spy is attached before issue runs because invalid requests report synchronously inside
    // the call, as invalidRequestsFailAtOnce shows; a spy created afterwards would miss that
    // emission.
    QSignalSpy spy(manager, &NetManager::signalRequestFinished);
    issue(manager);
    // Waiting is skipped when the finish already came during issue; otherwise wait() would block
    // for a further emission for up to waitMs.
    if (spy.isEmpty())
        spy.wait(waitMs);
    QTest::qWait(50); // a second finish signal would show up here
    Outcome outcome;
    outcome.finishCount = spy.size();
    if (!spy.isEmpty()) {
        outcome.finished = true;
        // Only the first emission is read; any extra ones show up solely through finishCount.
        outcome.result = spy.first().at(0).toBool();
        outcome.msg = spy.first().at(1).toString();
        outcome.data = spy.first().at(2).toString();
    }
    return outcome;
}

// Passing the size explicitly keeps every char, including any zero byte, instead of stopping at
// the first NUL as the const char* constructor would.
QByteArray bytesOf(std::initializer_list<char> values)
{
    return QByteArray(values.begin(), int(values.size()));
}

QByteArray md5(const QByteArray &bytes)
{
    // A hex digest keeps QCOMPARE failure output short when comparing multi-megabyte payloads.
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// A line of /proc/self/status in kB, e.g. "VmRSS:".
long statusKb(const QByteArray &key)
{
    // Linux-only. Returns -1 when the file cannot be opened or no line starts with the key.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // For a line such as "VmRSS:   12345 kB" the text after the key trims to "12345 kB",
        // splits on blanks, and its first field gives 12345; a field that is not a number gives 0.
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

} // namespace

// Slots ending in _data supply the rows for the slot of the same name; the groups cover encoding
// and logging, retry and time-out budgets, downloads, uploads, and redirect and size limits.
class TestNetManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void scrambleVectors_data();
    void scrambleVectors();
    void serviceUndoesScrambling_data();
    void serviceUndoesScrambling();
    void headersOfServiceCalls();
    void secretsStayOutOfTheLog_data();
    void secretsStayOutOfTheLog();
    void loginBodyNotLogged();

    void attemptBudget_data();
    void attemptBudget();
    void silenceBetweenArrivals_data();
    void silenceBetweenArrivals();
    void invalidRequestsFailAtOnce_data();
    void invalidRequestsFailAtOnce();
    void zeroByteEndsReplyText();

    void downloadFailuresLeaveNoFile_data();
    void downloadFailuresLeaveNoFile();
    void downloadRetriesAndSucceeds();
    void downloadStreamsLargeFile();
    void downloadProgress_data();
    void downloadProgress();
    void destroyedMidDownloadRemovesPartialFile();
    void diskWriteFailureIsAFailure();

    void putAnswersChallengeWithSetting();
    void putRefusedCredentialsFail();

    void redirects_data();
    void redirects();
    void boundedAnswers_data();
    void boundedAnswers();
    void endlessReplyKeepsMemoryFlat();

private:
    // One service for the whole run; cases reach it through service.url(path) and inspect what it
    // received through requests and requestCount.
    ReferenceService service;
    // Scratch directory for download targets and upload sources; QTemporaryDir removes it and its
    // contents when the fixture is destroyed.
    QTemporaryDir work;
};

void TestNetManager::initTestCase()
{
    // A failure in initTestCase stops the whole run, which is wanted since every case needs both
    // the directory and the service.
    QVERIFY(work.isValid());
    QVERIFY(service.start());
    service.useAsConfig();
}

void TestNetManager::init()
{
    // QtTest calls init before each test function and before each data row, so faults added for
    // one row never carry into the next.
    QVERIFY(service.reset());
}

void TestNetManager::scrambleVectors_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("base64");
    QTest::addColumn<QByteArray>("expected");

    // Each expected byte is the text byte XOR the key character at the same index, here 'k' for
    // index 0 and 'q' for index 1.
    const QByteArray ab = bytesOf({char('a' ^ 'k'), char('b' ^ 'q')});
    QTest::newRow("two characters") << "ab" << false << ab;
    QTest::newRow("two characters, Base64 with one pad") << "ab" << true << ab.toBase64();
    // Pins the Base64 text on its own: 0x61^0x6B is 0x0A and 0x62^0x71 is 0x13; their 16 bits
    // split into the 6-bit groups 2, 33 and 12, which are 'C', 'h' and 'M', and one '=' pads the
    // missing third byte.
    QTest::newRow("Base64 of the two bytes is four characters") << "ab" << true << QByteArray("ChM=");
    // Empty input must give empty output; only the plain mode is checked here.
    QTest::newRow("empty") << "" << false << QByteArray();
    QByteArray nine = "123456789";
    QByteArray nineScrambled = nine;
    // The key has eight characters, so byte i uses key[i % 8]; the literal's closing NUL is never
    // read.
    const char key[] = "kqwvnbtr";
    for (int i = 0; i < nine.size(); ++i)
        nineScrambled[i] = char(nine[i] ^ key[i % 8]);
    QTest::newRow("ninth byte uses the first key character again")
        << QString::fromLatin1(nine) << false << nineScrambled;
    // The same wrap-around written out: byte 8 is 0x01 and must pair with 'k', the key's first
    // character.
    QTest::newRow("ninth byte explicitly")
        << "12345678\x01" << false << QByteArray(nineScrambled.left(8) + char(0x01 ^ 'k'));
    // One CJK character is three UTF-8 bytes, so the key advances per byte: the three bytes meet
    // 'k', 'q' and 'w'.
    const QByteArray han = QString::fromUtf8("中").toUtf8();
    QTest::newRow("UTF-8 bytes, not characters")
        << QString::fromUtf8("中") << false << bytesOf({char(han[0] ^ 'k'), char(han[1] ^ 'q'), char(han[2] ^ 'w')});
}

void TestNetManager::scrambleVectors()
{
    QFETCH(QString, text);
    QFETCH(bool, base64);
    QFETCH(QByteArray, expected);
    const QByteArray body = scrambleText(text, base64);
    QCOMPARE(body, expected);
    // The XOR step is its own inverse.
    const QByteArray raw = base64 ? QByteArray::fromBase64(body) : body;
    QCOMPARE(QString::fromUtf8(xorScramble(raw)), text);
}

void TestNetManager::serviceUndoesScrambling_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("base64");
    // Both rows expect the service to recover the exact JSON: plain XOR for an ordinary call, and
    // the Base64 variant for the login path.
    QTest::newRow("package list, plain XOR") << "/rs/pc/adm/getcombo"
                                             << "{\"channelId\":\"渠道123456789\"}" << false;
    QTest::newRow("login, Base64 step") << "/rs/pclogin/authenticate"
                                        << "{\"accout\":\"demo\",\"password\":\"fe9d483299598c8a8a7727714d57daa4\"}"
                                        << true;
}

void TestNetManager::serviceUndoesScrambling()
{
    QFETCH(QString, path);
    QFETCH(QString, json);
    QFETCH(bool, base64);
    NetManager manager(nullptr);
    const Outcome outcome =
        runRequest(&manager, [&](NetManager *m) { m->postRequest(service.url(path), json, base64); });
    QVERIFY(outcome.result);
    QCOMPARE(outcome.msg, QStringLiteral("Success!"));
    const QVariantList seen = service.requests(path);
    QCOMPARE(seen.size(), 1);
    // The service records the body after undoing the scrambling, so equality with the input proves
    // both sides agree end to end, non-ASCII channel text included.
    QCOMPARE(seen.first().toMap().value("body").toString(), json);
    // Only the login row's answer is parsed for a success field; the package-list row checks the
    // message alone.
    if (path.contains("authenticate")) {
        const QVariantMap reply = QJsonDocument::fromJson(outcome.data.toUtf8()).toVariant().toMap();
        QCOMPARE(reply.value("success").toBool(), true);
    }
}

void TestNetManager::headersOfServiceCalls()
{
    NetManager manager(nullptr);
    QVERIFY(runRequest(&manager, [&](NetManager *m) {
                m->postRequest(service.url("/rs/pc/adm/getcategory"), "{}", false);
            }).result);
    const QVariantMap headers = service.requests("/rs/pc/adm/getcategory").first().toMap().value("headers").toMap();
    QCOMPARE(headers.value("Content-Type").toString(), QStringLiteral("application/json"));
    QCOMPARE(headers.value("Accept").toString(), QStringLiteral("application/json"));
    // The connection header is looked up under both spellings and lower-cased, so the check holds
    // however the service stored the name and the keep-alive token.
    QCOMPARE(headers.value("connection", headers.value("Connection")).toString().toLower(),
             QStringLiteral("keep-alive"));
}

void TestNetManager::secretsStayOutOfTheLog_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // The value after a password key becomes a quoted ***, while the key, the colon and the
    // spacing around it stay as they were.
    QTest::newRow("login body") << "{\"accout\":\"demo\",\"password\":\"fe9d483299598c8a8a7727714d57daa4\"}"
                                << "{\"accout\":\"demo\",\"password\":\"***\"}";
    // Covers blanks around the colon, an escaped quote inside a value (masked whole, quote
    // included), the key names enPwd and putPassword, and a non-ASCII value that must pass through
    // untouched.
    QTest::newRow("blanks and other names") << "{\"enPwd\" : \"abc\", \"putPassword\":\"x\\\"y\", \"city\":\"深圳\"}"
                                            << "{\"enPwd\" : \"***\", \"putPassword\":\"***\", \"city\":\"深圳\"}";
    // A bare number is masked too and comes back as a quoted string.
    QTest::newRow("number value") << "{\"password\":12345}"
                                  << "{\"password\":\"***\"}";
    // Text without any password key comes back unchanged.
    QTest::newRow("nothing secret") << "{\"channelId\":\"a\"}"
                                    << "{\"channelId\":\"a\"}";
}

void TestNetManager::secretsStayOutOfTheLog()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(maskSecrets(text), expected);
}

void TestNetManager::loginBodyNotLogged()
{
    const QString digest = QStringLiteral("fe9d483299598c8a8a7727714d57daa4");
    QString all;
    {
        // The capture and the manager live only inside this scope, so log output from the
        // manager's destruction is included and the capture is over before the assertions run.
        LogCapture log;
        NetManager manager(nullptr);
        // One attempt with a 6000 ms time-out, matching the login-limits rows of attemptBudget, so
        // a single login POST is logged.
        manager.setRequestLimits(1, 6000);
        runRequest(&manager, [&](NetManager *m) {
            m->postRequest(service.url("/rs/pclogin/authenticate"),
                           "{\"accout\":\"demo\",\"password\":\"" + digest + "\"}", true);
        });
        all = log.text();
    }
    // The operation name must be present, proving the capture saw the manager's log at all;
    // otherwise the absence checks below would pass without meaning anything.
    QVERIFY2(all.contains("postRequest"), qPrintable(all));
    QVERIFY2(!all.contains(digest), qPrintable(all));
    // The upload password from the shared configuration must not appear either, although this
    // request is a POST.
    QVERIFY(!all.contains(ServiceConfig::instance()->putPassword));
}

void TestNetManager::attemptBudget_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<int>("failures"); // how many answers fail before the service behaves
    QTest::addColumn<int>("expectedRequests");
    QTest::addColumn<bool>("expectedResult");

    // In attempts, -1 keeps the manager's defaults; in failures, -1 makes every answer fail. The
    // always-failing rows show that the defaults allow two sends.
    QTest::newRow("POST, defaults, always failing: sent twice") << "post" << -1 << -1 << 2 << false;
    QTest::newRow("POST, login limits: sent once") << "post" << 1 << -1 << 1 << false;
    QTest::newRow("POST, one failure then success") << "post" << -1 << 1 << 2 << true;
    QTest::newRow("POST, login limits, one failure is final") << "post" << 1 << 1 << 1 << false;
    QTest::newRow("GET, defaults, always failing") << "get" << -1 << -1 << 2 << false;
    QTest::newRow("GET, one failure then success") << "get" << -1 << 1 << 2 << true;
    QTest::newRow("GET, three attempts") << "get" << 3 << -1 << 3 << false;
    QTest::newRow("download, always failing") << "download" << -1 << -1 << 2 << false;
    // An attempt count of 0 still sends the download once.
    QTest::newRow("download, no attempts given still sends once") << "download" << 0 << -1 << 1 << false;
}

void TestNetManager::attemptBudget()
{
    QFETCH(QString, kind);
    QFETCH(int, attempts);
    QFETCH(int, failures);
    QFETCH(int, expectedRequests);
    QFETCH(bool, expectedResult);

    QString path = "/rs/pc/adm/getcombo";
    if (kind == "get")
        path = "/interface/getUpdateProcedure.jsp";
    if (kind == "download") {
        path = "/files/apps/budget.apk";
        // A download needs a stored file behind its path so the service has something to serve
        // once the failures run out.
        QVERIFY(service.putFile("apps/budget.apk", "budget"));
    }
    // Status mode with code 503 and no delay, applied to the first failures answers, or to all of
    // them for -1.
    QVERIFY(service.addFault(path, "status", failures, 0, 503));

    const QString target = work.filePath("budget.apk");
    NetManager manager(nullptr);
    // Rows with -1 leave the limits untouched to test the defaults; the others set their attempt
    // count with a 10000 ms time-out.
    if (attempts >= 0)
        manager.setRequestLimits(attempts, 10000);
    const Outcome outcome = runRequest(&manager, [&](NetManager *m) {
        if (kind == "post")
            m->postRequest(service.url(path), "{\"channelId\":\"demo\"}", false);
        else if (kind == "get")
            m->getRequest(service.url(path + "?cg=pc&vn=0.0.0"));
        else
            m->downloadFileRequest(service.url(path), target);
    });
    QVERIFY(outcome.finished);
    // Retries must stay internal: the caller sees one finish even when the request went out two or
    // three times.
    QCOMPARE(outcome.finishCount, 1);
    QCOMPARE(outcome.result, expectedResult);
    // For "POST, one failure then success" the first send gets the 503, the second succeeds,
    // giving 2 requests and a true result.
    QCOMPARE(service.requestCount(path), expectedRequests);
    if (!expectedResult) {
        QVERIFY(!outcome.msg.isEmpty());
        QVERIFY(outcome.data.isEmpty());
        // A failed download must leave nothing at the target path.
        QVERIFY(!QFile::exists(target));
    }
}

void TestNetManager::silenceBetweenArrivals_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("ms");
    QTest::addColumn<bool>("expectedResult");
    QTest::addColumn<int>("expectedRequests");

    const auto row = [](const char *name, const char *kind, const char *mode, int ms, bool ok, int requests) {
        QTest::newRow(name) << QString(kind) << QString(mode) << ms << ok << requests;
    };
    // Time-out 2000 ms throughout: GET and POST allow half of it once data has arrived, a
    // download the whole of it between arrivals.
    row("GET, answer after 800 ms", "get", "delay", 800, true, 1);
    // A 3000 ms silence exceeds the 2000 ms time-out, so each of the 2 attempts is cut off at
    // about 2 s, before the service would answer.
    row("GET, silent 3000 ms twice: aborted, retried, failed", "get", "delay", 3000, false, 2);
    // A service that never answers fails the same way: two time-outs and two requests.
    row("GET, no answer at all", "get", "hang", 5000, false, 2);
    // After first data, GET and POST allow 1000 ms of silence, so a 400 ms gap completes in one
    // attempt.
    row("GET, 400 ms gap after first data", "get", "stall", 400, true, 1);
    // 1600 ms is over the 1000 ms that GET allows once data has arrived, so both attempts fail.
    row("GET, 1600 ms gap after first data exceeds half", "get", "stall", 1600, false, 2);
    row("POST, 1600 ms gap after first data exceeds half", "post", "stall", 1600, false, 2);
    // The same 1600 ms gap passes for a download, which keeps the full 2000 ms between arrivals.
    row("download, 1600 ms gap is within the time-out", "download", "stall", 1600, true, 1);
    row("download, 3000 ms gap", "download", "stall", 3000, false, 2);
}

void TestNetManager::silenceBetweenArrivals()
{
    QFETCH(QString, kind);
    QFETCH(QString, mode);
    QFETCH(int, ms);
    QFETCH(bool, expectedResult);
    QFETCH(int, expectedRequests);

    QString path = kind == "get" ? "/interface/getUpdateProcedure.jsp" : "/rs/pc/adm/getcombo";
    if (kind == "download") {
        path = "/files/apps/stall.apk";
        // The file is non-empty, so the download has data on both sides of the gap.
        QVERIFY(service.putFile("apps/stall.apk", QByteArray(4096, 's')));
    }
    QVERIFY(service.addFault(path, mode, -1, ms));
    const QString target = work.filePath("stall.apk");

    NetManager manager(nullptr);
    const int timeoutMs = 2000;
    // Two attempts make the expected request count 2 in every failing row.
    manager.setRequestLimits(2, timeoutMs);
    // Timing starts before the first send, so the bound below covers both attempts.
    QElapsedTimer clock;
    clock.start();
    const Outcome outcome = runRequest(&manager, [&](NetManager *m) {
        if (kind == "get")
            m->getRequest(service.url(path));
        else if (kind == "post")
            m->postRequest(service.url(path), "{}", false);
        else
            m->downloadFileRequest(service.url(path), target);
    });
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.result, expectedResult);
    QCOMPARE(service.requestCount(path), expectedRequests);
    if (!expectedResult) {
        QVERIFY(outcome.data.isEmpty());
        QVERIFY(!outcome.msg.isEmpty());
        // Two silences of one time-out each (or half of it after first data), not the full delay.
        QVERIFY2(clock.elapsed() < 3 * timeoutMs, qPrintable(QString::number(clock.elapsed())));
    }
    // A download target exists exactly when the download succeeded.
    if (kind == "download")
        QCOMPARE(QFile::exists(target), expectedResult);
}

void TestNetManager::invalidRequestsFailAtOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expectedPrefix");

    const auto row = [](const char *name, const char *kind, const char *url, const char *path, const char *prefix) {
        QTest::newRow(name) << QString(kind) << QString(url) << QString(path) << QString(prefix);
    };
    // SERVICE: a real address of the reference service.
    row("POST, blank in host", "post", "http://127.0.0 .1/x", "", "invalid url!url=http://127.0.0 .1/x");
    row("POST, empty URL", "post", "", "", "invalid url!url=");
    row("GET, malformed", "get", "http://[::1/x", "", "invalid url request!url=http://[::1/x");
    // A well-formed file: URL is refused like a malformed one.
    row("GET, local file scheme", "get", "file:///etc/hostname", "", "invalid url request!url=file:///etc/hostname");
    row("download, invalid URL", "download", "http:// x", "x.apk", "invalid url request!url=http:// x");
    // These rows pair a valid service URL with a bad path, so the path alone causes the failure.
    row("download, empty path", "download", "SERVICE", "", "invalid filePath!");
    // The path starts with '/', so it is used as given; its folder does not exist and the message
    // begins "open failed:".
    row("download, folder missing", "download", "SERVICE", "/nonexistent-quorvel/dir/x.apk", "open failed:");
    row("PUT, empty path", "put", "SERVICE", "", "invalid filePath!");
    // A relative name lands in the scratch directory, where no such file was created.
    row("PUT, missing file", "put", "SERVICE", "missing.bin", "open failed:");
    // The file x is missing too, yet the message names the URL, so the URL is checked before the
    // file.
    row("PUT, invalid URL", "put", "ftp://", "x", "invalid url request!url=ftp://");
}

void TestNetManager::invalidRequestsFailAtOnce()
{
    QFETCH(QString, kind);
    QFETCH(QString, url);
    QFETCH(QString, path);
    QFETCH(QString, expectedPrefix);
    // PUT rows target an upload path; the others point at a file that was never stored.
    if (url == "SERVICE")
        url = service.url(kind == "put" ? "/upload/x" : "/files/apps/none.apk");
    // Absolute paths are kept as they are so the missing-folder row can point outside the scratch
    // directory.
    if (!path.isEmpty() && !path.startsWith('/'))
        path = work.filePath(path);

    NetManager manager(nullptr);
    QSignalSpy spy(&manager, &NetManager::signalRequestFinished);
    if (kind == "post")
        manager.postRequest(url, "{}", false);
    else if (kind == "get")
        manager.getRequest(url);
    else if (kind == "download")
        manager.downloadFileRequest(url, path);
    else
        manager.putFileRequest(url, path);
    // Reported before the operation returns, and only once: no retry.
    QCOMPARE(spy.size(), 1);
    // The wait gives any retry or late reply the chance to emit a second finish.
    QTest::qWait(200);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.first().at(0).toBool(), false);
    QVERIFY2(spy.first().at(1).toString().startsWith(expectedPrefix), qPrintable(spy.first().at(1).toString()));
    QVERIFY(spy.first().at(2).toString().isEmpty());
    // No request reaches the service at all.
    QVERIFY(service.requests().isEmpty());
}

void TestNetManager::zeroByteEndsReplyText()
{
    // The body fault is applied once and carries 15 bytes with a NUL after the first object; the
    // explicit length keeps the NUL and the second object in the array.
    QVERIFY(service.addFault("/rs/pc/adm/getcombo", "body", 1, 0, 0, QByteArray("{\"a\":1}\0{\"b\":2}", 15)));
    NetManager manager(nullptr);
    const Outcome outcome =
        runRequest(&manager, [&](NetManager *m) { m->postRequest(service.url("/rs/pc/adm/getcombo"), "{}", false); });
    QVERIFY(outcome.result);
    // The reply text ends at the NUL, so only the first object is delivered as data.
    QCOMPARE(outcome.data, QStringLiteral("{\"a\":1}"));
}

void TestNetManager::downloadFailuresLeaveNoFile_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expectedMsg"); // empty: any text
    // An empty body, whether forced by a fault or from an empty stored file, gives this fixed
    // message.
    QTest::newRow("empty body") << "body" << QByteArray() << "The downloaded file is empty";
    QTest::newRow("empty file on the server") << "" << QByteArray() << "The downloaded file is empty";
    // Status mode with 404 on every request; the message text is not pinned.
    QTest::newRow("not found") << "status" << QByteArray("x") << "";
    QTest::newRow("connection dropped") << "drop" << QByteArray("x") << "";
}

void TestNetManager::downloadFailuresLeaveNoFile()
{
    QFETCH(QString, mode);
    QFETCH(QByteArray, content);
    QFETCH(QString, expectedMsg);
    QVERIFY(service.putFile("apps/fail.apk", content));
    if (!mode.isEmpty())
        QVERIFY(service.addFault("/files/apps/fail.apk", mode, -1, 0, 404));

    // A file already at the path goes before the download starts, even when it then fails.
    const QString target = work.filePath("fail.apk");
    // The stale content must not survive as if it were the download.
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("an older file");
    old.close();

    NetManager manager(nullptr);
    const Outcome outcome = runRequest(
        &manager, [&](NetManager *m) { m->downloadFileRequest(service.url("/files/apps/fail.apk"), target); });
    QVERIFY(outcome.finished);
    QVERIFY(!outcome.result);
    QVERIFY(!outcome.msg.isEmpty());
    if (!expectedMsg.isEmpty())
        QCOMPARE(outcome.msg, expectedMsg);
    // Neither the old file nor a partial new one may remain. The default limits allow two
    // attempts, so the rows other than "drop" see exactly two requests.
    QVERIFY(!QFile::exists(target));
    // The network layer resends once by itself when a connection closes without an answer.
    if (mode == "drop")
        QVERIFY(service.requestCount("/files/apps/fail.apk") >= 2);
    else
        QCOMPARE(service.requestCount("/files/apps/fail.apk"), 2);
}

void TestNetManager::downloadRetriesAndSucceeds()
{
    QVERIFY(service.putFile("apps/retry.apk", "retry content"));
    // One 1500 ms stall against a 1000 ms time-out: the first attempt is cut off mid-body, and the
    // second, unfaulted, delivers the whole file.
    QVERIFY(service.addFault("/files/apps/retry.apk", "stall", 1, 1500));
    const QString target = work.filePath("retry.apk");
    NetManager manager(nullptr);
    manager.setRequestLimits(2, 1000);
    const Outcome outcome = runRequest(
        &manager, [&](NetManager *m) { m->downloadFileRequest(service.url("/files/apps/retry.apk"), target); });
    QVERIFY(outcome.result);
    QCOMPARE(outcome.msg, QStringLiteral("Success!"));
    // A download reports Success! with empty data; the content goes only to the file.
    QVERIFY(outcome.data.isEmpty());
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The first attempt's half file is gone, not prepended.
    QCOMPARE(file.readAll(), QByteArray("retry content"));
}

void TestNetManager::downloadStreamsLargeFile()
{
    // 24 MB so the body arrives in many chunks; any dropped, doubled or reordered chunk changes
    // the MD5.
    QByteArray content(24 * 1024 * 1024, Qt::Uninitialized);
    // Byte i is (i*131)>>3 cut to 8 bits: i=1 gives 16, i=2 gives 262>>3 = 32.
    for (int i = 0; i < content.size(); ++i)
        content[i] = char((quint32(i) * 131u) >> 3);
    // A blank and non-ASCII characters in the name test encoding in both the URL and the local
    // path.
    QVERIFY(service.putFile("apps/large 文件.apk", content));
    const QString target = work.filePath("large 文件.apk");
    NetManager manager(nullptr);
    // The URL is the percent-encoded UTF-8 of the stored name, and the wait is raised to 60000 ms
    // for the larger transfer.
    const Outcome outcome = runRequest(
        &manager,
        [&](NetManager *m) {
            m->downloadFileRequest(service.url("/files/apps/large%20%E6%96%87%E4%BB%B6.apk"), target);
        },
        60000);
    QVERIFY(outcome.result);
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.size(), qint64(content.size()));
    QCOMPARE(md5(file.readAll()), md5(content));
}

void TestNetManager::downloadProgress_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QList<int>>("expected");
    // 100 of 200 bytes arrive before the pause, giving 50, then 100 at the end.
    QTest::newRow("100 of 200 bytes, then all") << 200 << "stall" << QList<int>{50, 100};
    // 1 of 3 bytes gives 100*1/3 = 33, so percentages are rounded down.
    QTest::newRow("1 of 3 bytes truncates to 33") << 3 << "stall" << QList<int>{33, 100};
    // The network layer tells the total once the body has ended.
    QTest::newRow("unknown total: nothing before the end") << 200 << "unsized" << QList<int>{100};
}

void TestNetManager::downloadProgress()
{
    QFETCH(int, size);
    QFETCH(QString, mode);
    QFETCH(QList<int>, expected);
    QVERIFY(service.putFile("apps/progress.apk", QByteArray(size, 'p')));
    // The lead lets the first half arrive apart from the start (the layer throttles progress).
    QVERIFY(service.addFault("/files/apps/progress.apk", mode, 1, 300, 0, QByteArray(), 300));
    NetManager manager(nullptr);
    QSignalSpy progress(&manager, &NetManager::signalRequestProgress);
    const Outcome outcome = runRequest(&manager, [&](NetManager *m) {
        m->downloadFileRequest(service.url("/files/apps/progress.apk"), work.filePath("progress.apk"));
    });
    QVERIFY(outcome.result);
    QList<int> seen;
    // Consecutive equal percentages are merged, since several progress signals can map to the same
    // value.
    for (const QList<QVariant> &signal : progress) {
        if (seen.isEmpty() || seen.last() != signal.at(0).toInt())
            seen << signal.at(0).toInt();
    }
    QCOMPARE(seen, expected);
}

void TestNetManager::destroyedMidDownloadRemovesPartialFile()
{
    QVERIFY(service.putFile("apps/cut.apk", QByteArray(100000, 'c')));
    // A 5000 ms stall holds the transfer open in its middle long enough to delete the manager.
    QVERIFY(service.addFault("/files/apps/cut.apk", "stall", 1, 5000, 0, QByteArray(), 300));
    const QString target = work.filePath("cut.apk");
    // Heap-allocated so it can be deleted while the transfer is still running.
    auto *manager = new NetManager(nullptr);
    QSignalSpy progress(manager, &NetManager::signalRequestProgress);
    manager->downloadFileRequest(service.url("/files/apps/cut.apk"), target);
    // The first progress signal shows that data is arriving.
    QVERIFY(progress.wait(4000));
    // Waits until partial bytes are on disk, so the check after deletion proves removal rather
    // than a file never written.
    QTRY_VERIFY(QFileInfo(target).size() > 0);
    // Half of the 100000 bytes came before the stall, so the last value is 50.
    QCOMPARE(progress.last().at(0).toInt(), 50);
    delete manager;
    // Destruction alone removes the partial file; no finish signal is awaited.
    QVERIFY(!QFile::exists(target));
}

void TestNetManager::diskWriteFailureIsAFailure()
{
    // A file size limit makes writes beyond 1 MB fail like a full disk would.
    QVERIFY(service.putFile("apps/big.apk", QByteArray(3 * 1024 * 1024, 'b')));
    const QString target = work.filePath("big.apk");
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write beyond the size limit fails with an error instead of the
    // signal ending the process.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Only the soft limit drops, to 1 MB, so the saved limits can be put back afterwards.
    limited.rlim_cur = 1024 * 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    Outcome outcome;
    {
        // The manager is destroyed while the limit still applies, so its teardown of the target
        // runs under the same conditions.
        NetManager manager(nullptr);
        outcome = runRequest(
            &manager, [&](NetManager *m) { m->downloadFileRequest(service.url("/files/apps/big.apk"), target); });
    }
    // Limits and handler are restored before any assertion, because a failing QVERIFY returns at
    // once and would leave the rest of the run limited.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    QVERIFY(outcome.finished);
    QVERIFY(!outcome.result);
    // A 3 MB body against the 1 MB limit must fail with the "write failed:" prefix.
    QVERIFY2(outcome.msg.startsWith("write failed:"), qPrintable(outcome.msg));
    QVERIFY(!QFile::exists(target));
}

void TestNetManager::putAnswersChallengeWithSetting()
{
    const QString source = work.filePath("upload me.txt");
    QFile file(source);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("uploaded bytes");
    file.close();
    // Held by unique_ptr so the capture can end before the assertions run.
    auto log = std::make_unique<LogCapture>();
    NetManager manager(nullptr);
    const Outcome outcome =
        runRequest(&manager, [&](NetManager *m) { m->putFileRequest(service.url("/upload/put.txt"), source); });
    const QString logged = log->text();
    log.reset();
    QVERIFY2(outcome.result, qPrintable(outcome.msg));
    // The service stores an upload under its data directory with the last segment of the URL as
    // its name.
    QFile stored(service.dataFile("uploads/put.txt"));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), QByteArray("uploaded bytes"));
    QVERIFY(QFile::exists(source)); // the source of an upload stays
    // The password used to answer the challenge must not reach the log.
    QVERIFY(!logged.contains(ServiceConfig::instance()->putPassword));
}

void TestNetManager::putRefusedCredentialsFail()
{
    const QString source = work.filePath("refused.txt");
    QFile file(source);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    ServiceConfig *config = ServiceConfig::instance();
    const QString saved = config->putPassword;
    // The singleton is shared by every later case, so the saved value goes back right after the
    // request, before any assertion can return early.
    config->putPassword = QStringLiteral("not the password");
    NetManager manager(nullptr);
    const Outcome outcome =
        runRequest(&manager, [&](NetManager *m) { m->putFileRequest(service.url("/upload/refused.txt"), source); });
    config->putPassword = saved;
    QVERIFY(outcome.finished);
    QVERIFY(!outcome.result);
    // The failure message must not echo the wrong password.
    QVERIFY(!outcome.msg.contains("not the password"));
    // Nothing is stored on the service, and the upload source stays in place.
    QVERIFY(!QFile::exists(service.dataFile("uploads/refused.txt")));
    QVERIFY(QFile::exists(source));
}

void TestNetManager::redirects_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QVariantMap>("fault");
    QTest::addColumn<bool>("expectedResult");
    QTest::addColumn<int>("expectedAttempts");

    // A times value of -1 keeps the redirect in force for every request.
    const auto redirect = [](const QString &location, int status = 302, int times = 1) {
        return QVariantMap{{"mode", "redirect"}, {"location", location}, {"status", status}, {"times", times}};
    };
    // expectedAttempts counts the manager's own attempts, so 1 means the redirect was followed
    // inside a single attempt.
    QTest::newRow("download behind a 302 is fetched") << "download" << redirect("/files/apps/real.apk") << true << 1;
    QTest::newRow("download behind a 301 is fetched")
        << "download" << redirect("/files/apps/real.apk", 301) << true << 1;
    QTest::newRow("GET behind a 307 is answered")
        << "get" << redirect("/interface/getUpdateProcedure.jsp", 307) << true << 1;
    // Each attempt follows the chain a bounded number of times, then gives up.
    QTest::newRow("redirect loop ends") << "download" << redirect("/files/apps/moved.apk", 302, -1) << false << 2;
    // Redirects to file: and ftp: targets end each attempt as a failure.
    QTest::newRow("redirect to a local file is refused")
        << "download" << redirect("file:///etc/passwd", 302, -1) << false << 2;
    QTest::newRow("redirect to another scheme is refused")
        << "download" << redirect("ftp://127.0.0.1/x.apk", 302, -1) << false << 2;
    // A 3xx the layer does not follow (no Location) is no file either.
    QTest::newRow("302 page without a Location is never stored")
        << "download" << QVariantMap{{"mode", "status"}, {"status", 302}, {"times", -1}} << false << 2;
    // A 203 answer is treated as a failure, the same as a 302 without a Location.
    QTest::newRow("203 page is no answer")
        << "get" << QVariantMap{{"mode", "status"}, {"status", 203}, {"times", -1}} << false << 2;
}

void TestNetManager::redirects()
{
    QFETCH(QString, kind);
    QFETCH(QVariantMap, fault);
    QFETCH(bool, expectedResult);
    QFETCH(int, expectedAttempts);
    QVERIFY(service.putFile("apps/real.apk", "the real file"));
    // The GET path carries a query, so the redirect target differs from the requested URL.
    const QString path = kind == "get" ? "/interface/getUpdateProcedure.jsp?moved" : "/files/apps/moved.apk";
    const QString servicePath = path.section('?', 0, 0);
    // Faults are matched on the path without its query.
    fault.insert("path", kind == "get" ? QString("/interface/getUpdateProcedure.jsp") : servicePath);
    QVERIFY(service.addFault(fault));
    const QString target = work.filePath("moved.apk");

    auto log = std::make_unique<LogCapture>();
    NetManager manager(nullptr);
    QElapsedTimer clock;
    clock.start();
    const Outcome outcome = runRequest(&manager, [&](NetManager *m) {
        if (kind == "get")
            m->getRequest(service.url(path));
        else
            m->downloadFileRequest(service.url(path), target);
    });
    // Lines are taken before the capture is reset, so later output cannot reach the count.
    const QStringList logged = log->lines();
    log.reset();
    QVERIFY(outcome.finished);
    QCOMPARE(outcome.finishCount, 1);
    // A loop followed without a bound would run past this limit.
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(outcome.result, expectedResult);
    if (kind == "download") {
        QCOMPARE(QFile::exists(target), expectedResult);
        if (expectedResult) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("the real file"));
        }
    } else if (expectedResult) {
        // The redirected GET must deliver the target's body, which contains islatest.
        QVERIFY2(outcome.data.contains("islatest"), qPrintable(outcome.data));
    }
    if (!expectedResult)
        QVERIFY(outcome.data.isEmpty());
    // Attempts are counted on our side: the network layer itself sometimes sends a request
    // twice on one connection when the answer is a redirect.
    const int attempts =
        int(logged.filter(QRegularExpression(QStringLiteral("^(getRequest|downloadFileRequest)"))).size());
    QCOMPARE(attempts, expectedAttempts);
}

void TestNetManager::boundedAnswers_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QVariantMap>("fault");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<int>("deadlineMs");
    QTest::addColumn<QString>("expectedMsg");

    // One byte per 200 ms up to 1000 bytes would take 200 s; the 2000 ms deadline cuts it to about
    // 2 s.
    const QVariantMap trickle{{"mode", "trickle"}, {"ms", 200}, {"size", 1000}, {"times", -1}};
    const QVariantMap endless{{"mode", "endless"}, {"times", -1}};
    // One byte every 200 ms never trips the 2 s silence time-out; only the deadline ends it.
    QTest::newRow("GET trickle") << "get" << trickle << qint64(0) << 2000 << "The answer did not complete in 2 s";
    QTest::newRow("POST trickle") << "post" << trickle << qint64(0) << 2000 << "The answer did not complete in 2 s";
    QTest::newRow("download trickle") << "download" << trickle << qint64(0) << 2000
                                      << "The answer did not complete in 2 s";
    // 1 << 20 is 1048576, the number named in the message.
    QTest::newRow("GET endless") << "get" << endless << qint64(1 << 20) << 0
                                 << "The answer is larger than 1048576 bytes";
    // 3 << 20 is 3145728.
    QTest::newRow("download endless") << "download" << endless << qint64(3 << 20) << 0
                                      << "The answer is larger than 3145728 bytes";
    // A 100-byte body against a 10-byte limit fails from the announced size alone.
    QTest::newRow("download announced too large") << "download" << QVariantMap{{"mode", "body"}, {"times", -1}}
                                                  << qint64(10) << 0 << "The answer is larger than 10 bytes";
}

void TestNetManager::boundedAnswers()
{
    QFETCH(QString, kind);
    QFETCH(QVariantMap, fault);
    QFETCH(qint64, maxBytes);
    QFETCH(int, deadlineMs);
    QFETCH(QString, expectedMsg);
    QString path = kind == "get" ? "/interface/getUpdateProcedure.jsp" : "/rs/pc/adm/getcombo";
    if (kind == "download")
        path = "/files/apps/bounded.apk";
    QVERIFY(service.putFile("apps/bounded.apk", "x"));
    fault.insert("path", path);
    // Every row's fault carries a 100-byte body, Base64-encoded for the service.
    fault.insert("body", QString::fromLatin1(QByteArray(100, 'b').toBase64()));
    QVERIFY(service.addFault(fault));
    const QString target = work.filePath("bounded.apk");

    NetManager manager(nullptr);
    manager.setRequestLimits(2, 2000);
    // Each row sets one of the two reply limits and passes 0 for the other.
    manager.setReplyLimits(maxBytes, deadlineMs);
    QElapsedTimer clock;
    clock.start();
    const Outcome outcome = runRequest(
        &manager,
        [&](NetManager *m) {
            if (kind == "get")
                m->getRequest(service.url(path));
            else if (kind == "post")
                m->postRequest(service.url(path), "{}", false);
            else
                m->downloadFileRequest(service.url(path), target);
        },
        30000);
    QVERIFY(outcome.finished);
    QVERIFY(!outcome.result);
    QCOMPARE(outcome.msg, expectedMsg);
    QVERIFY(outcome.data.isEmpty());
    QVERIFY(!QFile::exists(target));
    // A slow answer is tried again like a silent one; one too large is not asked for twice.
    QCOMPARE(service.requestCount(path), deadlineMs > 0 ? 2 : 1);
    // Two 2 s deadlines plus setup must stay under 15 s.
    QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
}

void TestNetManager::endlessReplyKeepsMemoryFlat()
{
    // An answer that never ends must cost no more memory than the limit of its use.
    QVERIFY(service.addFault(QVariantMap{{"path", "/rs/pc/adm/getcombo"}, {"mode", "endless"}, {"times", -1}}));
    // The baseline is taken before the manager exists.
    const long before = statusKb("VmRSS:");
    NetManager manager(nullptr);
    long peak = before;
    QTimer sampler;
    // Resident size is sampled every 20 ms and only the peak is kept, since memory can be freed
    // again once the request ends.
    connect(&sampler, &QTimer::timeout, [&] { peak = qMax(peak, statusKb("VmRSS:")); });
    sampler.start(20);
    const Outcome outcome = runRequest(
        &manager, [&](NetManager *m) { m->postRequest(service.url("/rs/pc/adm/getcombo"), "{}", false); }, 30000);
    QVERIFY(outcome.finished);
    QVERIFY(!outcome.result);
    // The manager's default reply limit is what ends the endless POST.
    QCOMPARE(outcome.msg, QString("The answer is larger than %1 bytes").arg(NetManager::defaultReplyBytes));
    // From kB to MB: a baseline of 80000 kB and a peak of 110000 kB give 30000/1024 = 29 MB, under
    // the 64 MB limit.
    const long growthMb = (peak - before) / 1024;
    qInfo("memory growth under an endless POST reply: %ld MB (limit %lld MB)", growthMb,
          NetManager::defaultReplyBytes / (1024 * 1024));
#ifdef __SANITIZE_ADDRESS__
    // The address sanitizer holds freed memory back (256 MB by default) to catch late uses.
    const long limitMb = 64 + 256;
#else
    const long limitMb = 64;
#endif
    QVERIFY2(growthMb < limitMb, qPrintable(QString::number(growthMb)));
}

// Builds main around a QCoreApplication, giving the event loop that signals and timers need
// without a GUI.
QTEST_GUILESS_MAIN(TestNetManager)
#include "test_netmanager.moc"
