/*
 * Starts one child whose output and error share a single pipe, and lets the starting thread read
 * from it, wait for it and reap it. On Linux, start() spawns with stdin from /dev/null, a cleared
 * signal mask and default SIGPIPE, then makes the read end non-blocking and opens a pidfd if the
 * kernel has one. read() drains and polls, and running() and kill() both end in reap(), which
 * records the exit and releases the pid. Elsewhere the same calls wrap a QProcess with merged
 * channels. The destructor kills and reaps whatever is left.
 */
#include "adb/childrun.h"

#include <QDebug>
#include <QElapsedTimer>

#ifdef Q_OS_LINUX
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#else
#include <QProcess>
#include <QProcessEnvironment>
#endif

namespace
{
constexpr int killWaitMs = 5000;
} // namespace

#ifdef Q_OS_LINUX

namespace
{
// Where the kernel has no process descriptors, an ended child is looked for this often.
constexpr int exitLookMs = 10;

// Builds a NULL-terminated argv/envp array pointing into texts, which must outlive the returned
// list and must not be resized meanwhile.
std::vector<char *> pointers(std::vector<QByteArray> &texts)
{
    std::vector<char *> list;
    list.reserve(texts.size() + 1);
    for (QByteArray &text : texts)
        list.push_back(text.data());
    list.push_back(nullptr);
    return list;
}

QString systemError(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}
} // namespace

ChildRun::ChildRun() = default;

ChildRun::~ChildRun()
{
    // kill() reaps when it can; a pid still set afterwards means the child outlived the wait and
    // is left unreaped.
    kill();
    if (pid >= 0)
        qWarning() << "ChildRun: process" << pid << "did not end after SIGKILL, left behind";
    closeAll();
}

bool ChildRun::start(const QString &program, const QStringList &arguments, const QStringList &environment)
{
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        error = systemError(errno);
        return false;
    }
    std::vector<QByteArray> argumentTexts{QFile::encodeName(program)};
    for (const QString &argument : arguments)
        argumentTexts.push_back(argument.toLocal8Bit());
    std::vector<QByteArray> environmentTexts;
    for (const QString &entry : environment)
        environmentTexts.push_back(entry.toLocal8Bit());
    std::vector<char *> argv = pointers(argumentTexts);
    std::vector<char *> envp = pointers(environmentTexts);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null, so a child reading input sees end-of-file at once; fds 1 and 2
    // both become the pipe's write end.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
#if defined(__GLIBC__)
#if __GLIBC_PREREQ(2, 34)
    // A descriptor some library opened without close-on-exec must not live on in the adb
    // server that a run may start.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
#endif
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signalSet;
    sigemptyset(&signalSet);
    posix_spawnattr_setsigmask(&attributes, &signalSet);
    sigaddset(&signalSet, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &signalSet);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t child = -1;
    const char *path = argumentTexts.front().constData();
    // A program name containing '/' is a path used as given; a bare name is looked up by
    // posix_spawnp.
    const int failure = argumentTexts.front().contains('/')
                            ? posix_spawn(&child, path, &actions, &attributes, argv.data(), envp.data())
                            : posix_spawnp(&child, path, &actions, &attributes, argv.data(), envp.data());
    // The parent's write end is closed whether or not the spawn worked. The read end sees
    // end-of-file only once no process holds a write end, so a copy kept here would hide the
    // child's end.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeEnds[1]);
    if (failure != 0) {
        ::close(pipeEnds[0]);
        error = systemError(failure);
        return false;
    }
    pid = child;
    output = pipeEnds[0];
    ::fcntl(output, F_SETFL, ::fcntl(output, F_GETFL) | O_NONBLOCK);
    // pidfd_open gives -1 on kernels without it; exitWatch then stays -1 and every wait falls back
    // to slices of exitLookMs.
    exitWatch = int(::syscall(SYS_pidfd_open, child, 0));
    return true;
}

QByteArray ChildRun::read(int waitMs, qint64 maxBytes)
{
    QByteArray bytes;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        char buffer[65536];
        // Takes at most maxBytes, 64 KiB per read. EAGAIN only means the pipe is empty for now;
        // end-of-file or any other error closes it for good.
        while (output >= 0 && bytes.size() < maxBytes) {
            const ssize_t got = ::read(output, buffer, size_t(qMin<qint64>(sizeof buffer, maxBytes - bytes.size())));
            if (got > 0) {
                bytes.append(buffer, int(got));
            } else if (got < 0 && errno == EINTR) {
                continue;
            } else {
                if (got == 0 || errno != EAGAIN) {
                    ::close(output);
                    output = -1;
                }
                break;
            }
        }
        if (!bytes.isEmpty() || !running())
            return bytes;
        const qint64 left = waitMs - clock.elapsed();
        if (left <= 0)
            return bytes;
        // Sleeps until data arrives or the pidfd turns readable at the child's end. Without a
        // pidfd the sleep is cut to 10 ms, so an end is still noticed soon.
        pollfd watched[2];
        int count = 0;
        if (output >= 0)
            watched[count++] = {output, POLLIN, 0};
        if (exitWatch >= 0)
            watched[count++] = {exitWatch, POLLIN, 0};
        ::poll(watched, nfds_t(count), int(exitWatch >= 0 ? left : qMin<qint64>(left, exitLookMs)));
    }
}

bool ChildRun::running()
{
    return !reap();
}

void ChildRun::kill()
{
    if (pid < 0)
        return;
    ::kill(pid, SIGKILL);
    QElapsedTimer clock;
    clock.start();
    // The child is only gone once waitpid reaps it, so this loop keeps reaping for up to
    // killWaitMs after the SIGKILL.
    while (!reap() && clock.elapsed() < killWaitMs) {
        pollfd watched{exitWatch, POLLIN, 0};
        if (exitWatch >= 0)
            ::poll(&watched, 1, int(killWaitMs - clock.elapsed()));
        else
            ::usleep(exitLookMs * 1000);
    }
}

// True once the child has ended and is reaped (or never ran).
bool ChildRun::reap()
{
    if (pid < 0)
        return true;
    int status = 0;
    int got;
    do
        got = ::waitpid(pid, &status, WNOHANG);
    while (got < 0 && errno == EINTR);
    if (got == 0)
        return false;
    // Any other outcome, such as death by a signal or a child already reaped elsewhere, is
    // recorded as a crash with code -1.
    if (got == pid && WIFEXITED(status)) {
        code = WEXITSTATUS(status);
    } else {
        // Ended by a signal, or reaped by someone else (nothing known of its end).
        endedBySignal = true;
        code = -1;
    }
    // With pid cleared, later reap(), running() and kill() calls return at once, and the pidfd is
    // closed with it.
    pid = -1;
    if (exitWatch >= 0) {
        ::close(exitWatch);
        exitWatch = -1;
    }
    return true;
}

void ChildRun::closeAll()
{
    if (output >= 0)
        ::close(output);
    if (exitWatch >= 0)
        ::close(exitWatch);
    output = exitWatch = -1;
}

#else

ChildRun::ChildRun() = default;

ChildRun::~ChildRun()
{
    kill();
}

bool ChildRun::start(const QString &program, const QStringList &arguments, const QStringList &environment)
{
    QProcessEnvironment env;
    for (const QString &entry : environment) {
        const int eq = entry.indexOf(QLatin1Char('='), 1);
        if (eq > 0)
            env.insert(entry.left(eq), entry.mid(eq + 1));
    }
    process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(program, arguments, QIODevice::ReadWrite);
    // Waits up to 30 s for the start. On failure the process is killed and dropped, so read() and
    // running() then see no process at all.
    if (!process->waitForStarted(30000)) {
        error = process->errorString();
        process->kill();
        process->waitForFinished(killWaitMs);
        process.reset();
        return false;
    }
    process->closeWriteChannel();
    return true;
}

QByteArray ChildRun::read(int waitMs, qint64 maxBytes)
{
    if (!process)
        return QByteArray();
    if (process->bytesAvailable() == 0 && process->state() != QProcess::NotRunning)
        process->waitForReadyRead(waitMs);
    return process->read(maxBytes);
}

bool ChildRun::running()
{
    if (!process)
        return false;
    if (process->state() != QProcess::NotRunning)
        return true;
    // The exit is read each time running() finds the process ended; kill() calls running() for
    // exactly this.
    endedBySignal = process->exitStatus() == QProcess::CrashExit;
    code = endedBySignal ? -1 : process->exitCode();
    return false;
}

void ChildRun::kill()
{
    if (!process || process->state() == QProcess::NotRunning)
        return;
    process->kill();
    process->waitForFinished(killWaitMs);
    running();
}

#endif
