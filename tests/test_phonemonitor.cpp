#include "adb/adbrunner.h"
#include "adb/devicelistparser.h"
#include "adb/phonemonitor.h"
#include "support/adbserver.h"
#include "support/simulatedphones.h"

#include <QJsonArray>
#include <QJsonObject>

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <QtTest>

using Change = QList<QVariant>; // stat, serial, number

// Collects the monitor's signals in the test's thread, as the phone area would.
class ChangeCollector : public QObject
{
    Q_OBJECT
public:
    // One {stat, serial, number} entry per signal, in arrival order; tests compare the whole list,
    // so an extra, repeated or reordered signal fails them.
    QList<Change> changes;
    // Appended in arrival order; lastState scans it from the end.
    QList<QStringList> states; // serial, state
public slots:
    // Stores the signal's arguments unchanged; the expected tables use stat 1 for a phone that
    // became ready and 0 for one that went.
    void record(int stat, const QString &serial, int num) { changes.append({stat, serial, num}); }
    void recordState(const QString &serial, const QString &state) { states.append({serial, state}); }
    // The latest report for the serial wins. "(none)" marks a serial never reported, which is not
    // the same as a reported empty state (the phone gone).
    QString lastState(const QString &serial) const
    {
        for (int i = states.size() - 1; i >= 0; --i)
            if (states.at(i).first() == serial)
                return states.at(i).last();
        return QStringLiteral("(none)");
    }
};

// A scripted stand-in for the adb server: accepts one subscriber and plays chunks to it.
class ScriptedServer : public QObject
{
    Q_OBJECT
public:
    // Listens on a port the system picks, so parallel test programs do not clash.
    QTcpServer server;
    // The first accepted subscriber, kept across calls; play dereferences it, so waitForSubscriber
    // must have succeeded first.
    QTcpSocket *client = nullptr;
    // Everything the subscriber has sent so far, compared whole with the expected request.
    QByteArray request;

    // Returns false, leaving the environment untouched, if listening fails; otherwise the
    // monitor's next connection comes here instead of to a real adb server.
    bool start()
    {
        if (!server.listen(QHostAddress::LocalHost, 0))
            return false;
        qputenv("ANDROID_ADB_SERVER_PORT", QByteArray::number(server.serverPort()));
        return true;
    }
    bool waitForSubscriber()
    {
        if (!client) {
            // hasPendingConnections also catches a connection that arrived before this wait began.
            if (!server.waitForNewConnection(5000) && !server.hasPendingConnections())
                return false;
            client = server.nextPendingConnection();
        }
        QElapsedTimer clock;
        clock.start();
        // 22 bytes is the framed request: four hex digits "0012" (18) plus the 18-byte
        // "host:track-devices". Short 20 ms waits keep pumping events, because the monitor runs in
        // this thread and only sends while events are processed.
        while (request.size() < 22 && clock.elapsed() < 5000) {
            QCoreApplication::processEvents();
            if (client->waitForReadyRead(20))
                request += client->readAll();
        }
        // Only the exact request passes; any extra or different bytes fail the test.
        return request == "0012host:track-devices";
    }
    void play(const QByteArray &chunk)
    {
        // flush and waitForBytesWritten push the chunk out now, so each chunk reaches the monitor
        // as a read of its own rather than merged with the next.
        client->write(chunk);
        client->flush();
        client->waitForBytesWritten(1000);
        // Give the monitor a chance to read this chunk on its own.
        QTest::qWait(5);
    }
};

// Frames a payload as adb does: its length as hex, padded to four digits, then the bytes. For
// example "A\tdevice\n" (9 bytes) becomes "0009A\tdevice\n". rightJustified does not truncate, so
// a payload over 0xffff bytes would get a longer prefix.
static QByteArray message(const QByteArray &payload)
{
    return QByteArray::number(payload.size(), 16).rightJustified(4, '0') + payload;
}

// Test class. The tool, its run logs and the adb program setting are shared by every test.
class TestPhoneMonitor : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void parserSplitsAtEveryPoint();
    void parserRejectsFailAndGarbage_data();
    void parserRejectsFailAndGarbage();
    void scripted_data();
    void scripted();
    void recoveryBacksOffAndStops();
    void stopDuringServerStartLeavesNoServer();
    void realServerReportsAttachedAndRemovedPhone();
    void realServerTellsEveryState();

private:
    // Holds the counting tool and its logs for the whole test case.
    QTemporaryDir dir;
    // Path of the shell script installed as AdbRunner's program.
    QString countingTool;
    // The tool appends each argument here once its run has ended, and to this path plus ".begun"
    // when the run starts.
    QString runCountFile;
};

// Builds the counting tool. Because "begun" is logged before the optional sleep and the runs file
// after it, the runs file lists completed runs only.
void TestPhoneMonitor::initTestCase()
{
    QVERIFY(dir.isValid());
    // The monitor restarts the server through the tool; here the tool only counts its runs.
    runCountFile = dir.filePath(QStringLiteral("runs"));
    countingTool = dir.filePath(QStringLiteral("tool"));
    QFile file(countingTool);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // With SLOW_START set, start-server takes a second and is noted only when it ends.
    file.write(QStringLiteral("#!/bin/sh\n"
                              "echo \"$1\" >> '%1.begun'\n"
                              "[ \"$1\" = start-server ] && [ -n \"$SLOW_START\" ] && sleep 1\n"
                              "echo \"$1\" >> '%1'\n")
                   .arg(runCountFile)
                   .toUtf8());
    file.close();
    // Without the owner's execute bit the script could not be run as a program.
    QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
    // Registering the type lets queued connections carry QAbstractSocket::SocketState arguments
    // across threads.
    qRegisterMetaType<QAbstractSocket::SocketState>("QAbstractSocket::SocketState");
}

void TestPhoneMonitor::cleanupTestCase()
{
    // An empty program clears the counting tool, so later code falls back to AdbRunner's default.
    AdbRunner::setProgram(QString());
}

// The stream is OKAY plus three framed lists, the last one empty. Every first cut a is tried, with
// every third second cut b from a on. The stream goes in as three pieces, some of them empty, and
// each split must yield the same three lists; the empty list still counts as a list of its own.
// For example a = b = 0 feeds two empty pieces and then the whole stream.
void TestPhoneMonitor::parserSplitsAtEveryPoint()
{
    const QByteArray stream = "OKAY" + message("emulator-5554\tdevice\n") +
                              message("0123456789ABCDEF\toffline\nemulator-5556\tdevice\n") + message("");
    const QList<QList<AdbDeviceEntry>> expected = {
        {{"emulator-5554", "device"}},
        {{"0123456789ABCDEF", "offline"}, {"emulator-5556", "device"}},
        {},
    };
    for (int a = 0; a <= stream.size(); ++a) {
        // Stepping b by 3 keeps the run short while still placing the second cut inside every
        // frame part.
        for (int b = a; b <= stream.size(); b += 3) {
            DeviceListParser parser;
            QList<QList<AdbDeviceEntry>> got = parser.feed(stream.left(a));
            got += parser.feed(stream.mid(a, b - a));
            got += parser.feed(stream.mid(b));
            QVERIFY2(got == expected, qPrintable(QStringLiteral("split at %1/%2").arg(a).arg(b)));
            // A stream that ends on a frame boundary must leave the parser Ok, not waiting or
            // failed.
            QCOMPARE(parser.status(), DeviceListParser::Ok);
        }
    }
}

// Each row is a complete bad reply and the exact failure text the parser must give.
void TestPhoneMonitor::parserRejectsFailAndGarbage_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("failure");
    QTest::newRow("FAIL with reason") << QByteArray("FAIL0007no auth") << "no auth";
    QTest::newRow("garbage status") << QByteArray("HTTP/1.1 200") << "unexpected reply \"HTTP\"";
    // "zz12" is not hexadecimal, so the length prefix after OKAY is refused.
    QTest::newRow("bad length") << QByteArray("OKAYzz12") << "bad length prefix \"zz12\"";
}

// A failed stream yields no lists at all, even ones parsed earlier in the same feed.
void TestPhoneMonitor::parserRejectsFailAndGarbage()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, failure);
    DeviceListParser parser;
    QVERIFY(parser.feed(bytes).isEmpty());
    QCOMPARE(parser.status(), DeviceListParser::Failed);
    QCOMPARE(parser.failure(), failure);
}

// Each row plays its chunks in order and lists every expected change in order.
void TestPhoneMonitor::scripted_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<Change>>("expected");

    QTest::newRow("first reply, one phone")
        << QList<QByteArray>{"OKAY0015emulator-5554\tdevice\n"} << QList<Change>{{1, "emulator-5554", 1}};
    QTest::newRow("OKAY and list in separate reads, list split mid-serial")
        << QList<QByteArray>{"OKAY", "0015emul", "ator-5554\tdev", "ice\n"} << QList<Change>{{1, "emulator-5554", 1}};
    // A number is freed when its phone goes: after A (1) leaves, the newcomer C takes 1, not 3.
    QTest::newRow("second phone gets 2, a third reuses 1")
        << QList<QByteArray>{"OKAY" + message("A\tdevice\n"), message("A\tdevice\nB\tdevice\n"), message("B\tdevice\n"),
                             message("B\tdevice\nC\tdevice\n")}
        << QList<Change>{{1, "A", 1}, {1, "B", 2}, {0, "A", 1}, {1, "C", 1}};
    // Offline counts as a removal. Both lists inside one read must be handled in turn, so A goes
    // and comes back with its old number.
    QTest::newRow("offline and back, offline and device lists in one read")
        << QList<QByteArray>{"OKAY" + message("A\tdevice\nB\tdevice\n"),
                             message("A\toffline\nB\tdevice\n") + message("A\tdevice\nB\tdevice\n")}
        << QList<Change>{{1, "A", 1}, {1, "B", 2}, {0, "A", 1}, {1, "A", 1}};
    // An empty list (length 0000) removes every phone, reported here in the order A, B.
    QTest::newRow("0000 reports every phone gone")
        << QList<QByteArray>{"OKAY" + message("A\tdevice\nB\tdevice\n"), "0000"}
        << QList<Change>{{1, "A", 1}, {1, "B", 2}, {0, "A", 1}, {0, "B", 2}};
    // An unchanged list emits nothing; only differences are reported.
    QTest::newRow("a later two-phone list does not report the first again")
        << QList<QByteArray>{"OKAY" + message("A\tdevice\n"), message("A\tdevice\nB\tdevice\n"),
                             message("A\tdevice\nB\tdevice\n")}
        << QList<Change>{{1, "A", 1}, {1, "B", 2}};
    // Only the "device" state makes a phone ready; unauthorized and offline entries give no
    // signal.
    QTest::newRow("unauthorized and offline phones are never ready")
        << QList<QByteArray>{"OKAY" + message("A\tunauthorized\nB\toffline\n"), message("A\tunauthorized\n")}
        << QList<Change>{};
    // Serials are matched exactly: dropping emulator-5554 must not be mistaken for emulator-55541
    // or the other way round.
    QTest::newRow("serials with similar names stay apart")
        << QList<QByteArray>{"OKAY" + message("emulator-5554\tdevice\nemulator-55541\tdevice\n"),
                             message("emulator-55541\tdevice\n")}
        << QList<Change>{{1, "emulator-5554", 1}, {1, "emulator-55541", 2}, {0, "emulator-5554", 1}};
    // The length 20 is needed because the literal holds a NUL, where a plain char pointer would
    // end. "A\0X\tdevice\n" is 11 bytes and "B\tdevice\n" is 9. The entry with the NUL is dropped
    // whole, so B gets number 1.
    QTest::newRow("a serial with a NUL inside is not cut into another phone's serial")
        << QList<QByteArray>{"OKAY" + message(QByteArray("A\0X\tdevice\nB\tdevice\n", 20))}
        << QList<Change>{{1, "B", 1}};
}

// Runs the monitor in the test thread against ScriptedServer. The counting tool is the program, so
// any restart the monitor attempts never touches a real adb.
void TestPhoneMonitor::scripted()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<Change>, expected);
    AdbRunner::setProgram(countingTool);

    ScriptedServer server;
    QVERIFY(server.start());
    PhoneMonitor monitor;
    ChangeCollector collector;
    connect(&monitor, &PhoneMonitor::signalConnectionChanged, &collector, &ChangeCollector::record);
    monitor.slotStart();
    QVERIFY(server.waitForSubscriber());
    for (const QByteArray &chunk : chunks)
        server.play(chunk);
    // Waits until enough signals have come, then the 50 ms pause lets any surplus arrive so the
    // exact comparison can catch it.
    QTRY_COMPARE_WITH_TIMEOUT(collector.changes.size(), expected.size(), 3000);
    QTest::qWait(50);
    QCOMPARE(collector.changes, expected);
    // Stops the monitor while the scripted server still exists; the tool only logs the kill.
    monitor.stopAdbServer();
}

// No server listens on the port, so every connection fails and the monitor keeps trying to recover
// through the tool. The test counts completed tool runs against a back-off bound, then checks the
// runs stop after stopAdbServer.
void TestPhoneMonitor::recoveryBacksOffAndStops()
{
    AdbRunner::setProgram(countingTool);
    QFile::remove(runCountFile);
    const quint16 port = TestAdbServer::freePort();
    qputenv("ANDROID_ADB_SERVER_PORT", QByteArray::number(port)); // nothing listens there

    auto runs = [this] {
        QFile file(runCountFile);
        // Counts lines; a missing file means no run has completed yet.
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    };
    // Each round runs the tool twice (kill-server, start-server); with the back-off the
    // rounds start 0.5, 1, 2, 4 s ... apart, or later on a busy machine, never sooner.
    auto mostRunsBy = [](qint64 elapsedMs) {
        // Upper bound on runs by a given time: counts how many rounds can have started, round
        // starts accumulating doubling delays capped at maxRetryDelayMs. For example, with a 500
        // ms first delay and elapsedMs 2000, starts fall at 0, 500 and 1500 and the next at 3500,
        // so 3 rounds and at most 6 runs.
        int rounds = 0;
        qint64 start = 0;
        qint64 delay = PhoneMonitor::firstRetryDelayMs;
        while (start <= elapsedMs) {
            ++rounds;
            start += delay;
            delay = qMin<qint64>(delay * 2, PhoneMonitor::maxRetryDelayMs);
        }
        return 2 * rounds;
    };
    QElapsedTimer clock;
    clock.start();
    PhoneMonitor monitor;
    monitor.slotStart();
    // Three rounds: without a back-off they would be hundreds of runs by then.
    QTRY_VERIFY_WITH_TIMEOUT(runs() >= 6, 60000);
    // The count is read before the clock, so the time used for the bound is never earlier than the
    // count; this only loosens the bound.
    const int seen = runs();
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(seen <= mostRunsBy(elapsed), qPrintable(QStringLiteral("%1 runs in %2 ms").arg(seen).arg(elapsed)));

    // After the stop no further round may begin; 1.5 s would let a short-delay retry show up in
    // the log.
    monitor.stopAdbServer();
    const int afterStop = runs();
    QTest::qWait(1500);
    QCOMPARE(runs(), afterStop);
}

// With SLOW_START, start-server sleeps a second in the monitor's thread. stopAdbServer is called
// from the test thread during that sleep, and the completed-run log must end with a kill-server
// that comes after the last start-server.
void TestPhoneMonitor::stopDuringServerStartLeavesNoServer()
{
    AdbRunner::setProgram(countingTool);
    QFile::remove(runCountFile);
    // The ".begun" log is cleared too, so an earlier test's start-server entry cannot satisfy the
    // wait below.
    QFile::remove(runCountFile + QStringLiteral(".begun"));
    qputenv("ANDROID_ADB_SERVER_PORT", QByteArray::number(TestAdbServer::freePort()));
    qputenv("SLOW_START", "1");

    auto *monitor = new PhoneMonitor;
    auto *thread = new QThread;
    monitor->moveToThread(thread);
    thread->start();
    // With the monitor as context, slotStart runs in the monitor's thread once its event loop
    // starts.
    QTimer::singleShot(0, monitor, &PhoneMonitor::slotStart);
    auto begun = [this] {
        QFile file(runCountFile + QStringLiteral(".begun"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QTRY_VERIFY_WITH_TIMEOUT(begun().contains("start-server"), 5000);
    monitor->stopAdbServer(); // while the monitor's thread is still starting the server
    // deleteLater is posted before quit, so the monitor is destroyed in its own thread as that
    // thread ends.
    monitor->deleteLater();
    thread->quit();
    QVERIFY(thread->wait(10000));
    delete thread;
    // Unset so that start-server is fast again in later tests.
    qunsetenv("SLOW_START");

    QFile file(runCountFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // trimmed drops the final newline, so the last element is a real run and not an empty string.
    const QList<QByteArray> runs = file.readAll().trimmed().split('\n');
    // The server that start-server brought up must be killed after it.
    QCOMPARE(runs.last(), QByteArray("kill-server"));
    QVERIFY(runs.lastIndexOf("kill-server") > runs.lastIndexOf("start-server"));
}

// The emulator-style device side, just enough for the adb server to list it as a phone.
class MiniDevice : public QObject
{
    Q_OBJECT
public:
    // The device side's port; serial() is derived from it.
    QTcpServer listener;
    // Connections adb opened to the device, owned here until unplug deletes them.
    QList<QTcpSocket *> links;

    // Asks the adb server, with "host:emulator:<port>", to connect to the listener. On a CNXN from
    // adb it answers with a CNXN packet carrying a device banner, which lets the server list it.
    // UniqueConnection keeps repeated plug calls from stacking handlers. Returns false if the
    // listener or the adb connection fails.
    bool plug(quint16 adbPort)
    {
        if (!listener.isListening() && !listener.listen(QHostAddress::LocalHost, 0))
            return false;
        connect(
            &listener, &QTcpServer::newConnection, this,
            [this] {
                while (QTcpSocket *link = listener.nextPendingConnection()) {
                    links.append(link);
                    connect(link, &QTcpSocket::readyRead, this, [link] {
                        const QByteArray in = link->readAll();
                        // Only a read that starts with CNXN is answered; any other data is read
                        // and dropped.
                        if (in.startsWith("CNXN"))
                            link->write(packet(0x4e584e43, 0x01000001, 0x100000,
                                               "device::ro.product.name=sim;ro.product.model=sim;ro.product.device=sim;"
                                               "features=shell_v2,cmd"));
                    });
                }
            },
            Qt::UniqueConnection);
        QTcpSocket adb;
        adb.connectToHost(QHostAddress::LocalHost, adbPort);
        if (!adb.waitForConnected(3000))
            return false;
        // The command is framed like any host request; the server closes the connection
        // afterwards, which waitForDisconnected waits for (up to a second).
        adb.write(message("host:emulator:" + QByteArray::number(listener.serverPort())));
        adb.waitForBytesWritten(1000);
        adb.waitForDisconnected(1000);
        return true;
    }
    // Closing the listener refuses new links and aborting the existing ones drops the device from
    // adb. The links are then deleted and forgotten, so a later plug starts clean.
    void unplug()
    {
        listener.close();
        for (QTcpSocket *link : links)
            link->abort();
        qDeleteAll(links);
        links.clear();
    }
    // The listener's port minus one. Read it before unplug: after close, serverPort returns 0.
    QString serial() const { return QStringLiteral("emulator-%1").arg(listener.serverPort() - 1); }

    // Builds a 24-byte header of six little-endian 32-bit words (command, two arguments, payload
    // length, unsigned byte sum of the payload, command XOR all ones), then the payload. The sum
    // wraps modulo 2^32.
    static QByteArray packet(quint32 command, quint32 arg0, quint32 arg1, const QByteArray &payload)
    {
        QByteArray out(24, '\0');
        quint32 sum = 0;
        for (char c : payload)
            sum += quint8(c);
        const quint32 words[6] = {command, arg0, arg1, quint32(payload.size()), sum, command ^ 0xffffffffu};
        for (int i = 0; i < 6; ++i)
            qToLittleEndian(words[i], out.data() + 4 * i);
        return out + payload;
    }
};

// Against a real adb server, with AdbRunner's program cleared of the counting tool. The queued
// connection means the collector's list changes only when the test thread runs events, inside
// qWait and the QTRY macros.
void TestPhoneMonitor::realServerReportsAttachedAndRemovedPhone()
{
    AdbRunner::setProgram(QString());
    TestAdbServer adbServer;
    QVERIFY(adbServer.start());

    // Arranged as the phone area does: the monitor in a thread of its own.
    auto *monitor = new PhoneMonitor;
    ChangeCollector collector;
    connect(monitor, &PhoneMonitor::signalConnectionChanged, &collector, &ChangeCollector::record,
            Qt::QueuedConnection);
    auto *thread = new QThread;
    monitor->moveToThread(thread);
    thread->start();
    QTimer::singleShot(0, monitor, &PhoneMonitor::slotStart);

    // The monitor restarts the server first, which forgets registrations: register until seen.
    MiniDevice device;
    QElapsedTimer clock;
    clock.start();
    // Registers again every 500 ms for up to 30 s, until the first attach signal has been
    // delivered.
    while (collector.changes.isEmpty() && clock.elapsed() < 30000) {
        device.plug(adbServer.port());
        QTest::qWait(500);
    }
    // value(0) yields an empty list when nothing arrived, so the comparison fails instead of
    // indexing out of range.
    QCOMPARE(collector.changes.value(0), (Change{1, device.serial(), 1}));

    // Taken before unplug, since the serial depends on the listener's port.
    const QString serial = device.serial();
    device.unplug();
    QTRY_COMPARE_WITH_TIMEOUT(collector.changes.size(), 2, 10000);
    QCOMPARE(collector.changes.value(1), (Change{0, serial, 1}));

    // Stop first, while the monitor's thread still runs; then delete it in that thread and stop
    // the real server last.
    monitor->stopAdbServer();
    monitor->deleteLater();
    thread->quit();
    QVERIFY(thread->wait(10000));
    delete thread;
    adbServer.stop();
}

// Two simulated phones, one that waits for authorization and one ready. Both the connection and
// the state signals are collected through queued connections.
void TestPhoneMonitor::realServerTellsEveryState()
{
    AdbRunner::setProgram(QString());
    TestAdbServer adbServer;
    QVERIFY(adbServer.start());
    SimulatedPhones phones(adbServer);
    QVERIFY2(phones.start({QJsonObject{{"name", "waiting"}, {"authorized", false}}, QJsonObject{{"name", "ready"}}}),
             qPrintable(phones.errorString()));
    const QString waiting = phones.serial(QStringLiteral("waiting"));
    const QString ready = phones.serial(QStringLiteral("ready"));

    auto *monitor = new PhoneMonitor;
    ChangeCollector collector;
    connect(monitor, &PhoneMonitor::signalConnectionChanged, &collector, &ChangeCollector::record,
            Qt::QueuedConnection);
    connect(monitor, &PhoneMonitor::signalDeviceStateChanged, &collector, &ChangeCollector::recordState,
            Qt::QueuedConnection);
    auto *thread = new QThread;
    monitor->moveToThread(thread);
    thread->start();
    QTimer::singleShot(0, monitor, &PhoneMonitor::slotStart);

    // The stream lists the phone that waits for the user's tap as offline; the monitor
    // finds out and says so, and only the ready phone gets a number.
    QTRY_COMPARE_WITH_TIMEOUT(collector.lastState(waiting), QStringLiteral("unauthorized"), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(collector.lastState(ready), QStringLiteral("device"), 30000);
    QCOMPARE(collector.changes, (QList<Change>{{1, ready, 1}}));

    QVERIFY(phones.authorize(QStringLiteral("waiting")));
    QTRY_COMPARE_WITH_TIMEOUT(collector.lastState(waiting), QStringLiteral("device"), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(collector.changes.size(), 2, 5000);
    QCOMPARE(collector.changes.last(), (Change{1, waiting, 2}));

    QVERIFY(phones.unplug(QStringLiteral("waiting")));
    // An empty state is reported once the phone has gone; this is distinct from "(none)".
    QTRY_COMPARE_WITH_TIMEOUT(collector.lastState(waiting), QString(), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(collector.changes.size(), 3, 5000);
    QCOMPARE(collector.changes.last(), (Change{0, waiting, 2}));
    // Each state once: no repeats of the same word in a row for a phone.
    for (const QString &serial : {waiting, ready}) {
        // Starts from "(none)", so even a first report of that word would count as a repeat.
        QString previous = QStringLiteral("(none)");
        for (const QStringList &state : collector.states) {
            if (state.first() != serial)
                continue;
            QVERIFY2(state.last() != previous, qPrintable(serial + ": " + previous));
            previous = state.last();
        }
    }

    // Stopped in the same order as the previous test, then the simulated phones and the server
    // after the thread has ended.
    monitor->stopAdbServer();
    monitor->deleteLater();
    thread->quit();
    QVERIFY(thread->wait(10000));
    delete thread;
    phones.stop();
    adbServer.stop();
}

// A GUI-less main is enough here, since no widget is created.
QTEST_GUILESS_MAIN(TestPhoneMonitor)
#include "test_phonemonitor.moc"
