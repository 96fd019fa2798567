/*
 * Runs a real adb server on a random loopback port for a test program. start() picks a port with
 * freePort() and exports it in ANDROID_ADB_SERVER_PORT, so every later adb call in this process
 * and in its children uses that port. It then launches the server through adb() and polls until
 * the port accepts connections. stop() kills the server only after a successful start, and the
 * destructor calls stop().
 */
#include "support/adbserver.h"

#include "adb/adbrunner.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

quint16 TestAdbServer::freePort()
{
    // Tries up to 200 random ports in 20000..49999. The probe closes when it leaves scope, so a
    // port is only known to be free at the moment of the check. A result of 0 means every attempt
    // failed.
    for (int attempt = 0; attempt < 200; ++attempt) {
        // Stay clear of 5037 and of the 5555-5585 range every adb server scans at start.
        const quint16 candidate = quint16(20000 + QRandomGenerator::global()->bounded(30000));
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, candidate))
            return candidate;
    }
    return 0;
}

TestAdbServer::TestAdbServer() = default;

TestAdbServer::~TestAdbServer()
{
    stop();
}

QString TestAdbServer::adb(const QStringList &arguments, int *exitCode) const
{
    QProcess process;
    process.setProcessEnvironment(AdbRunner::environment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(AdbRunner::program(), arguments);
    // Waits up to 60 s. The output is read only afterwards, and merged channels keep stdout and
    // stderr in one stream.
    process.waitForFinished(60000);
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAll());
}

bool TestAdbServer::start()
{
    serverPort = freePort();
    if (!serverPort)
        return false;
    // Set before start-server so that the spawned server and all later clients agree on the port.
    qputenv("ANDROID_ADB_SERVER_PORT", QByteArray::number(serverPort));
    int code = -1;
    // The exit code is not checked here; readiness is judged only by the connection loop below.
    adb({QStringLiteral("start-server")}, &code);
    // Up to 100 rounds of a 100 ms connect plus a 50 ms sleep, about 15 s at most.
    for (int i = 0; i < 100; ++i) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, serverPort);
        if (socket.waitForConnected(100)) {
            running = true;
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

void TestAdbServer::stop()
{
    if (!running)
        return;
    adb({QStringLiteral("kill-server")});
    running = false;
}
