#ifndef NETMANAGER_H
#define NETMANAGER_H

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QTimer>

class QAuthenticator;

// One HTTP exchange for one caller: POST of a scrambled JSON text, GET, download to a file
// or PUT of a file, with a time-out between arrivals of data and a shared attempt budget.
// The caller connects signalRequestFinished, issues one request, and deleteLater()s the
// manager from its finish slot.
class NetManager : public QObject
{
    Q_OBJECT
public:
    enum RequestKind : qint32 { Get = 0, Post = 1, Download = 2, Put = 3 };

    // Bytes the reply may hold before the socket is throttled; keeps a download's memory
    // flat whatever the file size.
    static const qint64 downloadBufferBytes;
    // What one answer may bring unless the caller sets its own limits: a GET or POST reply is
    // held in memory, a download goes to disk. Each attempt also has an overall deadline, so
    // a reply that trickles in never holds the caller for ever.
    static const qint64 defaultReplyBytes;
    static const qint64 defaultDownloadBytes;
    static const int defaultReplyDeadlineMs;
    static const int defaultDownloadDeadlineMs;
    static const int maxRedirects;

    explicit NetManager(QObject *parent);
    ~NetManager() override;

    void setRequestLimits(int attempts, int timeoutMs);
    // The most bytes one answer may bring and the longest one attempt may take (0: the
    // default of the request's kind). Called before the request operation.
    void setReplyLimits(qint64 maxBytes, int deadlineMs);
    void postRequest(const QString &url, const QString &data, bool base64);
    void getRequest(const QString &url);
    void downloadFileRequest(const QString &url, const QString &filePath);
    void putFileRequest(const QString &url, const QString &filePath);

signals:
    void signalRequestFinished(bool result, QString msg, QString data);
    void signalRequestProgress(int percent);

private slots:
    void slotReplyFinished();
    void slotReplayDownloadProgress(qint64 received, qint64 total);
    void slotError(QNetworkReply::NetworkError code);
    void slotReadyRead();
    void slotTimeOut();
    void slotDeadline();
    void slotRedirected(const QUrl &target);

private:
    // Our own test on top of QUrl's: only http and https may leave the program, so an
    // address taken from server data cannot read local files or other schemes.
    static bool usableUrl(const QUrl &url);
    // Fails the request (and says so) unless the address and the local file path are usable.
    bool acceptFileTarget(const QString &address, const QString &path);
    static QString replyText(const QByteArray &body);
    void releaseReply();
    void watchReply();
    void startAttemptClock();
    // Ends the attempt for a reason of our own; the completion step reports it.
    void stopReply(const QString &reason, bool retryable);
    // The reason a reply that ended without a transfer error is still no answer, or empty.
    QString statusProblem() const;
    qint64 byteLimit() const;
    void fail(const QString &msg);
    void answerChallenge(QNetworkReply *challenged, QAuthenticator *authenticator);
    bool appendToFile(const QByteArray &bytes);

    QNetworkAccessManager manager;
    QFile *file = nullptr;
    QString filePath;
    QString url;
    QTimer timer;
    QString postData;
    bool postBase64 = false;
    QNetworkReply *reply = nullptr;
    qint32 requestKind = Get;
    qint32 attemptsLeft = 2;
    qint32 timeoutMs = 10000;

    bool writeFailed = false; // the current download could not be written to disk
    QString writeError;
    bool challengeAnswered = false; // the PUT credentials are offered once per attempt

    qint64 maxBytes = 0; // 0: the kind's default
    int deadlineMs = 0;  // 0: the kind's default
    QTimer deadline;
    qint64 received = 0;   // bytes of the current attempt's answer
    int redirectsLeft = 0; // hops the current attempt may still follow
    QByteArray body;       // the current GET or POST answer, read as it arrives
    QString stopReason;    // set when we ended the attempt ourselves
    bool stopRetryable = false;
};

#endif
