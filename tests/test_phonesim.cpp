// The simulated phones themselves, driven through the real adb tool and server: what later
// tests of the helper channel, the jobs and the panels rely on.
#include "adb/adbrunner.h"
#include "support/adbserver.h"
#include "support/simulatedphones.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

namespace
{

// What came back on a forwarded connection after one request.
struct Exchange {
    QByteArray bytes;
    bool closed = false; // the far end closed the connection
};

// Connects to the local port, writes the request and collects replies until waitMs runs out, the
// far end closes, or one whole frame has arrived. The frame header is a 4-byte little-endian code
// and then an 8-byte big-endian body length at offset 4, so the body starts at byte 12. If no
// connection is made within 5 s, the result is empty and not marked closed.
Exchange exchange(quint16 port, const QByteArray &request, int waitMs)
{
    Exchange result;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return result;
    socket.write(request);
    socket.waitForBytesWritten(5000);
    QElapsedTimer clock;
    clock.start();
    // Polling in 50 ms steps lets a close or a finished frame end the wait early. A silent peer is
    // only given up on after the whole waitMs.
    while (clock.elapsed() < waitMs) {
        if (socket.waitForReadyRead(50))
            result.bytes += socket.readAll();
        // After a disconnect, readAll still collects any bytes that arrived just before it.
        if (socket.state() != QAbstractSocket::ConnectedState) {
            result.bytes += socket.readAll();
            result.closed = true;
            break;
        }
        // A whole frame is enough.
        if (result.bytes.size() >= 12) {
            // For example, a 30-byte body ends the loop once 42 bytes have been read.
            const qint64 length = qFromBigEndian<qint64>(result.bytes.constData() + 4);
            // A zero-length frame does not end the loop early. That reply waits out waitMs (or a
            // close) before returning its 12 header bytes.
            if (length > 0 && result.bytes.size() >= 12 + length)
                break;
        }
    }
    return result;
}

// Reads the little-endian code in the first four bytes, so callers pass at least a header's worth
// of bytes.
qint32 frameCode(const QByteArray &frame)
{
    return qFromLittleEndian<qint32>(frame.constData());
}

// QByteArray::mid clamps to the bytes present, so a cut-short read gives a shorter body rather
// than failing. Bytes after the declared length are left out.
QByteArray frameBody(const QByteArray &frame)
{
    return frame.mid(12, int(qFromBigEndian<qint64>(frame.constData() + 4)));
}

// A body that is not a JSON object gives an empty object, so lookups return defaults and the
// comparisons fail.
QJsonObject jsonBody(const QByteArray &frame)
{
    return QJsonDocument::fromJson(frameBody(frame)).object();
}

} // namespace

// Qt Test runs these slots in declaration order, and later slots rely on state left by earlier
// ones. helperReplies needs the helper installed and started on "m" and the forward set up by
// helperRunsOnlyOnceInstalledAndStarted. The install test in turn reuses that running helper.
class TestPhoneSim : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void helperRunsOnlyOnceInstalledAndStarted();
    void amExtrasFollowShellQuoting_data();
    void amExtrasFollowShellQuoting();
    void helperReplies_data();
    void helperReplies();
    void installAndUninstallChangeStorageAndAppList();
    void phonesReturnAfterServerRestartAndReplug();
    void linkSpeedThrottlesApkBytes_data();
    void linkSpeedThrottlesApkBytes();

private:
    // Adds "-s" with the named phone's serial, so every command reaches one simulated phone.
    QString adb(const QString &phone, const QStringList &arguments, int *exitCode = nullptr)
    {
        return adbServer.adb(QStringList{QStringLiteral("-s"), phones->serial(phone)} + arguments, exitCode);
    }
    // The request goes to forwardPort. Only after helperRunsOnlyOnceInstalledAndStarted does that
    // port lead to tcp:10086 on phone "m".
    Exchange ask(const QByteArray &request, int waitMs = 3000) { return exchange(forwardPort, request, waitMs); }

    TestAdbServer adbServer;
    // Created in initTestCase once the server runs and deleted in cleanupTestCase before the
    // server stops.
    SimulatedPhones *phones = nullptr;
    // Holds the generated APKs; the directory goes away with the test object.
    QTemporaryDir scratch;
    QString helperApk;
    quint16 forwardPort = 0;
};

void TestPhoneSim::initTestCase()
{
    AdbRunner::setProgram(QString());
    QVERIFY(adbServer.start());
    phones = new SimulatedPhones(adbServer);
    // Phone "m" reports card total 9000000, channelId "c9" and other-channel flag 1 in its 1000
    // replies. Its preinstalled app of size 1234 is what the 1002 reply describes. Phone "o" takes
    // the simulator's defaults.
    QVERIFY2(phones->start(QJsonArray{QJsonDocument::fromJson(R"({"name": "m", "kind": "modern",
                     "storage": {"internal": [8000000, 5000000], "card": [9000000, 7000000]},
                     "helper": {"channelId": "c9", "otherChannel": 1},
                     "apps": [{"package": "com.example.kept", "name": "保留", "version": "3.1",
                               "size": 1234, "card": true}]})")
                                          .object(),
                                      QJsonDocument::fromJson(R"({"name": "o", "kind": "old"})").object()}),
             qPrintable(phones->errorString()));
    helperApk = scratch.filePath(QStringLiteral("TovuBox.apk"));
    // The package must match the component started by the "am start" in the next test.
    QVERIFY(SimulatedPhones::makeApk(helperApk, QStringLiteral("ror.oraduza.vir.iz")));
    // A free local port for the adb forward; zero would mean none was found.
    forwardPort = TestAdbServer::freePort();
    QVERIFY(forwardPort);
}

void TestPhoneSim::cleanupTestCase()
{
    delete phones;
    adbServer.stop();
}

void TestPhoneSim::helperRunsOnlyOnceInstalledAndStarted()
{
    // Starts the helper's activity. Before the helper is installed, both phones must answer "does
    // not exist".
    const QStringList start{QStringLiteral("shell"), QStringLiteral("am"), QStringLiteral("start"),
                            QStringLiteral("-n"), QStringLiteral("ror.oraduza.vir.iz/.ui.TovuBoxActivity")};
    int code = -1;
    // The modern phone's shell passes the failure on as exit code 1.
    QVERIFY(adb(QStringLiteral("m"), start, &code).contains(QLatin1String("does not exist")));
    QCOMPARE(code, 1);
    // An old phone's shell reports exit 0 whatever happened.
    QVERIFY(adb(QStringLiteral("o"), start, &code).contains(QLatin1String("does not exist")));
    QCOMPARE(code, 0);

    const QString forward = QStringLiteral("tcp:%1").arg(forwardPort);
    adb(QStringLiteral("m"), {QStringLiteral("forward"), forward, QStringLiteral("tcp:10086")}, &code);
    QCOMPARE(code, 0);
    // The forward alone is accepted, but with no helper listening on tcp:10086 the far end closes
    // within a second.
    QVERIFY(ask("1000", 1000).closed);

    QVERIFY(adb(QStringLiteral("m"), {QStringLiteral("install"), QStringLiteral("-r"), helperApk}, &code)
                .contains(QLatin1String("Success")));
    // Installing without starting is still not enough: the connection is closed again.
    QVERIFY(ask("1000", 1000).closed);
    QVERIFY(adb(QStringLiteral("m"), start, &code).contains(QLatin1String("Starting: Intent")));
    QCOMPARE(code, 0);
    const Exchange reply = ask("1000");
    QVERIFY(!reply.closed);
    QCOMPARE(frameCode(reply.bytes), 1000);
    // The helperRunning flag is what helperReplies checks before each row.
    QVERIFY(phones->state(QStringLiteral("m")).value(QStringLiteral("helperRunning")).toBool());
}

void TestPhoneSim::amExtrasFollowShellQuoting_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("installTime");
    QTest::addColumn<QString>("location");
    // The command goes out as one line, and the phone's shell splits it again. Quotes keep the
    // time as one word; without them only "2024-01-02" is the value, and "03:04:05" is a stray
    // word that does not disturb the location extra.
    QTest::newRow("quoted time stays one word")
        << "am broadcast -a com.tovu.install --es installTime '2024-01-02 03:04:05' --es location 广东:深圳"
        << "2024-01-02 03:04:05"
        << "广东:深圳";
    QTest::newRow("unquoted time is cut at its blank")
        << "am broadcast -a com.tovu.install --es installTime 2024-01-02 03:04:05 --es location 广东:深圳"
        << "2024-01-02"
        << "广东:深圳";
}

void TestPhoneSim::amExtrasFollowShellQuoting()
{
    QFETCH(QString, command);
    QFETCH(QString, installTime);
    QFETCH(QString, location);
    // Clearing first means the "am" list holds only this row's broadcast, hence the size check of
    // 1.
    QVERIFY(phones->clearRecords(QStringLiteral("m")));
    // As the product does it: one line, re-split by the phone's shell.
    adb(QStringLiteral("m"), QStringList{QStringLiteral("shell")} + command.split(QLatin1Char(' ')));
    const QJsonArray am = phones->state(QStringLiteral("m")).value(QStringLiteral("am")).toArray();
    QCOMPARE(am.size(), 1);
    const QJsonObject record = am.at(0).toObject();
    QCOMPARE(record.value(QStringLiteral("action")).toString(), QStringLiteral("com.tovu.install"));
    const QJsonObject extras = record.value(QStringLiteral("extras")).toObject();
    QCOMPARE(extras.value(QStringLiteral("installTime")).toString(), installTime);
    QCOMPARE(extras.value(QStringLiteral("location")).toString(), location);
}

void TestPhoneSim::helperReplies_data()
{
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("outcome"); // frame, empty frame, no frame, silence, closed
    // The least time a "frame" reply must take, used by the slow row.
    QTest::addColumn<int>("minMs");
    QTest::newRow("storage figures") << R"({"mode": "normal"})" << QByteArray("1000") << "frame" << 0;
    // The reply arrives in 3-byte pieces 5 ms apart; exchange must add them up until the frame is
    // complete.
    QTest::newRow("split into 3-byte pieces")
        << R"({"mode": "split", "chunk": 3, "delayMs": 5})" << QByteArray("1001") << "frame" << 0;
    // A 600 ms delay is checked against 550 to leave room for timer slack.
    QTest::newRow("slow") << R"({"mode": "slow", "delayMs": 600})" << QByteArray("1000") << "frame" << 550;
    QTest::newRow("zero length") << R"({"mode": "zero"})" << QByteArray("1000") << "empty frame" << 0;
    QTest::newRow("garbage") << R"({"mode": "garbage", "delayMs": 40})" << QByteArray("1000") << "no frame" << 0;
    QTest::newRow("never answers") << R"({"mode": "never"})" << QByteArray("1000") << "silence" << 0;
    QTest::newRow("closes") << R"({"mode": "close"})" << QByteArray("1000") << "closed" << 0;
    QTest::newRow("refuses the forwarded connection") << R"({"mode": "refuse"})" << QByteArray("1000") << "closed" << 0;
    // Misbehaviour is limited to code 1001, so a 1000 request still gets a normal frame.
    QTest::newRow("misbehaves only for the chosen code")
        << R"({"mode": "never", "codes": [1001]})" << QByteArray("1000") << "frame" << 0;
    // The code is the first four characters, and the package after "|" picks the app.
    QTest::newRow("details of an installed app")
        << R"({"mode": "normal"})" << QByteArray("1002|com.example.kept") << "frame" << 0;
}

void TestPhoneSim::helperReplies()
{
    QFETCH(QString, behaviour);
    QFETCH(QByteArray, request);
    QFETCH(QString, outcome);
    QFETCH(int, minMs);
    QVERIFY(phones->state(QStringLiteral("m")).value(QStringLiteral("helperRunning")).toBool());
    // The behaviour is set back to the default straight after the exchange and before any check
    // that could end the row early. That keeps a failed row from affecting the next rows and
    // tests.
    QVERIFY(phones->setHelperBehaviour(QStringLiteral("m"), QJsonDocument::fromJson(behaviour.toUtf8()).object()));
    QElapsedTimer clock;
    clock.start();
    // The silence and empty-frame rows wait out this full 1500 ms.
    const Exchange reply = ask(request, 1500);
    QVERIFY(phones->setHelperBehaviour(QStringLiteral("m"), QJsonObject()));

    // For example, "1002|com.example.kept" gives 1002.
    const qint32 code = request.left(4).toInt();
    if (outcome == QLatin1String("frame")) {
        QVERIFY(clock.elapsed() >= minMs);
        QCOMPARE(frameCode(reply.bytes), code);
        const QByteArray body = frameBody(reply.bytes);
        // Exactly one frame came back, with nothing after its body.
        QCOMPARE(reply.bytes.size(), 12 + body.size());
        if (code == 1000) {
            const QJsonObject figures = jsonBody(reply.bytes);
            // Card total 9000000 from initTestCase. The key spellings are the ones the helper
            // sends.
            QCOMPARE(figures.value(QStringLiteral("sdcarSize")).toDouble(), 9000000.0);
            QCOMPARE(figures.value(QStringLiteral("isOrtherChannelInstalled")).toInt(), 1);
            QCOMPARE(figures.value(QStringLiteral("channelId")).toString(), QStringLiteral("c9"));
        } else if (code == 1001) {
            // At least the preinstalled app plus the helper installed earlier.
            QVERIFY(jsonBody(reply.bytes).value(QStringLiteral("appList")).toArray().size() >= 2);
        } else {
            // The 1002 body holds an 8-byte big-endian size matching the app's 1234, then a
            // little-endian 32-bit value of 1 at offset 8, then PNG data from offset 12.
            QCOMPARE(qFromBigEndian<qint64>(body.constData()), qint64(1234));
            QCOMPARE(qFromLittleEndian<qint32>(body.constData() + 8), 1);
            QVERIFY(body.mid(12).startsWith("\x89PNG"));
        }
    } else if (outcome == QLatin1String("empty frame")) {
        QCOMPARE(reply.bytes.size(), 12);
        QCOMPARE(frameCode(reply.bytes), code);
        QCOMPARE(qFromBigEndian<qint64>(reply.bytes.constData() + 4), qint64(0));
    } else if (outcome == QLatin1String("no frame")) {
        QVERIFY(!reply.bytes.isEmpty());
        // Either the reply is too short for a header, or its leading code is not the one asked
        // for.
        QVERIFY(reply.bytes.size() < 12 || frameCode(reply.bytes) != code);
    } else if (outcome == QLatin1String("silence")) {
        QVERIFY(reply.bytes.isEmpty());
        QVERIFY(!reply.closed);
    } else {
        // Covers both "close" and "refuse": nothing read and the connection ended.
        QVERIFY(reply.bytes.isEmpty());
        QVERIFY(reply.closed);
    }
}

void TestPhoneSim::installAndUninstallChangeStorageAndAppList()
{
    // A blank and non-ASCII characters in the file name check that the path survives the trip
    // through adb.
    const QString apk = scratch.filePath(QStringLiteral("新 应用.apk"));
    QVERIFY(SimulatedPhones::makeApk(apk, QStringLiteral("com.example.fresh"), QStringLiteral("4.2"),
                                     QStringLiteral("新鲜"), 300000));
    // The expected storage drop is the APK file's size on disk.
    const qint64 size = QFileInfo(apk).size();
    // With "-s" the install goes to the card, so card free space is the figure tracked.
    const double freeBefore = jsonBody(ask("1000").bytes).value(QStringLiteral("sdcardAvailSize")).toDouble();

    QVERIFY(adb(QStringLiteral("m"), {QStringLiteral("install"), QStringLiteral("-r"), QStringLiteral("-s"), apk})
                .contains(QLatin1String("Success")));
    QCOMPARE(jsonBody(ask("1000").bytes).value(QStringLiteral("sdcardAvailSize")).toDouble(),
             freeBefore - double(size));
    bool listed = false;
    for (const QJsonValue &app : jsonBody(ask("1001").bytes).value(QStringLiteral("appList")).toArray()) {
        const QJsonObject entry = app.toObject();
        if (entry.value(QStringLiteral("package")).toString() == QLatin1String("com.example.fresh")) {
            listed = true;
            QCOMPARE(entry.value(QStringLiteral("name")).toString(), QStringLiteral("新鲜"));
            QCOMPARE(entry.value(QStringLiteral("versionName")).toString(), QStringLiteral("4.2"));
        }
    }
    QVERIFY(listed);

    // Installing it again replaces it without using more storage.
    QVERIFY(adb(QStringLiteral("m"), {QStringLiteral("install"), QStringLiteral("-r"), QStringLiteral("-s"), apk})
                .contains(QLatin1String("Success")));
    QCOMPARE(jsonBody(ask("1000").bytes).value(QStringLiteral("sdcardAvailSize")).toDouble(),
             freeBefore - double(size));

    QVERIFY(adb(QStringLiteral("m"), {QStringLiteral("uninstall"), QStringLiteral("com.example.fresh")})
                .contains(QLatin1String("Success")));
    // Uninstalling gives back exactly what the install took.
    QCOMPARE(jsonBody(ask("1000").bytes).value(QStringLiteral("sdcardAvailSize")).toDouble(), freeBefore);

    // A full store refuses the next install.
    QVERIFY(phones->set(QStringLiteral("m"), QStringLiteral("storage"),
                        QJsonDocument::fromJson(R"({"internal": [8000000, 1000], "card": null})").object()));
    QVERIFY(adb(QStringLiteral("m"), {QStringLiteral("install"), QStringLiteral("-r"), apk})
                .contains(QLatin1String("INSTALL_FAILED_INSUFFICIENT_STORAGE")));
    QVERIFY(adb(QStringLiteral("m"), {QStringLiteral("install"), QStringLiteral("-r"), QStringLiteral("-s"), apk})
                .contains(QLatin1String("INSTALL_FAILED_MEDIA_UNAVAILABLE")));
}

void TestPhoneSim::phonesReturnAfterServerRestartAndReplug()
{
    // The phones must find the new server by themselves after it restarts.
    adbServer.adb({QStringLiteral("kill-server")});
    adbServer.adb({QStringLiteral("start-server")});
    QVERIFY(phones->waitForAdbState(QStringLiteral("m"), QStringLiteral("device")));
    QVERIFY(phones->waitForAdbState(QStringLiteral("o"), QStringLiteral("device")));

    QVERIFY(phones->unplug(QStringLiteral("o")));
    QVERIFY(phones->waitForAdbState(QStringLiteral("o"), QString()));
    // Gone for good: the server's own reconnection attempts find nothing listening.
    QTest::qWait(2500);
    QCOMPARE(phones->adbState(QStringLiteral("o")), QString());
    QVERIFY(phones->plug(QStringLiteral("o")));
    QVERIFY(phones->waitForAdbState(QStringLiteral("o"), QStringLiteral("device")));
    // A shell command that succeeds after replugging proves the old phone fully came back.
    QCOMPARE(adb(QStringLiteral("o"),
                 {QStringLiteral("shell"), QStringLiteral("getprop"), QStringLiteral("ro.product.manufacturer")})
                 .trimmed(),
             QStringLiteral("Lumora"));
}

void TestPhoneSim::linkSpeedThrottlesApkBytes_data()
{
    QTest::addColumn<QString>("phone");
    QTest::newRow("push to an old phone") << "o";
    QTest::newRow("streamed to a modern phone") << "m";
}

void TestPhoneSim::linkSpeedThrottlesApkBytes()
{
    QFETCH(QString, phone);
    // The 3 MiB APK is made once and reused by the second row.
    const QString apk = scratch.filePath(QStringLiteral("big.apk"));
    if (!QFileInfo::exists(apk))
        QVERIFY(SimulatedPhones::makeApk(apk, QStringLiteral("com.example.big"), QStringLiteral("1.0"), QString(),
                                         3 * 1024 * 1024));
    // 50000000 bytes free is enough room for the 3 MiB APK.
    QVERIFY(phones->set(phone, QStringLiteral("storage"),
                        QJsonDocument::fromJson(R"({"internal": [80000000, 50000000], "card": null})").object()));
    // About 3 MiB at 6 MiB/s gives roughly 500 ms, checked against 450 to allow slack.
    QVERIFY(phones->set(phone, QStringLiteral("linkBytesPerSec"), 6 * 1024 * 1024));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(adb(phone, {QStringLiteral("install"), QStringLiteral("-r"), apk}).contains(QLatin1String("Success")));
    const qint64 elapsed = clock.elapsed();
    // The limit is set back before the timing check, so a failing check cannot leave the phone
    // throttled for later rows.
    QVERIFY(phones->set(phone, QStringLiteral("linkBytesPerSec"), 0));
    QVERIFY2(elapsed >= 450, qPrintable(QString::number(elapsed)));
}

QTEST_GUILESS_MAIN(TestPhoneSim)
#include "test_phonesim.moc"
