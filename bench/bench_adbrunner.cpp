// Cost of going through runAdb compared with starting the same tool bare, in one run.
#include "adb/adbrunner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <numeric>

static double bareRun(const QString &program)
{
    QElapsedTimer clock;
    clock.start();
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // "version" is the cheapest adb command, so the timing is mostly process start-up and exit.
    process.start(program, {QStringLiteral("version")});
    // A timeout of -1 waits with no limit.
    process.waitForFinished(-1);
    // The merged output is read and discarded so that both sides do the same work as runAdb, which
    // returns its output.
    process.readAll();
    // Elapsed nanoseconds become fractional milliseconds, e.g. 3,250,000 ns gives 3.25 ms.
    return clock.nsecsElapsed() / 1e6;
}

static double runnerRun()
{
    QElapsedTimer clock;
    clock.start();
    const QString out = runAdb(QStringLiteral("version"));
    const double ms = clock.nsecsElapsed() / 1e6;
    // Empty output is only reported; the time still counts among the samples.
    if (out.isEmpty())
        std::fprintf(stderr, "runAdb gave no output\n");
    return ms;
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {}); // keep the figures clean
    // The number of runs comes from the first argument, with 200 pairs by default.
    const int runs = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 200;
    const QString program = AdbRunner::program();

    QVector<double> bare, runner;
    // Interleaved, so that a disturbance of the machine hits both sides alike.
    for (int i = 0; i < runs; ++i) {
        bare.append(bareRun(program));
        runner.append(runnerRun());
    }
    auto total = [](const QVector<double> &v) { return std::accumulate(v.begin(), v.end(), 0.0); };
    // Takes the vector by value, so sorting leaves the caller's samples in run order. With an even
    // count it takes the upper middle, e.g. index 100 of 200.
    auto median = [](QVector<double> v) {
        std::sort(v.begin(), v.end());
        return v.at(v.size() / 2);
    };
    QTextStream out(stdout);
    out << "runs: " << runs << " count\n";
    out << "bare_total: " << total(bare) << " ms\n";
    out << "runadb_total: " << total(runner) << " ms\n";
    out << "bare_median: " << median(bare) << " ms\n";
    out << "runadb_median: " << median(runner) << " ms\n";
    // This is a ratio of totals, not of medians: 600 ms over 500 ms prints 1.2.
    out << "ratio_runadb_to_bare: " << total(runner) / total(bare) << " x\n";
    return 0;
}
