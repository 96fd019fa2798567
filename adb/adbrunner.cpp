/*
 * Runs the bundled tool as a child process and turns what it did into an AdbRunResult. program()
 * picks the binary: a test's override, read under a mutex, or else the file beside the executable.
 * environment() passes on the inherited environment with the executable's directory added to PATH,
 * and timeLimitFor() picks a limit from the command word. run() starts a ChildRun, reads its
 * merged output in guard-sized slices until it ends or a bound is hit, kills it if needed and
 * fills the result. runAdb() keeps the output only when counted() accepts the run.
 */
#include "adb/adbrunner.h"

#include "adb/childrun.h"
#include "app/paths.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>

namespace
{
// Guards programOverride, which setProgram() may write from one thread while runs on other threads
// read it through program().
QMutex programLock;
QString programOverride;

// How often a waiting run looks at its guard; a removed phone's run ends within this.
constexpr int guardSliceMs = 50;
} // namespace

bool AdbRunResult::counted() const
{
    // Any single flag fails the run: exit 0 with output containing "usage:" does not count, and
    // neither does exit 0 with no output.
    return started && !crashed && !timedOut && !outputCut && !interrupted && exitCode == 0 && !output.isEmpty() &&
           !output.contains(QLatin1String("usage:"));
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
        // Searching for '=' from index 1 keeps a leading '=' in the name, as in Windows entries
        // like "=C:=C:\dir" (name "=C:"). An entry with no later '=' is dropped.
        const int eq = entry.indexOf(QLatin1Char('='), 1);
        if (eq < 0)
            continue;
        const QString name = entry.left(eq);
        QString value = entry.mid(eq + 1);
        // The match is case-insensitive, so a Windows "Path" is extended too; on Linux
        // "PATH=/usr/bin" becomes "/usr/bin:" followed by the application directory.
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

int installTimeLimitMs()
{
    // Device-farm tools give an install 4-5 minutes; a big game over a slow hub may need more.
    const QSettings settings(AppPaths::configFile(), QSettings::IniFormat);
    bool ok = false;
    const int value = settings.value(QStringLiteral("Phone/installTimeLimitMs")).toInt(&ok);
    // A missing, non-numeric, zero or negative setting falls back to 600000 ms.
    return ok && value > 0 ? value : 10 * 60 * 1000;
}

int timeLimitFor(const QStringList &arguments)
{
    int at = 0;
    // With "-s <serial>" in front, the command word is the third argument: for "-s X install
    // a.apk", at = 2 gives "install".
    if (arguments.value(0) == QLatin1String("-s"))
        at = 2;
    const QString command = arguments.value(at);
    if (command == QLatin1String("install"))
        return installTimeLimitMs();
    if (command == QLatin1String("uninstall"))
        return 2 * 60 * 1000;
    if (command == QLatin1String("shell"))
        return 60 * 1000;
    return 30 * 1000;
}

QString forLog(const QString &text, int most)
{
    if (text.size() <= most)
        return text;
    return text.left(most) + QStringLiteral("... (%1 characters in all)").arg(text.size());
}

AdbRunResult run(const QStringList &arguments, const AdbRunLimits &limits)
{
    AdbRunResult result;
    if (limits.guard && limits.guard->interrupted()) {
        result.interrupted = true;
        qDebug() << "runAdb not started, its session is ending" << arguments;
        return result;
    }
    const int timeLimitMs = limits.timeLimitMs >= 0 ? limits.timeLimitMs : timeLimitFor(arguments);
    ChildRun child;
    if (!child.start(program(), arguments, environment().toStringList())) {
        qWarning() << "runAdb could not start" << program() << arguments << child.errorString();
        return result;
    }
    result.started = true;

    // The run is watched by the thread that started it: output taken as it comes, so that an
    // endless one is bounded, and the time and the guard looked at between reads. Only this
    // thread ever kills the child, so it is never a reaped child's reused process id.
    QByteArray bytes;
    QElapsedTimer clock;
    clock.start();
    while (child.running()) {
        const qint64 room = limits.maxOutputBytes - bytes.size();
        // Asking for one byte more than room is how overflow is noticed. With 4 MiB allowed and 4
        // MiB kept, room is 0 and the read asks for 1 byte; if one comes, 1 > 0 ends the run with
        // outputCut set.
        const QByteArray more = child.read(guardSliceMs, room + 1);
        bytes += more.left(int(qMax<qint64>(0, room)));
        if (more.size() > room) {
            result.outputCut = true;
            qWarning() << "runAdb output past" << limits.maxOutputBytes << "bytes, ended" << arguments;
        } else if (clock.elapsed() > timeLimitMs) {
            result.timedOut = true;
            qWarning() << "runAdb ran past its" << timeLimitMs << "ms, ended" << arguments;
        } else if (limits.guard && limits.guard->interrupted()) {
            result.interrupted = true;
            qDebug() << "runAdb interrupted" << arguments;
        } else {
            continue;
        }
        child.kill();
        break;
    }
    // After a normal end, what is still in the pipe is taken without waiting, within the remaining
    // room; after a cut nothing more is read.
    if (!result.outputCut)
        bytes += child.read(0, qMax<qint64>(0, limits.maxOutputBytes - bytes.size()));
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    result.output = QString::fromUtf8(bytes);
    result.crashed = child.crashed();
    result.exitCode = result.crashed ? -1 : child.exitCode();
    qDebug() << "runAdb" << arguments << "exit" << result.exitCode << (result.crashed ? "crashed" : "")
             << " result = " << forLog(result.output);
    return result;
}

} // namespace AdbRunner

QString runAdb(const QString &arguments)
{
    qDebug() << "runAdb" << (QStringLiteral("qvrk ") + arguments);
    const AdbRunResult result = AdbRunner::run(AdbRunner::splitArguments(arguments));
    // A failed, cut, timed-out or interrupted run looks the same to the caller as one that printed
    // nothing.
    return result.counted() ? result.output : QString();
}
