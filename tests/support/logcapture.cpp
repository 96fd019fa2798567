/*
 * Captures Qt log messages through one process-wide state guarded by a mutex. The constructor
 * installs handler and keeps the previous handler. handler records lines while capture is active
 * and can forward them. The destructor restores the previous handler, and only one LogCapture may
 * exist at a time, which debug builds assert.
 */
#include "support/logcapture.h"

#include <QMutex>
#include <QMutexLocker>

namespace
{

struct Captured {
    QMutex lock;
    bool active = false;
    LogCapture::Kinds kinds = LogCapture::Everything;
    bool passOn = false;
    QtMessageHandler previous = nullptr;
    QStringList lines;
};

Captured &captured()
{
    // A function-local static, so it exists before any capture and is shared by the messages of
    // every thread.
    static Captured state;
    return state;
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    Captured &state = captured();
    QtMessageHandler passTo = nullptr;
    {
        QMutexLocker locker(&state.lock);
        // Messages that arrive after the destructor has deactivated capture are dropped.
        if (!state.active)
            return;
        // With WarningsOnly, debug and info messages are skipped, while warnings, criticals and
        // fatals are kept.
        if (state.kinds == LogCapture::Everything || (type != QtDebugMsg && type != QtInfoMsg))
            state.lines.append(text);
        if (state.passOn)
            passTo = state.previous;
    }
    // Outside the lock: the previous handler may take locks of its own.
    if (passTo)
        passTo(type, context, text);
}

} // namespace

LogCapture::LogCapture(Kinds kinds, bool passOn)
{
    Captured &state = captured();
    QMutexLocker locker(&state.lock);
    Q_ASSERT(!state.active);
    state.active = true;
    state.kinds = kinds;
    state.passOn = passOn;
    state.lines.clear();
    // Installing under the lock makes a message from another thread wait until previous is stored.
    state.previous = qInstallMessageHandler(handler);
}

LogCapture::~LogCapture()
{
    Captured &state = captured();
    QMutexLocker locker(&state.lock);
    qInstallMessageHandler(state.previous);
    state.active = false;
}

QStringList LogCapture::lines() const
{
    Captured &state = captured();
    QMutexLocker locker(&state.lock);
    return state.lines;
}

bool LogCapture::any(const QString &start, const QString &part) const
{
    // Matches on the copy returned by lines(), so the lock is not held meanwhile. An empty part
    // matches any line with the prefix.
    for (const QString &line : lines()) {
        if (line.startsWith(start) && line.contains(part))
            return true;
    }
    return false;
}

void LogCapture::clear()
{
    Captured &state = captured();
    QMutexLocker locker(&state.lock);
    state.lines.clear();
}
