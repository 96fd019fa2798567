// A phone cannot hurt the program: hostile and broken phones through the real adb server,
// each fault bounded to its own session while another phone works on.
#include "adb/adbrunner.h"
#include "phone/helperprotocol.h"
#include "phone/phone.h"
#include "support/adbserver.h"
#include "support/catalogueitems.h"
#include "support/phonesession.h"
#include "support/simulatedphones.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <memory>

namespace
{

// Reads a kB figure from /proc/self/status: for the line "VmRSS:    51234 kB" and the key
// "VmRSS:", it strips the key, trims, and takes the first space-separated field, giving 51234. It
// returns -1 when the file cannot be opened or no line starts with the key.
qint64 statusKb(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Writing 5 to /proc/self/clear_refs resets the peak resident size (VmHWM) to the current size, so
// a later VmHWM reading covers only what happened after this call. It returns false when the write
// is refused.
bool resetPeakMemory()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// Bitwise CRC-32 with the reflected polynomial 0xedb88320, the checksum PNG chunks use: 0u - (crc
// & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is XORed in only
// on odd values.
quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Encodes a real 8 x 8 PNG and then overwrites the width and height in its IHDR chunk, so width
// and height never change the pixels actually stored.
QByteArray png(int width, int height)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(qRgb(10, 200, 30));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // The picture's size as its header declares it, with a sound checksum: a few hundred
    // bytes that claim any size at all.
    qToBigEndian<quint32>(quint32(width), bytes.data() + 16);
    // The offsets follow the PNG layout: an 8-byte signature, then the IHDR length at 8 and its
    // type at 12, which puts the width at 16 and the height at 20.
    qToBigEndian<quint32>(quint32(height), bytes.data() + 20);
    // The CRC covers the chunk type and its 13 data bytes, the 17 bytes from offset 12, and is
    // stored right after them at 29; recomputing it keeps the forged header acceptable to a
    // decoder.
    qToBigEndian<quint32>(crc32(bytes.mid(12, 17)), bytes.data() + 29);
    return bytes;
}

} // namespace

// All tests share one adb server and one set of simulated phones, both started in initTestCase;
// each test opens its own PhoneSession on a named phone.
class TestSessionLimits : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void iconsDecodedSmall_data();
    void iconsDecodedSmall();
    void hugeAppListMergedInTime();

    void floodClosesOnlyThatChannel();
    void silentHelperTimesOut();
    void slowHelperIsWaitedFor();
    void occupiedChannelPortIsNotUsed();
    void endlessOutputIsCut();
    void installPastItsTimeFails();
    void interruptEndsOnlyThatSession();

private:
    std::unique_ptr<PhoneSession> readySession(const QString &name);

    // Holds the config file and the test package for the whole run.
    QTemporaryDir scratch;
    TestAdbServer adbServer;
    // Created only after the adb server has started, which is why it is held by pointer.
    std::unique_ptr<SimulatedPhones> fleet;
    QString apkPath;
};

void TestSessionLimits::initTestCase()
{
    AdbRunner::setProgram(QString());
    QVERIFY(scratch.isValid());
    const QString config = scratch.filePath(QStringLiteral("config.ini"));
    shortenHelperWaits(config, 50, 20);
    QSettings settings(config, QSettings::IniFormat);
    // silentHelperTimesOut measures against the 2000 ms reply timeout, and the 400 ms retry
    // spacing lets the refusing helper in slowHelperIsWaitedFor be retried several times within
    // its waits.
    settings.setValue(QStringLiteral("Phone/helperReplyTimeoutMs"), 2000);
    settings.setValue(QStringLiteral("Phone/helperConnectRetryMs"), 400);
    settings.sync();
    // Exported so that every Phone created later in this process reads these limits from the
    // scratch file.
    qputenv("QUORVEL_CONFIG", QFile::encodeName(config));

    QVERIFY(storeHelperApk());
    apkPath = scratch.filePath(QStringLiteral("big game.apk"));
    QVERIFY(SimulatedPhones::makeApk(apkPath, QStringLiteral("com.example.big"), QStringLiteral("1.0"),
                                     QStringLiteral("Big"), 20 * 1024 * 1024));
    QVERIFY(adbServer.start());
    const QJsonArray profiles = QJsonDocument::fromJson(R"([
        {"name": "flood", "kind": "modern"},
        {"name": "calm", "kind": "modern", "linkBytesPerSec": 8000000},
        {"name": "silent", "kind": "modern"},
        {"name": "late", "kind": "old"},
        {"name": "endless", "kind": "modern", "endless": ["getprop"]},
        {"name": "slowpm", "kind": "modern", "installDelayMs": 20000}
    ])")
                                    .array();
    fleet = std::make_unique<SimulatedPhones>(adbServer);
    QVERIFY2(fleet->start(profiles), qPrintable(fleet->errorString()));
}

void TestSessionLimits::cleanupTestCase()
{
    // The phones were built on adbServer, so they are torn down before the server stops.
    fleet.reset();
    adbServer.stop();
}

std::unique_ptr<PhoneSession> TestSessionLimits::readySession(const QString &name)
{
    // Each session gets its own number from freePhoneNumber. A failed helper install yields
    // nullptr, which callers check with QVERIFY.
    auto session = std::make_unique<PhoneSession>(fleet->serial(name), freePhoneNumber());
    if (!session->installHelper(true))
        return nullptr;
    return session;
}

void TestSessionLimits::iconsDecodedSmall_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");
    QTest::newRow("small icon as it is") << png(8, 8) << QSize(8, 8);
    // A 512 x 256 JPEG is expected back at 64 x 32, which keeps its 2:1 shape.
    QTest::newRow("large icon scaled") << [] {
        QImage image(512, 256, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPG");
        return bytes;
    }() << QSize(64, 32);
    // Fully decoded at 4 bytes per pixel, 16000 x 16000 would take about 1 GB, far over the 64 MB
    // peak growth the test allows.
    QTest::newRow("16000 x 16000 declared") << png(16000, 16000) << QSize();
    // At 2049 x 10 the area is only 20,490 pixels, so this row shows the rejection looks at the
    // length of one side and not only at the area.
    QTest::newRow("wide past the bound") << png(2049, 10) << QSize();
    QTest::newRow("no image") << QByteArray("not an image at all") << QSize();
}

void TestSessionLimits::iconsDecodedSmall()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    resetPeakMemory();
    const qint64 before = statusKb("VmRSS:");
    const QImage icon = HelperProtocol::decodeIcon(bytes);
    // An invalid expected size means the decode must fail and return a null image.
    QCOMPARE(icon.isNull(), !size.isValid());
    if (size.isValid())
        QCOMPARE(icon.size(), size);
    // Nothing near the declared picture was allocated.
    QVERIFY(statusKb("VmHWM:") - before < 64 * 1024);
}

void TestSessionLimits::hugeAppListMergedInTime()
{
    Phone phone(QStringLiteral("merge-1"), 1);
    // Builds 100,000 entries, far more than Phone::maxInstalledApps, so both merge calls must
    // return that cap and not the length of the list.
    QByteArray body = "{\"appList\":[";
    for (int i = 0; i < 100000; ++i)
        body += QByteArray(i ? "," : "") + "{\"package\":\"com.example.app" + QByteArray::number(i) +
                "\",\"name\":\"App\",\"versionName\":\"1\"}";
    body += "]}";
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(phone.updateInstalledApps(body), Phone::maxInstalledApps);
    // The same list again merges the known entries in one pass.
    QCOMPARE(phone.updateInstalledApps(body), Phone::maxInstalledApps);
    qInfo("two merges of a 100,000-app list: %lld ms", clock.elapsed());
    // The 10 s bound covers both calls together, and in the second call every entry is already
    // known.
    QVERIFY(clock.elapsed() < 10000);
    // app0, the first entry sent, must still be first after both merges.
    QCOMPARE(phone.installedApps().first().packageName, QStringLiteral("com.example.app0"));
}

void TestSessionLimits::floodClosesOnlyThatChannel()
{
    std::unique_ptr<PhoneSession> calm = readySession(QStringLiteral("calm"));
    QVERIFY(calm);
    std::unique_ptr<PhoneSession> flood = readySession(QStringLiteral("flood"));
    QVERIFY(flood);
    Phone *calmPhone = calm->phone;
    Phone *floodPhone = flood->phone;

    // The peak is reset here so that the final VmHWM covers only the flood rounds and the calm
    // install.
    resetPeakMemory();
    const qint64 before = statusKb("VmRSS:");
    // The calm phone installs a 20 MB package meanwhile (about 2.5 s over its link).
    bool installed = false;
    QString failure;
    // Queued to calmPhone's thread, so the install runs there while this loop drives the flood
    // phone; installed and failure are captured by reference and outlive the QTRY wait below.
    QMetaObject::invokeMethod(
        calmPhone, [&, calmPhone] { installed = calmPhone->installApkFile(apkPath, 0, failure); },
        Qt::QueuedConnection);

    // A listener that declares a huge reply and then sends bytes without end; then one whose
    // reply fits its cap but is followed by junk.
    struct Round {
        QJsonObject behaviour;
        int code;
    };
    const QList<Round> rounds{
        {QJsonObject{{"mode", "flood"}}, Phone::RequestPhoneInfo},
        {QJsonObject{{"mode", "flood"}, {"length", 16 * 1024 * 1024}}, Phone::RequestAppList},
    };
    for (const Round &round : rounds) {
        // helperResults is empty before the first round. Each round ends with one false result
        // plus the appended false, so from the second round on the size is 2, and the closed
        // channel is restarted and waited for through a fresh app list.
        if (flood->helperResults.size() > 1) {
            flood->clearSignals();
            QMetaObject::invokeMethod(floodPhone, &Phone::slotStartPluginSocket, Qt::QueuedConnection);
            QTRY_VERIFY_WITH_TIMEOUT(flood->appLists.size() > 0, 15000);
        }
        flood->clearSignals();
        QVERIFY(fleet->setHelperBehaviour(QStringLiteral("flood"), round.behaviour));
        QElapsedTimer clock;
        clock.start();
        const int code = round.code;
        QVERIFY(flood->call([floodPhone, code] { return floodPhone->sendPluginRequest(code, QString()); }));
        // Exactly one failed helper result is expected, and its failure text must contain the
        // fixed phrase checked below.
        QTRY_COMPARE_WITH_TIMEOUT(flood->helperResults, QList<bool>{false}, 15000);
        qInfo("flood of reply %d detected and the channel closed after %lld ms", code, clock.elapsed());
        QCOMPARE(flood->failures.size(), 1);
        QVERIFY2(flood->failures.first().contains(QStringLiteral("数据过大")), qPrintable(flood->failures.first()));
        // Checked on the phone's own thread through call: pluginSocket must be null once the
        // channel has closed.
        QVERIFY(flood->call([floodPhone] { return floodPhone->pluginSocket == nullptr; }));
        QVERIFY(fleet->setHelperBehaviour(QStringLiteral("flood"), QJsonObject{{"mode", "normal"}}));
        flood->helperResults.append(false); // the next round restarts the channel
    }

    // The test waits for the calm install only after both flood rounds, so the install ran while
    // they happened.
    QTRY_VERIFY_WITH_TIMEOUT(installed, 60000);
    const qint64 peak = statusKb("VmHWM:");
    qInfo("memory: %lld MB before, peak %lld MB while one phone flooded and the other installed", before / 1024,
          peak / 1024);
    // With 300 MB as the bound, the endless flood cannot have been buffered whole while the 20 MB
    // install went on.
    QVERIFY2(peak < 300 * 1024, qPrintable(QString::number(peak)));
    // The calm phone's channel is untouched.
    QVERIFY(calm->failures.isEmpty());
    const int lists = calm->appLists.size();
    // A phone-info request on the calm channel must still bring exactly one more app list.
    QVERIFY(calm->call([calmPhone] { return calmPhone->sendPluginRequest(Phone::RequestPhoneInfo, QString()); }));
    QTRY_COMPARE(calm->appLists.size(), lists + 1);
}

void TestSessionLimits::silentHelperTimesOut()
{
    std::unique_ptr<PhoneSession> session = readySession(QStringLiteral("silent"));
    QVERIFY(session);
    Phone *phone = session->phone;
    // In never mode the helper does not answer, so the 2000 ms reply timeout set in initTestCase
    // must fire.
    QVERIFY(fleet->setHelperBehaviour(QStringLiteral("silent"), QJsonObject{{"mode", "never"}}));
    session->clearSignals();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(session->call([phone] { return phone->sendPluginRequest(Phone::RequestPhoneInfo, QString()); }));
    QTRY_COMPARE_WITH_TIMEOUT(session->helperResults, QList<bool>{false}, 15000);
    // The threshold of 1900 rather than 2000 leaves 100 ms for timer slack.
    QVERIFY(clock.elapsed() >= 1900);
    QCOMPARE(session->failures.size(), 1);
    QVERIFY2(session->failures.first().contains(QStringLiteral("没有回应")), qPrintable(session->failures.first()));

    // A reply whose time would have passed while the session was busy with adb is still taken.
    QVERIFY(fleet->setHelperBehaviour(QStringLiteral("silent"), QJsonObject{{"mode", "normal"}}));
    session->clearSignals();
    // Restarts the channel after the failure and waits for the app list that a working channel
    // delivers.
    QMetaObject::invokeMethod(phone, &Phone::slotStartPluginSocket, Qt::QueuedConnection);
    QTRY_COMPARE_WITH_TIMEOUT(session->appLists.size(), 1, 15000);
    // The request is sent, then the phone's thread blocks for 2500 ms, past the 2000 ms reply
    // timeout, before it runs an adb command; the reply must still count as the second app list.
    session->call([phone] {
        phone->sendPluginRequest(Phone::RequestAppList, QString());
        // Longer than the reply time: the thread cannot read meanwhile.
        QThread::msleep(2500);
        phone->runOnDevice(QStringLiteral("shell echo busy"));
    });
    QTRY_COMPARE_WITH_TIMEOUT(session->appLists.size(), 2, 10000);
    // Waits another full reply period, so a late timeout would show up as a failure.
    QTest::qWait(2500);
    QVERIFY(session->failures.isEmpty());
}

void TestSessionLimits::slowHelperIsWaitedFor()
{
    // A helper that refuses the first connections while it starts.
    QVERIFY(fleet->setHelperBehaviour(QStringLiteral("late"), QJsonObject{{"mode", "refuse"}}));
    PhoneSession session(fleet->serial(QStringLiteral("late")), freePhoneNumber());
    emit session.phone->signalStartInstallTovuBox();
    // Two or more forward openings show the session retried after being refused, while no helper
    // result has been reported yet.
    QTRY_VERIFY_WITH_TIMEOUT(fleet->state(QStringLiteral("late")).value("forwardOpens").toInt() >= 2, 15000);
    QVERIFY(session.helperResults.isEmpty());
    QVERIFY(fleet->setHelperBehaviour(QStringLiteral("late"), QJsonObject{{"mode", "normal"}}));
    // Once the helper listens, the retries end in a single true result.
    QTRY_COMPARE_WITH_TIMEOUT(session.helperResults, QList<bool>{true}, 15000);
    QVERIFY(session.failures.isEmpty());

    // One that never listens fails after its attempts, saying why.
    QVERIFY(fleet->setHelperBehaviour(QStringLiteral("late"), QJsonObject{{"mode", "refuse"}}));
    PhoneSession never(fleet->serial(QStringLiteral("late")), freePhoneNumber());
    QVERIFY(never.installHelper(false, 30000));
    QCOMPARE(never.failures.size(), 1);
    // The failure must name the number of attempts, Phone::helperConnectAttempts, so the message
    // says how often the session tried.
    QVERIFY2(never.failures.first().contains(QString::number(Phone::helperConnectAttempts)),
             qPrintable(never.failures.first()));
    // Normal mode is restored because occupiedChannelPortIsNotUsed uses the same phone.
    QVERIFY(fleet->setHelperBehaviour(QStringLiteral("late"), QJsonObject{{"mode", "normal"}}));
}

void TestSessionLimits::occupiedChannelPortIsNotUsed()
{
    // Another program holds the local end of the forward: the session must not take it for
    // its helper, or it reads a stranger's (or another phone's) answers.
    const int number = freePhoneNumber();
    QTcpServer stranger;
    // The stranger listens on exactly the port the session will use, channelPortBase() plus its
    // number, so a session that connected anyway would leave a pending connection here.
    QVERIFY(stranger.listen(QHostAddress::LocalHost, quint16(Phone::channelPortBase() + number)));
    PhoneSession session(fleet->serial(QStringLiteral("late")), number);
    QVERIFY(session.installHelper(false, 30000));
    QCOMPARE(session.failures.size(), 1);
    QVERIFY2(session.failures.first().contains(QString::number(Phone::channelPortBase() + number)),
             qPrintable(session.failures.first()));
    QVERIFY(!stranger.hasPendingConnections());
}

void TestSessionLimits::endlessOutputIsCut()
{
    PhoneSession session(fleet->serial(QStringLiteral("endless")), freePhoneNumber());
    Phone *phone = session.phone;
    resetPeakMemory();
    const qint64 before = statusKb("VmRSS:");
    QElapsedTimer clock;
    clock.start();
    // getprop never ends on this phone, yet call must return; the empty result shows the cut
    // output is not returned, even in part.
    const QString props = session.call([phone] { return phone->runOnDevice(QStringLiteral("shell getprop")); });
    qInfo("endless getprop ended after %lld ms; memory grew by %lld MB at most", clock.elapsed(),
          (statusKb("VmHWM:") - before) / 1024);
    QVERIFY(props.isEmpty());
    // The peak size must grow by less than 100 MB, however long the output ran.
    QVERIFY(statusKb("VmHWM:") - before < 100 * 1024);
    // The phone still answers other commands.
    QCOMPARE(session.call([phone] { return phone->runOnDevice(QStringLiteral("shell echo hello")); }).trimmed(),
             QStringLiteral("hello"));
}

void TestSessionLimits::installPastItsTimeFails()
{
    // Opens the same file QUORVEL_CONFIG points to, so the 3000 ms limit is written before the
    // session below is created.
    QSettings settings(QString::fromLocal8Bit(qgetenv("QUORVEL_CONFIG")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("Phone/installTimeLimitMs"), 3000);
    settings.sync();
    PhoneSession session(fleet->serial(QStringLiteral("slowpm")), freePhoneNumber());
    Phone *phone = session.phone;
    QElapsedTimer clock;
    clock.start();
    QString failure;
    const bool installed = session.call([phone, &failure, this] { return phone->installApkFile(apkPath, 0, failure); });
    QVERIFY(!installed);
    QVERIFY2(failure.contains(QStringLiteral("安装超时")), qPrintable(failure));
    // With installDelayMs at 20000 the install would finish only after 20 s, so ending before 15 s
    // shows the 3000 ms limit acted.
    QVERIFY(clock.elapsed() < 15000);
    // The next install on the same phone goes on as usual.
    QVERIFY(fleet->set(QStringLiteral("slowpm"), QStringLiteral("installDelayMs"), 0));
    QVERIFY(session.call([phone, &failure, this] { return phone->installApkFile(apkPath, 0, failure); }));
    // The limit is removed so that interruptEndsOnlyThatSession installs on slowpm without it.
    settings.remove(QStringLiteral("Phone/installTimeLimitMs"));
    settings.sync();
}

void TestSessionLimits::interruptEndsOnlyThatSession()
{
    // A phone that leaves and comes back at once: the old panel's session is ended while the
    // new one, of the same serial, probes the phone.
    const QString serial = fleet->serial(QStringLiteral("slowpm"));
    // A 20 s install keeps the old session busy long enough to be interrupted.
    QVERIFY(fleet->set(QStringLiteral("slowpm"), QStringLiteral("installDelayMs"), 20000));
    PhoneSession old(serial, freePhoneNumber());
    Phone *oldPhone = old.phone;
    bool oldDone = false;
    QMetaObject::invokeMethod(
        oldPhone,
        [&, oldPhone] {
            QString failure;
            oldPhone->installApkFile(apkPath, 0, failure);
            oldPhone->probePhoneInfo();
            oldDone = true;
        },
        Qt::QueuedConnection);
    // Half a second lets the queued install begin on the old phone's thread before the new session
    // opens.
    QTest::qWait(500);
    PhoneSession renewed(serial, freePhoneNumber());
    QElapsedTimer clock;
    clock.start();
    // Called from the test thread and not through call; it must end the old run long before the 20
    // s install delay, and the 5 s wait below bounds that.
    oldPhone->interruptRuns();
    QTRY_VERIFY_WITH_TIMEOUT(oldDone, 5000);
    qInfo("the old session's run ended %lld ms after the interrupt", clock.elapsed());
    // probePhoneInfo ran after the interrupt yet left manufacturer empty, so the interrupt also
    // stops the run queued after the install.
    QVERIFY(old.call([oldPhone] { return oldPhone->manufacturer.isEmpty(); }));
    Phone *newPhone = renewed.phone;
    // The renewed session shares the serial but probes in full, getting the manufacturer and a
    // non-empty imei.
    renewed.call([newPhone] { newPhone->probePhoneInfo(); });
    QCOMPARE(renewed.call([newPhone] { return newPhone->manufacturer; }), QStringLiteral("Vexa"));
    QVERIFY(!renewed.call([newPhone] { return newPhone->imei; }).isEmpty());
    QVERIFY(fleet->set(QStringLiteral("slowpm"), QStringLiteral("installDelayMs"), 0));
}

QTEST_GUILESS_MAIN(TestSessionLimits)
#include "test_sessionlimits.moc"
