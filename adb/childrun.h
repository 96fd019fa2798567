#ifndef CHILDRUN_H
#define CHILDRUN_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class QProcess;

// One child process with its standard output and error merged into one channel, its input
// empty, watched and reaped by the thread that started it.
// On Linux the child is started with posix_spawn: dozens of phone sessions start adb
// processes at once, and a fork of this process would copy its page tables each time and
// leave every other thread (the GUI's too) taking copy-on-write faults until the child
// executes. Elsewhere QProcess does the work.
class ChildRun
{
public:
    ChildRun();
    ~ChildRun(); // a child still running is killed and reaped
    ChildRun(const ChildRun &) = delete;
    ChildRun &operator=(const ChildRun &) = delete;

    // environment: NAME=value entries, the whole environment of the child.
    bool start(const QString &program, const QStringList &arguments, const QStringList &environment);
    QString errorString() const { return error; }

    // Waits up to waitMs for output or the end of the child and returns at most maxBytes of
    // what has come (possibly nothing). Once the child has ended, returns what is left.
    QByteArray read(int waitMs, qint64 maxBytes);
    bool running();
    void kill(); // and reaps it, waiting up to 5 s
    bool crashed() const { return endedBySignal; }
    int exitCode() const { return code; }

private:
    QString error;
    bool endedBySignal = false;
    int code = -1;
#ifdef Q_OS_LINUX
    bool reap();
    void closeAll();
    int pid = -1; // -1: none, or reaped
    int output = -1;
    int exitWatch = -1; // pidfd of the child; -1 where the kernel has none
#else
    std::unique_ptr<QProcess> process;
#endif
};

#endif
