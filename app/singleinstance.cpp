/*
 * Lets one process per key act as the primary: isRunning() tries a lock file in the temporary
 * directory, and the process that gets it opens a local server named by the same key. A later
 * process fails the lock and uses sendMessage() to deliver one UTF-8 line ending in a newline. The
 * server splits incoming data into lines and emits each, without its newline, as messageReceived.
 */
#include "app/singleinstance.h"
#include "app/paths.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

SingleInstance::SingleInstance(const QString &key, QObject *parent) : QObject(parent), serverName(key)
{
    lock.reset(new QLockFile(QDir::temp().filePath(key + QStringLiteral(".lock"))));
    lock->setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    if (server)
        server->close();
}

QString SingleInstance::defaultKey()
{
    // The executable path, data directory and USER variable are hashed, and the first 16 hex
    // digits follow "quorvel-", so separate installations or users get separate locks and sockets.
    const QByteArray identity = (QCoreApplication::applicationFilePath() + QLatin1Char('|') + AppPaths::dataDir() +
                                 QLatin1Char('|') + qEnvironmentVariable("USER"))
                                    .toUtf8();
    return QStringLiteral("quorvel-") +
           QString::fromLatin1(QCryptographicHash::hash(identity, QCryptographicHash::Sha1).toHex().left(16));
}

bool SingleInstance::isRunning()
{
    // Once this process holds the lock, later calls return false without locking again.
    if (primary)
        return false;
    if (!lock->tryLock(0))
        return true;
    primary = true;
    listen();
    return false;
}

void SingleInstance::listen()
{
    server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(serverName); // a crashed instance may have left its socket
    if (!server->listen(serverName)) {
        qWarning() << "SingleInstance listen failed:" << server->errorString();
        return;
    }
    connect(server, &QLocalServer::newConnection, this, [this] {
        // Several connections can be waiting when the signal arrives, so all of them are taken.
        while (QLocalSocket *socket = server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                while (socket->canReadLine()) {
                    const QByteArray line = socket->readLine();
                    // canReadLine guarantees a newline at the end, which left(size - 1) drops; a
                    // partial line stays buffered until its newline arrives.
                    emit messageReceived(QString::fromUtf8(line.left(line.size() - 1)));
                }
            });
        }
    });
}

bool SingleInstance::sendMessage(const QString &message, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QLocalSocket socket;
    // The running instance may still be starting its server: keep trying within the budget.
    while (true) {
        socket.connectToServer(serverName);
        // Each wait gets what is left of the budget, and at least 1 ms: with 5000 ms, a try at
        // 4990 ms elapsed waits 10 ms, and one past 5000 waits 1 ms before the check below gives
        // up.
        if (socket.waitForConnected(qMax(1, timeoutMs - int(clock.elapsed()))))
            break;
        if (clock.elapsed() >= timeoutMs)
            return false;
        QThread::msleep(50);
    }
    socket.write(message.toUtf8() + '\n');
    const bool written = socket.waitForBytesWritten(qMax(1, timeoutMs - int(clock.elapsed())));
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(qMax(1, timeoutMs - int(clock.elapsed())));
    // The result reports only whether the line was written, not how the disconnect went.
    return written;
}
