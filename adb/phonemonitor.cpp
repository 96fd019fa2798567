#include "adb/phonemonitor.h"
#include "adb/adbrunner.h"
#include "adb/devicestatequery.h"

#include <QDebug>
#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>

PhoneMonitor::PhoneMonitor(QObject *parent) : QObject(parent) {}

PhoneMonitor::~PhoneMonitor()
{
    // Goes now, in the monitor's own thread (where it was made and where the monitor is
    // deleted). A deferred delete would be lost when the monitor goes with its thread's last
    // events: a thread that ends carries out only the deferred deletes already posted.
    if (adbSocket) {
        adbSocket->disconnect(this);
        delete adbSocket;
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
    // A coarse timer may fire 5 % early; the back-off promises a wait of at least its delay.
    retryTimer->setTimerType(Qt::PreciseTimer);
    connect(retryTimer, &QTimer::timeout, this, &PhoneMonitor::reconnect);

    stateQuery = new DeviceStateQuery(this);
    connect(stateQuery, &DeviceStateQuery::finished, this, &PhoneMonitor::applyQueriedStates);
    stateQueryTimer = new QTimer(this);
    stateQueryTimer->setSingleShot(true);
    connect(stateQueryTimer, &QTimer::timeout, this, &PhoneMonitor::queryStates);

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
    reportStates(devices);
}

void PhoneMonitor::reportStates(const QList<AdbDeviceEntry> &devices)
{
    listedStates.clear();
    for (const AdbDeviceEntry &device : devices) {
        if (!device.serial.isEmpty())
            listedStates.insert(device.serial, device.state);
    }
    bool waiting = false;
    for (auto it = listedStates.cbegin(); it != listedStates.cend(); ++it) {
        if (it.value() != QLatin1String("device")) {
            waiting = true;
            // The stream says offline (or authorizing) for a phone waiting for permission
            // too; only the server's one-off list can tell, so a known "unauthorized"
            // stands until then.
            if (reportedStates.value(it.key()) == QLatin1String("unauthorized"))
                continue;
        }
        reportState(it.key(), it.value());
    }
    const QStringList reported = reportedStates.keys();
    for (const QString &serial : reported) {
        if (!listedStates.contains(serial))
            reportState(serial, QString());
    }
    if (waiting && stateQueryTimer && !stateQuery->running() && !stateQueryTimer->isActive())
        stateQueryTimer->start(0);
}

void PhoneMonitor::reportState(const QString &serial, const QString &state)
{
    if (reportedStates.value(serial) == state && (reportedStates.contains(serial) || state.isEmpty()))
        return;
    if (state.isEmpty())
        reportedStates.remove(serial);
    else
        reportedStates.insert(serial, state);
    qDebug() << "device state" << serial << state;
    emit signalDeviceStateChanged(serial, state);
}

void PhoneMonitor::queryStates()
{
    if (stopping || stateQuery->running())
        return;
    stateQuery->start(serverPort());
}

void PhoneMonitor::applyQueriedStates(const QList<AdbDeviceEntry> &devices)
{
    for (const AdbDeviceEntry &device : devices) {
        // Only what the stream leaves open is taken from this list; the stream is newer
        // for everything else.
        const QString listed = listedStates.value(device.serial);
        if (!listed.isEmpty() && listed != QLatin1String("device") && device.state != QLatin1String("device"))
            reportState(device.serial, device.state);
    }
    // The stream does not tell when a waiting phone's state changes: ask again while one waits.
    for (const QString &state : qAsConst(listedStates)) {
        if (state != QLatin1String("device") && !stopping) {
            stateQueryTimer->start(stateQueryIntervalMs);
            break;
        }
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
