#ifndef HELPERFRAMEREADER_H
#define HELPERFRAMEREADER_H

#include <QByteArray>
#include <QList>
#include <QString>

// One reply of the phone-side helper: the request code it answers and its body.
struct HelperFrame {
    qint32 code = 0;
    qint64 declaredLength = 0;
    QByteArray body;
    // The session asked something else while this frame was on its way: read, not wanted.
    bool stale = false;
    // A length of 0 or less: a header with nothing behind it, handed on only to be logged.
    bool badLength() const { return declaredLength <= 0; }
};

// Frames the helper's reply stream: code (int32 little-endian), body length (int64
// big-endian), body. Bytes may arrive split or merged in any way; feed() keeps the unfinished
// rest for the next call. A frame is always read to its end, whatever the session asked in
// the meantime (it comes out marked stale), so the stream never goes out of step. A declared length past the cap of its
// code fails the stream before anything of it is kept: whoever listens on the helper's port cannot make us buffer
// gigabytes.
class HelperFrameReader
{
public:
    enum Status { Ok, Failed };
    static constexpr int headerSize = 12;

    // Far above what a real helper sends: phone info 64 KB, app list 16 MB, details 4 MB.
    static qint64 maxBodySize(qint32 code);

    // Appends bytes and returns every frame completed by them, oldest first.
    QList<HelperFrame> feed(const QByteArray &bytes);
    void reset();

    Status status() const { return state; }
    QString failure() const { return failureText; }
    // Whether a frame has begun (header or body) and not yet ended.
    bool inFrame() const { return !header.isEmpty() || pending > 0; }
    // Marks the frame under way, if any, as stale: it is read to its end all the same.
    void dropCurrent();
    // Bytes that end the current header or body: a reader that takes no more than this from
    // its source stops at every frame's end, before the session acts on the frame.
    qint64 bytesWanted() const { return pending > 0 ? pending : headerSize - header.size(); }
    qint32 frameCode() const { return current.code; }
    qint64 pendingBytes() const { return pending; }
    int bodySoFar() const { return current.body.size(); }

private:
    QByteArray header;
    HelperFrame current;
    qint64 pending = 0;
    bool dropping = false;
    Status state = Ok;
    QString failureText;
};

#endif
