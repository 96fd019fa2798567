/*
 * Rebuilds the helper's reply frames from a byte stream. feed() alternates between filling the
 * 12-byte header and reading pending body bytes into current, adding each finished frame to the
 * result. maxBodySize() caps each code's declared length before any body is kept. dropCurrent()
 * marks the frame under way as stale, so its body is consumed but not stored.
 */
#include "adb/helperframereader.h"

#include <QtEndian>

qint64 HelperFrameReader::maxBodySize(qint32 code)
{
    switch (code) {
    case 1000:
        return 64 * 1024;
    case 1001:
        return 16 * 1024 * 1024;
    case 1002:
        return 4 * 1024 * 1024;
    default:
        // Nobody asked for it; it is read past, but never large.
        return 64 * 1024;
    }
}

void HelperFrameReader::dropCurrent()
{
    if (pending > 0) {
        current.stale = true;
        current.body.clear();
    } else if (!header.isEmpty()) {
        // With only part of a header read there is no frame yet to mark, so dropping carries the
        // stale mark to the frame once its header is complete.
        dropping = true;
    }
}

void HelperFrameReader::reset()
{
    header.clear();
    current = HelperFrame();
    pending = 0;
    dropping = false;
    state = Ok;
    failureText.clear();
}

QList<HelperFrame> HelperFrameReader::feed(const QByteArray &bytes)
{
    QList<HelperFrame> frames;
    int at = 0;
    while (state == Ok && at < bytes.size()) {
        if (pending == 0) {
            const int take = qMin(headerSize - header.size(), bytes.size() - at);
            header.append(bytes.constData() + at, take);
            at += take;
            if (header.size() < headerSize)
                break;
            const uchar *raw = reinterpret_cast<const uchar *>(header.constData());
            current = HelperFrame();
            current.code = qFromLittleEndian<qint32>(raw);
            // Bytes 0 to 3 hold the code and bytes 4 to 11 the length.
            current.declaredLength = qFromBigEndian<qint64>(raw + 4);
            current.stale = dropping;
            header.clear();
            // A frame with a length of 0 or less has no body: it is handed out at once and reading
            // goes on with the next header.
            if (current.badLength()) {
                frames.append(current);
                current = HelperFrame();
                dropping = false;
                continue;
            }
            if (current.declaredLength > maxBodySize(current.code)) {
                state = Failed;
                failureText = QStringLiteral("reply %1 declares %2 bytes, more than the %3 allowed")
                                  .arg(current.code)
                                  .arg(current.declaredLength)
                                  .arg(maxBodySize(current.code));
                break;
            }
            pending = current.declaredLength;
        }
        const int take = int(qMin<qint64>(pending, bytes.size() - at));
        if (!current.stale)
            current.body.append(bytes.constData() + at, take);
        at += take;
        pending -= take;
        if (pending == 0) {
            frames.append(current);
            current = HelperFrame();
            dropping = false;
        }
    }
    return frames;
}
