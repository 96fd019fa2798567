#include "app/filelog.h"
#include "app/paths.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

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
constexpr QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;

QString maskedValue(const QString &value)
{
    if (value.size() <= 4)
        return value;
    return QString(value.size() - 4, QLatin1Char('*')) + value.right(4);
}

// Replaces capture group `group` of every match with its masked form.
QString maskGroup(const QString &text, const QRegularExpression &pattern, int group)
{
    QString out;
    int done = 0;
    QRegularExpressionMatchIterator it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        out += text.midRef(done, match.capturedStart(group) - done);
        out += maskedValue(match.captured(group));
        done = match.capturedEnd(group);
    }
    if (done == 0)
        return text;
    out += text.midRef(done);
    return out;
}
} // namespace

QString maskDeviceIds(const QString &line)
{
    const auto caseless = QRegularExpression::CaseInsensitiveOption;
    // Named values first: JSON members (also as quoted by the debug stream), getprop lines and
    // the dumpsys line, whatever the value looks like.
    static const QRegularExpression jsonMember(QStringLiteral(R"re(\\?"(?:imei|meid|mac)\\?"\s*:\s*\\?"([^"\\]*))re"),
                                               caseless);
    static const QRegularExpression property(
        QStringLiteral("\\[[^\\]\\[]*(?:imei|meid|mac)[^\\]\\[]*\\]:\\s*\\[([^\\]]*)\\]"), caseless);
    static const QRegularExpression deviceId(QStringLiteral("Device ID\\s*=\\s*([0-9A-Za-z]+)"), caseless);
    // Then anything shaped like one: a MAC address, or a run of 14 to 17 digits.
    static const QRegularExpression macShape(
        QStringLiteral("(?<![0-9A-Fa-f:-])((?:[0-9A-Fa-f]{2}[:-]){5}[0-9A-Fa-f]{2})(?![0-9A-Fa-f:-])"));
    static const QRegularExpression digitRun(QStringLiteral("(?<![0-9])([0-9]{14,17})(?![0-9])"));
    QString text = line;
    for (const QRegularExpression *pattern : {&jsonMember, &property, &deviceId, &macShape, &digitRun})
        text = maskGroup(text, *pattern, 1);
    return text;
}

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
    const QByteArray line = formatLine(type, maskDeviceIds(message)).toUtf8() + '\n';
    {
        QMutexLocker locker(&appendLock());
        QFile file(logFilePath());
        if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            // A new log is narrowed before its first line goes in.
            if (file.size() == 0)
                file.setPermissions(ownerOnly);
            file.write(line);
            file.close();
        }
    }
    if (type == QtFatalMsg)
        std::abort();
}

void install()
{
    // An older install's log may be readable by everyone.
    if (QFile::exists(logFilePath()))
        QFile::setPermissions(logFilePath(), ownerOnly);
    qInstallMessageHandler(messageHandler);
}

qint64 copyForUpload(const QString &target)
{
    QMutexLocker locker(&appendLock());
    QFile log(logFilePath());
    QFile copy(target);
    if (!log.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    copy.setPermissions(ownerOnly);
    qint64 copied = 0;
    while (!log.atEnd()) {
        const QByteArray block = log.read(1 << 20);
        if (block.isEmpty() || copy.write(block) != block.size())
            return -1;
        copied += block.size();
    }
    return copy.flush() ? copied : -1;
}

void dropUploaded(qint64 bytes)
{
    QMutexLocker locker(&appendLock());
    QFile log(logFilePath());
    if (bytes <= 0 || !log.open(QIODevice::ReadWrite) || log.size() < bytes)
        return;
    log.seek(bytes);
    const QByteArray rest = log.readAll();
    log.resize(0);
    log.seek(0);
    log.write(rest);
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
