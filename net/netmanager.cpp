/*
 * Runs one HTTP request at a time over its own access manager, reports the outcome through
 * signalRequestFinished and repeats the same request while attempts remain. Each request method
 * spends an attempt, releases the previous reply, checks the address, starts the reply and the
 * inactivity timer, and then startAttemptClock resets per-attempt state and arms the overall
 * deadline. slotReadyRead streams data into body or the file and enforces the byte limit, and
 * slotRedirected checks each hop. The timers and stopReply end stalled attempts by aborting, so
 * every attempt ends in slotReplyFinished, which picks success, retry or failure by request kind.
 */
#include "net/netmanager.h"

#include "net/scramble.h"
#include "net/secretmask.h"
#include "net/serviceconfig.h"

#include <QAuthenticator>
#include <QDebug>
#include <QNetworkRequest>
#include <QUrl>

// These are 256 KiB, 4 MiB and 2 GiB, where the qint64 cast keeps 2*1024*1024*1024 from
// overflowing int, then one minute and thirty minutes.
const qint64 NetManager::downloadBufferBytes = 256 * 1024;
const qint64 NetManager::defaultReplyBytes = 4 * 1024 * 1024;
const qint64 NetManager::defaultDownloadBytes = qint64(2) * 1024 * 1024 * 1024;
const int NetManager::defaultReplyDeadlineMs = 60 * 1000;
const int NetManager::defaultDownloadDeadlineMs = 30 * 60 * 1000;
const int NetManager::maxRedirects = 5;

namespace
{
// A request that follows redirects only where slotRedirected agrees, and only a few times.
QNetworkRequest followingRequest(const QUrl &target)
{
    QNetworkRequest request(target);
    // Under UserVerifiedRedirectPolicy the reply waits at each hop until redirectAllowed is
    // emitted, and slotRedirected emits it only after checking the target.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(NetManager::maxRedirects);
    return request;
}
} // namespace

NetManager::NetManager(QObject *parent) : QObject(parent)
{
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &NetManager::slotTimeOut);
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, &NetManager::slotDeadline);
    connect(&manager, &QNetworkAccessManager::authenticationRequired, this, &NetManager::answerChallenge);
}

NetManager::~NetManager()
{
    // The reply is disconnected before the abort, so its finished signal cannot reach
    // slotReplyFinished and start a retry from an object being destroyed.
    if (reply) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        reply = nullptr;
    }
    if (file) {
        if (file->isOpen()) {
            // Cut short: a partial download must not look like a real file; an upload's
            // source is the caller's and stays.
            file->close();
            if (requestKind == Download)
                QFile::remove(filePath);
        }
        file->deleteLater();
        file = nullptr;
    }
}

void NetManager::setRequestLimits(int attempts, int timeout)
{
    // attemptsLeft counts the tries still allowed, and each request method spends one before it
    // starts, so the default of 2 gives a first try and one retry.
    attemptsLeft = attempts;
    timeoutMs = timeout;
}

void NetManager::setReplyLimits(qint64 bytes, int ms)
{
    maxBytes = bytes;
    deadlineMs = ms;
}

qint64 NetManager::byteLimit() const
{
    // A positive limit from the caller wins; otherwise a download may bring 2 GiB and a GET or
    // POST answer 4 MiB.
    if (maxBytes > 0)
        return maxBytes;
    return requestKind == Download ? defaultDownloadBytes : defaultReplyBytes;
}

void NetManager::startAttemptClock()
{
    received = 0;
    // Per-attempt state is reset here, so a retry starts with an empty body, the full redirect
    // allowance and no stop reason left over.
    redirectsLeft = maxRedirects;
    body.clear();
    stopReason.clear();
    stopRetryable = false;
    int ms = deadlineMs;
    // Download and PUT default to thirty minutes, GET and POST to one minute.
    if (ms <= 0)
        ms = requestKind == Get || requestKind == Post ? defaultReplyDeadlineMs : defaultDownloadDeadlineMs;
    deadline.start(ms);
}

void NetManager::stopReply(const QString &reason, bool retryable)
{
    stopReason = reason;
    stopRetryable = retryable;
    qDebug() << "stopReply" << reason;
    timer.stop();
    deadline.stop();
    if (reply)
        reply->abort(); // finishes the reply; the completion step reports the reason
}

QString NetManager::statusProblem() const
{
    // A PUT is judged only by its transfer error, never by its status code.
    if (requestKind == Put || !reply)
        return QString();
    // Only a 200 carries what was asked for; anything else (a redirect page, an empty 204)
    // must never become a stored file or a parsed answer.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 200)
        return QString();
    return tr("The server answered with HTTP status %1").arg(status);
}

bool NetManager::acceptFileTarget(const QString &address, const QString &path)
{
    if (!usableUrl(QUrl(address))) {
        const QString text = QStringLiteral("invalid url request!url=") + address;
        qDebug() << text;
        fail(text);
        return false;
    }
    if (path.isEmpty()) {
        qDebug() << QStringLiteral("invalid filePath!path=") + path;
        fail(QStringLiteral("invalid filePath!"));
        return false;
    }
    return true;
}

bool NetManager::usableUrl(const QUrl &address)
{
    if (!address.isValid())
        return false;
    const QString scheme = address.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !address.host().isEmpty();
}

QString NetManager::replyText(const QByteArray &body)
{
    const int nul = body.indexOf('\0');
    return QString::fromUtf8(nul >= 0 ? body.left(nul) : body);
}

void NetManager::releaseReply()
{
    if (reply) {
        // Disconnecting first keeps a reply that is still finishing from calling our slots, and
        // deleteLater is used because this can run inside that reply's own finished signal when a
        // retry starts.
        reply->disconnect(this);
        reply->deleteLater();
        reply = nullptr;
    }
}

void NetManager::watchReply()
{
    // A PUT's answer body is never read here, and its redirects never pass through slotRedirected.
    if (requestKind != Put)
        connect(reply, &QNetworkReply::readyRead, this, &NetManager::slotReadyRead);
    connect(reply, &QNetworkReply::downloadProgress, this, &NetManager::slotReplayDownloadProgress);
    connect(reply, &QNetworkReply::errorOccurred, this, &NetManager::slotError);
    connect(reply, &QNetworkReply::finished, this, &NetManager::slotReplyFinished);
    if (requestKind != Put)
        connect(reply, &QNetworkReply::redirected, this, &NetManager::slotRedirected);
}

// Failure is emitted directly, so when a request method rejects its input, the caller's finish
// slot runs before that method returns, always with empty data.
void NetManager::fail(const QString &msg)
{
    emit signalRequestFinished(false, msg, QString());
}

void NetManager::postRequest(const QString &address, const QString &data, bool base64)
{
    // The attempt is spent before validation, so a bad address uses up a try even though it fails
    // at once and is not retried.
    --attemptsLeft;
    url = address;
    postData = data;
    postBase64 = base64;
    requestKind = Post;
    // Letting go of the earlier reply first means its late signals no longer reach this object.
    releaseReply();
    // The login body carries the password digest: the log gets a placeholder.
    qDebug() << "postRequest" << url << " data = " << maskSecrets(data);

    const QUrl target(address);
    if (!usableUrl(target)) {
        qDebug() << QStringLiteral("invalid url request!url=") + address;
        fail(QStringLiteral("invalid url!url=") + address);
        return;
    }
    QNetworkRequest request = followingRequest(target);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("connection", "keep-alive");
    reply = manager.post(request, scrambleText(data, base64));
    reply->setReadBufferSize(downloadBufferBytes);
    watchReply();
    // The inactivity timer starts at timeoutMs (10 s by default), and each arrival of data
    // restarts it.
    timer.start(timeoutMs);
    startAttemptClock();
}

void NetManager::getRequest(const QString &address)
{
    --attemptsLeft;
    url = address;
    requestKind = Get;
    releaseReply();
    qDebug() << "getRequest" << url;

    const QUrl target(address);
    if (!usableUrl(target)) {
        const QString text = QStringLiteral("invalid url request!url=") + address;
        qDebug() << text;
        fail(text);
        return;
    }
    QNetworkRequest request = followingRequest(target);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("connection", "keep-alive");
    reply = manager.get(request);
    reply->setReadBufferSize(downloadBufferBytes);
    watchReply();
    timer.start(timeoutMs);
    startAttemptClock();
}

void NetManager::downloadFileRequest(const QString &address, const QString &path)
{
    --attemptsLeft;
    url = address;
    filePath = path;
    requestKind = Download;
    // A write failure belongs to one download attempt, so a retry starts without it.
    writeFailed = false;
    writeError.clear();
    qDebug() << "downloadFileRequest";

    if (!acceptFileTarget(address, path))
        return;
    const QUrl target(address);
    if (file) {
        file->close();
        file->deleteLater();
        file = nullptr;
    }
    releaseReply();

    file = new QFile(path, this);
    if (file->exists())
        file->remove();
    if (!file->open(QIODevice::WriteOnly)) {
        const QString text = tr("open failed:") + file->fileName() + QLatin1Char(':') + file->errorString();
        qDebug() << text;
        file->deleteLater();
        file = nullptr;
        fail(text);
        return;
    }
    reply = manager.get(followingRequest(target));
    // Without a limit the reply keeps the whole body in memory until it is read.
    reply->setReadBufferSize(downloadBufferBytes);
    watchReply();
    timer.start(timeoutMs);
    startAttemptClock();
}

void NetManager::putFileRequest(const QString &address, const QString &path)
{
    --attemptsLeft;
    url = address;
    filePath = path;
    requestKind = Put;
    releaseReply();
    qDebug() << "putFileRequest" << url;

    if (!acceptFileTarget(address, path))
        return;
    const QUrl target(address);
    if (file) {
        file->close();
        delete file;
        file = nullptr;
    }
    file = new QFile(path, this);
    if (!file->open(QIODevice::ReadOnly)) {
        const QString text = tr("open failed:") + file->fileName() + QLatin1Char(':') + file->errorString();
        qDebug() << text;
        delete file;
        file = nullptr;
        fail(text);
        return;
    }
    // This is reset for each attempt, so a retried PUT may offer the credentials once more.
    challengeAnswered = false;
    // The credentials are offered only when the server asks (answerChallenge), so they never
    // sit in the URL, which is logged and may appear in error texts.
    reply = manager.put(QNetworkRequest(target), file);
    watchReply();
    // A PUT waits twice the inactivity time, which is 20 s with the default 10 s.
    timer.start(2 * timeoutMs);
    startAttemptClock();
}

void NetManager::answerChallenge(QNetworkReply *challenged, QAuthenticator *authenticator)
{
    // Once per attempt: credentials the server refused are not offered again.
    if (requestKind != Put || challenged != reply || challengeAnswered)
        return;
    challengeAnswered = true;
    const ServiceConfig *config = ServiceConfig::instance();
    authenticator->setUser(config->putUser);
    authenticator->setPassword(config->putPassword);
}

bool NetManager::appendToFile(const QByteArray &bytes)
{
    // An empty chunk counts as written, so the final readAll of a reply with nothing left never
    // marks the download failed.
    if (bytes.isEmpty())
        return true;
    if (file->write(bytes) == bytes.size())
        return true;
    writeFailed = true;
    writeError = tr("write failed:") + file->fileName() + QLatin1Char(':') + file->errorString();
    return false;
}

void NetManager::slotReplyFinished()
{
    if (sender() != reply)
        return; // an earlier attempt's reply
    timer.stop();
    deadline.stop();
    QNetworkReply *finished = reply;
    // Our own stop shows as a cancelled transfer; its reason is what the caller gets.
    const QString problem = !stopReason.isEmpty()                         ? stopReason
                            : finished->error() == QNetworkReply::NoError ? statusProblem()
                                                                          : QString();
    const bool transferOk = finished->error() == QNetworkReply::NoError && problem.isEmpty();
    const QString failure = problem.isEmpty() ? finished->errorString() : problem;
    // One of our own stops is retried only when it is marked retryable: the deadline and the
    // redirect count are, while the size limit and a refused redirect are not.
    const bool mayRetry = attemptsLeft > 0 && (stopReason.isEmpty() || stopRetryable);

    switch (requestKind) {
    case Post:
        if (transferOk) {
            // Whatever arrived after the last readyRead is appended before the body is decoded.
            body += finished->readAll();
            emit signalRequestFinished(true, QStringLiteral("Success!"), replyText(body));
        } else if (mayRetry) {
            postRequest(url, postData, postBase64);
        } else {
            qDebug() << "post failed!:" << url << "\nerror:" << int(finished->error()) << failure;
            fail(failure);
        }
        break;
    case Get:
        if (transferOk) {
            body += finished->readAll();
            emit signalRequestFinished(true, QStringLiteral("Success!"), replyText(body));
        } else if (mayRetry) {
            getRequest(url);
        } else {
            qDebug() << "get failed!:" << url << "\nerror:" << failure;
            fail(failure);
        }
        break;
    case Download: {
        qint64 size = 0;
        if (file) {
            // The tail is written only if every earlier write succeeded, and the size is read
            // after the flush so that buffered bytes count.
            if (transferOk && !writeFailed)
                appendToFile(finished->readAll());
            file->flush();
            size = file->size();
            file->close();
        }
        // A zero-byte file does not count as a download, and once retries run out it is reported
        // as empty.
        if (transferOk && !writeFailed && size != 0) {
            emit signalRequestFinished(true, QStringLiteral("Success!"), QString());
            break;
        }
        // The partial or empty file is deleted before either a retry or a failure, so it never
        // outlasts an attempt that did not succeed.
        QFile::remove(filePath);
        if (mayRetry) {
            downloadFileRequest(url, filePath);
        } else if (writeFailed) {
            fail(writeError);
        } else if (transferOk) {
            fail(tr("The downloaded file is empty"));
        } else {
            fail(failure);
        }
        break;
    }
    case Put:
        if (file)
            file->close();
        if (transferOk) {
            emit signalRequestFinished(true, QStringLiteral("Success!"), QString());
        } else if (mayRetry) {
            putFileRequest(url, filePath);
        } else {
            qDebug() << "put failed!:" << url << "\nerror:" << int(finished->error());
            fail(finished->errorString());
        }
        break;
    }
}

void NetManager::slotReplayDownloadProgress(qint64 received, qint64 total)
{
    // Progress needs a known total, so with a total of 0 or -1 (size unknown) nothing is emitted,
    // while 3 MB of 12 MB emits 25.
    if (sender() != reply || total <= 0)
        return;
    emit signalRequestProgress(int(received * 100 / total));
}

void NetManager::slotError(QNetworkReply::NetworkError) {}

void NetManager::slotReadyRead()
{
    if (sender() != reply)
        return;
    if (requestKind == Put) {
        timer.start(2 * timeoutMs);
        return;
    }
    const qint64 limit = byteLimit();
    // The announced Content-Length lets an oversized answer be stopped at its first chunk, and
    // received catches answers that announce less than they send or announce nothing.
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    const QByteArray bytes = reply->readAll();
    // A body that is not the answer (an error page) is dropped; the status decides at the end.
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
        timer.start(timeoutMs);
        return;
    }
    received += bytes.size();
    // With the 4 MiB default, a reply announcing 5 MiB is stopped at once, and one that sends 4
    // MiB plus one byte is stopped at the chunk that crosses the limit; neither is retried.
    if (announced > limit || received > limit) {
        stopReply(tr("The answer is larger than %1 bytes").arg(limit), false);
        return;
    }
    switch (requestKind) {
    case Download:
        // A missing file or a failed write ends the download, and writeFailed stops the completion
        // step from writing the tail or counting the file as a success.
        if (!file || !appendToFile(bytes)) {
            writeFailed = true;
            reply->abort(); // finishes the reply; the completion step deletes the file
            return;
        }
        timer.start(timeoutMs);
        break;
    case Get:
    case Post:
        body += bytes;
        // GET and POST answers are kept in memory, and each chunk restarts the inactivity timer at
        // half the timeout, which is 5 s with the default.
        timer.start(timeoutMs / 2);
        break;
    }
}

void NetManager::slotDeadline()
{
    qDebug() << "Request deadline passed!" << url;
    // The message gives the interval in whole seconds, so a 60000 ms deadline reads as 60 s.
    stopReply(tr("The answer did not complete in %1 s").arg(deadline.interval() / 1000), true);
}

void NetManager::slotRedirected(const QUrl &target)
{
    if (sender() != reply)
        return;
    const QUrl from = reply->url();
    // A relative target such as /next is resolved against the current address before it is
    // checked.
    const QUrl to = from.resolved(target);
    // Never off the web schemes, and never from an encrypted address down to a plain one.
    const bool downgrade = from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
                           to.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0;
    if (!usableUrl(to) || downgrade) {
        stopReply(tr("Redirect refused: %1").arg(to.toString()), false);
        return;
    }
    // Counted here too: the network layer's own limit does not always hold (with hops it
    // resends, one attempt was seen following dozens), and a server that keeps redirecting
    // would hold the attempt, and the layer's thread after it, for ever.
    if (--redirectsLeft < 0) {
        stopReply(tr("More than %1 redirects").arg(maxRedirects), true);
        return;
    }
    qDebug() << "redirected" << to.toString();
    emit reply->redirectAllowed();
}

void NetManager::slotTimeOut()
{
    // Unlike stopReply, the time-out sets no reason, so the completion step reports the network
    // layer's own cancellation text, and the attempt may be retried.
    timer.stop();
    qDebug() << "Request time out!";
    if (reply)
        reply->abort();
}
