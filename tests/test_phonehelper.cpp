// The helper channel of a phone session: request and reply bytes, a scripted helper on
// loopback for exact byte boundaries, and simulated phones behind the real adb server.
#include "adb/adbrunner.h"
#include "app/paths.h"
#include "net/user.h"
#include "phone/helperprotocol.h"
#include "phone/phone.h"
#include "support/adbserver.h"
#include "support/catalogueitems.h"
#include "support/phonesession.h"
#include "support/simulatedphones.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <memory>

namespace
{

// Builds one helper frame from a header and the body. The header is
// HelperProtocol::frameHeaderSize bytes: the reply code little-endian in the first four, the body
// length big-endian in the next eight. The length is given apart from the body, so a test can send
// a header that disagrees with what follows, as badLengthIgnored does with 0 and -5.
QByteArray frame(qint32 code, const QByteArray &body, qint64 length)
{
    QByteArray bytes(HelperProtocol::frameHeaderSize, '\0');
    qToLittleEndian<qint32>(code, bytes.data());
    qToBigEndian<qint64>(length, bytes.data() + 4);
    return bytes + body;
}

// The usual case: the header states the body's true size.
QByteArray frame(qint32 code, const QByteArray &body)
{
    return frame(code, body, body.size());
}

// Body of a details reply: the application size as eight big-endian bytes, then the storage-card
// flag as four little-endian bytes at offset 8, then the icon bytes. The "eleven bytes" row of
// detailsBodies shows that fewer than these twelve header bytes are rejected.
QByteArray detailsBody(qint64 size, qint32 cardFlag, const QByteArray &image)
{
    QByteArray bytes(HelperProtocol::detailsHeaderSize, '\0');
    qToBigEndian<qint64>(size, bytes.data());
    qToLittleEndian<qint32>(cardFlag, bytes.data() + 8);
    return bytes + image;
}

// An 8×8 PNG filled with one colour, so a test can read pixel (0,0) of a stored icon and tell
// which reply it came from.
QByteArray pngImage(QRgb colour)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Phone info JSON with a chosen systemSize and fixed other figures (7, 9 and 8), which
// frameSplitAtEveryPoint checks. The card size key is spelled sdcarSize, the key parsePhoneInfo
// reads into sdcardSize in the "full" row.
QByteArray phoneInfoBody(qint64 systemSize)
{
    return QByteArrayLiteral("{\"systemSize\": ") + QByteArray::number(systemSize) +
           QByteArrayLiteral(", \"systemAvailSize\": 7, \"sdcarSize\": 9, \"sdcardAvailSize\": 8}");
}

// Compact app-list JSON. Each entry's name is its package in upper case and its version is "1.0",
// which appListBodies checks on every parsed entry.
QByteArray appListBody(const QStringList &packages)
{
    QJsonArray list;
    for (const QString &package : packages)
        list.append(QJsonObject{{QStringLiteral("package"), package},
                                {QStringLiteral("name"), package.toUpper()},
                                {QStringLiteral("versionName"), QStringLiteral("1.0")}});
    return QJsonDocument(QJsonObject{{QStringLiteral("appList"), list}}).toJson(QJsonDocument::Compact);
}

// Package names in list order, so comparisons check both which applications are listed and their
// order.
QStringList packagesOf(const QList<AppInfo> &apps)
{
    QStringList names;
    for (const AppInfo &app : apps)
        names.append(app.packageName);
    return names;
}

// Arguments of the details requests a simulated helper received, in order.
QStringList detailsRequests(const QJsonObject &state)
{
    QStringList names;
    for (const QJsonValue &request : state.value(QStringLiteral("helperRequests")).toArray()) {
        // Code 1002 is the details request, whose argument is the package, as in "1002|com.a.b".
        if (request.toObject().value(QStringLiteral("code")).toInt() == 1002)
            names.append(request.toObject().value(QStringLiteral("argument")).toString());
    }
    return names;
}

// Every request code the simulated helper logged, in arrival order, so a test can assert that no
// extra list or details request went out.
QList<int> requestCodes(const QJsonObject &state)
{
    QList<int> codes;
    for (const QJsonValue &request : state.value(QStringLiteral("helperRequests")).toArray())
        codes.append(request.toObject().value(QStringLiteral("code")).toInt());
    return codes;
}

// The phone side of one channel, played by the test: it sees each request's bytes and
// answers with exactly the bytes it is given, cut where the test cuts them.
class ScriptedHelper
{
public:
    // Listens on loopback only. The session reaches this port because scriptedSession picks it as
    // channelPortBase() plus the phone number.
    bool listen(int port) { return server.listen(QHostAddress::LocalHost, quint16(port)); }

    // Only the first pending connection becomes the channel; any later one is left unaccepted.
    bool waitForSession(int timeoutMs = 10000)
    {
        if (!server.waitForNewConnection(timeoutMs))
            return false;
        client.reset(server.nextPendingConnection());
        return client != nullptr;
    }

    // Writes, flushes and waits up to a second, so each piece is handed to the socket before the
    // test pauses. This lets frameSplitAtEveryPoint deliver one frame in two separate writes.
    void send(const QByteArray &bytes)
    {
        client->write(bytes);
        client->flush();
        client->waitForBytesWritten(1000);
    }

    // Waits until the session has written `request`; takes it and what came before.
    bool expect(const QByteArray &request, int timeoutMs = 5000)
    {
        // Bytes pile up in received across reads, so a request split over several reads is still
        // found. Removing everything up to the end of the match means the same request can't be
        // matched twice. It also passes over any other requests written before it. The socket is
        // polled in 20 ms slices until a match appears or the timeout passes.
        QElapsedTimer clock;
        clock.start();
        while (true) {
            received += client->readAll();
            const int at = received.indexOf(request);
            if (at >= 0) {
                received.remove(0, at + request.size());
                return true;
            }
            if (clock.elapsed() > timeoutMs)
                return false;
            client->waitForReadyRead(20);
        }
    }

    // Everything the session wrote that no expect() took yet, after a short wait.
    QByteArray rest(int waitMs = 200)
    {
        // Unlike expect, this leaves received as it is, so a second call returns the earlier bytes
        // again. Tests use it to show that a request was not sent.
        client->waitForReadyRead(waitMs);
        received += client->readAll();
        return received;
    }

    // Declared before client, so the client socket is destroyed before the server.
    QTcpServer server;
    std::unique_ptr<QTcpSocket> client;
    QByteArray received;
};

} // namespace

// QtTest runs the slots in declaration order. helperBecomesReady creates the ready session that
// the four slots after it reuse and check with QVERIFY(ready), so running one of those alone fails
// at once. Pure protocol checks come first, then slots that use scriptedSession, then slots that
// need the simulated phones.
class TestPhoneHelper : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void requestBytes_data();
    void requestBytes();
    void phoneInfoBodies_data();
    void phoneInfoBodies();
    void appListBodies_data();
    void appListBodies();
    void detailsBodies_data();
    void detailsBodies();
    void shellQuoteSurvivesShell_data();
    void shellQuoteSurvivesShell();
    void channelPort_data();
    void channelPort();
    void delaysFromConfig_data();
    void delaysFromConfig();
    void listMerge();

    void frameSplitAtEveryPoint();
    void badLengthIgnored_data();
    void badLengthIgnored();
    void halfReadReplyReadToItsEnd();
    void detailsWalkAndIconFiles();

    void helperBecomesReady();
    void splitReplyAssembled();
    void zeroLengthReplyIgnored();
    void halfReadReplyReadToItsEndOnPhone();
    void helperCommandsQuoted_data();
    void helperCommandsQuoted();
    void elevenFailedInstalls();
    void refusedChannelReportsFalse();

private:
    // Starts the simulated phones on first use and keeps them in fleet for every later slot;
    // returns false if they could not start.
    bool startFleet();
    // A session with a scripted helper on its channel port; null on failure.
    std::unique_ptr<PhoneSession> scriptedSession(ScriptedHelper &helper);
    // Both values are stored as strings, so delaysFromConfig can write values that are not
    // numbers, such as "soon".
    void writeConfig(const QString &path, const QString &start, const QString &retry);

    // Holds the config file, the adb script, the working directory and any stray files the shell
    // tests look for.
    QTemporaryDir scratch;
    QString configPath;
    // Started in initTestCase and stopped last in cleanupTestCase, after every session and
    // simulated phone that uses it.
    TestAdbServer adbServer;
    // Created lazily by startFleet; reset if the start fails, so a later slot tries again.
    std::unique_ptr<SimulatedPhones> fleet;
    // The session built by helperBecomesReady and shared by the slots declared after it.
    std::unique_ptr<PhoneSession> ready;
};

void TestPhoneHelper::writeConfig(const QString &path, const QString &start, const QString &retry)
{
    // sync() writes the file at once, so a Phone reading the same path right after sees the new
    // values.
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(QStringLiteral("Phone/helperStartDelayMs"), start);
    settings.setValue(QStringLiteral("Phone/helperRetryDelayMs"), retry);
    settings.sync();
}

void TestPhoneHelper::cleanup()
{
    // Runs after every test function. It resets the program set by scriptedSession, so slots that
    // talk to the adb server don't run that script.
    AdbRunner::setProgram(QString());
}

void TestPhoneHelper::initTestCase()
{
    // Same reset before any slot runs, so every slot starts with the same adb program.
    AdbRunner::setProgram(QString());
    QVERIFY(scratch.isValid());
    // Icons must land in the data directory, never beside whatever the working directory is.
    QVERIFY(QDir().mkpath(scratch.filePath(QStringLiteral("cwd"))));
    // From here on, any relative path the code writes lands under scratch/cwd, where
    // detailsWalkAndIconFiles checks that no "image" directory appears.
    QVERIFY(QDir::setCurrent(scratch.filePath(QStringLiteral("cwd"))));
    configPath = scratch.filePath(QStringLiteral("config.ini"));
    // Waits of 50 ms and 20 ms instead of the 3000 and 5000 ms defaults that delaysFromConfig
    // shows. This keeps helper start and install-retry loops short.
    writeConfig(configPath, QStringLiteral("50"), QStringLiteral("20"));
    // The phone code reads its config from the file this variable names. delaysFromConfig points
    // it elsewhere for a moment and then restores configPath.
    qputenv("QUORVEL_CONFIG", QFile::encodeName(configPath));

    // The account identity the helper is started with. Province and city contain blanks and a
    // quote, so helperBecomesReady can check they arrive whole, joined as "内 蒙'古:呼和 浩特".
    User user;
    user.channelId = QStringLiteral("1203");
    user.fatherChannelId = QStringLiteral("88");
    user.province = QStringLiteral("内 蒙'古");
    user.city = QStringLiteral("呼和 浩特");
    user.region = QStringLiteral("新城区");
    user.saveSettings();

    // The adb server the simulated phones are attached to. Every slot from helperBecomesReady on
    // depends on it.
    QVERIFY(adbServer.start());
}

void TestPhoneHelper::cleanupTestCase()
{
    // Sessions go first, then the phones, then the server, so nothing a session still uses is torn
    // down under it.
    ready.reset();
    fleet.reset();
    adbServer.stop();
}

void TestPhoneHelper::requestBytes_data()
{
    QTest::addColumn<int>("request");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QByteArray>("bytes");
    // Codes 1000 to 1002 become request text, and only details carries its argument, after a '|'.
    // Any other code, such as 1003 or 2000, yields no bytes, so nothing is written.
    QTest::newRow("phone info") << 1000 << QString() << QByteArray("1000");
    QTest::newRow("app list ignores data") << 1001 << QStringLiteral("x") << QByteArray("1001");
    QTest::newRow("details") << 1002 << QStringLiteral("com.a.b") << QByteArray("1002|com.a.b");
    QTest::newRow("unknown") << 1003 << QString() << QByteArray();
    QTest::newRow("no pending reply is no request") << 2000 << QString() << QByteArray();
}

void TestPhoneHelper::requestBytes()
{
    QFETCH(int, request);
    QFETCH(QString, data);
    QFETCH(QByteArray, bytes);
    QCOMPARE(HelperProtocol::requestBytes(request, data), bytes);
}

void TestPhoneHelper::phoneInfoBodies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<qint64>("systemSize");
    QTest::addColumn<qint64>("systemAvail");
    QTest::addColumn<qint64>("cardSize");
    QTest::addColumn<qint64>("cardAvail");
    QTest::addColumn<bool>("other");
    QTest::addColumn<QString>("channel");

    // 8589934592 is 2^33 and 4294967296 is 2^32. Both are beyond 32 bits, so reading the figures
    // through a 32-bit integer would fail this row.
    QTest::newRow("full") << QByteArray(R"({"systemAvailSize": 4294967296, "systemSize": 8589934592,
        "sdcardAvailSize": 1, "sdcarSize": 2, "isOrtherChannelInstalled": 1, "channelId": "77"})")
                          << Q_INT64_C(8589934592) << Q_INT64_C(4294967296) << qint64(2) << qint64(1) << true
                          << QStringLiteral("77");
    // Keys that are absent read as 0, the flag as false and the channel as empty.
    QTest::newRow("missing keys are 0") << QByteArray(R"({"systemSize": 5})") << qint64(5) << qint64(0) << qint64(0)
                                        << qint64(0) << false << QString();
    // Only a flag of exactly 1 sets otherChannelInstalled. A numeric channelId of 31 still comes
    // back as the text "31".
    QTest::newRow("flag other than 1") << QByteArray(R"({"isOrtherChannelInstalled": 2, "channelId": 31})") << qint64(0)
                                       << qint64(0) << qint64(0) << qint64(0) << false << QStringLiteral("31");
    // 25 bytes: the 17-character JSON text, a zero byte, then 7 bytes of garbage. The text is read
    // only up to the zero byte, so the garbage doesn't spoil the JSON.
    QTest::newRow("text up to a zero byte") << QByteArray("{\"systemSize\": 6}\0garbage", 25) << qint64(6) << qint64(0)
                                            << qint64(0) << qint64(0) << false << QString();
    // Text that isn't JSON leaves every figure 0, the flag false and the channel empty.
    QTest::newRow("not json") << QByteArray("systemSize=6") << qint64(0) << qint64(0) << qint64(0) << qint64(0) << false
                              << QString();
}

void TestPhoneHelper::phoneInfoBodies()
{
    QFETCH(QByteArray, body);
    const HelperProtocol::PhoneInfo info = HelperProtocol::parsePhoneInfo(body);
    QTEST(info.systemSize, "systemSize");
    QTEST(info.systemAvailSize, "systemAvail");
    QTEST(info.sdcardSize, "cardSize");
    QTEST(info.sdcardAvailSize, "cardAvail");
    QTEST(info.otherChannelInstalled, "other");
    QTEST(info.channelId, "channel");
}

void TestPhoneHelper::appListBodies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("packages");
    QTest::addColumn<int>("listed");
    // The reply holds four entries and listed reports all four, but only com.a and com.b come back
    // in the result.
    QTest::newRow("helper entries left out")
        << appListBody({QStringLiteral("com.a"), QStringLiteral("ror.oraduza.vir.iz"),
                        QStringLiteral("com.android.box"), QStringLiteral("com.b")})
        << QStringList{QStringLiteral("com.a"), QStringLiteral("com.b")} << 4;
    QTest::newRow("only the helper") << appListBody({QStringLiteral("ror.oraduza.vir.iz")}) << QStringList() << 1;
    QTest::newRow("empty") << QByteArray(R"({"appList": []})") << QStringList() << 0;
    // Valid JSON, but an array rather than an object with appList, so nothing is listed.
    QTest::newRow("not json") << QByteArray("[1,2]") << QStringList() << 0;
}

void TestPhoneHelper::appListBodies()
{
    QFETCH(QByteArray, body);
    // Starts at -1, so the test fails if parseAppList never writes the count.
    int listed = -1;
    const QList<AppInfo> apps = HelperProtocol::parseAppList(body, &listed);
    QTEST(packagesOf(apps), "packages");
    QTEST(listed, "listed");
    for (const AppInfo &app : apps) {
        QCOMPARE(app.name, app.packageName.toUpper());
        QCOMPARE(app.versionName, QStringLiteral("1.0"));
        // The list reply carries no size; size stays 0 until a details reply fills it.
        QCOMPARE(app.size, qint64(0));
    }
}

void TestPhoneHelper::detailsBodies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("card");
    QTest::addColumn<int>("imageBytes");
    QTest::newRow("empty") << QByteArray() << false << qint64(0) << false << 0;
    // Eleven bytes, one short of the twelve-byte details header, is rejected.
    QTest::newRow("eleven bytes") << detailsBody(5, 1, QByteArray()).left(11) << false << qint64(0) << false << 0;
    // 0x123456789 needs more than 32 bits, so all eight size bytes must be read, high byte first.
    QTest::newRow("header only") << detailsBody(Q_INT64_C(0x123456789), 0, QByteArray()) << true
                                 << Q_INT64_C(0x123456789) << false << 0;
    // 0x01000000 written little-endian puts the set byte last of the four flag bytes, and the row
    // expects it to count as on the card. The four bytes of "icon" follow as the image.
    QTest::newRow("card flag in a high byte") << detailsBody(7, 0x01000000, "icon") << true << qint64(7) << true << 4;
}

void TestPhoneHelper::detailsBodies()
{
    QFETCH(QByteArray, body);
    HelperProtocol::AppDetails details;
    // -1 marks the struct as untouched, so an invalid body can be shown to have written nothing.
    details.size = -1;
    QTEST(HelperProtocol::parseAppDetails(body, details), "valid");
    QFETCH(bool, valid);
    if (!valid) {
        QCOMPARE(details.size, qint64(-1)); // nothing read
        return;
    }
    QTEST(details.size, "size");
    QTEST(details.onStorageCard, "card");
    QTEST(int(details.image.size()), "imageBytes");
}

void TestPhoneHelper::shellQuoteSurvivesShell_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("blank and quote") << QStringLiteral("内 蒙'古");
    QTest::newRow("command substitution") << QStringLiteral("$(touch pwned)`touch pwned`");
    QTest::newRow("separators") << QStringLiteral("a; touch pwned && b | c & d");
    QTest::newRow("quotes and backslashes") << QStringLiteral("\"'\\'' \\\\ \"");
    QTest::newRow("empty") << QString();
    QTest::newRow("leading dash") << QStringLiteral("--es x y");
}

// The local shell reads single quotes as the phone's does; what it prints is what a
// program behind the quoted word would receive.
void TestPhoneHelper::shellQuoteSurvivesShell()
{
    QFETCH(QString, value);
    // The quoted value must reach printf as one argument after its format, and printf prints each
    // argument followed by '|'. If quoting split the value, the output would hold extra '|'. If
    // substitution or a separator ran, a file named pwned would appear in scratch, the shell's
    // working directory.
    QProcess shell;
    shell.setWorkingDirectory(scratch.path());
    shell.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("printf '%s|' ") + HelperProtocol::shellQuote(value)});
    QVERIFY(shell.waitForFinished(10000));
    QCOMPARE(QString::fromUtf8(shell.readAllStandardOutput()), value + QLatin1Char('|'));
    QVERIFY(!QFile::exists(scratch.filePath(QStringLiteral("pwned"))));
}

void TestPhoneHelper::channelPort_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("port");
    // With the base built into the code, phone 1 gets 12581 and phone 3 gets 12583: a base of
    // 12580 plus the phone number.
    QTest::newRow("first phone") << 1 << 12581;
    QTest::newRow("phone 3") << 3 << 12583;
}

void TestPhoneHelper::channelPort()
{
    QFETCH(int, number);
    // The product's own base; the test run gives every program a base of its own.
    const QByteArray chosen = qgetenv("QUORVEL_CHANNEL_PORT_BASE");
    // Cleared so channelPort() reports the built-in base. It is restored before QTEST, because a
    // failing QTEST returns from the function.
    qunsetenv("QUORVEL_CHANNEL_PORT_BASE");
    const Phone phone(QStringLiteral("serial"), number);
    const int port = phone.channelPort();
    qputenv("QUORVEL_CHANNEL_PORT_BASE", chosen);
    QTEST(port, "port");
    // When the run supplies its own base, the port follows it: base plus phone number.
    if (!chosen.isEmpty())
        QCOMPARE(phone.channelPort(), chosen.toInt() + number);
}

void TestPhoneHelper::delaysFromConfig_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("retry");
    QTest::addColumn<int>("startMs");
    QTest::addColumn<int>("retryMs");
    // With no file, both waits keep their defaults. A stored "0" is used as is, while text or a
    // negative number falls back to the defaults.
    QTest::newRow("not set: the product's waits") << QString() << QString() << 3000 << 5000;
    QTest::newRow("set") << QStringLiteral("10") << QStringLiteral("0") << 10 << 0;
    QTest::newRow("unusable") << QStringLiteral("soon") << QStringLiteral("-5") << 3000 << 5000;
}

void TestPhoneHelper::delaysFromConfig()
{
    QFETCH(QString, start);
    QFETCH(QString, retry);
    const QString path = scratch.filePath(QStringLiteral("delays.ini"));
    // Removed first, so the "not set" row doesn't read a file left by an earlier row.
    QFile::remove(path);
    if (!start.isEmpty())
        writeConfig(path, start, retry);
    qputenv("QUORVEL_CONFIG", QFile::encodeName(path));
    const int startMs = Phone::helperStartDelayMs();
    const int retryMs = Phone::helperRetryDelayMs();
    // Restored before QTEST, since a failing QTEST returns and would leave later slots reading
    // delays.ini.
    qputenv("QUORVEL_CONFIG", QFile::encodeName(configPath));
    QTEST(startMs, "startMs");
    QTEST(retryMs, "retryMs");
}

void TestPhoneHelper::listMerge()
{
    Phone phone(QStringLiteral("serial"), 1);
    // Two entries are stored. com.a then gets size 99, the card flag and a blue icon, all of which
    // the next update must keep.
    QCOMPARE(phone.updateInstalledApps(appListBody({QStringLiteral("com.a"), QStringLiteral("com.b")})), 2);
    phone.storeAppDetails(QStringLiteral("com.a"), 99, true, pngImage(qRgb(0, 0, 255)));
    QVERIFY(!phone.findInstalledApp(QStringLiteral("com.a"))->icon.isNull());

    // The same applications again: entries and their details stay as they were.
    QCOMPARE(phone.updateInstalledApps(appListBody({QStringLiteral("com.b"), QStringLiteral("com.a")})), 2);
    // The stored order stays com.a, com.b even though the reply listed com.b first.
    QCOMPARE(packagesOf(phone.installedApps()), (QStringList{QStringLiteral("com.a"), QStringLiteral("com.b")}));
    QCOMPARE(phone.findInstalledApp(QStringLiteral("com.a"))->size, qint64(99));
    QVERIFY(phone.findInstalledApp(QStringLiteral("com.a"))->onStorageCard);

    // An empty list says nothing; a list with only the helper says nothing else is there.
    QCOMPARE(phone.updateInstalledApps(QByteArray(R"({"appList": []})")), 2);
    // b and c replace a and b: com.a is dropped, com.c is added, and the count is 2.
    QCOMPARE(phone.updateInstalledApps(appListBody({QStringLiteral("com.b"), QStringLiteral("com.c")})), 2);
    QCOMPARE(packagesOf(phone.installedApps()), (QStringList{QStringLiteral("com.b"), QStringLiteral("com.c")}));
    // A reply naming only ror.oraduza.vir.iz returns 0 and clears the stored list.
    QCOMPARE(phone.updateInstalledApps(appListBody({QStringLiteral("ror.oraduza.vir.iz")})), 0);
    QVERIFY(!phone.findInstalledApp(QStringLiteral("com.b")));
}

std::unique_ptr<PhoneSession> TestPhoneHelper::scriptedSession(ScriptedHelper &helper)
{
    // freePhoneNumber returns 0 or less when no number is free. The helper must listen on the
    // exact port the Phone computes for that number.
    const int number = freePhoneNumber();
    if (number <= 0 || !helper.listen(Phone::channelPortBase() + number))
        return nullptr;
    // No phone has this serial: a stand-in for the tool lets the forward succeed (the port is
    // the scripted helper's) and fails every other run as adb does for an unknown phone.
    const QString tool = scratch.filePath(QStringLiteral("scripted-adb.sh"));
    QFile script(tool);
    if (!script.open(QIODevice::WriteOnly))
        return nullptr;
    // The script takes the serial as its second argument and the command as its third. It exits 0
    // only for forward, which is enough for the session to connect to the port this helper listens
    // on.
    script.write("#!/bin/sh\n[ \"$3\" = forward ] && exit 0\necho \"adb: device '$2' not found\" >&2\nexit 1\n");
    script.close();
    // Owner-only execute permission lets AdbRunner run the script by its path.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    AdbRunner::setProgram(tool);
    auto session = std::make_unique<PhoneSession>(QStringLiteral("scripted-helper"), number);
    // Queued, so slotStartPluginSocket runs from the phone object's event loop rather than inside
    // this call.
    QMetaObject::invokeMethod(session->phone, &Phone::slotStartPluginSocket, Qt::QueuedConnection);
    // A new channel's first request is phone info, "1000". Taking it here means each test starts
    // after that request, with the channel open and the helper's buffer past it.
    if (!helper.waitForSession() || !helper.expect("1000"))
        return nullptr;
    return session;
}

void TestPhoneHelper::frameSplitAtEveryPoint()
{
    ScriptedHelper helper;
    std::unique_ptr<PhoneSession> session = scriptedSession(helper);
    QVERIFY(session);
    Phone *phone = session->phone;

    // Each split point gets its own figure, so every reply shows it was read whole.
    const int frameSize = frame(1000, phoneInfoBody(100)).size();
    for (int cut = 1; cut < frameSize; ++cut) {
        // 100 + cut stays three digits for every cut here, since the frame is well under 900
        // bytes. So each frame has the measured size, and cut always falls inside it.
        const QByteArray bytes = frame(1000, phoneInfoBody(100 + cut));
        helper.send(bytes.left(cut));
        // The pause lets the phone read the first piece on its own before the rest arrives.
        QTest::qWait(10);
        helper.send(bytes.mid(cut));
        // A complete phone info reply makes the phone ask for the app list. "1001" therefore shows
        // the frame was finished, and the figure that follows shows which frame it was.
        QVERIFY2(helper.expect("1001"), qPrintable(QStringLiteral("cut at %1").arg(cut)));
        QCOMPARE(session->call([phone] { return phone->systemSize; }), qint64(100 + cut));
    }

    // One byte at a time.
    const QByteArray bytes = frame(1000, phoneInfoBody(7777));
    for (char byte : bytes) {
        // Each byte goes as its own write with a 2 ms pause, so the reader is handed the frame in
        // pieces of one byte.
        helper.send(QByteArray(1, byte));
        QTest::qWait(2);
    }
    QVERIFY(helper.expect("1001"));
    QCOMPARE(session->call([phone] { return phone->systemSize; }), qint64(7777));
    QCOMPARE(session->call([phone] { return phone->systemAvailSize; }), qint64(7));
    QCOMPARE(session->call([phone] { return phone->sdcardSize; }), qint64(9));
    QCOMPARE(session->call([phone] { return phone->sdcardAvailSize; }), qint64(8));
    // One list request per reply, none for half a reply.
    QVERIFY(!helper.rest().contains("1001"));
}

void TestPhoneHelper::badLengthIgnored_data()
{
    QTest::addColumn<qint64>("length");
    QTest::newRow("zero") << qint64(0);
    QTest::newRow("negative") << qint64(-5);
}

void TestPhoneHelper::badLengthIgnored()
{
    QFETCH(qint64, length);
    ScriptedHelper helper;
    std::unique_ptr<PhoneSession> session = scriptedSession(helper);
    QVERIFY(session);
    Phone *phone = session->phone;
    int handled = 0;
    // Connected through call, so the connection is made in the phone's context. handled is read
    // back the same way.
    session->call([&] {
        QObject::connect(phone, &Phone::pluginSocketReadFinished, phone, [&handled](int, QByteArray &) { ++handled; });
    });

    // A header declaring 0 or -5 bytes, with no body. It must not be reported as a reply, and its
    // header bytes must not open a frame that swallows the bytes sent next.
    helper.send(frame(1001, QByteArray(), length));
    QTest::qWait(100);
    QCOMPARE(session->call([&] { return handled; }), 0);
    // The bytes after it are a frame of their own.
    helper.send(frame(1000, phoneInfoBody(4242)));
    QVERIFY(helper.expect("1001"));
    QCOMPARE(session->call([&] { return handled; }), 1);
    QCOMPARE(session->call([phone] { return phone->systemSize; }), qint64(4242));
    // The 1000 reply led to a list request, but this helper never answers it, so no list is
    // recorded.
    QVERIFY(session->appLists.isEmpty());
}

void TestPhoneHelper::halfReadReplyReadToItsEnd()
{
    ScriptedHelper helper;
    std::unique_ptr<PhoneSession> session = scriptedSession(helper);
    QVERIFY(session);
    Phone *phone = session->phone;

    const QByteArray list = frame(1001, appListBody({QStringLiteral("com.a"), QStringLiteral("com.b")}));
    // 30 bytes are the twelve-byte header plus 18 body bytes, which bodySoFar reports.
    helper.send(list.left(30));
    QTRY_COMPARE(session->call([phone] { return phone->frameReader.bodySoFar(); }), 18);

    // A new request while the list reply is only half read. The reader stays inside the old frame,
    // as the next check shows.
    QVERIFY(session->call([phone] { return phone->sendPluginRequest(Phone::RequestPhoneInfo, QString()); }));
    QVERIFY(helper.expect("1000"));
    QVERIFY(session->call([phone] { return phone->frameReader.inFrame(); }));

    // The rest of the half read reply is read and let go; the frame behind it is taken.
    helper.send(list.mid(30) + frame(1000, phoneInfoBody(31337)));
    QVERIFY(helper.expect("1001"));
    QCOMPARE(session->call([phone] { return phone->systemSize; }), qint64(31337));
    // The list reply's bytes were dropped: no applications are stored and no helper result is
    // recorded.
    QCOMPARE(session->call([phone] { return phone->installedApps().size(); }), 0);
    QVERIFY(session->helperResults.isEmpty());
    QVERIFY(!session->call([phone] { return phone->frameReader.inFrame(); }));
}

void TestPhoneHelper::detailsWalkAndIconFiles()
{
    ScriptedHelper helper;
    std::unique_ptr<PhoneSession> session = scriptedSession(helper);
    QVERIFY(session);
    Phone *phone = session->phone;
    // Separators are normalised so the string paths built below compare and clean consistently.
    const QString dataDir = QDir::fromNativeSeparators(AppPaths::dataDir());
    // A package name that climbs two directories, to check that icon file names can't leave
    // dataDir/image.
    const QString escaped = QStringLiteral("../../escaped");

    const QByteArray list = frame(1001, appListBody({QStringLiteral("com.good"), escaped, QStringLiteral("com.short"),
                                                     QStringLiteral("com.zero")}));
    helper.send(list);
    // The list reply records one true result and starts the details walk with the first entry.
    QTRY_COMPARE(session->helperResults, QList<bool>{true});

    // Each details request is sent only after the previous reply, in list order.
    QVERIFY(helper.expect("1002|com.good"));
    helper.send(frame(1002, detailsBody(10, 1, pngImage(qRgb(255, 0, 0)))));
    QVERIFY(helper.expect("1002|" + escaped.toLatin1()));
    helper.send(frame(1002, detailsBody(20, 0, pngImage(qRgb(0, 255, 0)))));
    // Too short to hold size and flag: nothing is kept, the walk goes on.
    QVERIFY(helper.expect("1002|com.short"));
    // Five bytes, fewer than the twelve-byte details header.
    helper.send(frame(1002, QByteArray("\0\0\0\0\x05", 5)));
    QVERIFY(helper.expect("1002|com.zero"));
    helper.send(frame(1002, detailsBody(0, 0, QByteArray())));
    // Three details are stored, for com.good, the escaped name and com.zero. com.short's short
    // body stored nothing.
    QTRY_COMPARE(session->appDetails.size(), 3);

    // The same list again: applications whose size came back 0 are not asked again.
    helper.send(list);
    QTRY_COMPARE(session->appLists.size(), 2);
    // No details request within 300 ms: none of the four entries is asked again, com.short
    // included.
    QVERIFY(!helper.rest(300).contains("1002"));

    const QList<AppInfo> apps = session->call([phone] { return phone->installedApps(); });
    QCOMPARE(apps.size(), 4);
    // Entries keep the list's order, so index 0 is com.good with its red icon and card flag.
    QCOMPARE(apps.at(0).size, qint64(10));
    QVERIFY(apps.at(0).onStorageCard);
    QCOMPARE(apps.at(0).icon.pixel(0, 0), qRgb(255, 0, 0));
    QCOMPARE(apps.at(1).size, qint64(20));
    QVERIFY(!apps.at(1).icon.isNull()); // kept in memory, never written
    QCOMPARE(apps.at(2).size, qint64(0));
    QVERIFY(apps.at(2).icon.isNull());
    QCOMPARE(apps.at(3).size, qint64(0));

    // com.good's icon is written as a .jpg file under image/ in the data directory.
    QVERIFY(QFileInfo(dataDir + QStringLiteral("/image/com.good.jpg")).size() > 0);
    // Neither the cleaned path under image/ nor the one under the data directory holds a file for
    // the escaped name.
    QVERIFY(!QFile::exists(QDir::cleanPath(dataDir + QStringLiteral("/image/") + escaped + QStringLiteral(".jpg"))));
    QVERIFY(!QFile::exists(QDir::cleanPath(dataDir + QLatin1Char('/') + escaped + QStringLiteral(".jpg"))));
    // Relative to the working directory set in initTestCase, so an icon written by a relative path
    // would show up here.
    QVERIFY(!QFile::exists(QStringLiteral("image")));

    // Taken off the phone and put back: asked for anew.
    helper.send(frame(1001, appListBody({QStringLiteral("com.good")})));
    // The list with only com.good has been taken, so the other three entries are gone from the
    // phone.
    QTRY_COMPARE(session->appLists.size(), 3);
    helper.send(list);
    // expect passes over earlier bytes, so this only needs the escaped name's request to be among
    // those sent after the full list returns.
    QVERIFY(helper.expect("1002|" + escaped.toLatin1()));
}

bool TestPhoneHelper::startFleet()
{
    if (fleet)
        return true;
    // The simulated phones need the stored helper package; if it can't be stored, no fleet is
    // started.
    if (!storeHelperApk())
        return false;
    // Three phones: "ready" with three applications of known sizes and a helper reporting channel
    // 77; "stubborn", whose every install of the helper fails for lack of storage; "refusing",
    // whose helper refuses the channel.
    const QJsonArray profiles = QJsonDocument::fromJson(R"([
        {"name": "ready", "kind": "modern",
         "apps": [{"package": "com.example.alpha", "name": "阿尔法", "size": 123456, "card": true},
                  {"package": "com.example.zero", "name": "零", "size": 0},
                  {"package": "com.example.gamma", "name": "伽马", "size": 4321}],
         "helper": {"channelId": "77", "otherChannel": 1}},
        {"name": "stubborn", "kind": "old",
         "installResults": {"ror.oraduza.vir.iz": "INSTALL_FAILED_INSUFFICIENT_STORAGE"}},
        {"name": "refusing", "kind": "modern", "helper": {"behaviour": {"mode": "refuse"}}}
    ])")
                                    .array();
    fleet = std::make_unique<SimulatedPhones>(adbServer);
    if (!fleet->start(profiles)) {
        // The reason goes to the test log before fleet is reset for a later retry.
        qWarning() << fleet->errorString();
        fleet.reset();
        return false;
    }
    return true;
}

void TestPhoneHelper::helperBecomesReady()
{
    QVERIFY(startFleet());
    const int number = freePhoneNumber();
    QVERIFY(number > 0);
    // Kept in ready, since the slots declared after this one reuse the session and its helper
    // channel.
    ready = std::make_unique<PhoneSession>(fleet->serial(QStringLiteral("ready")), number);
    Phone *phone = ready->phone;
    // The checks below read what this install-and-start run left on the simulated phone and on the
    // session.
    QVERIFY(ready->installHelper(true));

    const QJsonObject state = fleet->state(QStringLiteral("ready"));
    const QJsonArray internal =
        state.value(QStringLiteral("storage")).toObject().value(QStringLiteral("internal")).toArray();
    const QJsonArray card = state.value(QStringLiteral("storage")).toObject().value(QStringLiteral("card")).toArray();
    // Storage figures come from the simulated phone's state, stored as [size, available] for
    // internal storage and for the card.
    QCOMPARE(ready->call([phone] { return phone->systemSize; }), qint64(internal.at(0).toDouble()));
    QCOMPARE(ready->call([phone] { return phone->systemAvailSize; }), qint64(internal.at(1).toDouble()));
    QCOMPARE(ready->call([phone] { return phone->sdcardSize; }), qint64(card.at(0).toDouble()));
    QCOMPARE(ready->call([phone] { return phone->sdcardAvailSize; }), qint64(card.at(1).toDouble()));
    QVERIFY(ready->call([phone] { return phone->otherChannelInstalled; }));
    QCOMPARE(ready->call([phone] { return phone->helperChannelId; }), QStringLiteral("77"));
    QCOMPARE(ready->call([phone] { return phone->manufacturer; }), QStringLiteral("Vexa"));

    // Package-name order, which differs from the profile's order of alpha, zero, gamma.
    const QStringList expected{QStringLiteral("com.example.alpha"), QStringLiteral("com.example.gamma"),
                               QStringLiteral("com.example.zero")};
    QCOMPARE(ready->appLists.size(), 1);
    QCOMPARE(packagesOf(ready->appLists.first()), expected);

    // The helper was started with the account's channel identity, every value whole.
    QJsonObject start;
    // If several start records exist, the last one is kept.
    for (const QJsonValue &record : state.value(QStringLiteral("am")).toArray()) {
        if (record.toObject().value(QStringLiteral("kind")).toString() == QLatin1String("start"))
            start = record.toObject();
    }
    QCOMPARE(start.value(QStringLiteral("component")).toString(),
             QStringLiteral("ror.oraduza.vir.iz/.ui.TovuBoxActivity"));
    QVERIFY(!start.contains(QStringLiteral("error")));
    const QJsonObject extras = start.value(QStringLiteral("extras")).toObject();
    // The id extra is the phone number this session was given.
    QCOMPARE(extras.value(QStringLiteral("id")).toString(), QString::number(number));
    QCOMPARE(extras.value(QStringLiteral("channelId")).toString(), QStringLiteral("1203"));
    QCOMPARE(extras.value(QStringLiteral("fatherChannelId")).toString(), QStringLiteral("88"));
    QCOMPARE(extras.value(QStringLiteral("installTime")).toString(),
             ready->call([phone] { return phone->installTime; }));
    QCOMPARE(extras.value(QStringLiteral("location")).toString(), QStringLiteral("内 蒙'古:呼和 浩特"));
    QCOMPARE(extras.value(QStringLiteral("region")).toString(), QStringLiteral("新城区"));

    const QString forwards = adbServer.adb({QStringLiteral("forward"), QStringLiteral("--list")});
    // The forward maps this host's channel port for the phone (base plus number) to port 10086 on
    // the phone.
    QVERIFY2(forwards.contains(QStringLiteral("tcp:%1 tcp:10086").arg(Phone::channelPortBase() + number)),
             qPrintable(forwards));

    // Every application's details once, the one of size 0 included, and no more.
    QTRY_COMPARE_WITH_TIMEOUT(detailsRequests(fleet->state(QStringLiteral("ready"))).size(), 3, 10000);
    QTRY_COMPARE(ready->appDetails.size(), 3);
    // A second phone info request brings a second list. After 300 ms, the details requests are
    // still those three, so known entries aren't asked again.
    QVERIFY(ready->call([phone] { return phone->sendPluginRequest(Phone::RequestPhoneInfo, QString()); }));
    QTRY_COMPARE(ready->appLists.size(), 2);
    QTest::qWait(300);
    QCOMPARE(detailsRequests(fleet->state(QStringLiteral("ready"))), expected);
    QCOMPARE(ready->helperResults, QList<bool>{true});

    const QList<AppInfo> apps = ready->call([phone] { return phone->installedApps(); });
    // 123456 and the card flag come from the alpha entry of the "ready" profile. gamma's 4321 has
    // no card flag.
    QCOMPARE(apps.at(0).size, qint64(123456));
    QVERIFY(apps.at(0).onStorageCard);
    QVERIFY(!apps.at(0).icon.isNull());
    QCOMPARE(apps.at(1).size, qint64(4321));
    QVERIFY(!apps.at(1).onStorageCard);
    QCOMPARE(apps.at(2).size, qint64(0));
    QVERIFY(QFile::exists(AppPaths::dataFile(QStringLiteral("image/com.example.alpha.jpg"))));
}

void TestPhoneHelper::splitReplyAssembled()
{
    QVERIFY(ready);
    Phone *phone = ready->phone;
    // Clearing the records means the request log holds only what this slot causes.
    QVERIFY(fleet->clearRecords(QStringLiteral("ready")));
    QVERIFY(fleet->setHelperBehaviour(QStringLiteral("ready"),
                                      QJsonObject{{QStringLiteral("mode"), QStringLiteral("split")},
                                                  {QStringLiteral("chunk"), 5},
                                                  {QStringLiteral("delayMs"), 5}}));
    const int lists = ready->appLists.size();
    QVERIFY(ready->call([phone] { return phone->sendPluginRequest(Phone::RequestPhoneInfo, QString()); }));
    // Both replies come in pieces of five bytes; each is read whole, and once.
    QTRY_COMPARE_WITH_TIMEOUT(ready->appLists.size(), lists + 1, 15000);
    QCOMPARE(packagesOf(ready->appLists.last()).size(), 3);
    QVERIFY(fleet->setHelperBehaviour(QStringLiteral("ready"),
                                      QJsonObject{{QStringLiteral("mode"), QStringLiteral("normal")}}));
    QTest::qWait(200);
    // Exactly one info request and one list request. No details are asked for, since all three are
    // known, and no list is asked for twice from a reply read twice.
    QCOMPARE(requestCodes(fleet->state(QStringLiteral("ready"))), (QList<int>{1000, 1001}));
    QCOMPARE(ready->appLists.size(), lists + 1);
    // 16 GiB, that is 17179869184 bytes, the card size the simulated phone reports.
    QCOMPARE(ready->call([phone] { return phone->sdcardSize; }), Q_INT64_C(16) * 1024 * 1024 * 1024);
}

void TestPhoneHelper::zeroLengthReplyIgnored()
{
    QVERIFY(ready);
    Phone *phone = ready->phone;
    QVERIFY(fleet->clearRecords(QStringLiteral("ready")));
    // In "zero" mode, the reply to code 1000 comes back with a length of 0.
    QVERIFY(
        fleet->setHelperBehaviour(QStringLiteral("ready"), QJsonObject{{QStringLiteral("mode"), QStringLiteral("zero")},
                                                                       {QStringLiteral("codes"), QJsonArray{1000}}}));
    const int lists = ready->appLists.size();
    QVERIFY(ready->call([phone] { return phone->sendPluginRequest(Phone::RequestPhoneInfo, QString()); }));
    QTest::qWait(400);
    // Only the 1000 request: an empty reply doesn't lead to a list request.
    QCOMPARE(requestCodes(fleet->state(QStringLiteral("ready"))), QList<int>{1000});
    QCOMPARE(ready->appLists.size(), lists);

    // The channel is still in step: the next reply is read as usual.
    QVERIFY(fleet->setHelperBehaviour(QStringLiteral("ready"),
                                      QJsonObject{{QStringLiteral("mode"), QStringLiteral("normal")}}));
    QVERIFY(ready->call([phone] { return phone->sendPluginRequest(Phone::RequestPhoneInfo, QString()); }));
    QTRY_COMPARE(ready->appLists.size(), lists + 1);
    // A second 1000, then the 1001 its whole reply led to.
    QCOMPARE(requestCodes(fleet->state(QStringLiteral("ready"))), (QList<int>{1000, 1000, 1001}));
}

void TestPhoneHelper::halfReadReplyReadToItsEndOnPhone()
{
    QVERIFY(ready);
    Phone *phone = ready->phone;
    QVERIFY(fleet->clearRecords(QStringLiteral("ready")));
    // The 1000 reply comes in 20-byte pieces 300 ms apart. The first piece is the twelve-byte
    // header plus eight body bytes, and the gap leaves time to send another request.
    QVERIFY(fleet->setHelperBehaviour(QStringLiteral("ready"),
                                      QJsonObject{{QStringLiteral("mode"), QStringLiteral("split")},
                                                  {QStringLiteral("chunk"), 20},
                                                  {QStringLiteral("delayMs"), 300},
                                                  {QStringLiteral("codes"), QJsonArray{1000}}}));
    const int lists = ready->appLists.size();
    const qint64 systemSize = ready->call([phone] { return phone->systemSize; });
    // Set to 1, so the checks show whether the dropped reply was applied.
    ready->call([phone] { phone->systemSize = 1; });
    QVERIFY(ready->call([phone] { return phone->sendPluginRequest(Phone::RequestPhoneInfo, QString()); }));
    // The first piece: the header and eight body bytes.
    QTRY_VERIFY_WITH_TIMEOUT(
        ready->call([phone] { return phone->replyCode == 1000 && phone->frameReader.bodySoFar() == 8; }), 5000);
    // A new request while that reply is half read (a job's closing refresh during the
    // details walk, say).
    QVERIFY(ready->call([phone] { return phone->sendPluginRequest(Phone::RequestAppList, QString()); }));
    // replyCode now follows the newest request, not the half-read reply.
    QCOMPARE(ready->call([phone] { return phone->replyCode; }), 1001);

    // The half read reply is read to its end and let go; the list behind it is taken.
    QTRY_COMPARE_WITH_TIMEOUT(ready->appLists.size(), lists + 1, 15000);
    QCOMPARE(packagesOf(ready->appLists.last()).size(), 3);
    // Still 1: the phone info reply that was read to its end was not applied.
    QCOMPARE(ready->call([phone] { return phone->systemSize; }), qint64(1));
    QCOMPARE(requestCodes(fleet->state(QStringLiteral("ready"))), (QList<int>{1000, 1001}));

    // The channel is still in step: storage, list and all come as usual.
    QVERIFY(fleet->setHelperBehaviour(QStringLiteral("ready"),
                                      QJsonObject{{QStringLiteral("mode"), QStringLiteral("normal")}}));
    QVERIFY(ready->call([phone] { return phone->sendPluginRequest(Phone::RequestPhoneInfo, QString()); }));
    QTRY_COMPARE_WITH_TIMEOUT(ready->appLists.size(), lists + 2, 10000);
    // Back to the simulated phone's own figure, saved before this slot changed it.
    QCOMPARE(ready->call([phone] { return phone->systemSize; }), systemSize);
    QCOMPARE(ready->helperResults, QList<bool>{true});
}

void TestPhoneHelper::helperCommandsQuoted_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("identity"); // channel, father, province, city, region, time
    QTest::addColumn<QString>("appInfo");      // resource id and package of the installed app
    QTest::addColumn<QVariantMap>("extras");

    // Each row sets an identity (or none) and checks only the extras it lists against what the am
    // start received.
    QTest::newRow("start: blank and quote") << int(Phone::StartHelper) << QStringList{"1203",
                                                                                      "88",
                                                                                      QStringLiteral("内 蒙'古"),
                                                                                      QStringLiteral("呼和 浩特"),
                                                                                      "a b",
                                                                                      "2026-01-02 03:04:05"}
                                            << QString()
                                            << QVariantMap{{"channelId", "1203"},
                                                           {"fatherChannelId", "88"},
                                                           {"installTime", "2026-01-02 03:04:05"},
                                                           {"location", QStringLiteral("内 蒙'古:呼和 浩特")},
                                                           {"region", "a b"}};
    QTest::newRow("start: shell words stay words")
        << int(Phone::StartHelper) << QStringList{"12", "0", "$(reboot)", "`reboot`", "x; reboot & y", "t'; reboot; '"}
        << QString()
        << QVariantMap{{"channelId", "12"},
                       {"fatherChannelId", "0"},
                       {"installTime", "t'; reboot; '"},
                       {"location", "$(reboot):`reboot`"},
                       {"region", "x; reboot & y"}};
    QTest::newRow("start: empty places, quotes and backslashes")
        << int(Phone::StartHelper) << QStringList{"5", "6", "", "", "\"\\'\\\\", "--es x y"} << QString()
        << QVariantMap{{"location", ":"}, {"region", "\"\\'\\\\"}, {"installTime", "--es x y"}};
    // A channel id with letters, or an empty father id, arrives as "0".
    QTest::newRow("start: ids that are not numbers")
        << int(Phone::StartHelper) << QStringList{QStringLiteral("店员 甲"), "", "p", "c", "r", "t"} << QString()
        << QVariantMap{{"channelId", "0"}, {"fatherChannelId", "0"}, {"location", "p:c"}, {"region", "r"}};
    // appInfo joins the resource id 7 and the package with ':'. The package holds quotes and
    // separators that must stay inside the value.
    QTest::newRow("installed: package with shell words")
        << int(Phone::AppInstalled) << QStringList() << QStringLiteral("com.x'; reboot; echo '")
        << QVariantMap{{"appInfo", "7:com.x'; reboot; echo '"}};
    // The extras expected for the JobFinished notice sent below with arguments 0 and -1, after one
    // apk in the job succeeded.
    QTest::newRow("finished") << int(Phone::JobFinished) << QStringList() << QString()
                              << QVariantMap{{"success", "1"}, {"faild", "0"}, {"failedReason", "-1"}};
}

void TestPhoneHelper::helperCommandsQuoted()
{
    QFETCH(int, kind);
    QFETCH(QStringList, identity);
    QFETCH(QString, appInfo);
    QFETCH(QVariantMap, extras);
    QVERIFY(ready);
    Phone *phone = ready->phone;
    QVERIFY(fleet->clearRecords(QStringLiteral("ready")));

    ready->call([&] {
        // The identity is replaced only when a row gives all six values. The job and success lists
        // each hold one apk with resource id 7 and are cleared after the notice.
        if (identity.size() == 6) {
            phone->userSettings.channelId = identity.at(0);
            phone->userSettings.fatherChannelId = identity.at(1);
            phone->userSettings.province = identity.at(2);
            phone->userSettings.city = identity.at(3);
            phone->userSettings.region = identity.at(4);
            phone->installTime = identity.at(5);
        }
        Apk apk;
        apk.resourceId = 7;
        apk.packageName = appInfo;
        phone->jobApks = {apk};
        phone->succeededApks = {apk};
        phone->notifyHelper(kind, 0, -1);
        // Waits for the notice before leaving the phone's context, so the am record exists when
        // the state is read.
        phone->waitForNotices();
        phone->jobApks.clear();
        phone->succeededApks.clear();
    });

    const QJsonObject state = fleet->state(QStringLiteral("ready"));
    const QJsonArray am = state.value(QStringLiteral("am")).toArray();
    // Exactly one am record, one shell command and no reboot: the quoted command stayed one
    // command, and none of its words ran.
    QCOMPARE(am.size(), 1);
    const QJsonObject record = am.first().toObject();
    QVERIFY2(!record.contains(QStringLiteral("error")), qPrintable(record.value(QStringLiteral("error")).toString()));
    const QJsonObject received = record.value(QStringLiteral("extras")).toObject();
    for (auto it = extras.cbegin(); it != extras.cend(); ++it)
        QCOMPARE(received.value(it.key()).toString(), it.value().toString());
    QCOMPARE(state.value(QStringLiteral("commands")).toArray().size(), 1);
    QCOMPARE(state.value(QStringLiteral("reboots")).toInt(), 0);
}

void TestPhoneHelper::elevenFailedInstalls()
{
    QVERIFY(startFleet());
    PhoneSession session(fleet->serial(QStringLiteral("stubborn")), freePhoneNumber());
    Phone *phone = session.phone;
    auto helperInstalls = [this] {
        // Counts only install records for ror.oraduza.vir.iz, the package this profile's installs
        // fail for.
        int count = 0;
        for (const QJsonValue &install :
             fleet->state(QStringLiteral("stubborn")).value(QStringLiteral("installs")).toArray())
            count +=
                install.toObject().value(QStringLiteral("package")).toString() == QLatin1String("ror.oraduza.vir.iz");
        return count;
    };

    // Up to two minutes, so eleven install attempts with their retry waits can finish.
    QVERIFY(session.installHelper(false, 120000));
    // Eleven attempts, then the attempt counter is back at 0. No am start is recorded, since the
    // helper never installed.
    QCOMPARE(helperInstalls(), 11);
    QCOMPARE(session.call([phone] { return phone->helperInstallAttempts; }), 0);
    QVERIFY(fleet->state(QStringLiteral("stubborn")).value(QStringLiteral("am")).toArray().isEmpty());

    // Counting starts again: another eleven attempts before the next give-up.
    QVERIFY(session.installHelper(false, 120000));
    QCOMPARE(helperInstalls(), 22);
    // Each give-up records one false result.
    QCOMPARE(session.helperResults, (QList<bool>{false, false}));
}

void TestPhoneHelper::refusedChannelReportsFalse()
{
    QVERIFY(startFleet());
    PhoneSession session(fleet->serial(QStringLiteral("refusing")), freePhoneNumber());
    // One install and one start are recorded, but no app list ever arrives over the refused
    // channel.
    QVERIFY(session.installHelper(false));
    const QJsonObject state = fleet->state(QStringLiteral("refusing"));
    QCOMPARE(state.value(QStringLiteral("installs")).toArray().size(), 1);
    QCOMPARE(state.value(QStringLiteral("am")).toArray().size(), 1);
    QVERIFY(session.appLists.isEmpty());
}

// Runs the slots in declaration order under a non-GUI application object.
QTEST_GUILESS_MAIN(TestPhoneHelper)
#include "test_phonehelper.moc"
