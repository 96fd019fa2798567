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

    explicit NetManager(QObject *parent);
    ~NetManager() override;

    void setRequestLimits(int attempts, int timeoutMs);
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

private:
    // Our own test on top of QUrl's: only http and https may leave the program, so an
    // address taken from server data cannot read local files or other schemes.
    static bool usableUrl(const QUrl &url);
    // Fails the request (and says so) unless the address and the local file path are usable.
    bool acceptFileTarget(const QString &address, const QString &path);
    static QString replyText(const QByteArray &body);
    void releaseReply();
    void watchReply();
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
};

#endif
