// The device monitor under many phones: 64 simulated phones attached to and removed from a
// private real adb server in bursts. Checks that every change is reported exactly once and
// that each phone gets the smallest free number, and measures how long a change takes to
// reach our signal.
//   bench_monitor [phones, default 64] [rounds, default 8]
// Figures:
//   *_server_to_signal: from the moment a second, independent track-devices subscriber
//     (a thread of this program) receives the adb server's message that shows the change,
//     to the monitor's signal for it (read, framing, list comparison, emit). The two
//     subscribers get the same message within microseconds, so this is our own share.
//   *_command_to_signal: from the simulator's plug/unplug command to our signal; adds the
//     simulator's registration, the adb server's handshake with the phone (plug) or its
//     noticing the closed link (unplug), and the server's own batching.
#include "adb/devicelistparser.h"
#include "adb/phonemonitor.h"
#include "support/adbserver.h"
#include "support/simulatedphones.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QRandomGenerator>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace
{

QElapsedTimer benchClock;

qint64 now()
{
    return benchClock.nsecsElapsed();
}

struct Signal {
    int stat;
    QString serial;
    int num;
    qint64 at;
};

// Takes the monitor's signals in the monitor's own thread (direct connection), so that the
// time is that of the emission, not of a busy receiving thread.
class SignalLog : public QObject
{
    Q_OBJECT
public:
    QList<Signal> take(int from) const
    {
        QMutexLocker lock(&mutex);
        return signalList.mid(from);
    }
    int count() const
    {
        QMutexLocker lock(&mutex);
        return signalList.size();
    }
public slots:
    void record(int stat, const QString &serial, int num)
    {
        const qint64 at = now();
        QMutexLocker lock(&mutex);
        signalList.append({stat, serial, num, at});
    }

private:
    mutable QMutex mutex;
    QList<Signal> signalList;
};

// A second subscriber to the adb server, in a thread of its own: when each list arrived.
class ServerWatcher : public QThread
{
public:
    explicit ServerWatcher(quint16 port) : port(port) {}
    std::atomic_bool quit{false};
    std::atomic_bool subscribed{false};

    // For a serial: the times it appeared as "device" and the times it stopped being one.
    QList<qint64> transitions(const QString &serial, bool appeared) const
    {
        QMutexLocker lock(&mutex);
        return (appeared ? appearances : removals).value(serial);
    }

protected:
    void run() override
    {
        while (!quit) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (!socket.waitForConnected(1000)) {
                QThread::msleep(50);
                continue;
            }
            socket.write("0012host:track-devices");
            socket.waitForBytesWritten(1000);
            DeviceListParser parser;
            while (!quit && socket.state() == QAbstractSocket::ConnectedState) {
                if (!socket.waitForReadyRead(100))
                    continue;
                const qint64 at = now();
                for (const QList<AdbDeviceEntry> &list : parser.feed(socket.readAll()))
                    note(list, at);
                subscribed = parser.subscribed();
            }
            subscribed = false;
        }
    }

private:
    void note(const QList<AdbDeviceEntry> &list, qint64 at)
    {
        QSet<QString> ready;
        for (const AdbDeviceEntry &entry : list) {
            if (entry.state == QLatin1String("device"))
                ready.insert(entry.serial);
        }
        QMutexLocker lock(&mutex);
        for (const QString &serial : ready) {
            if (!previous.contains(serial))
                appearances[serial].append(at);
        }
        for (const QString &serial : qAsConst(previous)) {
            if (!ready.contains(serial))
                removals[serial].append(at);
        }
        previous = ready;
    }

    quint16 port;
    mutable QMutex mutex;
    QSet<QString> previous;
    QHash<QString, QList<qint64>> appearances;
    QHash<QString, QList<qint64>> removals;
};

struct Action {
    QString name;
    QString serial;
    bool plug;
    qint64 at;
};

double percentile(QVector<double> values, double p)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const int index = qBound(0, int(p * (values.size() - 1) + 0.5), values.size() - 1);
    return values.at(index);
}

class Bench
{
public:
    Bench(SimulatedPhones &phones, SignalLog &log, ServerWatcher &watcher) : phones(phones), log(log), watcher(watcher)
    {
    }

    // Runs one burst of plug and unplug commands and checks the signals it brings.
    bool burst(const QString &label, const QStringList &toUnplug, const QStringList &toPlug)
    {
        const int signalsBefore = log.count();
        QList<Action> actions;
        // Interleaved, so that a mixed burst really mixes in the server's messages.
        for (int i = 0; i < qMax(toUnplug.size(), toPlug.size()); ++i) {
            if (i < toUnplug.size())
                actions.append(send(toUnplug.at(i), false));
            if (i < toPlug.size())
                actions.append(send(toPlug.at(i), true));
        }
        const qint64 started = actions.isEmpty() ? now() : actions.first().at;
        QElapsedTimer wait;
        wait.start();
        while (log.count() - signalsBefore < actions.size() && wait.elapsed() < 60000) {
            QCoreApplication::processEvents();
            QThread::msleep(2);
        }
        const qint64 complete = now();
        // Late duplicates would come within the server's next messages.
        QThread::msleep(1500);
        const QList<Signal> got = log.take(signalsBefore);
        burstTimes.append({label, double(complete - started) / 1e6, int(actions.size())});
        return check(actions, got);
    }

    Action send(const QString &name, bool plug)
    {
        const qint64 at = now();
        const bool ok = plug ? phones.plug(name) : phones.unplug(name);
        if (!ok)
            std::fprintf(stderr, "simulator refused to %s %s: %s\n", plug ? "plug" : "unplug", qPrintable(name),
                         qPrintable(phones.errorString()));
        if (plug)
            attached.insert(name);
        else
            attached.remove(name);
        return {name, phones.serial(name), plug, at};
    }

    bool check(const QList<Action> &actions, const QList<Signal> &got)
    {
        bool good = true;
        QHash<QString, const Action *> pending;
        for (const Action &action : actions)
            pending.insert(action.serial, &action);
        for (const Signal &signal : got) {
            const Action *action = pending.take(signal.serial);
            if (!action || action->plug != (signal.stat == 1)) {
                ++duplicates;
                good = false;
                std::fprintf(stderr, "unexpected signal %d %s %d\n", signal.stat, qPrintable(signal.serial),
                             signal.num);
                continue;
            }
            // Numbers: the smallest one not held when a phone arrives; its own when it leaves.
            if (signal.stat == 1) {
                int expected = 1;
                while (numbers.values().contains(expected))
                    ++expected;
                if (signal.num != expected) {
                    ++numberErrors;
                    good = false;
                    std::fprintf(stderr, "%s got number %d, smallest free was %d\n", qPrintable(signal.serial),
                                 signal.num, expected);
                }
                numbers.insert(signal.serial, signal.num);
            } else {
                if (numbers.value(signal.serial, -1) != signal.num) {
                    ++numberErrors;
                    good = false;
                }
                numbers.remove(signal.serial);
            }
            ++changes;
            (action->plug ? plugCommand : unplugCommand).append(double(signal.at - action->at) / 1e6);
            const double fromServer = serverToSignal(signal);
            if (fromServer > -1e9)
                (action->plug ? plugServer : unplugServer).append(fromServer);
            else
                ++unmatched;
        }
        missing += pending.size();
        if (!pending.isEmpty())
            good = false;
        return good;
    }

    // The watcher's transition nearest to the signal: the same server message.
    double serverToSignal(const Signal &signal) const
    {
        const QList<qint64> times = watcher.transitions(signal.serial, signal.stat == 1);
        qint64 best = -1;
        for (qint64 t : times) {
            if (best < 0 || qAbs(signal.at - t) < qAbs(signal.at - best))
                best = t;
        }
        return best < 0 ? -2e9 : double(signal.at - best) / 1e6;
    }

    QStringList pick(const QStringList &from, int count)
    {
        QStringList pool = from;
        QStringList chosen;
        while (!pool.isEmpty() && chosen.size() < count)
            chosen.append(pool.takeAt(int(random.bounded(pool.size()))));
        return chosen;
    }

    SimulatedPhones &phones;
    SignalLog &log;
    ServerWatcher &watcher;
    QRandomGenerator random{20240611};
    QSet<QString> attached;
    QHash<QString, int> numbers;
    int changes = 0, duplicates = 0, missing = 0, numberErrors = 0, unmatched = 0;
    QVector<double> plugCommand, unplugCommand, plugServer, unplugServer;
    struct BurstTime {
        QString label;
        double ms;
        int changes;
    };
    QList<BurstTime> burstTimes;
};

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir scratch;
    // The adb server writes its key under HOME; keep it and the data directory private.
    qputenv("HOME", scratch.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", scratch.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type >= QtWarningMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    const int phoneCount = argc > 1 ? qMax(2, QString::fromLocal8Bit(argv[1]).toInt()) : 64;
    const int rounds = argc > 2 ? qMax(1, QString::fromLocal8Bit(argv[2]).toInt()) : 8;
    benchClock.start();

    TestAdbServer server;
    if (!server.start()) {
        std::fprintf(stderr, "the adb server did not start\n");
        return 1;
    }
    QJsonArray profiles;
    QSet<quint16> ports;
    for (int i = 0; i < phoneCount; ++i) {
        quint16 port = 0;
        while (!port || ports.contains(port) || ports.contains(port - 1) || ports.contains(port + 1))
            port = TestAdbServer::freePort();
        ports.insert(port);
        profiles.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("p%1").arg(i + 1)},
                                    {QStringLiteral("kind"), i % 2 ? QStringLiteral("old") : QStringLiteral("modern")},
                                    {QStringLiteral("port"), port},
                                    {QStringLiteral("plugged"), false}});
    }
    SimulatedPhones phones(server);
    if (!phones.start(profiles)) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(phones.errorString()));
        return 1;
    }

    // The monitor as the phone area runs it: its own thread, started through the event loop.
    SignalLog log;
    auto *monitor = new PhoneMonitor;
    QObject::connect(monitor, &PhoneMonitor::signalConnectionChanged, &log, &SignalLog::record, Qt::DirectConnection);
    QThread monitorThread;
    monitor->moveToThread(&monitorThread);
    monitorThread.start();
    QTimer::singleShot(0, monitor, &PhoneMonitor::slotStart);

    // The monitor restarts the server first; watch only the server it then talks to.
    QThread::msleep(1500);
    ServerWatcher watcher(server.port());
    watcher.start();
    QElapsedTimer wait;
    wait.start();
    while (!watcher.subscribed && wait.elapsed() < 20000)
        QThread::msleep(20);
    if (!watcher.subscribed) {
        std::fprintf(stderr, "could not subscribe to the adb server\n");
        return 1;
    }
    QThread::msleep(500);

    Bench bench(phones, log, watcher);
    bool good = true;
    const QStringList all = phones.names();
    good &= bench.burst(QStringLiteral("plug_all"), {}, all);
    for (int round = 0; round < rounds; ++round) {
        const QStringList plugged = bench.attached.values();
        good &= bench.burst(QStringLiteral("unplug_some"), bench.pick(plugged, 8 + int(bench.random.bounded(25))), {});
        QStringList free;
        for (const QString &name : all) {
            if (!bench.attached.contains(name))
                free.append(name);
        }
        good &= bench.burst(QStringLiteral("plug_some"), {}, bench.pick(free, 8 + int(bench.random.bounded(25))));
        // Arrivals and departures in the same burst.
        QStringList away;
        for (const QString &name : all) {
            if (!bench.attached.contains(name))
                away.append(name);
        }
        good &= bench.burst(QStringLiteral("mixed"), bench.pick(bench.attached.values(), 12), bench.pick(away, 12));
    }
    good &= bench.burst(QStringLiteral("unplug_all"), bench.attached.values(), {});

    monitor->stopAdbServer();
    monitor->deleteLater();
    monitorThread.quit();
    monitorThread.wait(10000);
    watcher.quit = true;
    watcher.wait(5000);
    phones.stop();

    QTextStream out(stdout);
    double firstPlugAll = 0, lastUnplugAll = 0;
    for (const auto &burst : bench.burstTimes) {
        if (burst.label == QLatin1String("plug_all"))
            firstPlugAll = burst.ms;
        if (burst.label == QLatin1String("unplug_all"))
            lastUnplugAll = burst.ms;
    }
    out << "phones: " << phoneCount << " count\n";
    out << "bursts: " << bench.burstTimes.size() << " count\n";
    out << "changes_reported: " << bench.changes << " count\n";
    out << "changes_missing: " << bench.missing << " count\n";
    out << "changes_duplicate_or_wrong: " << bench.duplicates << " count\n";
    out << "numbers_not_smallest_free: " << bench.numberErrors << " count\n";
    out << "changes_without_server_message: " << bench.unmatched << " count\n";
    out << "attach_server_to_signal_median: " << percentile(bench.plugServer, 0.5) << " ms\n";
    out << "attach_server_to_signal_p95: " << percentile(bench.plugServer, 0.95) << " ms\n";
    out << "attach_server_to_signal_max: " << percentile(bench.plugServer, 1.0) << " ms\n";
    out << "remove_server_to_signal_median: " << percentile(bench.unplugServer, 0.5) << " ms\n";
    out << "remove_server_to_signal_p95: " << percentile(bench.unplugServer, 0.95) << " ms\n";
    out << "remove_server_to_signal_max: " << percentile(bench.unplugServer, 1.0) << " ms\n";
    out << "attach_command_to_signal_median: " << percentile(bench.plugCommand, 0.5) << " ms\n";
    out << "attach_command_to_signal_p95: " << percentile(bench.plugCommand, 0.95) << " ms\n";
    out << "remove_command_to_signal_median: " << percentile(bench.unplugCommand, 0.5) << " ms\n";
    out << "remove_command_to_signal_p95: " << percentile(bench.unplugCommand, 0.95) << " ms\n";
    out << "burst_attach_all_" << phoneCount << ": " << firstPlugAll << " ms\n";
    out << "burst_remove_all: " << lastUnplugAll << " ms\n";
    out << "result: " << (good ? "ok" : "FAILED") << "\n";
    out.flush();
    return good ? 0 : 1;
}

#include "bench_monitor.moc"
