/*
 * Asks the adb server once for its device list over a local TCP socket. start() arms a single-shot
 * deadline and connects, and the request is written on connection. readReply() feeds the reply to
 * a DeviceListParser, and end() tears the socket down and emits finished() exactly once.
 */
#include "adb/devicestatequery.h"

#include <QDebug>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

DeviceStateQuery::DeviceStateQuery(QObject *parent) : QObject(parent), deadline(new QTimer(this))
{
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [this] {
        qDebug() << "DeviceStateQuery no answer in time";
        end({}, false);
    });
}

void DeviceStateQuery::start(quint16 serverPort)
{
    if (socket)
        return;
    parser.reset();
    socket = new QTcpSocket(this);
    // 000c is the hex length 12 of "host:devices".
    connect(socket, &QTcpSocket::connected, this, [this] { socket->write("000chost:devices"); });
    connect(socket, &QTcpSocket::readyRead, this, &DeviceStateQuery::readReply);
    connect(socket, &QTcpSocket::errorOccurred, this, [this] { end({}, false); });
    deadline->start(timeLimitMs);
    socket->connectToHost(QHostAddress::LocalHost, serverPort);
}

void DeviceStateQuery::readReply()
{
    // The list is a few lines per phone; anything much longer is not the server's answer.
    if (socket->bytesAvailable() > 1024 * 1024) {
        end({}, false);
        return;
    }
    const QList<QList<AdbDeviceEntry>> lists = parser.feed(socket->readAll());
    // Only the first complete list is used; anything after it goes away with the socket.
    if (!lists.isEmpty())
        end(lists.first(), true);
    else if (parser.status() == DeviceListParser::Failed)
        end({}, false);
}

void DeviceStateQuery::end(const QList<AdbDeviceEntry> &devices, bool answered)
{
    if (!socket)
        return;
    deadline->stop();
    QTcpSocket *done = socket;
    socket = nullptr;
    done->disconnect(this);
    done->abort();
    done->deleteLater();
    emit finished(devices, answered);
}
