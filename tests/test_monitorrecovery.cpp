// The adb server dies while phones are attached: the device monitor must bring a server
// back, and its reports must stay consistent. Phones stay known across the lost
// connection and are compared with the first list of the new server, so each phone is
// either not reported at all or reported gone and then back, never twice in a row.
#include "adb/adbrunner.h"
#include "adb/phonemonitor.h"
#include "support/adbserver.h"
#include "support/monitorthread.h"
#include "support/simulatedphones.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

class TestMonitorRecovery : public QObject
{
    Q_OBJECT
private slots:
    void serverLostWithPhonesAttached_data();
    void serverLostWithPhonesAttached();
};

// The pid of the process listening on the loopback port (the adb server we started).
static qint64 listenerPid(quint16 port)
{
    QProcess ss;
    ss.start(QStringLiteral("ss"), {QStringLiteral("-ltnpH"), QStringLiteral("sport = :%1").arg(port)});
    if (!ss.waitForFinished(5000))
        return -1;
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("pid=(\\d+)")).match(QString::fromUtf8(ss.readAllStandardOutput()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// Replays the signals and checks them against what the monitor promises: a phone is
// reported attached only when it was not known, gone only when it was, and arrives with
// the smallest number no attached phone holds. Returns the phones known at the end.
static QHash<QString, int> replay(const QList<MonitorChange> &changes, QString *fault)
{
    QHash<QString, int> known;
    for (const MonitorChange &change : changes) {
        const int stat = change.stat;
        const QString serial = change.serial;
        const int number = change.num;
        if (stat == 1) {
            if (known.contains(serial)) {
                *fault = serial + QStringLiteral(" reported attached twice");
                return known;
            }
            int smallest = 1;
            while (known.values().contains(smallest))
                ++smallest;
            if (number != smallest) {
                *fault = QStringLiteral("%1 got %2, smallest free was %3").arg(serial).arg(number).arg(smallest);
                return known;
            }
            known.insert(serial, number);
        } else {
            if (known.value(serial, -1) != number) {
                *fault = serial + QStringLiteral(" reported gone without being known under that number");
                return known;
            }
            known.remove(serial);
        }
    }
    return known;
}

void TestMonitorRecovery::serverLostWithPhonesAttached_data()
{
    QTest::addColumn<bool>("crash");
    QTest::newRow("server told to quit") << false;
    QTest::newRow("server killed outright") << true;
}

void TestMonitorRecovery::serverLostWithPhonesAttached()
{
    QFETCH(bool, crash);
    TestAdbServer adbServer;
    QVERIFY(adbServer.start());
    SimulatedPhones phones(adbServer);
    QVERIFY2(phones.start(QJsonArray{QJsonObject{{"name", "a"}}, QJsonObject{{"name", "b"}, {"kind", "old"}},
                                     QJsonObject{{"name", "c"}}}),
             qPrintable(phones.errorString()));
    const QStringList serials{phones.serial("a"), phones.serial("b"), phones.serial("c")};

    // Arranged as the phone area does: the monitor in a thread of its own.
    MonitorThread monitor;
    MonitorCollector &collector = monitor.collector;

    QString fault;
    auto knownNow = [&] { return replay(collector.changes, &fault); };
    // The monitor's own restart at start makes the simulator register every phone again.
    QTRY_COMPARE_WITH_TIMEOUT(knownNow().size(), 3, 30000);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    const int before = collector.changes.size();

    const qint64 pid = listenerPid(adbServer.port());
    QVERIFY2(pid > 0, "the adb server's process was not found");
    if (crash)
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
    else
        adbServer.adb({QStringLiteral("kill-server")});

    // A new server comes up (the monitor's back-off starts at half a second), the phones
    // register with it, and the monitor ends up knowing all three again.
    QTRY_VERIFY_WITH_TIMEOUT(listenerPid(adbServer.port()) > 0 && listenerPid(adbServer.port()) != pid, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(phones.adbState("a") == "device" && phones.adbState("b") == "device" &&
                                 phones.adbState("c") == "device",
                             30000);
    QTRY_COMPARE_WITH_TIMEOUT(knownNow().size(), 3, 30000);
    // Late reports of the same change would come within the server's next messages.
    QTest::qWait(1000);
    const QHash<QString, int> known = knownNow();
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(QSet<QString>(known.keyBegin(), known.keyEnd()), QSet<QString>(serials.begin(), serials.end()));
    QCOMPARE(QSet<int>(known.cbegin(), known.cend()), (QSet<int>{1, 2, 3}));
    // Each phone was either not reported at all or reported gone and back once.
    QHash<QString, int> perPhone;
    for (int i = before; i < collector.changes.size(); ++i)
        ++perPhone[collector.changes.at(i).serial];
    for (auto it = perPhone.cbegin(); it != perPhone.cend(); ++it)
        QVERIFY2(it.value() == 2, qPrintable(it.key() + QStringLiteral(": %1 reports").arg(it.value())));

    QVERIFY(monitor.stop());
    phones.stop();
    adbServer.stop();
}

QTEST_GUILESS_MAIN(TestMonitorRecovery)
#include "test_monitorrecovery.moc"
