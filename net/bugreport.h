#ifndef BUGREPORT_H
#define BUGREPORT_H

#include <QDateTime>
#include <QObject>
#include <QString>

class FtpClient;

// Sends the program's log file to the error report FTP server, into
// "pcslog/<channel>/log.log<time>", and removes from the local log what the server has
// (lines written during the upload stay).
// The FTP work runs in the client's worker thread; this object follows it from the
// thread it lives in and reports the outcome once per report.
class BugReport : public QObject
{
    Q_OBJECT
public:
    explicit BugReport(QObject *parent);

    // Starts the upload chain; false (and nothing started) while a report is under way.
    bool startReport();
    bool isRunning() const { return running; }

    // "pcslog/" followed by the channel id made into one plain folder name: separators,
    // control characters and a name of dots alone cannot lead out of "pcslog/".
    static QString remoteFolder(const QString &channelId);
    // "log.log" followed by the time as yyyy-MM-dd hh:mm:ss.
    static QString remoteFileName(const QDateTime &time);

signals:
    void signalBugReportFinished(bool error);

public slots:
    void slotStateChanged(int state);
    void slotDataTransferProgress(qint64 done, qint64 total);
    void slotCommandFinished(int id, bool error);
    void slotDone(bool error);
    void slotCommandStarted(int id);
    void slotCommandReply(int replyCode, const QString &detail);

private:
    void finish(bool error);
    void removeCopy();

    // The log as it was when the upload began: only that much leaves the local log after it.
    QString logCopy;
    qint64 copiedBytes = -1;

    qint32 connectId = 0;
    qint32 loginId = 0;
    qint32 mkdirId = 0;
    qint32 cdId = 0;
    qint32 putId = 0;
    FtpClient *ftp;
    bool running = false;
};

#endif
