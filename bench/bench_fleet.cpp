// A whole bench of phones on one PC, through the program's own start-up (the function main()
// runs) with the reference service and the real adb server on a private port: 1, 8, 32 and
// 64 simulated phones, a third of them old (legacy shell, push install), each with about 150
// applications installed, attached in one burst after the login.
//   bench_fleet [--phones 1,8,32,64] [--apps-installed 150] [--idle-s 60] [--apps 5]
//               [--size-mb 5] [--link-mbps 35] [--install-ms 1000] [--simulator-nice 0]
// Each phone count runs in a child process of its own (start-up runs once per process); this
// process prints the children's figures and the ratios between them. Figures per count N:
//   fleet_N_ready_all: from the burst (every phone plugged at once) to the last panel that
//     says "准备就绪"; _ready_first, _ready_median likewise; _ready_ratio: over the time of
//     one phone (from the run with N = 1).
//   fleet_N_details_all: from the burst until every panel holds the details (size, icon)
//     of every installed application: the helper's details walk.
//   fleet_N_attach_gui_pause: the longest gap of a 10 ms timer in the GUI thread from the
//     burst to the end of the details walks.
//   fleet_N_threads_*: threads of the process; _rss_* and _peak_rss: VmRSS and VmHWM.
//   fleet_N_idle_cpu: CPU time of the process over the idle phase, in % of one core, with
//     every phone ready and nothing to do; _idle_switches: context switches per second
//     (wake-ups); _idle_adb_server_cpu, _idle_simulator_cpu: the other side.
//   fleet_N_floor_wall: the package's installs by bare adb processes, all phones at once,
//     one process after the other per phone: what the machine itself allows.
//   fleet_N_install_wall: from the press on the package card's 一键安装 to the last
//     panel's summary; _install_ratio: over the floor; _install_gui_pause: the longest gap
//     of the GUI thread meanwhile; _install_cpu_self: CPU time of the process.
//   fleet_N_records_*: install records on the service after the batch (every phone's
//     exactly once), and the time until the last was uploaded.
//   fleet_N_pull_*: a quarter of the phones pulled out while a second install runs: time
//     until their panels are gone, the rest's summary, threads and memory afterwards.
//   fleet_N_load_*: the 1-minute load average (2 shared cores: wall figures move with it).
// Timings never decide anything: a run that could not be completed says which step failed.
#include "adb/adbrunner.h"
#include "app/mainwindow.h"
#include "app/paths.h"
#include "app/singleinstance.h"
#include "app/startup.h"
#include "app/statubar.h"
#include "bench/benchprocess.h"
#include "catalogue/packageview.h"
#include "catalogue/packagewidget.h"
#include "catalogue/resourses.h"
#include "net/logindialog.h"
#include "phone/connectwidget.h"
#include "phone/phonemanagewidget.h"
#include "phone/phonewidget.h"
#include "records/recodermanagement.h"
#include "support/adbserver.h"
#include "support/referenceservice.h"
#include "support/simulatedphones.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

const QString helperPackage = QStringLiteral("ror.oraduza.vir.iz");
const QString readyText = QStringLiteral("准备就绪");

struct Options {
    QList<int> phoneCounts{1, 8, 32, 64};
    int installedApps = 150;
    int idleSeconds = 60;
    int apps = 5;
    qint64 appBytes = 5LL * 1000 * 1000;
    double linkBytesPerSec = 35e6;
    int installDelayMs = 1000;
    // The simulator stands in for the phones' own hardware; at a nice value above 0 it takes
    // the cores only when the program and the adb server leave them.
    int simulatorNice = 0;
};

void print(int n, const char *name, double value, const char *unit, int decimals = 2)
{
    std::printf("fleet_%d_%s: %.*f %s\n", n, name, decimals, value, unit);
    std::fflush(stdout);
}

void printText(int n, const char *name, const QString &text)
{
    std::printf("fleet_%d_%s: %s\n", n, name, qPrintable(text));
    std::fflush(stdout);
}

void note(const QString &text)
{
    std::fprintf(stderr, "bench_fleet: %s\n", qPrintable(text));
    std::fflush(stderr);
}

QByteArray readProcFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

double loadAverage()
{
    return readProcFile(QStringLiteral("/proc/loadavg")).split(' ').value(0).toDouble();
}

double cpuSeconds(int who = RUSAGE_SELF)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

long contextSwitches()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

int threadCount()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

double megabytes(qint64 kb)
{
    return kb / 1024.0;
}

// The living processes whose command line has every marker.
QStringList processesOf(const QList<QByteArray> &markers)
{
    QStringList found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : entries) {
        bool numeric = false;
        pid.toInt(&numeric);
        if (!numeric)
            continue;
        const QByteArray command = readProcFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).replace('\0', ' ');
        if (std::all_of(markers.begin(), markers.end(), [&](const QByteArray &m) { return command.contains(m); }))
            found.append(pid);
    }
    return found;
}

// CPU seconds (user + system) of the living processes whose command line has every marker.
double cpuOfProcesses(const QList<QByteArray> &markers)
{
    static const double ticks = double(sysconf(_SC_CLK_TCK));
    double total = 0;
    for (const QString &pid : processesOf(markers)) {
        const QByteArray stat = readProcFile(QStringLiteral("/proc/%1/stat").arg(pid));
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 13)
            total += (fields.at(11).toDouble() + fields.at(12).toDouble()) / ticks;
    }
    return total;
}

// Every thread of those processes (the nice value is a thread's own on Linux; threads they
// start later take their starter's).
int setNice(const QList<QByteArray> &markers, int value)
{
    int set = 0;
    for (const QString &pid : processesOf(markers)) {
        const QStringList tasks =
            QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &task : tasks)
            set += setpriority(PRIO_PROCESS, id_t(task.toInt()), value) == 0 ? 1 : 0;
    }
    return set;
}

QList<int> parseCounts(const QString &text)
{
    QList<int> counts;
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (part.toInt() > 0)
            counts.append(part.toInt());
    }
    return counts;
}

Options parseOptions(const QStringList &arguments, int *child)
{
    Options options;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString arg = arguments.at(i);
        const QString value = arguments.value(i + 1);
        bool takesValue = true;
        if (arg == QLatin1String("--phones"))
            options.phoneCounts = parseCounts(value);
        else if (arg == QLatin1String("--apps-installed"))
            options.installedApps = qMax(0, value.toInt());
        else if (arg == QLatin1String("--idle-s"))
            options.idleSeconds = qMax(1, value.toInt());
        else if (arg == QLatin1String("--apps"))
            options.apps = qMax(1, value.toInt());
        else if (arg == QLatin1String("--size-mb"))
            options.appBytes = qint64(value.toDouble() * 1e6);
        else if (arg == QLatin1String("--link-mbps"))
            options.linkBytesPerSec = value.toDouble() * 1e6;
        else if (arg == QLatin1String("--install-ms"))
            options.installDelayMs = value.toInt();
        else if (arg == QLatin1String("--simulator-nice"))
            options.simulatorNice = qBound(0, value.toInt(), 19);
        else if (arg == QLatin1String("--child"))
            *child = value.toInt();
        else
            takesValue = false;
        if (takesValue)
            ++i;
    }
    if (options.phoneCounts.isEmpty())
        options.phoneCounts = {1};
    return options;
}

// A base for the helper channels' local ports with room for every phone, so that other
// programs on this machine using the default ports do not meet ours.
// The simulated phones listen on ports the system hands out (its ephemeral range): the
// channel ports are taken below that range, or a phone's port may sit on one of them.
int freeChannelBase(int phones)
{
    int ephemeralLow = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        const int low = QString::fromLatin1(range.readAll()).simplified().section(QLatin1Char(' '), 0, 0).toInt();
        if (low > 2000)
            ephemeralLow = low;
    }
    const int span = phones + 10;
    const int lowest = qMax(1024, ephemeralLow - 12000);
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int base = lowest + QRandomGenerator::global()->bounded(qMax(1, ephemeralLow - span - lowest));
        bool allFree = true;
        for (int port = base; port <= base + phones + 8 && allFree; ++port) {
            QTcpServer probe;
            allFree = probe.listen(QHostAddress::LocalHost, quint16(port));
        }
        if (allFree)
            return base;
    }
    return 0;
}

template <typename T> T *child(QWidget *parent, const char *name)
{
    return parent ? parent->findChild<T *>(QLatin1String(name)) : nullptr;
}

template <typename T> T *visibleTopLevel()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *found = qobject_cast<T *>(widget); found && found->isVisible())
            return found;
    return nullptr;
}

QString labelText(QWidget *parent, const char *name)
{
    QLabel *label = child<QLabel>(parent, name);
    return label ? label->text() : QString();
}

// Runs the event loop until the condition holds, looking every stepMs; false after
// timeoutMs. No sleeping in between: the program's own events go on as usual.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs, int stepMs = 10)
{
    if (condition())
        return true;
    QEventLoop loop;
    bool met = false;
    QTimer step;
    QObject::connect(&step, &QTimer::timeout, &loop, [&] {
        if (condition()) {
            met = true;
            loop.quit();
        }
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    step.start(stepMs);
    loop.exec();
    return met;
}

qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The longest gap between ticks of a 10 ms timer in the GUI thread, on the wall clock
// (what the user sees; on a busy machine mostly waiting for a core) and in CPU time of the
// GUI thread (what the program itself spent in one go, whatever the load).
class PauseProbe
{
public:
    PauseProbe()
    {
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        longest = 0;
        longestCpuNs = 0;
        longestBlocked = longestPreempted = longestFaults = 0;
        sinceTick.start();
        sinceStart.start();
        cpuAtTick = threadCpuNs();
        switchesAtTick = switches();
        timer.start(10);
    }
    qint64 stop()
    {
        tick();
        timer.stop();
        return longest;
    }
    double longestCpuMs() const { return longestCpuNs / 1e6; }
    // Within the longest gap: how often the GUI thread gave up its core (waiting for
    // something), how often it was made to (other work wanted the core), how many page
    // faults it took (copy-on-write ones after a fork of the process among them), and when.
    QString longestGapSwitches() const
    {
        return QStringLiteral("%1 waits, %2 preemptions, %3 page faults, %4 s in")
            .arg(longestBlocked)
            .arg(longestPreempted)
            .arg(longestFaults)
            .arg(longestAt / 1000.0, 0, 'f', 2);
    }

private:
    struct Switches {
        long blocked = 0;
        long preempted = 0;
        long faults = 0;
    };
    static Switches switches()
    {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return {usage.ru_nvcsw, usage.ru_nivcsw, usage.ru_minflt + usage.ru_majflt};
    }
    void tick()
    {
        const qint64 cpu = threadCpuNs();
        const Switches now = switches();
        const qint64 gap = sinceTick.restart();
        if (gap > longest) {
            longest = gap;
            longestBlocked = now.blocked - switchesAtTick.blocked;
            longestPreempted = now.preempted - switchesAtTick.preempted;
            longestFaults = now.faults - switchesAtTick.faults;
            longestAt = sinceStart.elapsed() - gap;
        }
        longestCpuNs = qMax(longestCpuNs, cpu - cpuAtTick);
        cpuAtTick = cpu;
        switchesAtTick = now;
    }

    QTimer timer;
    QElapsedTimer sinceTick;
    QElapsedTimer sinceStart;
    qint64 cpuAtTick = 0;
    Switches switchesAtTick;
    qint64 longest = 0;
    qint64 longestAt = 0;
    long longestBlocked = 0;
    long longestPreempted = 0;
    long longestFaults = 0;
    qint64 longestCpuNs = 0;
};

// The simulator driven from a thread of its own, so that the benchmark's own control
// requests never show up as pauses of the GUI thread.
class SimulatorThread
{
public:
    explicit SimulatorThread(TestAdbServer &server) : server(server)
    {
        worker.moveToThread(&thread);
        thread.start();
    }
    ~SimulatorThread()
    {
        QMetaObject::invokeMethod(
            &worker, [this] { phones.reset(); }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait(10000);
    }

    bool start(const QJsonArray &profiles, QString *error)
    {
        bool ok = false;
        QMetaObject::invokeMethod(
            &worker,
            [&] {
                phones = std::make_unique<SimulatedPhones>(server);
                // One phone on the command line, the others over the control port: a long
                // list of profiles is more than one argument may hold.
                ok = phones->start(QJsonArray{profiles.first()}, 120000);
                for (int i = 1; ok && i < profiles.size(); ++i)
                    ok = phones->add(profiles.at(i).toObject());
                *error = phones->errorString();
                for (const QString &name : phones->names())
                    serials.insert(name, phones->serial(name));
            },
            Qt::BlockingQueuedConnection);
        return ok;
    }
    // Serials are given when a phone is plugged: asks the simulator for them again.
    void refreshSerials()
    {
        QMetaObject::invokeMethod(
            &worker,
            [this] {
                const QJsonObject reply = phones->control(QJsonObject{{QStringLiteral("cmd"), QStringLiteral("list")}});
                for (const QJsonValue &phone : reply.value(QStringLiteral("phones")).toArray()) {
                    const QJsonObject described = phone.toObject();
                    serials.insert(described.value(QStringLiteral("name")).toString(),
                                   described.value(QStringLiteral("serial")).toString());
                }
            },
            Qt::BlockingQueuedConnection);
    }
    // Asks without waiting; `done` runs in the GUI thread with the number of requests the
    // simulator accepted.
    void forEach(const QStringList &names, const std::function<bool(SimulatedPhones &, const QString &)> &request,
                 const std::function<void(int)> &done)
    {
        QMetaObject::invokeMethod(
            &worker,
            [this, names, request, done] {
                int accepted = 0;
                for (const QString &name : names)
                    accepted += request(*phones, name) ? 1 : 0;
                QMetaObject::invokeMethod(
                    qApp, [done, accepted] { done(accepted); }, Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    }

    QHash<QString, QString> serials; // name to serial, fixed after start

private:
    TestAdbServer &server;
    QThread thread;
    QObject worker;
    std::unique_ptr<SimulatedPhones> phones;
};

// One phone count, in this process, through start-up.
class FleetRun : public QObject
{
public:
    FleetRun(const Options &options, int phones) : options(options), n(phones) {}

    bool prepare();
    int run();

private:
    void logIn();
    void waitForMainWindow();
    void walk();
    bool waitForSubscription();
    bool attachBurst();
    bool idle();
    bool batchInstall();
    bool pullQuarter();
    double floorInstall();
    void closeEverything();
    void fail(const QString &why);
    QList<PhoneWidget *> panels() const;
    QJsonArray profiles() const;
    PackageView *packageCard() const;
    QString summary(int succeeded, int failed) const;

    Options options;
    int n;
    QTemporaryDir scratch;
    ReferenceService service;
    TestAdbServer adbServer;
    std::unique_ptr<SimulatorThread> simulator;
    QStringList names;
    MainWindow *window = nullptr;
    int windowPolls = 0;
    bool completed = false;
    QString failure;
    QStringList apkPaths;
    QElapsedTimer clock;
    // Every status change of every panel, with its time on `clock`.
    QHash<QString, QList<QPair<int, qint64>>> statusChanges;
    QSet<PhoneWidget *> watched;
};

QJsonArray FleetRun::profiles() const
{
    QJsonArray all;
    const QStringList makers{QStringLiteral("Vexa"), QStringLiteral("Lumora"), QStringLiteral("Kestrel"),
                             QStringLiteral("Orbis")};
    for (int i = 0; i < n; ++i) {
        const bool old = i % 3 == 1;
        QJsonArray apps;
        for (int a = 0; a < options.installedApps; ++a) {
            apps.append(QJsonObject{{"package", QStringLiteral("com.fleet.p%1.app%2").arg(i % 7).arg(a)},
                                    {"name", QStringLiteral("应用%1").arg(a)},
                                    {"version", QStringLiteral("%1.%2").arg(1 + a % 9).arg(a % 13)},
                                    {"size", 2000000 + (a * 7919 % 90) * 1000000},
                                    {"card", old && a % 4 == 0}});
        }
        const qint64 gb = 1024LL * 1024 * 1024;
        const QJsonValue card = old ? QJsonValue(QJsonArray{double(16 * gb), double(9 * gb)}) : QJsonValue();
        all.append(QJsonObject{
            {"name", QStringLiteral("f%1").arg(i + 1)},
            {"kind", old ? "old" : "modern"},
            {"plugged", false},
            {"maker", makers.at(i % makers.size())},
            {"model", QStringLiteral("M%1").arg(100 + i)},
            {"imei", QStringLiteral("86%1").arg(i + 1, 13, 10, QLatin1Char('0'))},
            {"storage", QJsonObject{{"internal", QJsonArray{double(64 * gb), double(30 * gb)}}, {"card", card}}},
            {"apps", apps},
            {"installDelayMs", options.installDelayMs},
            {"linkBytesPerSec", options.linkBytesPerSec}});
    }
    return all;
}

bool FleetRun::prepare()
{
    clock.start();
    if (!scratch.isValid() || !service.start()) {
        note(QStringLiteral("the reference service did not start"));
        return false;
    }
    service.useAsConfig();
    const int channelBase = freeChannelBase(n);
    if (channelBase > 0)
        qputenv("QUORVEL_CHANNEL_PORT_BASE", QByteArray::number(channelBase));

    QJsonObject details;
    QJsonArray packageApps;
    for (int i = 1; i <= options.apps; ++i) {
        const QString file = QStringLiteral("fleet%1.apk").arg(i);
        const QString path = scratch.filePath(file);
        const QString package = QStringLiteral("com.fleet.batch%1").arg(i);
        const QString label = QStringLiteral("批量应用%1").arg(i);
        if (!SimulatedPhones::makeApk(path, package, QStringLiteral("1.0"), label, options.appBytes))
            return false;
        QFile apk(path);
        if (!apk.open(QIODevice::ReadOnly) || !service.putFile(QStringLiteral("apps/") + file, apk.readAll()))
            return false;
        apkPaths.append(path);
        details.insert(file, QJsonObject{{"resourceName", label}, {"packageName", package}});
        packageApps.append(file);
    }
    const QString helper = scratch.filePath(QStringLiteral("TovuBox.apk"));
    if (!SimulatedPhones::makeApk(helper, helperPackage, QStringLiteral("1.0"), QStringLiteral("助手"), 200000))
        return false;
    QFile helperFile(helper);
    if (!helperFile.open(QIODevice::ReadOnly) ||
        !service.putFile(QStringLiteral("helper/TovuBox.apk"), helperFile.readAll()))
        return false;
    const QJsonObject catalogue{
        {"apps", details},
        {"combos", QJsonArray{QJsonObject{{"id", 1}, {"name", QStringLiteral("批量套餐")}, {"apps", packageApps}}}},
        {"categorys", QJsonArray{QJsonObject{{"id", 101}, {"name", QStringLiteral("工具")}, {"apps", packageApps}}}}};
    if (!service.putFile(QStringLiteral("catalogue.json"), QJsonDocument(catalogue).toJson()))
        return false;

    if (!adbServer.start()) {
        note(QStringLiteral("the private adb server did not start"));
        return false;
    }
    simulator = std::make_unique<SimulatorThread>(adbServer);
    QString error;
    if (!simulator->start(profiles(), &error)) {
        note(QStringLiteral("the simulator did not start: ") + error);
        return false;
    }
    if (options.simulatorNice > 0)
        print(n, "simulator_threads_reniced", setNice({"phonesim.py"}, options.simulatorNice), "", 0);
    for (int i = 1; i <= n; ++i)
        names.append(QStringLiteral("f%1").arg(i));
    // The terms were accepted at an earlier start.
    QFile marker(AppPaths::dataFile(QStringLiteral("agreefile.b")));
    if (!marker.open(QIODevice::WriteOnly))
        return false;
    return true;
}

int FleetRun::run()
{
    SingleInstance instance;
    if (instance.isRunning()) {
        note(QStringLiteral("another instance holds this data folder"));
        return 1;
    }
    QTimer::singleShot(0, this, [this] { logIn(); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, this,
                     [this] { fail(QStringLiteral("the whole run took too long")); });
    watchdog.start(40 * 60 * 1000);
    runAsRunningInstance(*qApp, instance);
    watchdog.stop();
    if (!completed) {
        note(QStringLiteral("not completed: ") + failure);
        return 2;
    }
    return 0;
}

void FleetRun::fail(const QString &why)
{
    if (failure.isEmpty())
        failure = why;
    note(why);
    closeEverything();
}

void FleetRun::closeEverything()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible())
            dialog->reject();
    }
    if (MainWindow *main = visibleTopLevel<MainWindow>()) {
        main->tray()->hide();
        main->close();
    }
    QTimer::singleShot(100, qApp, [] {
        if (visibleTopLevel<MainWindow>())
            qApp->quit();
    });
}

void FleetRun::logIn()
{
    loginDialog *login = nullptr;
    if (!waitUntil([&] { return (login = visibleTopLevel<loginDialog>()) != nullptr; }, 30000))
        return fail(QStringLiteral("no login dialog"));
    QLineEdit *user = child<QLineEdit>(login, "le_user");
    QLineEdit *password = child<QLineEdit>(login, "le_pwd");
    QPushButton *ok = child<QPushButton>(login, "b_ok");
    if (!user || !password || !ok)
        return fail(QStringLiteral("the login dialog lacks its fields"));
    QTest::keyClicks(user, QStringLiteral("demo"));
    QTest::keyClicks(password, QStringLiteral("demo"));
    QTest::mouseClick(ok, Qt::LeftButton);
    if (!waitUntil([&] { return !login->isVisible(); }, 30000))
        return fail(QStringLiteral("the login did not finish"));
    QTimer::singleShot(0, this, [this] { waitForMainWindow(); });
}

void FleetRun::waitForMainWindow()
{
    window = visibleTopLevel<MainWindow>();
    if (!window) {
        if (++windowPolls > 600)
            return fail(QStringLiteral("no main window after the login"));
        QTimer::singleShot(100, this, [this] { waitForMainWindow(); });
        return;
    }
    QTimer::singleShot(0, this, [this] { walk(); });
}

PackageView *FleetRun::packageCard() const
{
    auto *cards = window->findChild<PackageWidget *>();
    if (!cards)
        return nullptr;
    for (PackageView *card : cards->cards())
        if (card->package().id == 1)
            return card;
    return nullptr;
}

QList<PhoneWidget *> FleetRun::panels() const
{
    return window->phoneArea()->phoneManageWidget()->panels();
}

QString FleetRun::summary(int succeeded, int failed) const
{
    return QStringLiteral("安装完成:成功%1个,失败%2个").arg(succeeded).arg(failed);
}

bool FleetRun::waitForSubscription()
{
    // The phone area restarts the adb server at start; the burst comes once the monitor
    // follows the new server's device list.
    return waitUntil(
        [] {
            QFile log(AppPaths::dataFile(QStringLiteral("log.log")));
            return log.open(QIODevice::ReadOnly) && log.readAll().contains("slotAdbSocketReadRead");
        },
        60000, 100);
}

void FleetRun::walk()
{
    if (!QTest::qWaitForWindowExposed(window))
        return fail(QStringLiteral("the main window was not shown"));
    StatuBar *status = window->statusBarWidget();
    if (!waitUntil([&] { return labelText(status, "label_Resource") == QStringLiteral("资源更新完成"); }, 120000, 50))
        return fail(QStringLiteral("the catalogue did not synchronise"));
    PackageView *card = packageCard();
    if (!card || !waitUntil([&] { return child<QPushButton>(card, "pushButton_Install")->isEnabled(); }, 30000))
        return fail(QStringLiteral("the package card cannot be installed"));
    if (!waitForSubscription())
        return fail(QStringLiteral("the device monitor did not subscribe"));

    if (!attachBurst() || !idle() || !batchInstall() || (n >= 4 && !pullQuarter()))
        return;
    completed = true;
    print(n, "load_end", loadAverage(), "");
    closeEverything();
}

bool FleetRun::attachBurst()
{
    print(n, "load_before_attach", loadAverage(), "");
    const int threadsBefore = threadCount();
    print(n, "threads_before_attach", threadsBefore, "", 0);
    print(n, "rss_before_attach", megabytes(BenchProcess::statusKb("VmRSS")), "MB", 1);
    BenchProcess::resetPeakMemory();
    PhoneManageWidget *area = window->phoneArea()->phoneManageWidget();
    PauseProbe probe;
    // Status changes of every panel, as they happen; the time of the last Ready is the
    // phone's ready time.
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, this, [this, area] {
        for (PhoneWidget *panel : area->panels()) {
            if (watched.contains(panel))
                continue;
            watched.insert(panel);
            const QString serial = panel->serial();
            statusChanges[serial].append({int(panel->status()), clock.elapsed()});
            QObject::connect(panel, &PhoneWidget::signalPhoneStatusChanged, this, [this, serial](int status) {
                statusChanges[serial].append({status, clock.elapsed()});
            });
            QObject::connect(panel, &QObject::destroyed, this, [this, panel] { watched.remove(panel); });
        }
    });
    watcher.start(20);

    probe.start();
    const qint64 burst = clock.elapsed();
    bool plugged = false;
    simulator->forEach(
        names, [](SimulatedPhones &phones, const QString &name) { return phones.plug(name); },
        [&](int accepted) {
            plugged = true;
            if (accepted != n)
                note(QStringLiteral("only %1 phones plugged").arg(accepted));
        });
    auto readyCount = [&] {
        int ready = 0;
        for (PhoneWidget *panel : area->panels())
            ready += panel->status() == Ready && labelText(panel, "label_InstallStatus") == readyText ? 1 : 0;
        return ready;
    };
    const bool allReady =
        waitUntil([&] { return plugged && area->phoneCount() == n && readyCount() == n; }, 600000, 20);
    const qint64 allReadyAt = clock.elapsed();
    const qint64 pauseToReady = probe.stop();
    const double busyToReady = probe.longestCpuMs();
    const QString switchesToReady = probe.longestGapSwitches();
    probe.start();
    if (!allReady) {
        fail(QStringLiteral("%1 of %2 phones ready after 600 s").arg(readyCount()).arg(n));
        return false;
    }
    QList<qint64> readyTimes;
    for (PhoneWidget *panel : area->panels()) {
        qint64 at = allReadyAt;
        for (const auto &change : statusChanges.value(panel->serial()))
            if (change.first == Ready)
                at = change.second; // the last one: Ready also comes before Connecting
        readyTimes.append(at - burst);
    }
    std::sort(readyTimes.begin(), readyTimes.end());
    simulator->refreshSerials();
    print(n, "ready_first", readyTimes.first() / 1000.0, "s");
    print(n, "ready_median", readyTimes.at(readyTimes.size() / 2) / 1000.0, "s");
    print(n, "ready_all", (allReadyAt - burst) / 1000.0, "s");
    print(n, "attach_gui_pause_to_ready", pauseToReady, "ms", 0);
    printText(n, "attach_gui_pause_to_ready_switches", switchesToReady);
    print(n, "threads_all_ready", threadCount(), "", 0);

    // The details walk: size and icon of every installed application on every phone.
    auto detailsDone = [&] {
        for (PhoneWidget *panel : area->panels()) {
            const QList<AppInfo> apps = panel->installedApps();
            if (apps.size() < options.installedApps)
                return false;
            for (const AppInfo &app : apps)
                if (app.size == 0)
                    return false;
        }
        return true;
    };
    const bool walked = waitUntil(detailsDone, 600000, 50);
    const qint64 walkedAt = clock.elapsed();
    const qint64 pauseWalk = probe.stop();
    watcher.stop();
    if (!walked) {
        fail(QStringLiteral("the details walks did not end within 600 s"));
        return false;
    }
    print(n, "details_all", (walkedAt - burst) / 1000.0, "s");
    print(n, "attach_gui_pause", qMax(pauseToReady, pauseWalk), "ms", 0);
    printText(n, "attach_gui_pause_walk_switches", probe.longestGapSwitches());
    print(n, "attach_gui_busy", qMax(busyToReady, probe.longestCpuMs()), "ms cpu", 1);
    print(n, "threads_attached", threadCount(), "", 0);
    print(n, "rss_attached", megabytes(BenchProcess::statusKb("VmRSS")), "MB", 1);
    print(n, "peak_rss_attach", megabytes(BenchProcess::peakResidentKb()), "MB", 1);
    print(n, "load_after_attach", loadAverage(), "");
    return true;
}

bool FleetRun::idle()
{
    print(n, "load_before_idle", loadAverage(), "");
    const QByteArray serverPort = "tcp:" + QByteArray::number(adbServer.port()) + ' ';
    const double server = cpuOfProcesses({"fork-server", serverPort});
    const double sim = cpuOfProcesses({"phonesim.py"});
    const double cpu = cpuSeconds();
    const long switches = contextSwitches();
    QElapsedTimer wall;
    wall.start();
    // The event loop runs as it would with nobody at the keyboard.
    QEventLoop loop;
    QTimer::singleShot(options.idleSeconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double seconds = wall.nsecsElapsed() / 1e9;
    print(n, "idle_cpu", (cpuSeconds() - cpu) / seconds * 100.0, "% of one core", 3);
    print(n, "idle_switches", (contextSwitches() - switches) / seconds, "per s", 1);
    print(n, "idle_adb_server_cpu", (cpuOfProcesses({"fork-server", serverPort}) - server) / seconds * 100.0,
          "% of one core", 3);
    print(n, "idle_simulator_cpu", (cpuOfProcesses({"phonesim.py"}) - sim) / seconds * 100.0, "% of one core", 3);
    print(n, "load_after_idle", loadAverage(), "");
    return true;
}

double FleetRun::floorInstall()
{
    const QString program = AdbRunner::program();
    const QProcessEnvironment environment = AdbRunner::environment();
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    QElapsedTimer wall;
    wall.start();
    for (const QString &name : qAsConst(names)) {
        const QString serial = simulator->serials.value(name);
        workers.emplace_back([&, serial] {
            for (const QString &path : qAsConst(apkPaths)) {
                QProcess adb;
                adb.setProcessEnvironment(environment);
                adb.setProcessChannelMode(QProcess::MergedChannels);
                adb.start(program, {QStringLiteral("-s"), serial, QStringLiteral("install"), QStringLiteral("-r"),
                                    QDir::toNativeSeparators(path)});
                const bool ended = adb.waitForFinished(600000);
                const QByteArray output = adb.readAll();
                if (!ended || !output.contains("Success")) {
                    ++failures;
                    note(QStringLiteral("adb install on %1: %2").arg(serial, QString::fromUtf8(output.right(300))));
                }
            }
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    const double seconds = wall.nsecsElapsed() / 1e9;
    return failures == 0 ? seconds : -1;
}

bool FleetRun::batchInstall()
{
    print(n, "load_before_floor", loadAverage(), "");
    const QByteArray serverPort = "tcp:" + QByteArray::number(adbServer.port()) + ' ';
    auto serverCpu = [&] { return cpuOfProcesses({"fork-server", serverPort}); };
    auto simulatorCpu = [&] { return cpuOfProcesses({"phonesim.py"}); };
    double clients = cpuSeconds(RUSAGE_CHILDREN);
    double server = serverCpu();
    double sim = simulatorCpu();
    const double floor = floorInstall();
    if (floor < 0) {
        fail(QStringLiteral("bare adb installs failed"));
        return false;
    }
    print(n, "floor_wall", floor, "s");
    print(n, "floor_cpu_adb_clients", cpuSeconds(RUSAGE_CHILDREN) - clients, "s");
    print(n, "floor_cpu_adb_server", serverCpu() - server, "s");
    print(n, "floor_cpu_simulator", simulatorCpu() - sim, "s");
    print(n, "load_before_install", loadAverage(), "");

    PhoneManageWidget *area = window->phoneArea()->phoneManageWidget();
    const QString done = summary(options.apps, 0);
    BenchProcess::resetPeakMemory();
    PauseProbe probe;
    const double cpu = cpuSeconds();
    clients = cpuSeconds(RUSAGE_CHILDREN);
    server = serverCpu();
    sim = simulatorCpu();
    probe.start();
    QElapsedTimer wall;
    wall.start();
    QTest::mouseClick(child<QPushButton>(packageCard(), "pushButton_Install"), Qt::LeftButton);
    auto finished = [&] {
        int count = 0;
        for (PhoneWidget *panel : area->panels())
            count += panel->status() == Ready && labelText(panel, "label_InstallInfo") == done ? 1 : 0;
        return count;
    };
    const bool allDone = waitUntil([&] { return finished() == n; }, 1800000, 5);
    const double seconds = wall.nsecsElapsed() / 1e9;
    const qint64 pause = probe.stop();
    const double cpuUsed = cpuSeconds() - cpu;
    if (!allDone) {
        fail(QStringLiteral("%1 of %2 phones finished the package").arg(finished()).arg(n));
        return false;
    }
    print(n, "install_wall", seconds, "s");
    print(n, "install_ratio", seconds / floor, "x floor");
    print(n, "install_gui_pause", pause, "ms", 0);
    printText(n, "install_gui_pause_switches", probe.longestGapSwitches());
    print(n, "install_gui_busy", probe.longestCpuMs(), "ms cpu", 1);
    print(n, "install_cpu_self", cpuUsed, "s");
    print(n, "install_cpu_adb_clients", cpuSeconds(RUSAGE_CHILDREN) - clients, "s");
    print(n, "install_cpu_adb_server", serverCpu() - server, "s");
    print(n, "install_cpu_simulator", simulatorCpu() - sim, "s");
    print(n, "peak_rss_install", megabytes(BenchProcess::peakResidentKb()), "MB", 1);
    print(n, "load_after_install", loadAverage(), "");

    // Every phone's record on the service, each exactly once.
    auto records = [&] { return service.jsonLines(QStringLiteral("records.jsonl")); };
    const bool uploaded =
        waitUntil([&] { return records().size() >= n && recordStore()->recordCount() == 0; }, 300000, 100);
    const double uploadedAfter = wall.nsecsElapsed() / 1e9;
    QHash<QString, int> perImei;
    for (const QVariant &record : records())
        ++perImei[record.toMap().value(QStringLiteral("imei")).toString()];
    int once = 0;
    int twice = 0;
    for (int count : qAsConst(perImei)) {
        once += count == 1 ? 1 : 0;
        twice += count > 1 ? 1 : 0;
    }
    print(n, "records_on_service", records().size(), "", 0);
    print(n, "records_phones_once", once, "", 0);
    print(n, "records_phones_more_than_once", twice, "", 0);
    print(n, "records_missing", n - perImei.size(), "", 0);
    if (uploaded)
        print(n, "records_uploaded_after", uploadedAfter, "s");
    else
        note(QStringLiteral("records still waiting after 300 s"));
    return true;
}

bool FleetRun::pullQuarter()
{
    PhoneManageWidget *area = window->phoneArea()->phoneManageWidget();
    QStringList pulled;
    QStringList kept;
    for (int i = 0; i < n; ++i)
        (i % 4 == 3 ? pulled : kept).append(names.at(i));
    auto panelOf = [&](const QString &name) { return area->panel(simulator->serials.value(name)); };
    // Let the last round's refreshes settle: every panel ready again.
    waitUntil(
        [&] {
            for (PhoneWidget *panel : area->panels())
                if (panel->status() != Ready)
                    return false;
            return true;
        },
        60000, 50);
    print(n, "load_before_pull", loadAverage(), "");
    const int threadsBefore = threadCount();
    const double rssBefore = megabytes(BenchProcess::statusKb("VmRSS"));

    PauseProbe probe;
    probe.start();
    QTest::mouseClick(child<QPushButton>(packageCard(), "pushButton_Install"), Qt::LeftButton);
    // Mid-install: every phone to be pulled has reported its first application.
    const bool started = waitUntil(
        [&] {
            for (const QString &name : qAsConst(pulled)) {
                PhoneWidget *panel = panelOf(name);
                auto *bar = panel ? child<QProgressBar>(panel, "progressBar_Install") : nullptr;
                if (!bar || panel->status() != Installing || bar->value() <= 0)
                    return false;
            }
            return true;
        },
        600000, 5);
    if (!started) {
        fail(QStringLiteral("the second install did not start on the phones to pull"));
        return false;
    }
    QElapsedTimer wall;
    wall.start();
    bool unplugged = false;
    simulator->forEach(
        pulled, [](SimulatedPhones &phones, const QString &name) { return phones.unplug(name); },
        [&](int) { unplugged = true; });
    auto pulledGone = [&] {
        for (const QString &name : qAsConst(pulled)) {
            PhoneWidget *panel = panelOf(name);
            if (panel && panel->status() != Disconnected)
                return false;
        }
        return true;
    };
    const bool gone = waitUntil([&] { return unplugged && pulledGone(); }, 120000, 5);
    const double goneAfter = wall.nsecsElapsed() / 1e9;
    const QString done = summary(options.apps, 0);
    auto keptDone = [&] {
        for (const QString &name : qAsConst(kept)) {
            PhoneWidget *panel = panelOf(name);
            if (!panel || panel->status() != Ready || labelText(panel, "label_InstallInfo") != done)
                return false;
        }
        return true;
    };
    const bool finished = waitUntil(keptDone, 1800000, 5);
    const double finishedAfter = wall.nsecsElapsed() / 1e9;
    const qint64 pause = probe.stop();
    if (!gone || !finished) {
        fail(gone ? QStringLiteral("the phones left in did not finish") : QStringLiteral("pulled panels stayed"));
        return false;
    }
    // The sessions' threads of the pulled phones end once their last adb run has.
    const int expectedThreads = threadsBefore - pulled.size();
    waitUntil([&] { return threadCount() <= expectedThreads; }, 30000, 50);
    print(n, "pull_phones", pulled.size(), "", 0);
    print(n, "pull_panels_gone_after", goneAfter, "s");
    print(n, "pull_rest_finished_after", finishedAfter, "s");
    print(n, "pull_gui_pause", pause, "ms", 0);
    printText(n, "pull_gui_pause_switches", probe.longestGapSwitches());
    print(n, "pull_gui_busy", probe.longestCpuMs(), "ms cpu", 1);
    print(n, "pull_panels_left", area->phoneCount(), "", 0);
    print(n, "pull_threads_before", threadsBefore, "", 0);
    print(n, "pull_threads_after", threadCount(), "", 0);
    print(n, "pull_rss_before", rssBefore, "MB", 1);
    print(n, "pull_rss_after", megabytes(BenchProcess::statusKb("VmRSS")), "MB", 1);
    print(n, "load_after_pull", loadAverage(), "");
    return true;
}

// --- the parent: one child per phone count -------------------------------------------------

int runChildren(const Options &options, const QStringList &arguments)
{
    std::printf("cores: %d\n", QThread::idealThreadCount());
    std::printf("load_at_start: %s\n", readProcFile(QStringLiteral("/proc/loadavg")).trimmed().constData());
    std::printf("phones: a third old, %d applications installed each\n", options.installedApps);
    std::printf("package: %d apps of %.0f MB; link %.0f MB/s, package manager %d ms\n", options.apps,
                options.appBytes / 1e6, options.linkBytesPerSec / 1e6, options.installDelayMs);
    std::printf("simulator nice: %d\n", options.simulatorNice);
    std::fflush(stdout);
    QHash<int, QHash<QString, double>> figures;
    int failed = 0;
    for (int count : options.phoneCounts) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList childArguments = arguments.mid(1);
        childArguments << QStringLiteral("--child") << QString::number(count);
        child.start(arguments.first(), childArguments);
        if (!child.waitForStarted(30000)) {
            note(QStringLiteral("could not start a child"));
            return 1;
        }
        QElapsedTimer wall;
        wall.start();
        while (child.state() != QProcess::NotRunning || child.canReadLine()) {
            if (!child.canReadLine()) {
                child.waitForReadyRead(1000);
                if (wall.elapsed() > 45LL * 60 * 1000) {
                    note(QStringLiteral("the child for %1 phones took too long").arg(count));
                    child.kill();
                    child.waitForFinished(10000);
                    break;
                }
                continue;
            }
            const QByteArray line = child.readLine();
            std::fputs(line.constData(), stdout);
            std::fflush(stdout);
            const int colon = line.indexOf(':');
            if (colon > 0)
                figures[count].insert(QString::fromUtf8(line.left(colon)),
                                      line.mid(colon + 1).trimmed().split(' ').value(0).toDouble());
        }
        child.waitForFinished(10000);
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            ++failed;
        const double single = figures.value(1).value(QStringLiteral("fleet_1_ready_all"));
        const double ready = figures.value(count).value(QStringLiteral("fleet_%1_ready_all").arg(count));
        if (count != 1 && single > 0 && ready > 0)
            print(count, "ready_ratio", ready / single, "x one phone");
    }
    std::printf("load_at_end: %s\n", readProcFile(QStringLiteral("/proc/loadavg")).trimmed().constData());
    return failed ? 2 : 0;
}

} // namespace

int main(int argc, char *argv[])
{
    int childCount = 0;
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const Options options = parseOptions(arguments, &childCount);
    // The reference service's and the simulator's scripts, when run by hand from build/.
    if (qEnvironmentVariableIsEmpty("QUORVEL_SOURCE_DIR"))
        qputenv("QUORVEL_SOURCE_DIR", QUORVEL_SOURCE_ROOT);
    if (childCount <= 0) {
        QCoreApplication app(argc, argv);
        return runChildren(options, arguments);
    }

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A first start on this computer, in a data folder of its own.
    QTemporaryDir data;
    if (!data.isValid())
        return 1;
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvel"));
    FleetRun run(options, childCount);
    if (!run.prepare())
        return 1;
    return run.run();
}
