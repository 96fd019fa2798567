/*
 * Runs one bug report as a chain of FtpClient commands. startReport queues connect and login, and
 * slotCommandFinished matches each finished id against the stored ids to queue the next step:
 * mkdir, then cd, then put of a copy of the log. The log copy and its length pass from the cd step
 * to the put step. Every end of the chain goes through finish(), which clears running and emits
 * signalBugReportFinished.
 */
#include "net/bugreport.h"

#include "app/filelog.h"
#include "app/paths.h"
#include "net/ftpclient.h"
#include "net/reportsettings.h"
#include "net/user.h"

#include <QDebug>
#include <QFile>

BugReport::BugReport(QObject *parent) : QObject(parent), ftp(new FtpClient(this))
{
    connect(ftp, &FtpClient::stateChanged, this, &BugReport::slotStateChanged);
    connect(ftp, &FtpClient::dataTransferProgress, this, &BugReport::slotDataTransferProgress);
    connect(ftp, &FtpClient::commandFinished, this, &BugReport::slotCommandFinished);
    connect(ftp, &FtpClient::done, this, &BugReport::slotDone);
    connect(ftp, &FtpClient::commandStarted, this, &BugReport::slotCommandStarted);
    connect(ftp, &FtpClient::rawCommandReply, this, &BugReport::slotCommandReply);
}

bool BugReport::startReport()
{
    // While a chain runs, a second call returns false and queues nothing; running is cleared only
    // in finish().
    if (running)
        return false;
    running = true;
    const ReportSettings settings = ReportSettings::load();
    connectId = ftp->connectToHost(settings.ftpHost, settings.ftpPort);
    // libcurl logs in as part of connecting, so the login follows the connect at once
    // instead of waiting for the Connected state.
    loginId = ftp->login(settings.ftpUser, settings.ftpPassword);
    // Zeroed so an id from the previous report cannot match; FtpClient ids start at 1, so 0
    // matches no command.
    mkdirId = cdId = putId = 0;
    return true;
}

QString BugReport::remoteFolder(const QString &channelId)
{
    QString name;
    name.reserve(channelId.size());
    // Each character that could split the path or end the command line becomes '_': "a/b\n" gives
    // "a_b_".
    for (const QChar c : channelId) {
        const bool unsafe = c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 ||
                            c.unicode() == 0x7f || c.category() == QChar::Other_Control;
        name.append(unsafe ? QLatin1Char('_') : c);
    }
    // A name of dots alone, such as "..", becomes as many underscores; an empty id stays empty and
    // gives "pcslog/".
    bool onlyDots = !name.isEmpty();
    for (const QChar c : name)
        onlyDots = onlyDots && c == QLatin1Char('.');
    if (onlyDots)
        name.fill(QLatin1Char('_'));
    return QStringLiteral("pcslog/") + name;
}

QString BugReport::remoteFileName(const QDateTime &time)
{
    return QStringLiteral("log.log") + time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

void BugReport::slotStateChanged(int state)
{
    qDebug() << "slotStateChanged" << state;
}

void BugReport::slotDataTransferProgress(qint64, qint64) {}

void BugReport::slotCommandFinished(int id, bool error)
{
    qDebug() << "slotCommandFinished" << id << (error ? "true" : "false");
    // Replies arriving after finish(), such as the close queued after a successful put, are
    // ignored.
    if (!running)
        return;
    if (id == loginId) {
        if (!error) {
            qDebug() << "login ftpserver success";
            const User user;
            mkdirId = ftp->mkdir(remoteFolder(user.channelId));
        } else {
            qDebug() << "login ftpserver  error" << ftp->errorString();
            finish(true);
        }
    } else if (id == mkdirId) {
        // A failed mkdir is only logged and the chain goes on; the cd that follows decides whether
        // the folder can be used.
        if (error)
            qDebug() << "mkdir error";
        const User user;
        cdId = ftp->cd(remoteFolder(user.channelId));
    } else if (id == cdId) {
        if (!error) {
            const QString remoteName = remoteFileName(QDateTime::currentDateTime());
            logCopy = AppPaths::dataFile(QStringLiteral("log.log.report"));
            // copyForUpload gives the copied length, negative on failure; that length is what
            // dropUploaded later cuts from the log.
            copiedBytes = FileLog::copyForUpload(logCopy);
            if (copiedBytes < 0) {
                qDebug() << "copy log failed" << logCopy;
                removeCopy();
                finish(true);
                return;
            }
            putId = ftp->put(logCopy, remoteName);
            qDebug() << "put id  =" << putId;
        } else {
            qDebug() << "cd error " << ftp->errorString();
            finish(true);
        }
    } else if (id == putId) {
        if (!error) {
            qDebug() << "put file success";
            FileLog::dropUploaded(copiedBytes);
            removeCopy();
            ftp->close();
            finish(false);
        } else {
            qDebug() << "put file failed" << ftp->errorString();
            removeCopy();
            finish(true);
        }
    } else if (id == connectId && error) {
        qDebug() << "connect ftpserver error" << ftp->errorString();
        finish(true);
    }
}

void BugReport::slotDone(bool error)
{
    qDebug() << "slotDone" << error;
}

void BugReport::slotCommandStarted(int) {}

void BugReport::slotCommandReply(int replyCode, const QString &detail)
{
    qDebug() << "slotCommandReply" << replyCode << detail;
}

void BugReport::finish(bool error)
{
    // running is cleared before the signal, so a receiver may start the next report at once.
    running = false;
    emit signalBugReportFinished(error);
}

void BugReport::removeCopy()
{
    if (!logCopy.isEmpty())
        QFile::remove(logCopy);
    logCopy.clear();
    copiedBytes = -1;
}
