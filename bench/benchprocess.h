#ifndef BENCHPROCESS_H
#define BENCHPROCESS_H

#include <QByteArray>
#include <QFile>

// What the benchmarks read about their own process.
namespace BenchProcess
{

// A line of /proc/self/status in kB ("VmHWM", "VmRSS"; the colon may be given), or -1.
inline qint64 statusKb(const char *key)
{
    QByteArray prefix(key);
    if (!prefix.endsWith(':'))
        prefix += ':';
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

inline qint64 peakResidentKb()
{
    return statusKb("VmHWM");
}

// Starts a new peak for VmHWM; false on kernels that do not allow it.
inline bool resetPeakMemory()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

} // namespace BenchProcess

#endif
