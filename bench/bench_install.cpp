// What the product exists for: one package installed on many phones at once. A package of
// 5 applications of 50 MB each goes to 1, 2, 4, 8 and 16 simulated phones in parallel, each
// phone behind a USB-2-like link (about 35 MB/s) with a 1 s package manager, through the
// real adb server on a private port and our real phone sessions, one thread per session as
// the phone panel arranges them. Anything that serialises the sessions (a shared lock, one
// runner for all) shows up as a ratio to the single-phone time near the number of phones.
//   bench_install [--phones 1,2,4,8,16] [--apps 5] [--size-mb 50] [--link-mbps 35]
//                 [--install-ms 1000] [--no-floor] [--shared-simulator]
// Figures per phone count N:
//   install_N_wall: from handing the package to the sessions to the last session's
//     signalWorkFinished.
//   install_N_rate: application bytes installed per second of wall time, all phones.
//   install_N_ratio: wall time over the single-phone wall time.
//   install_N_signature_reads: stored files read whole for their signature check; the
//     sessions share the reads of unchanged files, so this stays near the package's size.
//   install_N_cpu_self: CPU time (user + system) of this process during the round: the
//     sessions, their signature checks (MD5 over every file), the runner, the helper
//     channel and the record store.
//   install_N_cpu_adb_clients: CPU time of the adb client processes the sessions started
//     (they read the files and stream them to the server).
//   install_N_cpu_adb_server, install_N_cpu_simulator: the other side, for where the
//     machine's time went; not ours.
//   install_N_peak_rss: VmHWM of this process during the round (reset before each round).
//   install_N_load: the 1-minute load average when the round ended (2 cores, shared).
//   floor_N_wall, floor_N_ratio: the same installs by bare adb client processes, one thread
//     per phone, no session, no signature check, no helper: what the machine itself allows.
// Each simulated phone runs in a simulator process of its own (a real phone is its own
// hardware; one Python process for all would make the simulator the shared lock), unless
// --shared-simulator is given.
#include "app/filelog.h"
#include "app/paths.h"
#include "bench/benchprocess.h"
#include "catalogue/apkpaths.h"
#include "catalogue/filesign.h"
#include "catalogue/metatypes.h"
#include "phone/phone.h"
#include "records/recodermanagement.h"
#include "support/adbserver.h"
#include "support/phonesession.h"
#include "support/simulatedphones.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <limits>
#include <memory>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

struct Options {
    QList<int> phoneCounts{1, 2, 4, 8, 16};
    int apps = 5;
    qint64 appBytes = 50LL * 1000 * 1000;
    double linkBytesPerSec = 35e6;
    int installDelayMs = 1000;
    bool floor = true;
    bool sharedSimulator = false;
};

void print(const QString &name, double value, const char *unit, int decimals = 2)
{
    std::printf("%s: %.*f %s\n", qPrintable(name), decimals, value, unit);
    std::fflush(stdout);
}

void note(const QString &text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
    std::fflush(stderr);
}

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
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

// CPU seconds (user + system) of the processes whose command line contains every marker,
// dead ones not included.
double cpuOfProcesses(const QList<QByteArray> &markers)
{
    static const double ticks = double(sysconf(_SC_CLK_TCK));
    double total = 0;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : entries) {
        bool numeric = false;
        pid.toInt(&numeric);
        if (!numeric)
            continue;
        const QByteArray command = readProcFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).replace('\0', ' ');
        if (!std::all_of(markers.begin(), markers.end(), [&](const QByteArray &m) { return command.contains(m); }))
            continue;
        const QByteArray stat = readProcFile(QStringLiteral("/proc/%1/stat").arg(pid));
        // Fields after the command name in parentheses; utime and stime are 14 and 15.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 13)
            total += (fields.at(11).toDouble() + fields.at(12).toDouble()) / ticks;
    }
    return total;
}

QList<int> parseCounts(const QString &text)
{
    QList<int> counts;
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const int n = part.toInt();
        if (n > 0)
            counts.append(n);
    }
    return counts;
}

Options parseOptions(const QStringList &arguments)
{
    Options options;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString arg = arguments.at(i);
        const QString value = arguments.value(i + 1);
        if (arg == QLatin1String("--phones")) {
            options.phoneCounts = parseCounts(value);
            ++i;
        } else if (arg == QLatin1String("--apps")) {
            options.apps = qMax(1, value.toInt());
            ++i;
        } else if (arg == QLatin1String("--size-mb")) {
            options.appBytes = qint64(value.toDouble() * 1e6);
            ++i;
        } else if (arg == QLatin1String("--link-mbps")) {
            options.linkBytesPerSec = value.toDouble() * 1e6;
            ++i;
        } else if (arg == QLatin1String("--install-ms")) {
            options.installDelayMs = value.toInt();
            ++i;
        } else if (arg == QLatin1String("--no-floor")) {
            options.floor = false;
        } else if (arg == QLatin1String("--shared-simulator")) {
            options.sharedSimulator = true;
        }
    }
    if (options.phoneCounts.isEmpty())
        options.phoneCounts = {1};
    return options;
}

// The phones and the sessions on them, with the time each session ended its job.
class Bench
{
public:
    explicit Bench(const Options &options) : options(options) {}

    bool setUp();
    // One install job on the first n sessions at once; false when an install failed.
    bool round(int n);
    // The same installs by bare adb processes; the wall time in seconds, negative on failure.
    double floorRound(int n);

    double singleWall = 0;
    double singleFloor = 0;

private:
    bool makePackage();
    bool startPhones(int count);
    bool installHelpers();
    void waitForRefresh(const QList<int> &listsBefore, int n);

    Options options;
    TestAdbServer adbServer;
    std::vector<std::unique_ptr<SimulatedPhones>> simulators;
    QStringList serials;
    std::vector<std::unique_ptr<PhoneSession>> sessions;
    Package package;
    QElapsedTimer clock;
    static constexpr int mostPhones = 32;
    std::array<std::atomic<qint64>, mostPhones> finishedAt{};
    std::array<std::atomic<int>, mostPhones> succeeded{};
    std::array<std::atomic<int>, mostPhones> failed{};
};

bool Bench::makePackage()
{
    package.id = 7;
    package.type = SystemPackage;
    package.name = QStringLiteral("装机必备");
    for (int i = 1; i <= options.apps; ++i) {
        Apk apk;
        apk.resourceId = 100 + i;
        apk.resourceName = QStringLiteral("大应用%1").arg(i);
        apk.packageName = QStringLiteral("com.bench.big%1").arg(i);
        apk.url = QStringLiteral("http://127.0.0.1:9/files/apps/big%1.apk").arg(i);
        apk.fileSize = options.appBytes;
        const QString path = apkFilePath(apk);
        if (!SimulatedPhones::makeApk(path, apk.packageName, QStringLiteral("1.0"), apk.resourceName,
                                      options.appBytes)) {
            note(QStringLiteral("could not write ") + path);
            return false;
        }
        apk.sign = fileSignature(path, QString());
        package.apks.append(apk);
    }
    return true;
}

bool Bench::startPhones(int count)
{
    if (!adbServer.start()) {
        note(QStringLiteral("the private adb server did not start"));
        return false;
    }
    QJsonArray all;
    for (int i = 1; i <= count; ++i) {
        QJsonObject profile{{QStringLiteral("name"), QStringLiteral("p%1").arg(i)},
                            {QStringLiteral("kind"), QStringLiteral("modern")},
                            {QStringLiteral("linkBytesPerSec"), options.linkBytesPerSec},
                            {QStringLiteral("installDelayMs"), options.installDelayMs},
                            {QStringLiteral("imei"), QStringLiteral("8600000000%1").arg(i, 5, 10, QLatin1Char('0'))}};
        all.append(profile);
    }
    const int groups = options.sharedSimulator ? 1 : count;
    for (int g = 0; g < groups; ++g) {
        const QJsonArray profiles = options.sharedSimulator ? all : QJsonArray{all.at(g)};
        auto simulator = std::make_unique<SimulatedPhones>(adbServer);
        if (!simulator->start(profiles, 60000)) {
            note(QStringLiteral("simulated phones did not start: ") + simulator->errorString());
            return false;
        }
        for (const QString &name : simulator->names())
            serials.append(simulator->serial(name));
        simulators.push_back(std::move(simulator));
    }
    return true;
}

bool Bench::installHelpers()
{
    for (const QString &serial : qAsConst(serials)) {
        sessions.push_back(std::make_unique<PhoneSession>(serial, freePhoneNumber()));
        const int index = int(sessions.size()) - 1;
        Phone *phone = sessions.back()->phone;
        // Noted in the session's own thread, at the emission, not when a busy receiver
        // gets round to it.
        QObject::connect(
            phone, &Phone::signalWorkFinished, phone,
            [this, index](int type, int ok, int bad) {
                if (type != Phone::InstallWork)
                    return;
                succeeded[index] = ok;
                failed[index] = bad;
                finishedAt[index] = clock.nsecsElapsed();
            },
            Qt::DirectConnection);
        emit phone->signalStartInstallTovuBox();
    }
    QDeadlineTimer deadline(180000);
    for (const auto &session : sessions) {
        while (session->helperResults.isEmpty() && !deadline.hasExpired())
            QTest::qWait(20);
        if (session->helperResults.value(0) != true) {
            note(QStringLiteral("helper not ready on ") + session->phone->serialNumber);
            return false;
        }
    }
    // The details walk after the first list; let it end before anything is timed.
    QTest::qWait(1000);
    return true;
}

bool Bench::setUp()
{
    clock.start();
    if (!SimulatedPhones::makeApk(AppPaths::dataFile(QStringLiteral("TovuBox.apk")),
                                  QStringLiteral("ror.oraduza.vir.iz"), QStringLiteral("3.1"),
                                  QStringLiteral("TovuBox"), 20000)) {
        note(QStringLiteral("could not write the helper application"));
        return false;
    }
    if (!makePackage())
        return false;
    const int most = *std::max_element(options.phoneCounts.begin(), options.phoneCounts.end());
    if (most > mostPhones) {
        note(QStringLiteral("at most %1 phones").arg(mostPhones));
        return false;
    }
    return startPhones(most) && installHelpers();
}

void Bench::waitForRefresh(const QList<int> &listsBefore, int n)
{
    // After a job the session asks the helper for fresh figures and list; that traffic
    // belongs to this round, not to the next one's timing.
    QDeadlineTimer deadline(20000);
    for (int i = 0; i < n; ++i) {
        while (sessions[size_t(i)]->appLists.size() <= listsBefore.at(i) && !deadline.hasExpired())
            QTest::qWait(20);
    }
    QTest::qWait(300);
}

bool Bench::round(int n)
{
    // Every round starts as the first job after a synchronisation: the files are new to the
    // sessions and read once for their signatures (a file changed within two seconds of a
    // check would be read by every session).
    for (const Apk &apk : qAsConst(package.apks)) {
        QFile file(apkFilePath(apk));
        if (!file.open(QIODevice::ReadWrite) ||
            !file.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime))
            note(QStringLiteral("could not touch ") + file.fileName());
    }
    QTest::qWait(2100);

    QList<int> listsBefore;
    for (int i = 0; i < n; ++i) {
        finishedAt[size_t(i)] = 0;
        succeeded[size_t(i)] = -1;
        failed[size_t(i)] = -1;
        listsBefore.append(sessions[size_t(i)]->appLists.size());
    }
    const bool peakReset = BenchProcess::resetPeakMemory();
    const double cpuSelf = cpuSeconds(RUSAGE_SELF);
    const double cpuChildren = cpuSeconds(RUSAGE_CHILDREN);
    const QByteArray serverPort = "tcp:" + QByteArray::number(adbServer.port()) + ' ';
    const double cpuServer = cpuOfProcesses({"fork-server", serverPort});
    const double cpuSimulator = cpuOfProcesses({"phonesim.py"});
    const qint64 fileReads = checkedFileReads();

    const qint64 start = clock.nsecsElapsed();
    for (int i = 0; i < n; ++i) {
        Phone *phone = sessions[size_t(i)]->phone;
        const Package p = package;
        // Queued into the session's thread, as the panel's signal reaches it.
        QMetaObject::invokeMethod(
            phone, [phone, p] { phone->slotInstallPackage(p); }, Qt::QueuedConnection);
    }
    QDeadlineTimer deadline(30LL * 60 * 1000);
    auto allDone = [&] {
        for (int i = 0; i < n; ++i) {
            if (finishedAt[size_t(i)] == 0)
                return false;
        }
        return true;
    };
    while (!allDone() && !deadline.hasExpired())
        QTest::qWait(5);
    qint64 last = 0;
    qint64 first = std::numeric_limits<qint64>::max();
    for (int i = 0; i < n; ++i) {
        last = qMax(last, finishedAt[size_t(i)].load());
        first = qMin(first, finishedAt[size_t(i)].load());
    }
    const double wall = (last - start) / 1e9;
    const double cpuSelfUsed = cpuSeconds(RUSAGE_SELF) - cpuSelf;
    const double cpuClientsUsed = cpuSeconds(RUSAGE_CHILDREN) - cpuChildren;
    const double cpuServerUsed = cpuOfProcesses({"fork-server", serverPort}) - cpuServer;
    const double cpuSimulatorUsed = cpuOfProcesses({"phonesim.py"}) - cpuSimulator;
    const long peak = BenchProcess::statusKb("VmHWM:");

    bool allInstalled = allDone();
    for (int i = 0; i < n; ++i) {
        if (succeeded[size_t(i)] != options.apps || failed[size_t(i)] != 0) {
            note(QStringLiteral("phone %1: %2 installed, %3 failed")
                     .arg(sessions[size_t(i)]->phone->serialNumber)
                     .arg(succeeded[size_t(i)])
                     .arg(failed[size_t(i)]));
            allInstalled = false;
        }
    }
    if (n == 1)
        singleWall = wall;
    const QString prefix = QStringLiteral("install_%1_").arg(n);
    print(prefix + QStringLiteral("wall"), wall, "s");
    print(prefix + QStringLiteral("first_done"), (first - start) / 1e9, "s");
    print(prefix + QStringLiteral("rate"), n * options.apps * options.appBytes / 1e6 / wall, "MB/s", 1);
    if (singleWall > 0)
        print(prefix + QStringLiteral("ratio"), wall / singleWall, "x");
    print(prefix + QStringLiteral("signature_reads"), double(checkedFileReads() - fileReads), "files", 0);
    print(prefix + QStringLiteral("cpu_self"), cpuSelfUsed, "s");
    print(prefix + QStringLiteral("cpu_adb_clients"), cpuClientsUsed, "s");
    print(prefix + QStringLiteral("cpu_adb_server"), cpuServerUsed, "s");
    print(prefix + QStringLiteral("cpu_simulator"), cpuSimulatorUsed, "s");
    print(prefix + (peakReset ? QStringLiteral("peak_rss") : QStringLiteral("peak_rss_since_start")), peak / 1024.0,
          "MB", 1);
    print(prefix + QStringLiteral("load"), loadAverage(), "");
    waitForRefresh(listsBefore, n);
    return allInstalled;
}

double Bench::floorRound(int n)
{
    QStringList paths;
    for (const Apk &apk : qAsConst(package.apks))
        paths.append(QDir::toNativeSeparators(QFileInfo(apkFilePath(apk)).absoluteFilePath()));
    const QString program = AdbRunner::program();
    const QProcessEnvironment environment = AdbRunner::environment();
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < n; ++i) {
        const QString serial = serials.at(i);
        workers.emplace_back([&, serial] {
            for (const QString &path : paths) {
                QProcess adb;
                adb.setProcessEnvironment(environment);
                adb.setProcessChannelMode(QProcess::MergedChannels);
                adb.start(program,
                          {QStringLiteral("-s"), serial, QStringLiteral("install"), QStringLiteral("-r"), path});
                adb.waitForFinished(-1);
                if (!adb.readAll().contains("Success"))
                    ++failures;
            }
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    const double seconds = wall.nsecsElapsed() / 1e9;
    return failures == 0 ? seconds : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The program's data and settings in a folder of their own, left as found afterwards.
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return 1;
    qputenv("XDG_DATA_HOME", QFile::encodeName(scratch.filePath(QStringLiteral("data"))));
    const QString config = scratch.filePath(QStringLiteral("config.ini"));
    {
        QSettings settings(config, QSettings::IniFormat);
        // Only the helper's start before the timed rounds waits on these.
        settings.setValue(QStringLiteral("Phone/helperStartDelayMs"), 500);
        settings.setValue(QStringLiteral("Phone/helperRetryDelayMs"), 200);
    }
    qputenv("QUORVEL_CONFIG", QFile::encodeName(config));

    QApplication app(argc, argv);
    const Options options = parseOptions(app.arguments());
    // Debug lines go to the data folder's log as in the program.
    FileLog::install();
    registerCatalogueMetaTypes();

    // The store lives in this thread as it does in the GUI thread; its upload has its own
    // tests and would only reach a closed port here.
    RecoderManagement *store = recordStore();
    QObject::disconnect(store, &RecoderManagement::signalStartUpload, store,
                        &RecoderManagement::slotUploadInstallRecord);

    std::printf("cores: %d count\n", QThread::idealThreadCount());
    print(QStringLiteral("load_at_start"), loadAverage(), "");
    std::printf("package: %d apps of %.0f MB\n", options.apps, options.appBytes / 1e6);
    std::printf("phone_link: %.0f MB/s, install %d ms\n", options.linkBytesPerSec / 1e6, options.installDelayMs);
    std::printf("simulator: %s\n", options.sharedSimulator ? "one process for all phones" : "one process per phone");
    std::fflush(stdout);

    Bench bench(options);
    if (!bench.setUp())
        return 1;
    bool ok = true;
    for (int n : options.phoneCounts) {
        if (options.floor) {
            const double floorWall = bench.floorRound(n);
            if (floorWall < 0) {
                note(QStringLiteral("bare adb installs failed on %1 phones").arg(n));
                ok = false;
            } else {
                if (n == 1)
                    bench.singleFloor = floorWall;
                print(QStringLiteral("floor_%1_wall").arg(n), floorWall, "s");
                if (bench.singleFloor > 0)
                    print(QStringLiteral("floor_%1_ratio").arg(n), floorWall / bench.singleFloor, "x");
            }
        }
        ok = bench.round(n) && ok;
    }
    print(QStringLiteral("load_at_end"), loadAverage(), "");
    // Failed installs make the figures meaningless; timings alone never fail the run.
    return ok ? 0 : 2;
}
