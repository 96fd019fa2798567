#ifndef ADBRUNNER_H
#define ADBRUNNER_H

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// What one run of the adb tool gave, whatever its exit code.
struct AdbRunResult {
    bool started = false; // false: the tool could not be started at all
    bool crashed = false;
    int exitCode = -1;
    QString output; // standard output and error merged, up to the first NUL

    // The runner's notion of success: exit 0, some output, no usage text.
    bool counted() const;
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

// Runs the tool with ready-made arguments (no re-splitting), blocking the calling thread.
AdbRunResult run(const QStringList &arguments);

// Ends every run under way for one phone ("-s SERIAL ..."), from any thread. adb waits
// without end for a phone that has gone ("- waiting for device -"), and the session thread
// blocked in that run could otherwise never be stopped. Returns how many runs were ended.
int cancelRunsFor(const QString &serial);
} // namespace AdbRunner

// Runs the tool; returns its output, or an empty text when the run does not count as a success.
QString runAdb(const QString &arguments);

#endif
