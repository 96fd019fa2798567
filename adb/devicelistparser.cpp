/*
 * Turns the adb server's device-list reply stream into lists of devices. feed() first expects a
 * four-byte status, then repeatedly cuts length-prefixed messages from buffer with
 * takeLengthPrefixed() and hands each payload to parseList(). A bad status or length prefix puts
 * the parser in Failed, after which feed() returns nothing until reset().
 */
#include "adb/devicelistparser.h"

#include <algorithm>

void DeviceListParser::reset()
{
    buffer.clear();
    gotOkay = false;
    state = Ok;
    failureText.clear();
}

bool DeviceListParser::takeLengthPrefixed(QByteArray *payload)
{
    if (buffer.size() < 4)
        return false;
    bool ok = false;
    // The prefix is four hex digits: "001a" means 26 bytes of payload follow.
    const int length = buffer.left(4).toInt(&ok, 16);
    if (!ok || length < 0) {
        state = Failed;
        failureText = QStringLiteral("bad length prefix \"%1\"").arg(QString::fromLatin1(buffer.left(4)));
        buffer.clear();
        return false;
    }
    // An incomplete message stays in buffer, prefix included, until a later feed() completes it.
    if (buffer.size() < 4 + length)
        return false;
    *payload = buffer.mid(4, length);
    buffer.remove(0, 4 + length);
    return true;
}

QList<QList<AdbDeviceEntry>> DeviceListParser::feed(const QByteArray &bytes)
{
    QList<QList<AdbDeviceEntry>> lists;
    if (state == Failed)
        return lists;
    buffer.append(bytes);
    if (!gotOkay) {
        if (buffer.size() < 4)
            return lists;
        const QByteArray status = buffer.left(4);
        if (status == "OKAY") {
            gotOkay = true;
            buffer.remove(0, 4);
        } else if (status == "FAIL") {
            QByteArray reason;
            buffer.remove(0, 4);
            if (!takeLengthPrefixed(&reason) && state == Failed)
                return lists;
            state = Failed;
            failureText = QString::fromUtf8(reason);
            return lists;
        } else {
            state = Failed;
            failureText = QStringLiteral("unexpected reply \"%1\"").arg(QString::fromLatin1(status));
            buffer.clear();
            return lists;
        }
    }
    QByteArray payload;
    while (takeLengthPrefixed(&payload))
        lists.append(parseList(payload));
    return lists;
}

QList<AdbDeviceEntry> DeviceListParser::parseList(const QByteArray &payload)
{
    QList<AdbDeviceEntry> entries;
    const QList<QByteArray> lines = payload.split('\n');
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        const int tab = line.indexOf('\t');
        // tab <= 0 skips lines with no tab and lines that begin with one, so an empty serial never
        // becomes an entry.
        if (tab <= 0)
            continue;
        const QByteArray serial = line.left(tab);
        // A serial is handed to "adb -s" later: one with a control byte (a NUL would cut it
        // short into another phone's serial) is no device line of a real server.
        if (std::any_of(serial.cbegin(), serial.cend(), [](char c) { return quint8(c) < 0x20 || c == 0x7f; }))
            continue;
        AdbDeviceEntry entry;
        entry.serial = QString::fromUtf8(serial.constData(), serial.size());
        // The state is trimmed, so "abc\tdevice " gives state "device"; a line whose state is
        // blank is dropped.
        entry.state = QString::fromUtf8(line.mid(tab + 1)).trimmed();
        if (!entry.state.isEmpty())
            entries.append(entry);
    }
    return entries;
}
