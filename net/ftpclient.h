#ifndef FTPCLIENT_H
#define FTPCLIENT_H

#include <QObject>
#include <QString>

#include <atomic>

class QThread;
class FtpWorker;

// An FTP client whose commands run one after another in a worker thread (libcurl does the
// talking), so a slow or silent server never holds up the caller's thread. Each command
// returns an id at once; commandStarted/commandFinished report it later, queued to the
// caller's thread. After a failed command the commands still waiting are dropped and
// done(true) follows; done(false) follows whenever the queue runs empty without a failure.
//
// libcurl opens the control connection and logs in in one go, so connectToHost() is
// carried out together with the login() queued right after it. A connection that fails is
// still reported against the connect command, a refused login against the login command.
class FtpClient : public QObject
{
    Q_OBJECT
public:
    enum State { Unconnected = 0, HostLookup = 1, Connecting = 2, Connected = 3, LoggedIn = 4, Closing = 5 };

    explicit FtpClient(QObject *parent = nullptr);
    // Interrupts a transfer in progress and waits for the worker thread.
    ~FtpClient() override;

    int connectToHost(const QString &host, quint16 port = 21);
    int login(const QString &user, const QString &password);
    // Relative to the login directory or to the last directory entered with cd().
    int mkdir(const QString &dir);
    int cd(const QString &dir);
    // Stores the local file under remoteName in the current directory, binary mode. The
    // bytes sent are those the file holds when the upload begins.
    int put(const QString &localFile, const QString &remoteName);
    int close();

    // Limits for one command: to open the connection and for each server reply (ms).
    void setTimeouts(int connectMs, int replyMs);

    // The reason of the last failed command (never holds the password).
    QString errorString() const;

signals:
    void stateChanged(int state);
    void commandStarted(int id);
    void commandFinished(int id, bool error);
    void done(bool error);
    // Every final server reply line: its code and text.
    void rawCommandReply(int replyCode, const QString &detail);
    void dataTransferProgress(qint64 done, qint64 total);

private:
    int enqueue(int kind, const QString &first, const QString &second, quint16 port = 0);

    QThread *thread = nullptr;
    FtpWorker *worker = nullptr;
    std::atomic<int> nextId{1};
    std::atomic<bool> abortRequested{false};
    QString lastError;
};

#endif
