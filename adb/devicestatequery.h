#ifndef DEVICESTATEQUERY_H
#define DEVICESTATEQUERY_H

#include "adb/devicelistparser.h"

#include <QObject>

class QTcpSocket;
class QTimer;

// One "host:devices" exchange with the adb server. The device-list stream names a phone
// that waits for the user's permission only "offline"; this one-off list tells it apart
// ("unauthorized"). Ends with exactly one finished(), empty when the server did not answer
// in time.
class DeviceStateQuery : public QObject
{
    Q_OBJECT
public:
    explicit DeviceStateQuery(QObject *parent = nullptr);

    static constexpr int timeLimitMs = 3000;

    void start(quint16 serverPort);
    bool running() const { return socket != nullptr; }

signals:
    void finished(QList<AdbDeviceEntry> devices, bool answered);

private:
    void readReply();
    void end(const QList<AdbDeviceEntry> &devices, bool answered);

    QTcpSocket *socket = nullptr;
    QTimer *deadline;
    DeviceListParser parser;
};

#endif
