// File signature against md5sum on the same large file, in one run.
//
//   bench_signature [size in MiB, default 512] [pairs, default 5]
//
// The file is made in a temporary folder (TMPDIR) and removed at the end. Each pair times
// our signature and `md5sum` of the file, in alternating order, after one warm-up read of
// each, so both read from the page cache. Peak memory is the process's resident high-water
// mark, reset before each signature through /proc/self/clear_refs.

#include "bench/benchprocess.h"
#include "catalogue/filesign.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{

void print(const char *name, double value, const char *unit, int decimals = 2)
{
    std::printf("%s: %.*f %s\n", name, decimals, value, unit);
    std::fflush(stdout);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool makeFile(const QString &path, qint64 mib)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    quint64 state = 0x9e3779b97f4a7c15ull;
    for (qint64 i = 0; i < mib; ++i) {
        auto *words = reinterpret_cast<quint64 *>(block.data());
        for (size_t w = 0; w < size_t(block.size()) / sizeof(quint64); ++w) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            words[w] = state;
        }
        if (file.write(block) != block.size())
            return false;
    }
    return file.flush();
}

// Runs md5sum; returns its milliseconds, the hex digest in *digest, or -1.
double timeMd5sum(const QString &path, QByteArray *digest)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("md5sum"), {path});
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return -1;
    const double ms = timer.nsecsElapsed() / 1e6;
    *digest = process.readAllStandardOutput().left(32);
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 mib = args.size() > 1 ? args.at(1).toLongLong() : 512;
    const int pairs = args.size() > 2 ? args.at(2).toInt() : 5;
    if (mib <= 0 || pairs <= 0) {
        std::fprintf(stderr, "usage: bench_signature [MiB] [pairs]\n");
        return 2;
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.apk"));
    if (!dir.isValid() || !makeFile(path, mib)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return 1;
    }
    print("file_size", double(mib), "MiB", 0);
    print("pairs", pairs, "count", 0);

    // Warm-up: both read the file once so that neither pays for the disk.
    QByteArray md5sumDigest;
    if (timeMd5sum(path, &md5sumDigest) < 0) {
        std::fprintf(stderr, "md5sum failed\n");
        return 1;
    }
    QString signature = fileSignature(path, QString());

    // Our result must be the salted digest of exactly what md5sum saw.
    const QByteArray salted = md5sumDigest + "bench.apk" + QByteArray::number(QFileInfo(path).size());
    const bool agrees =
        signature == QString::fromLatin1(QCryptographicHash::hash(salted, QCryptographicHash::Md5).toHex());
    print("signature_agrees_with_md5sum", agrees ? 1 : 0, "bool", 0);

    std::vector<double> ours, theirs, peaks;
    const bool canResetPeak = BenchProcess::resetPeakMemory();
    for (int i = 0; i < pairs; ++i) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool oursFirst = i % 2 == 0;
            if ((turn == 0) == oursFirst) {
                if (canResetPeak)
                    BenchProcess::resetPeakMemory();
                QElapsedTimer timer;
                timer.start();
                signature = fileSignature(path, QString());
                ours.push_back(timer.nsecsElapsed() / 1e6);
                peaks.push_back(BenchProcess::statusKb("VmHWM") / 1024.0);
            } else {
                QByteArray digest;
                const double ms = timeMd5sum(path, &digest);
                if (ms < 0)
                    return 1;
                theirs.push_back(ms);
            }
        }
    }

    // The toolkit's own device overload of the digest, for comparison (one run).
    double deviceMs = -1;
    {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            QElapsedTimer timer;
            timer.start();
            QCryptographicHash hash(QCryptographicHash::Md5);
            hash.addData(&file);
            hash.result();
            deviceMs = timer.nsecsElapsed() / 1e6;
        }
    }

    const double oursMedian = median(ours);
    const double theirsMedian = median(theirs);
    print("signature_median", oursMedian, "ms", 1);
    print("md5sum_median", theirsMedian, "ms", 1);
    print("ratio_signature_to_md5sum", oursMedian / theirsMedian, "x", 3);
    print("signature_throughput", mib / (oursMedian / 1000.0), "MiB/s", 0);
    print("md5sum_throughput", mib / (theirsMedian / 1000.0), "MiB/s", 0);
    print("toolkit_device_overload", deviceMs, "ms", 1);
    if (canResetPeak)
        print("peak_memory_during_signature", *std::max_element(peaks.begin(), peaks.end()), "MiB", 1);
    print("peak_memory_process", BenchProcess::statusKb("VmHWM") / 1024.0, "MiB", 1);
    return agrees ? 0 : 1;
}
