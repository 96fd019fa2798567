#ifndef TEST_ADBSERVER_H
#define TEST_ADBSERVER_H

#include <QString>
#include <QtGlobal>

// The real adb server on a private loopback port, for one test program. Sets
// ANDROID_ADB_SERVER_PORT in this process so that runAdb, the device monitor and any child
// started later talk to it; the server is killed again by stop() or the destructor.
class TestAdbServer
{
public:
    TestAdbServer();
    ~TestAdbServer();

    bool start(); // false when the server did not come up
    void stop();
    quint16 port() const { return serverPort; }
    // Runs the shipped adb tool with the given arguments against this server; merged output.
    QString adb(const QStringList &arguments, int *exitCode = nullptr) const;

    // A loopback port that nothing listens on now, outside the ranges adb scans by itself.
    static quint16 freePort();

private:
    quint16 serverPort = 0;
    bool running = false;
};

#endif
