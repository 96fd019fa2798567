#ifndef ADBRUNNER_H
#define ADBRUNNER_H

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <atomic>

// What one run of the adb tool gave, whatever its exit code.
struct AdbRunResult {
    bool started = false; // false: the tool could not be started at all
    bool crashed = false;
    bool timedOut = false;    // ended by its time limit
    bool outputCut = false;   // ended because it printed more than a run may keep
    bool interrupted = false; // ended, or never started, because its owner was told to stop
    int exitCode = -1;
    QString output; // standard output and error merged, up to the first NUL

    // The runner's notion of success: exit 0, some output, no usage text, not ended by us.
    bool counted() const;
};

// The runs of one owner (a phone session). Once interrupted, from any thread, the owner's
// current run is ended by the thread that runs it, before the child is reaped, and every
// later run is refused: no new run can slip in between a check and a kill.
class AdbRunGuard
{
public:
    void interrupt() { stop = true; }
    bool interrupted() const { return stop; }

private:
    std::atomic_bool stop{false};
};

struct AdbRunLimits {
    int timeLimitMs = -1; // below 0: the limit of the command's kind (AdbRunner::timeLimitFor)
    qint64 maxOutputBytes = 4 * 1024 * 1024;
    const AdbRunGuard *guard = nullptr;
};

namespace AdbRunner
{
// The tool shipped beside the executable ("qvrk"), unless a test chose another program.
QString program();
void setProgram(const QString &path); // empty: back to the shipped tool

// The program's environment with the program's directory appended to PATH.
QProcessEnvironment environment();

// Splits an argument text at blanks; a part in double quotes stays one argument.
QStringList splitArguments(const QString &arguments);

// How long a command of this kind may run: an install as long as config.ini's
// [Phone] installTimeLimitMs says (10 minutes), shell commands 60 s, an uninstall 2 minutes,
// the rest 30 s.
int timeLimitFor(const QStringList &arguments);
int installTimeLimitMs();

// Runs the tool with ready-made arguments (no re-splitting), blocking the calling thread
// until it ends, its time is up, its output passes the bound or its guard is interrupted.
AdbRunResult run(const QStringList &arguments, const AdbRunLimits &limits = AdbRunLimits());

// At most the first `most` characters of a text for the log, with its full size.
QString forLog(const QString &text, int most = 4096);
} // namespace AdbRunner

// Runs the tool; returns its output, or an empty text when the run does not count as a success.
QString runAdb(const QString &arguments);

#endif
