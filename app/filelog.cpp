#include "app/filelog.h"
#include "app/paths.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <cstdlib>

namespace FileLog
{

namespace
{
// Appends from different threads would otherwise interleave inside a line.
QMutex &appendLock()
{
    static QMutex lock;
    return lock;
}
} // namespace

QString logFilePath()
{
    return AppPaths::dataFile(QStringLiteral("log.log"));
}

QString formatLine(QtMsgType type, const QString &message)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("Debug: %1").arg(message);
    case QtWarningMsg:
        return QStringLiteral("Warning: %1").arg(message);
    case QtCriticalMsg:
        return QStringLiteral("Critical: %1").arg(message);
    case QtFatalMsg:
        return QStringLiteral("Fatal: %1").arg(message);
    case QtInfoMsg:
        return QStringLiteral("Info: %1").arg(message);
    }
    return message;
}

void messageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    const QByteArray line = formatLine(type, message).toUtf8() + '\n';
    {
        QMutexLocker locker(&appendLock());
        QFile file(logFilePath());
        if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            file.write(line);
            file.close();
        }
    }
    if (type == QtFatalMsg)
        std::abort();
}

void install()
{
    qInstallMessageHandler(messageHandler);
}

void trimLogFile()
{
    QMutexLocker locker(&appendLock());
    QFile file(logFilePath());
    if (!file.open(QIODevice::ReadWrite))
        return;
    if (file.size() > trimThreshold) {
        // Only the tail is read: a log of gigabytes must not stop the program from starting.
        // A character takes at most four bytes.
        const qint64 tail = qint64(keptCharacters) * 4;
        file.seek(qMax<qint64>(0, file.size() - tail));
        QByteArray bytes = file.read(tail);
        const int nul = bytes.indexOf('\0');
        if (nul >= 0)
            bytes.truncate(nul);
        const QString text = QString::fromUtf8(bytes);
        const QString kept = text.right(keptCharacters);
        file.resize(0);
        file.seek(0);
        file.write(kept.toUtf8());
    }
    file.close();
}

} // namespace FileLog
