#ifndef DEVICELISTPARSER_H
#define DEVICELISTPARSER_H

#include <QByteArray>
#include <QList>
#include <QString>

// One line of the adb server's device list.
struct AdbDeviceEntry {
    QString serial;
    QString state;
    bool operator==(const AdbDeviceEntry &o) const { return serial == o.serial && state == o.state; }
};

// Frames the reply stream of "host:track-devices": "OKAY", then messages of four hex digits
// of length and that many bytes of "serial\tstate\n" lines. Bytes may arrive split or merged
// in any way; feed() keeps the unfinished rest for the next call.
class DeviceListParser
{
public:
    enum Status { Ok, Failed };

    // Appends bytes and returns every device list completed by them, oldest first.
    QList<QList<AdbDeviceEntry>> feed(const QByteArray &bytes);
    void reset();

    bool subscribed() const { return gotOkay; }
    Status status() const { return state; }
    QString failure() const { return failureText; }

    // The lines of one message payload; lines without a tab or state are skipped.
    static QList<AdbDeviceEntry> parseList(const QByteArray &payload);

private:
    bool takeLengthPrefixed(QByteArray *payload);

    QByteArray buffer;
    bool gotOkay = false;
    Status state = Ok;
    QString failureText;
};

#endif
