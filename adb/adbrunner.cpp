#include "adb/adbrunner.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <sys/types.h>
#endif

namespace
{
QMutex programLock;
QString programOverride;

// Runs under way, by process id, with their arguments; guarded by runsLock.
QMutex runsLock;
QHash<qint64, QStringList> runningRuns;

QString serialOf(const QStringList &arguments)
{
    const int at = arguments.indexOf(QStringLiteral("-s"));
    return (at >= 0 && at + 1 < arguments.size()) ? arguments.at(at + 1) : QString();
}

void endProcess(qint64 pid)
{
#ifdef Q_OS_WIN
    if (HANDLE handle = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid))) {
        TerminateProcess(handle, 1);
        CloseHandle(handle);
    }
#else
    ::kill(pid_t(pid), SIGKILL);
#endif
}
} // namespace

bool AdbRunResult::counted() const
{
    return started && !crashed && exitCode == 0 && !output.isEmpty() && !output.contains(QLatin1String("usage:"));
}

namespace AdbRunner
{

QString program()
{
    {
        QMutexLocker locker(&programLock);
        if (!programOverride.isEmpty())
            return programOverride;
    }
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("qvrk.exe");
#else
    const QString name = QStringLiteral("qvrk");
#endif
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

void setProgram(const QString &path)
{
    QMutexLocker locker(&programLock);
    programOverride = path;
}

QProcessEnvironment environment()
{
    const QRegularExpression pathVariable(QStringLiteral("^PATH=(.*)"), QRegularExpression::CaseInsensitiveOption);
    const QString dir = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
    QProcessEnvironment env;
    bool hadPath = false;
    const QStringList entries = QProcessEnvironment::systemEnvironment().toStringList();
    for (const QString &entry : entries) {
        const int eq = entry.indexOf(QLatin1Char('='), 1);
        if (eq < 0)
            continue;
        const QString name = entry.left(eq);
        QString value = entry.mid(eq + 1);
        if (pathVariable.match(entry).hasMatch()) {
            value += QDir::listSeparator() + dir;
            hadPath = true;
        }
        env.insert(name, value);
    }
    if (!hadPath)
        env.insert(QStringLiteral("PATH"), dir);
    return env;
}

QStringList splitArguments(const QString &arguments)
{
    return QProcess::splitCommand(arguments);
}

AdbRunResult run(const QStringList &arguments)
{
    AdbRunResult result;
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program(), arguments, QIODevice::ReadWrite);
    if (!process.waitForStarted(-1)) {
        qWarning() << "runAdb could not start" << program() << arguments << process.errorString();
        return result;
    }
    result.started = true;
    const qint64 pid = process.processId();
    {
        QMutexLocker locker(&runsLock);
        runningRuns.insert(pid, arguments);
    }
    process.closeWriteChannel();
    process.waitForFinished(-1);
    {
        QMutexLocker locker(&runsLock);
        runningRuns.remove(pid);
    }
    QByteArray bytes = process.readAll();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    result.output = QString::fromUtf8(bytes);
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exitCode = result.crashed ? -1 : process.exitCode();
    qDebug() << "runAdb" << arguments << "exit" << result.exitCode << (result.crashed ? "crashed" : "")
             << " result = " << result.output;
    return result;
}

int cancelRunsFor(const QString &serial)
{
    if (serial.isEmpty())
        return 0;
    QMutexLocker locker(&runsLock);
    int ended = 0;
    for (auto it = runningRuns.cbegin(); it != runningRuns.cend(); ++it) {
        if (serialOf(it.value()) == serial) {
            qDebug() << "cancelRunsFor" << serial << it.value();
            endProcess(it.key());
            ++ended;
        }
    }
    return ended;
}

} // namespace AdbRunner

QString runAdb(const QString &arguments)
{
    qDebug() << "runAdb" << (QStringLiteral("qvrk ") + arguments);
    const AdbRunResult result = AdbRunner::run(AdbRunner::splitArguments(arguments));
    return result.counted() ? result.output : QString();
}
