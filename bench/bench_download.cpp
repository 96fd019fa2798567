// Download speed and memory of NetManager against curl, both fetching the same files from
// Debian's nginx on a loopback port; plus how long the event loop stalls while a downloaded
// file's signature is taken, off the GUI thread and (for comparison) on it.
//
// Our downloads run in a child process (this program with --child) so that its peak memory
// is the download's alone. Figures are printed one per line as "name: value unit".

#include "bench/benchprocess.h"
#include "catalogue/filesign.h"
#include "catalogue/signaturejob.h"
#include "net/netmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace
{

// Longest gap between ticks of a 5 ms timer while the event loop runs: what a window would
// feel as a freeze.
class LoopWatch : public QObject
{
public:
    LoopWatch()
    {
        clock.start();
        // Each tick records the milliseconds since the previous one and restarts the clock. The
        // first gap counts from construction.
        connect(&ticker, &QTimer::timeout, this, [this] { maxGap = std::max(maxGap, clock.restart()); });
        ticker.start(5);
    }
    // Public so that childDownload can zero it once data flows and callers can read the result.
    qint64 maxGap = 0;

private:
    QTimer ticker;
    QElapsedTimer clock;
};

// Child: one download through NetManager; prints seconds, peak kB and longest loop gap.
int childDownload(const QString &url, const QString &path)
{
    LoopWatch watch;
    NetManager manager(nullptr);
    bool ok = false;
    QElapsedTimer clock;
    // The finished signal stores the outcome and quits the loop started below, so exec returns
    // once the request ends, whether it succeeded or not.
    QObject::connect(&manager, &NetManager::signalRequestFinished,
                     [&](bool result, const QString &msg, const QString &) {
                         ok = result;
                         if (!result)
                             std::fprintf(stderr, "download failed: %s\n", qPrintable(msg));
                         QCoreApplication::quit();
                     });
    // The first request loads the network layer's plugins once; the gaps that count are
    // those while data flows.
    bool flowing = false;
    QObject::connect(&manager, &NetManager::signalRequestProgress, [&] {
        if (!flowing)
            watch.maxGap = 0;
        flowing = true;
    });
    // The peak before the request is taken as the baseline, reported as the memory held before any
    // data arrives.
    const qint64 startKb = BenchProcess::peakResidentKb();
    clock.start();
    // Queued so that the request is issued from inside the running event loop, and no signal can
    // arrive before exec.
    QTimer::singleShot(0, [&] { manager.downloadFileRequest(url, path); });
    QCoreApplication::exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    // Four space-separated fields (seconds, peak kB, longest gap in ms, starting kB), in the order
    // runOurs parses them.
    std::printf("%.6f %lld %lld %lld\n", seconds, BenchProcess::peakResidentKb(), watch.maxGap, startKb);
    return ok ? 0 : 1;
}

// Default-constructed, with ok false and all figures zero, it stands for a failed child.
struct ChildResult {
    bool ok = false;
    double seconds = 0;
    qint64 peakKb = 0;
    qint64 maxGapMs = 0;
    qint64 startKb = 0;
};

ChildResult runOurs(const QString &url, const QString &path)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), url, path});
    child.waitForFinished(600000);
    const QList<QByteArray> parts = child.readAllStandardOutput().trimmed().split(' ');
    ChildResult result;
    // On a non-zero exit or any field count other than four, the child's stderr is passed on and
    // ok stays false.
    if (child.exitCode() != 0 || parts.size() != 4) {
        std::fprintf(stderr, "%s", child.readAllStandardError().constData());
        return result;
    }
    result.ok = true;
    result.seconds = parts.at(0).toDouble();
    result.peakKb = parts.at(1).toLongLong();
    result.maxGapMs = parts.at(2).toLongLong();
    result.startKb = parts.at(3).toLongLong();
    // Removes the download so the next run writes the target file afresh.
    QFile::remove(path);
    return result;
}

double runCurl(const QString &url, const QString &path)
{
    QProcess curl;
    // -s silences the progress meter. Because -o sends the body to the file, the -w time_total
    // (seconds) is the only stdout output.
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), path, QStringLiteral("-w"),
                                        QStringLiteral("%{time_total}"), url});
    curl.waitForFinished(600000);
    QFile::remove(path);
    // -1 marks failure, which main catches with its check for values not above zero.
    if (curl.exitCode() != 0)
        return -1;
    return curl.readAllStandardOutput().trimmed().toDouble();
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    // An empty list gives 0; five pairs give index 2, the true median.
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

bool writeTestFile(const QString &path, qint64 megabytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // One 1 MiB block is refilled per megabyte with 262,144 random 32-bit words; the fixed seed
    // makes the files identical on every run.
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(42);
    for (qint64 i = 0; i < megabytes; ++i) {
        generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        if (file.write(block) != block.size())
            return false;
    }
    return true;
}

quint16 freePort()
{
    // Port 0 lets the system pick a free port; the probe closes on return, leaving the port for
    // nginx.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// nginx with its own configuration, logs and temporary folders in `root`.
bool startNginx(QProcess &nginx, const QString &root, quint16 port)
{
    const QString config = root + QStringLiteral("/nginx.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A foreground, single-process server whose pid, logs and temporary folders all sit under root
    // (%1), serving root/www on the chosen loopback port (%2).
    file.write(QStringLiteral("daemon off;\n"
                              "master_process off;\n"
                              "worker_processes 1;\n"
                              "pid %1/nginx.pid;\n"
                              "error_log %1/error.log;\n"
                              "events { worker_connections 64; }\n"
                              "http {\n"
                              "  access_log off;\n"
                              "  sendfile on;\n"
                              "  client_body_temp_path %1/body;\n"
                              "  proxy_temp_path %1/proxy;\n"
                              "  fastcgi_temp_path %1/fastcgi;\n"
                              "  uwsgi_temp_path %1/uwsgi;\n"
                              "  scgi_temp_path %1/scgi;\n"
                              "  server { listen 127.0.0.1:%2; root %1/www; }\n"
                              "}\n")
                   .arg(root)
                   .arg(port)
                   .toUtf8());
    file.close();
    nginx.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    nginx.start(QStringLiteral("nginx"),
                {QStringLiteral("-p"), root, QStringLiteral("-c"), config, QStringLiteral("-e"), root + "/error.log"});
    if (!nginx.waitForStarted(5000))
        return false;
    // Polls up to 100 × 50 ms = 5 s. If the bind succeeds, nothing is listening yet, so the probe
    // is closed and the loop tries again.
    for (int i = 0; i < 100; ++i) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, port))
            return true; // taken: nginx listens
        probe.close();
        QThread::msleep(50);
    }
    return false;
}

void report(const QByteArray &name, double value, const char *unit)
{
    std::printf("%s: %.3f %s\n", name.constData(), value, unit);
    // Flushing makes each figure appear as soon as it is measured, even when stdout is a pipe.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // Child mode needs exactly three arguments after the program: --child, the URL and the target
    // path.
    if (arguments.size() == 4 && arguments.at(1) == QLatin1String("--child"))
        return childDownload(arguments.at(2), arguments.at(3));

    QTemporaryDir root;
    if (!root.isValid())
        return 1;
    QDir(root.path()).mkpath(QStringLiteral("www"));
    const QString www = root.path() + QStringLiteral("/www");
    // Sizes are in megabytes and also name the files, e.g. file512.bin.
    const QList<qint64> sizes{512, 50};
    for (qint64 size : sizes) {
        if (!writeTestFile(QStringLiteral("%1/file%2.bin").arg(www).arg(size), size)) {
            std::fprintf(stderr, "could not write the %lld MB test file\n", size);
            return 1;
        }
    }

    // A port of 0 means no port was found, which the next check treats as a failed start.
    const quint16 port = freePort();
    QProcess nginx;
    if (!port || !startNginx(nginx, root.path(), port)) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }

    const int pairs = 5;
    QMap<qint64, qint64> peaks;
    qint64 worstGap = 0;
    for (qint64 size : sizes) {
        const QString url = QStringLiteral("http://127.0.0.1:%1/file%2.bin").arg(port).arg(size);
        const QString target = root.path() + QStringLiteral("/download.bin");
        QList<double> ours, theirs, ratios;
        qint64 peak = 0;
        qint64 startKb = 0;
        // Each pair runs ours and then curl, so a slow moment of the machine tends to hit both.
        for (int i = 0; i < pairs; ++i) {
            const ChildResult result = runOurs(url, target);
            const double curlSeconds = runCurl(url, target);
            if (!result.ok || curlSeconds <= 0) {
                std::fprintf(stderr, "download of %lld MB failed\n", size);
                nginx.kill();
                return 1;
            }
            ours << result.seconds;
            theirs << curlSeconds;
            // Ratios are taken per pair and their median reported, which is not the same as a
            // ratio of the medians.
            ratios << result.seconds / curlSeconds;
            peak = std::max(peak, result.peakKb);
            startKb = std::max(startKb, result.startKb);
            worstGap = std::max(worstGap, result.maxGapMs);
        }
        peaks[size] = peak;
        const QByteArray prefix = "download_" + QByteArray::number(size) + "mb_";
        report(prefix + "netmanager_seconds", median(ours), "s");
        report(prefix + "curl_seconds", median(theirs), "s");
        report(prefix + "ratio", median(ratios), "x");
        // Throughput is the size over the median time, e.g. 512 over 4.0 s gives 128 MB/s.
        report(prefix + "netmanager_throughput", size / median(ours), "MB/s");
        report(prefix + "netmanager_peak_memory", peak / 1024.0, "MB");
        report(prefix + "netmanager_memory_before_download", startKb / 1024.0, "MB");
    }
    // A difference near zero means peak memory does not grow with file size, e.g. peaks of 120,000
    // and 100,000 kB give 19.5 MB.
    report("download_peak_memory_difference_512mb_vs_50mb", (peaks[512] - peaks[50]) / 1024.0, "MB");
    report("download_longest_event_loop_gap_while_data_flows", worstGap, "ms");
    // nginx is stopped before the signature phase so that it takes no CPU there.
    nginx.kill();
    nginx.waitForFinished(5000);

    // The signature of the big file: on the thread pool the loop keeps turning; taken on the
    // loop's own thread it is one long freeze.
    const QString big = www + QStringLiteral("/file512.bin");
    {
        LoopWatch watch;
        QElapsedTimer clock;
        clock.start();
        auto *job = new SignatureJob(big, QString(), false);
        QString signature;
        // The app is the context object, so the lambda runs on the main thread and its quit ends
        // the exec below.
        QObject::connect(job, &SignatureJob::finished, &app, [&](const QString &value) {
            signature = value;
            QCoreApplication::quit();
        });
        job->start();
        QCoreApplication::exec();
        report("signature_512mb_off_thread_seconds", clock.nsecsElapsed() / 1e9, "s");
        report("signature_512mb_off_thread_longest_event_loop_gap", watch.maxGap, "ms");
        // An empty signature counts as failure, as in the on-thread case below.
        if (signature.isEmpty())
            return 1;
    }
    {
        QElapsedTimer clock;
        clock.start();
        // No event loop runs during the call, so the elapsed time is the whole freeze.
        const QString signature = fileSignature(big, QString());
        report("signature_512mb_on_loop_thread_freeze", clock.nsecsElapsed() / 1e6, "ms");
        if (signature.isEmpty())
            return 1;
    }
    return 0;
}
