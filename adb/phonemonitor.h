#ifndef PHONEMONITOR_H
#define PHONEMONITOR_H

#include "adb/devicelistparser.h"

class DeviceStateQuery;

#include <QAbstractSocket>
#include <QHash>
#include <QObject>
#include <QStringList>

#include <atomic>

class QTcpSocket;
class QTimer;

// Tells which phones are attached and ready, from the adb server's device-list stream.
// Lives in a worker thread of its own; only stopAdbServer() is called from outside it.
class PhoneMonitor : public QObject
{
    Q_OBJECT
public:
    explicit PhoneMonitor(QObject *parent = nullptr);
    ~PhoneMonitor() override;

    void stopAdbServer();

    // ANDROID_ADB_SERVER_PORT when set (the adb tool honours it too), else 5037.
    static quint16 serverPort();

    // Recovery waits this long after a first failure, doubling up to the maximum.
    static constexpr int firstRetryDelayMs = 500;
    static constexpr int maxRetryDelayMs = 10000;
    // The longest the server stop at quitting may keep the GUI thread.
    static constexpr int stopWaitMs = 5000;
    // While a phone is listed but not ready, the server is asked this often whether it is
    // in fact waiting for the user's permission.
    static constexpr int stateQueryIntervalMs = 1000;

signals:
    void signalConnectionChanged(int stat, QString serialNumber, int num);
    // Every phone the server lists, whatever its state ("device", "unauthorized",
    // "offline", ...), each change once; an empty state when it is no longer listed.
    void signalDeviceStateChanged(QString serialNumber, QString state);

public slots:
    void slotAdbSocketStateChanged(QAbstractSocket::SocketState state);
    void slotAdbSocketConnected();
    void slotAdbSocketError(QAbstractSocket::SocketError error);
    void slotAdbSocketReadRead();
    void slotRestartAdbServer();
    void slotStart();

private:
    void applyDeviceList(const QList<AdbDeviceEntry> &devices);
    int takeFreeNumber();
    void reconnect();
    void reportStates(const QList<AdbDeviceEntry> &devices);
    void reportState(const QString &serial, const QString &state);
    void queryStates();
    void applyQueriedStates(const QList<AdbDeviceEntry> &devices);

    QTcpSocket *adbSocket = nullptr;
    QStringList knownSerials;
    QHash<QString, qint32> phoneNumbers;
    QList<qint32> usedNumbers;
    std::atomic_bool stopping{false};

    DeviceListParser parser;
    QTimer *retryTimer = nullptr;
    int retryDelayMs = firstRetryDelayMs;

    QHash<QString, QString> listedStates;   // the stream's own word for each listed serial
    QHash<QString, QString> reportedStates; // what signalDeviceStateChanged said last
    DeviceStateQuery *stateQuery = nullptr;
    QTimer *stateQueryTimer = nullptr;
};

#endif
