#include "adb/phonemonitor.h"
#include "adb/adbrunner.h"

#include <QDebug>
#include <QHostAddress>
#include <QPointer>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>

PhoneMonitor::PhoneMonitor(QObject *parent) : QObject(parent) {}

PhoneMonitor::~PhoneMonitor()
{
    if (adbSocket) {
        // Delete the socket in its own thread, after the current event has finished.
        QPointer<QTcpSocket> socket = adbSocket;
        socket->setParent(nullptr);
        QTimer::singleShot(10, socket, [socket] {
            if (socket)
                socket->deleteLater();
        });
    }
}

quint16 PhoneMonitor::serverPort()
{
    bool ok = false;
    const int port = qEnvironmentVariableIntValue("ANDROID_ADB_SERVER_PORT", &ok);
    return (ok && port > 0 && port < 65536) ? quint16(port) : quint16(5037);
}

void PhoneMonitor::slotStart()
{
    adbSocket = new QTcpSocket();
    qRegisterMetaType<QAbstractSocket::SocketState>("QAbstractSocket::SocketState");
    connect(adbSocket, &QTcpSocket::stateChanged, this, &PhoneMonitor::slotAdbSocketStateChanged);
    connect(adbSocket, &QTcpSocket::connected, this, &PhoneMonitor::slotAdbSocketConnected);
    connect(adbSocket, &QTcpSocket::errorOccurred, this, &PhoneMonitor::slotAdbSocketError);
    connect(adbSocket, &QTcpSocket::readyRead, this, &PhoneMonitor::slotAdbSocketReadRead);

    retryTimer = new QTimer(this);
    retryTimer->setSingleShot(true);
    connect(retryTimer, &QTimer::timeout, this, &PhoneMonitor::reconnect);

    slotRestartAdbServer();
    parser.reset();
    adbSocket->connectToHost(QHostAddress::LocalHost, serverPort(), QIODevice::ReadWrite);
}

void PhoneMonitor::slotRestartAdbServer()
{
    runAdb(QStringLiteral("kill-server"));
    if (stopping)
        return;
    runAdb(QStringLiteral("start-server"));
    // A stop that came while the server was starting has already run its kill: this server
    // would outlive the program.
    if (stopping)
        runAdb(QStringLiteral("kill-server"));
}

void PhoneMonitor::slotAdbSocketStateChanged(QAbstractSocket::SocketState state)
{
    qDebug() << "slotAdbSocketStateChanged" << state;
    if (state != QAbstractSocket::UnconnectedState || stopping)
        return;
    // A missing tool or a taken port would otherwise spin restarting the server.
    if (!retryTimer->isActive()) {
        qDebug() << "slotAdbSocketStateChanged retry in" << retryDelayMs << "ms";
        retryTimer->start(retryDelayMs);
        retryDelayMs = qMin(retryDelayMs * 2, maxRetryDelayMs);
    }
}

void PhoneMonitor::reconnect()
{
    if (stopping)
        return;
    slotRestartAdbServer();
    if (stopping)
        return;
    qDebug() << "connect host";
    parser.reset();
    adbSocket->connectToHost(QHostAddress::LocalHost, serverPort(), QIODevice::ReadWrite);
}

void PhoneMonitor::slotAdbSocketConnected()
{
    qDebug() << "slotAdbSocketConnected" << adbSocket->readAll();
    adbSocket->write("0012host:track-devices");
}

void PhoneMonitor::slotAdbSocketError(QAbstractSocket::SocketError error)
{
    qDebug() << "slotAdbSocketError" << error;
}

void PhoneMonitor::slotAdbSocketReadRead()
{
    const QByteArray bytes = adbSocket->readAll();
    qDebug() << "slotAdbSocketReadRead" << bytes;
    const QList<QList<AdbDeviceEntry>> lists = parser.feed(bytes);
    if (parser.subscribed())
        retryDelayMs = firstRetryDelayMs;
    for (const QList<AdbDeviceEntry> &devices : lists)
        applyDeviceList(devices);
    if (parser.status() == DeviceListParser::Failed) {
        qWarning() << "slotAdbSocketReadRead adb server refused the subscription:" << parser.failure();
        adbSocket->abort();
    }
}

void PhoneMonitor::applyDeviceList(const QList<AdbDeviceEntry> &devices)
{
    QStringList current;
    for (const AdbDeviceEntry &device : devices) {
        qDebug() << "slotAdbSocketReadRead" << device.serial << device.state;
        if (device.state != QLatin1String("device") || device.serial.isEmpty())
            continue;
        current.append(device.serial);
        if (knownSerials.contains(device.serial))
            continue;
        knownSerials.append(device.serial);
        const int number = takeFreeNumber();
        phoneNumbers.insert(device.serial, number);
        qDebug() << "connected :" << device.serial;
        emit signalConnectionChanged(1, device.serial, number);
    }
    const QStringList known = knownSerials;
    for (const QString &serial : known) {
        if (current.contains(serial))
            continue;
        qDebug() << "disconnected :" << serial;
        knownSerials.removeAll(serial);
        const int number = phoneNumbers.value(serial, 0);
        emit signalConnectionChanged(0, serial, number);
        usedNumbers.removeAll(number);
        phoneNumbers.remove(serial);
    }
}

int PhoneMonitor::takeFreeNumber()
{
    const int n = knownSerials.size();
    int number = n + 1;
    for (int candidate = 1; candidate <= n; ++candidate) {
        if (!usedNumbers.contains(candidate)) {
            number = candidate;
            break;
        }
    }
    if (n == 0)
        number = 1;
    usedNumbers.append(number);
    return number;
}

void PhoneMonitor::stopAdbServer()
{
    qDebug() << "stopAdbServer";
    stopping = true;
    QProcess process;
    const QProcessEnvironment env = AdbRunner::environment();
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Only PATH is ours to show; the rest of the environment may hold other people's secrets.
    qDebug() << "stopAdbServer" << AdbRunner::program() << "PATH=" + env.value(QStringLiteral("PATH"));
    process.start(AdbRunner::program(), {QStringLiteral("kill-server")});
    // Called on the GUI thread while quitting: every wait has an end.
    if (!process.waitForStarted(5000)) {
        qWarning() << "stopAdbServer could not start" << AdbRunner::program() << process.errorString();
        process.kill();
        process.waitForFinished(1000);
        return;
    }
    if (!process.waitForFinished(stopWaitMs)) {
        qWarning() << "stopAdbServer kill-server did not end within" << stopWaitMs << "ms";
        process.kill();
        process.waitForFinished(1000);
    }
    qDebug() << "stopAdbServer" << AdbRunner::forLog(QString::fromUtf8(process.readAll()));
}
