/*
 * Runs FTP commands over libcurl on a dedicated thread. Each FtpClient method builds a numbered
 * Command, appends it to FtpWorker's mutex-guarded queue and posts processQueue to the worker,
 * which drains the queue in order. The worker keeps one curl easy handle, the host, the
 * credentials and the current directory across commands, and reports through signals that
 * FtpClient forwards; failure texts are kept as lastError. A connect only records the host, and
 * the login after it makes the real connection. A failure empties the queue, and the shared abort
 * flag lets the destructor stop a running perform.
 */
#include "net/ftpclient.h"

#include <QFile>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <curl/curl.h>

#include <mutex>

namespace
{

enum CommandKind { ConnectCommand, LoginCommand, MkdirCommand, CdCommand, PutCommand, CloseCommand };

// One queued request: depending on kind, first and second hold the host, user and password, a
// directory, or a local file and remote name; port is used only by connect.
struct Command {
    int id = 0;
    int kind = ConnectCommand;
    QString first;
    QString second;
    quint16 port = 0;
};

void initCurlOnce()
{
    // curl_global_init must run once per process before other threads use libcurl; call_once lets
    // the constructor and handle() share that single call.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A name that would end the FTP command line early could smuggle in a second command.
bool safeForCommandLine(const QString &text)
{
    return !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')) && !text.contains(QChar(0));
}

} // namespace

// Lives in the client's worker thread; every curl call happens here.
class FtpWorker : public QObject
{
    Q_OBJECT
public:
    explicit FtpWorker(std::atomic<bool> *abortFlag) : abort(abortFlag) {}
    ~FtpWorker() override { dropHandle(); }

    void add(const Command &command)
    {
        // Called from the owner's thread while processQueue may be taking commands in the worker
        // thread, hence the lock.
        QMutexLocker locker(&queueLock);
        queue.append(command);
    }

    int connectTimeoutMs = 10000;
    int replyTimeoutMs = 20000;

public slots:
    // Runs everything queued so far; several kicks may find the queue already empty.
    void processQueue()
    {
        bool ranAny = false;
        for (;;) {
            Command command;
            {
                QMutexLocker locker(&queueLock);
                if (queue.isEmpty())
                    break;
                // The lock is held only while taking a command, so a long curl perform never
                // blocks enqueue on the other thread.
                command = queue.takeFirst();
            }
            ranAny = true;
            bool ok;
            // A connect must be followed directly by login; anything else fails the connect, and
            // the command taken here is dropped with the rest of the queue.
            if (pendingConnectId != 0 && command.kind != LoginCommand) {
                const int connectId = pendingConnectId;
                pendingConnectId = 0;
                ok = fail(connectId, QStringLiteral("connectToHost must be followed by login"));
            } else {
                ok = run(command);
            }
            if (!ok) {
                // The waiting commands were dropped when the failure was reported.
                emit done(true);
                return;
            }
        }
        // A connect waiting for its login is not finished yet.
        if (ranAny && pendingConnectId == 0)
            emit done(false);
    }

signals:
    void stateChanged(int state);
    void commandStarted(int id);
    void commandFinished(int id, bool error);
    void done(bool error);
    void rawCommandReply(int replyCode, const QString &detail);
    void dataTransferProgress(qint64 done, qint64 total);
    void failure(const QString &reason);

private:
    // Returns false when the command failed.
    bool run(const Command &command)
    {
        // Each handler emits commandStarted itself, because connect is finished inside runLogin
        // and its signals must come before the login's.
        switch (command.kind) {
        case ConnectCommand:
            return startConnect(command);
        case LoginCommand:
            return runLogin(command);
        case MkdirCommand:
            return runQuote(command, QStringLiteral("MKD "));
        case CdCommand:
            return runCd(command);
        case PutCommand:
            return runPut(command);
        case CloseCommand:
            return runClose(command);
        }
        return false;
    }

    bool startConnect(const Command &command)
    {
        emit commandStarted(command.id);
        // Dropping the handle makes handle() build a fresh one in runLogin after user and password
        // are set, since those are applied only when a handle is set up.
        dropHandle();
        host = command.first;
        port = command.port;
        user.clear();
        password.clear();
        directory.clear();
        // Finished together with the login that follows, see runLogin().
        pendingConnectId = command.id;
        emit stateChanged(FtpClient::HostLookup);
        return true;
    }

    bool runLogin(const Command &command)
    {
        // The pending connect is consumed whatever follows, so a second login without a new
        // connect fails.
        const int connectId = pendingConnectId;
        pendingConnectId = 0;
        if (connectId == 0) {
            emit commandStarted(command.id);
            return fail(command.id, QStringLiteral("login without connectToHost"));
        }
        // Bad credentials count as a login failure: the connect is reported as finished without
        // error first.
        if (!safeForCommandLine(command.first) || !safeForCommandLine(command.second)) {
            emit commandFinished(connectId, false);
            emit commandStarted(command.id);
            return fail(command.id, QStringLiteral("user name or password holds a line break"));
        }
        user = command.first;
        password = command.second;
        emit stateChanged(FtpClient::Connecting);
        // serverReply sets greeted on the first 2xx final reply. A failure without a greeting is
        // charged to the connect; a failure after the greeting is charged to the login.
        greeted = false;

        CURL *curl = handle();
        if (!curl)
            return fail(connectId, QStringLiteral("libcurl could not be set up"));
        curl_easy_setopt(curl, CURLOPT_URL, baseUrl().toUtf8().constData());
        // With NOBODY on the root URL the perform only connects and logs in, transferring no data.
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        const CURLcode code = curl_easy_perform(curl);

        if (!greeted) {
            dropHandle();
            emit stateChanged(FtpClient::Unconnected);
            return fail(connectId, curlText(code));
        }
        emit commandFinished(connectId, false);
        emit commandStarted(command.id);
        // The server greeted but the perform failed, so the login was refused; the handle is
        // dropped and the login takes the error.
        if (code != CURLE_OK) {
            emit stateChanged(FtpClient::Unconnected);
            dropHandle();
            return fail(command.id, curlText(code));
        }
        emit stateChanged(FtpClient::LoggedIn);
        emit commandFinished(command.id, false);
        return true;
    }

    bool runQuote(const Command &command, const QString &verb)
    {
        emit commandStarted(command.id);
        if (!safeForCommandLine(command.first))
            return fail(command.id, QStringLiteral("directory name holds a line break"));
        CURL *curl = loggedInHandle(command.id);
        if (!curl)
            return false;
        // libcurl sends quote commands after login and before the URL's own work; a failing reply
        // makes the perform return CURLE_QUOTE_ERROR.
        const QByteArray line = (verb + command.first).toUtf8();
        curl_slist *quote = curl_slist_append(nullptr, line.constData());
        curl_easy_setopt(curl, CURLOPT_URL, baseUrl().toUtf8().constData());
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(curl, CURLOPT_QUOTE, quote);
        const CURLcode code = curl_easy_perform(curl);
        // The list is detached from the handle before it is freed, so later performs on the shared
        // handle neither resend it nor read freed memory.
        curl_easy_setopt(curl, CURLOPT_QUOTE, nullptr);
        curl_slist_free_all(quote);
        if (code != CURLE_OK) {
            connectionCheck(code);
            return fail(command.id, curlText(code));
        }
        emit commandFinished(command.id, false);
        return true;
    }

    bool runCd(const Command &command)
    {
        // libcurl goes back to the login directory before each transfer and then follows
        // the URL's path, so the directory entered here is remembered for put().
        const QString dir = command.first;
        // The target is worked out against the remembered directory: with directory empty,
        // cd("pcslog/a/./b/..") remembers "pcslog/a".
        const QString target = dir.startsWith(QLatin1Char('/')) ? dir : joined(directory, dir);
        if (!runQuote(command, QStringLiteral("CWD ")))
            return false;
        // Stored only after the server accepted CWD, so a failed cd keeps the old directory.
        directory = normalised(target);
        return true;
    }

    bool runPut(const Command &command)
    {
        emit commandStarted(command.id);
        // The remote name must be one plain component, so a '/' cannot place the file outside the
        // current directory.
        if (!safeForCommandLine(command.second) || command.second.isEmpty() ||
            command.second.contains(QLatin1Char('/')))
            return fail(command.id, QStringLiteral("unusable remote file name"));
        QFile file(command.first);
        if (!file.open(QIODevice::ReadOnly))
            return fail(command.id, QStringLiteral("cannot open %1: %2").arg(command.first, file.errorString()));
        CURL *curl = loggedInHandle(command.id);
        if (!curl)
            return false;

        upload.file = &file;
        // remaining caps readChunk at this size, so bytes appended to the file during the upload
        // are not sent.
        upload.remaining = file.size();
        upload.total = file.size();
        upload.reported = 0;
        // Example: directory "pcslog/a" and name "log b" give the base URL followed by
        // "pcslog/a/log%20b"; SINGLECWD enters that folder with one CWD.
        const QString url = baseUrl() + pathForUrl(joined(directory, command.second));
        curl_easy_setopt(curl, CURLOPT_URL, url.toUtf8().constData());
        curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        // Binary transfer, so the log's bytes arrive unchanged.
        curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload.total));
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, &FtpWorker::readChunk);
        curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
        const CURLcode code = curl_easy_perform(curl);
        // Reset so a later quote or login perform on the shared handle does not try to upload from
        // the closed file.
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 0L);
        curl_easy_setopt(curl, CURLOPT_READDATA, nullptr);
        upload.file = nullptr;
        file.close();
        if (code != CURLE_OK) {
            connectionCheck(code);
            return fail(command.id, curlText(code));
        }
        // Sent even for an empty file, which progress() never reports because uploaded never
        // exceeds 0.
        emit dataTransferProgress(upload.total, upload.total);
        emit commandFinished(command.id, false);
        return true;
    }

    bool runClose(const Command &command)
    {
        emit commandStarted(command.id);
        // Closing is reported only when a connection exists; Unconnected follows in both cases.
        if (curlHandle)
            emit stateChanged(FtpClient::Closing);
        dropHandle(); // sends QUIT on an open connection
        emit stateChanged(FtpClient::Unconnected);
        emit commandFinished(command.id, false);
        return true;
    }

    bool fail(int id, const QString &reason)
    {
        // Dropped before the failure is reported: the caller may answer the report with a
        // new command at once, and that one must run.
        {
            QMutexLocker locker(&queueLock);
            queue.clear();
        }
        emit failure(reason);
        if (id != 0)
            emit commandFinished(id, true);
        return false;
    }

    // After a transfer error libcurl may have dropped the connection; the state says so.
    void connectionCheck(CURLcode code)
    {
        // These codes come from a refused server reply or a local read, so the connection is kept.
        // Any other code, such as a time-out, drops the handle, and the next command then fails as
        // not logged in.
        switch (code) {
        case CURLE_QUOTE_ERROR:
        case CURLE_UPLOAD_FAILED:
        case CURLE_REMOTE_ACCESS_DENIED:
        case CURLE_REMOTE_FILE_NOT_FOUND:
        case CURLE_FTP_COULDNT_USE_REST:
        case CURLE_READ_ERROR:
            return;
        default:
            dropHandle();
            emit stateChanged(FtpClient::Unconnected);
        }
    }

    CURL *loggedInHandle(int id)
    {
        // Both a live handle and stored credentials are needed; a new connect clears the
        // credentials, and a failed login or connection drops the handle.
        if (!curlHandle || user.isEmpty()) {
            fail(id, QStringLiteral("not logged in"));
            return nullptr;
        }
        return curlHandle;
    }

    CURL *handle()
    {
        // The handle is reused between commands, so libcurl can keep the control connection open
        // from login to close.
        if (curlHandle)
            return curlHandle;
        initCurlOnce();
        curlHandle = curl_easy_init();
        if (!curlHandle)
            return nullptr;
        CURL *curl = curlHandle;
        // The handle accepts ftp URLs only.
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
        // Without this, libcurl could use signals for its time-outs, which does not work outside
        // the main thread.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.toUtf8().constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.toUtf8().constData());
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeoutMs));
        // Seconds rounded up: 20000 ms gives 20 and 20500 ms gives 21.
        curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>((replyTimeoutMs + 999) / 1000));
        // A stalled data connection is given up after the reply time-out as well.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>((replyTimeoutMs + 999) / 1000));
        curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &FtpWorker::serverReply);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
        // Progress callbacks stay on for every perform, so the abort flag is checked during logins
        // and quotes as well as uploads.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &FtpWorker::progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        return curl;
    }

    void dropHandle()
    {
        if (curlHandle) {
            curl_easy_cleanup(curlHandle);
            curlHandle = nullptr;
        }
    }

    // Always the root path; put() appends its own path, and quotes and logins use it as it is.
    QString baseUrl() const
    {
        QUrl url;
        url.setScheme(QStringLiteral("ftp"));
        url.setHost(host);
        url.setPort(port);
        url.setPath(QStringLiteral("/"));
        return url.toString(QUrl::FullyEncoded);
    }

    // joined("a/", "b") and joined("a", "b") both give "a/b"; an empty dir gives the name alone.
    static QString joined(const QString &dir, const QString &name)
    {
        if (dir.isEmpty())
            return name;
        return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
    }

    // "a/./b/../c/" -> "a/c"; ".." above the login directory stays, the server judges it.
    static QString normalised(const QString &path)
    {
        QStringList kept;
        const bool absolute = path.startsWith(QLatin1Char('/'));
        for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            if (part == QLatin1String("."))
                continue;
            if (part == QLatin1String("..") && !kept.isEmpty() && kept.last() != QLatin1String(".."))
                kept.removeLast();
            else
                kept.append(part);
        }
        // An absolute path keeps its leading slash: "/x/../y" gives "/y".
        return (absolute ? QStringLiteral("/") : QString()) + kept.join(QLatin1Char('/'));
    }

    // Each component percent-encoded, so blanks and colons in names reach the server as
    // they are; an absolute path keeps its leading slash as libcurl's "%2F".
    static QString pathForUrl(const QString &path)
    {
        QStringList parts;
        for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
            parts.append(QString::fromLatin1(QUrl::toPercentEncoding(part)));
        const QString joinedParts = parts.join(QLatin1Char('/'));
        // Example: "/a b" gives "%2Fa%20b", and "a/b c" gives "a/b%20c".
        return path.startsWith(QLatin1Char('/')) ? QStringLiteral("%2F") + joinedParts : joinedParts;
    }

    static QString curlText(CURLcode code) { return QString::fromUtf8(curl_easy_strerror(code)); }

    static size_t serverReply(char *buffer, size_t size, size_t count, void *userData)
    {
        auto *self = static_cast<FtpWorker *>(userData);
        const size_t length = size * count;
        // libcurl passes each server reply line to this header callback; returning the full length
        // lets the transfer go on.
        const QString line = QString::fromUtf8(buffer, static_cast<int>(length)).trimmed();
        // Only the last line of a reply ("123 text", not "123-text") ends it.
        if (line.size() >= 3 && line.at(0).isDigit() && line.at(1).isDigit() && line.at(2).isDigit() &&
            (line.size() == 3 || line.at(3) == QLatin1Char(' '))) {
            const int code = line.left(3).toInt();
            if (!self->greeted && code >= 200 && code < 300) {
                self->greeted = true;
                emit self->stateChanged(FtpClient::Connected);
            }
            // The text after the code and its blank; a bare code gives empty text.
            emit self->rawCommandReply(code, line.mid(4));
        }
        return length;
    }

    static int progress(void *userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded)
    {
        auto *self = static_cast<FtpWorker *>(userData);
        // A non-zero return makes libcurl abort the perform with CURLE_ABORTED_BY_CALLBACK, so the
        // destructor does not wait out a long transfer.
        if (self->abort->load())
            return 1;
        // Only growth during an upload is reported; quote and login performs emit nothing here.
        if (self->upload.file && uploaded > self->upload.reported) {
            self->upload.reported = uploaded;
            emit self->dataTransferProgress(uploaded, self->upload.total);
        }
        return 0;
    }

    struct Upload {
        QFile *file = nullptr;
        qint64 remaining = 0;
        qint64 total = 0;
        qint64 reported = 0;
    };

    static size_t readChunk(char *buffer, size_t size, size_t count, void *userData)
    {
        auto *state = static_cast<Upload *>(userData);
        // Never more than remains of the size taken at the start; returning 0 tells libcurl the
        // upload is complete.
        const qint64 wanted = qMin<qint64>(static_cast<qint64>(size * count), state->remaining);
        if (wanted <= 0)
            return 0;
        const qint64 got = state->file->read(buffer, wanted);
        if (got < 0)
            return CURL_READFUNC_ABORT;
        state->remaining -= got;
        return static_cast<size_t>(got);
    }

    std::atomic<bool> *abort;
    QMutex queueLock;
    QList<Command> queue;
    CURL *curlHandle = nullptr;
    QString host;
    quint16 port = 21;
    QString user;
    QString password;
    QString directory; // relative to the login directory, or absolute
    // Id of a connect waiting for its login; 0 when none.
    int pendingConnectId = 0;
    bool greeted = false;
    Upload upload;
};

FtpClient::FtpClient(QObject *parent) : QObject(parent)
{
    initCurlOnce();
    thread = new QThread(this);
    thread->setObjectName(QStringLiteral("ftp"));
    // The worker has no parent so it can move to the thread; deleteLater on finished frees it once
    // the thread's loop ends.
    worker = new FtpWorker(&abortRequested);
    worker->moveToThread(thread);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    // The worker's signals cross threads and are queued, so receivers of FtpClient's signals run
    // in the thread FtpClient lives in.
    connect(worker, &FtpWorker::stateChanged, this, &FtpClient::stateChanged);
    connect(worker, &FtpWorker::commandStarted, this, &FtpClient::commandStarted);
    connect(worker, &FtpWorker::commandFinished, this, &FtpClient::commandFinished);
    connect(worker, &FtpWorker::done, this, &FtpClient::done);
    connect(worker, &FtpWorker::rawCommandReply, this, &FtpClient::rawCommandReply);
    connect(worker, &FtpWorker::dataTransferProgress, this, &FtpClient::dataTransferProgress);
    // failure is emitted before the matching commandFinished and both are queued in order, so a
    // slot handling the failed command already reads its reason from errorString().
    connect(worker, &FtpWorker::failure, this, [this](const QString &reason) { lastError = reason; });
    thread->start();
}

FtpClient::~FtpClient()
{
    // The flag ends a running perform through progress(); quit stops the worker's loop once the
    // current processQueue returns, and wait blocks until then.
    abortRequested = true;
    thread->quit();
    thread->wait();
}

int FtpClient::connectToHost(const QString &host, quint16 port)
{
    return enqueue(ConnectCommand, host, QString(), port);
}

int FtpClient::login(const QString &user, const QString &password)
{
    return enqueue(LoginCommand, user, password);
}

int FtpClient::mkdir(const QString &dir)
{
    return enqueue(MkdirCommand, dir, QString());
}

int FtpClient::cd(const QString &dir)
{
    return enqueue(CdCommand, dir, QString());
}

int FtpClient::put(const QString &localFile, const QString &remoteName)
{
    return enqueue(PutCommand, localFile, remoteName);
}

int FtpClient::close()
{
    return enqueue(CloseCommand, QString(), QString());
}

void FtpClient::setTimeouts(int connectMs, int replyMs)
{
    // Read by the worker when it opens the next connection.
    QMetaObject::invokeMethod(
        worker,
        [w = worker, connectMs, replyMs] {
            w->connectTimeoutMs = connectMs;
            w->replyTimeoutMs = replyMs;
        },
        Qt::QueuedConnection);
}

QString FtpClient::errorString() const
{
    return lastError;
}

int FtpClient::enqueue(int kind, const QString &first, const QString &second, quint16 port)
{
    Command command;
    // nextId is atomic and starts at 1, so ids are unique and never 0.
    command.id = nextId++;
    command.kind = kind;
    command.first = first;
    command.second = second;
    command.port = port;
    // The command is queued before processQueue is posted, so that run, or an earlier one still
    // draining, always takes it.
    worker->add(command);
    QMetaObject::invokeMethod(worker, &FtpWorker::processQueue, Qt::QueuedConnection);
    return command.id;
}

#include "ftpclient.moc"
