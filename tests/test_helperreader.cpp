// The reader of the helper's reply frames, fed the way a socket delivers bytes, and the
// session that takes its frames.
#include "adb/helperframereader.h"
#include "phone/phone.h"
#include "support/arrivals.h"

#include <QtEndian>
#include <QtTest>

// Writes the code as a little-endian 32-bit value at offset 0 and the length as a big-endian
// 64-bit value at offset 4. The length is not checked, so negative or huge values can be written
// on purpose.
static QByteArray header(qint32 code, qint64 length)
{
    QByteArray bytes(HelperFrameReader::headerSize, '\0');
    qToLittleEndian(code, bytes.data());
    qToBigEndian(length, bytes.data() + 4);
    return bytes;
}

// Header whose length is the body's own size, followed by the body.
static QByteArray frame(qint32 code, const QByteArray &body)
{
    return header(code, body.size()) + body;
}

using Frames = QList<QPair<int, QByteArray>>;
// Registers Frames as a metatype so it can serve as a QTest data column.
Q_DECLARE_METATYPE(Frames)

static Frames framesOf(const QList<HelperFrame> &frames)
{
    Frames out;
    for (const HelperFrame &f : frames)
        out.append({f.code, f.body});
    return out;
}

class TestHelperReader : public QObject
{
    Q_OBJECT
private slots:
    void everySplitPoint_data();
    void everySplitPoint();
    void lengthPastItsCapFails_data();
    void lengthPastItsCapFails();
    void requestSentInsideAReply_data();
    void requestSentInsideAReply();
    void detailsOfAnAppThatLeftAreSkipped_data();
    void detailsOfAnAppThatLeftAreSkipped();
};

// Each row is a byte stream and the frames, in order, that the reader must give for it however the
// stream is split.
void TestHelperReader::everySplitPoint_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<Frames>("expected");
    const QByteArray info = R"({"systemSize":64000})";
    const QByteArray list = R"({"appList":[{"package":"com.a"}]})";
    // Body bytes that would read as a header of a huge frame if taken for one.
    const QByteArray tricky = header(1001, Q_INT64_C(70000000000000000)) + "xyz";
    QTest::newRow("one frame") << frame(1000, info) << Frames{{1000, info}};
    QTest::newRow("two frames back to back")
        << frame(1000, info) + frame(1001, list) << Frames{{1000, info}, {1001, list}};
    QTest::newRow("body that looks like a header")
        << frame(1002, tricky) + frame(1000, info) << Frames{{1002, tricky}, {1000, info}};
    // A zero length gives an empty-body frame, and the reader goes straight on to the next header.
    QTest::newRow("zero length between") << frame(1000, info) + header(1001, 0) + frame(1000, info)
                                         << Frames{{1000, info}, {1001, QByteArray()}, {1000, info}};
    // A negative length is expected to give an empty body, not a failure, and the next frame is
    // still read.
    QTest::newRow("negative length") << header(1001, -5) + frame(1000, info)
                                     << Frames{{1001, QByteArray()}, {1000, info}};
    // An unknown code with a 3-byte body is handed out as it is. In lengthPastItsCapFails, an
    // unknown code with 1 MB fails.
    QTest::newRow("unknown code read past")
        << frame(4242, "abc") + frame(1000, info) << Frames{{4242, "abc"}, {1000, info}};
}

void TestHelperReader::everySplitPoint()
{
    QFETCH(QByteArray, stream);
    QFETCH(Frames, expected);
    // Cut once at every point, then in pieces of every size: the same frames each time.
    for (int cut = 0; cut <= stream.size(); ++cut) {
        HelperFrameReader reader;
        QList<HelperFrame> got = reader.feed(stream.left(cut));
        got += reader.feed(stream.mid(cut));
        QVERIFY2(framesOf(got) == expected, qPrintable(QStringLiteral("cut at %1").arg(cut)));
        QVERIFY(!reader.inFrame());
        QCOMPARE(reader.status(), HelperFrameReader::Ok);
    }
    // Piece sizes from 1 to 13 split every 12-byte header that header() writes in every possible
    // way.
    for (int piece = 1; piece <= 13; ++piece) {
        HelperFrameReader reader;
        QList<HelperFrame> got;
        for (int at = 0; at < stream.size(); at += piece)
            got += reader.feed(stream.mid(at, piece));
        QVERIFY2(framesOf(got) == expected, qPrintable(QStringLiteral("pieces of %1").arg(piece)));
    }
}

// Rows give a code, a declared length, and whether that length is past the code's cap. The caps
// shown are 64 KiB for 1000 and 16 MiB for 1001, while 1002 fails at 4 MiB + 1 and an unknown code
// fails at 1 MiB.
void TestHelperReader::lengthPastItsCapFails_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<bool>("fails");
    QTest::newRow("phone info at its cap") << 1000 << qint64(64 * 1024) << false;
    QTest::newRow("phone info past its cap") << 1000 << qint64(64 * 1024 + 1) << true;
    QTest::newRow("app list of 16 MB") << 1001 << qint64(16 * 1024 * 1024) << false;
    QTest::newRow("app list past 16 MB") << 1001 << qint64(16 * 1024 * 1024 + 1) << true;
    QTest::newRow("details past 4 MB") << 1002 << qint64(4 * 1024 * 1024 + 1) << true;
    QTest::newRow("unknown code of 1 MB") << 77 << qint64(1024 * 1024) << true;
    QTest::newRow("the length seen in the wild") << 1001 << Q_INT64_C(70000000000000000) << true;
}

void TestHelperReader::lengthPastItsCapFails()
{
    QFETCH(int, code);
    QFETCH(qint64, length);
    QFETCH(bool, fails);
    HelperFrameReader reader;
    // Only 4 body bytes follow the header, so in neither case is a frame complete and feed returns
    // none.
    QVERIFY(reader.feed(header(code, length) + "abcd").isEmpty());
    QCOMPARE(reader.status() == HelperFrameReader::Failed, fails);
    // Once failed, the reader holds no body bytes and ignores even a well-formed frame fed after
    // it. The failure text names the rejected length.
    if (fails) {
        // Nothing of it is kept, and nothing after it is read.
        QCOMPARE(reader.bodySoFar(), 0);
        QVERIFY(reader.feed(frame(1000, "{}")).isEmpty());
        QVERIFY(reader.failure().contains(QString::number(length)));
    } else {
        // Otherwise the 4 bytes are held, and the rest of the declared length is still awaited.
        QCOMPARE(reader.bodySoFar(), 4);
        QCOMPARE(reader.pendingBytes(), length - 4);
    }
}

// sentAt 0 means the refresh is asked before any byte of the details frame, and detailsFrame means
// after all of it. Every value in between counts as inside the reply, including 12, where the
// header is complete but no body byte has come yet.
void TestHelperReader::requestSentInsideAReply_data()
{
    QTest::addColumn<int>("sentAt"); // byte of the details reply at which the refresh is asked
    QTest::addColumn<bool>("detailsTaken");
    // The details frame is its header plus a 312-byte body, made of 12 leading bytes and 300
    // filler bytes.
    const int detailsFrame = HelperFrameReader::headerSize + 12 + 300;
    QTest::newRow("before the reply") << 0 << true;
    for (int at : {1, 4, 11, 12, 13, 23, 24, 100, detailsFrame - 1})
        QTest::newRow(qPrintable(QStringLiteral("at byte %1").arg(at))) << at << false;
    QTest::newRow("after the reply") << detailsFrame << true;
}

// A job's closing refresh is asked while the details walk's reply is under way. A reply that
// had begun is read to its end and let go; one that had not begun is still its request's
// answer. Either way the refresh's reply behind it is taken.
void TestHelperReader::requestSentInsideAReply()
{
    QFETCH(int, sentAt);
    QFETCH(bool, detailsTaken);
    // The body's first 8 bytes carry 4096 in big-endian order. The 17-byte pattern repeated 18
    // times gives 306 bytes, which are cut to 300.
    QByteArray details(12, '\0');
    qToBigEndian(qint64(4096), details.data());
    details += QByteArray("\xe8\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x05{}{}{", 17).repeated(18).left(300);
    const QByteArray info = R"({"systemSize":64000,"systemAvailSize":1000})";
    const QByteArray stream = frame(Phone::RequestAppDetails, details) + frame(Phone::RequestPhoneInfo, info);

    // The reader alone.
    HelperFrameReader reader;
    // dropCurrent between the two feeds stands for the new request being sent. Two frames always
    // come out: the details frame, which is stale with an empty body when it was dropped part-way,
    // and the info frame, which is untouched.
    QList<HelperFrame> got = reader.feed(stream.left(sentAt));
    reader.dropCurrent();
    got += reader.feed(stream.mid(sentAt));
    QCOMPARE(got.size(), 2);
    QCOMPARE(got.at(0).stale, !detailsTaken);
    QCOMPARE(got.at(0).body.isEmpty(), !detailsTaken);
    QVERIFY(!got.at(1).stale);
    QCOMPARE(got.at(1).body, info);

    // The session.
    Phone phone(QStringLiteral("reader-1"), 1);
    phone.updateInstalledApps(R"({"appList":[{"package":"com.example.one"},{"package":"com.example.two"}]})");
    phone.detailsPackage = QStringLiteral("com.example.one");
    phone.replyCode = Phone::RequestAppDetails;
    QList<int> handed;
    connect(&phone, &Phone::pluginSocketReadFinished, &phone, [&](int code, QByteArray &body) {
        handed << code;
        phone.slotHandPluginData(code, body);
    });
    Arrivals socket;
    socket.arrive(stream.left(sentAt));
    phone.readPluginReplies(socket);
    // What sendPluginRequest does besides writing.
    phone.frameReader.dropCurrent();
    phone.replyCode = Phone::RequestPhoneInfo;
    socket.arrive(stream.mid(sentAt));
    phone.readPluginReplies(socket);

    const QList<int> expected = detailsTaken ? QList<int>{Phone::RequestAppDetails, Phone::RequestPhoneInfo}
                                             : QList<int>{Phone::RequestPhoneInfo};
    QCOMPARE(handed, expected);
    QCOMPARE(phone.systemSize, qint64(64000));
    QVERIFY(!phone.frameReader.inFrame());
    QCOMPARE(phone.frameReader.status(), HelperFrameReader::Ok);
    // Only taken details set the first app's size to 4096; otherwise it stays 0.
    QCOMPARE(phone.installedApps().first().size, detailsTaken ? qint64(4096) : qint64(0));
}

// How many reads the details frame is spread over.
void TestHelperReader::detailsOfAnAppThatLeftAreSkipped_data()
{
    QTest::addColumn<int>("pieces");
    QTest::newRow("details in one read") << 1;
    QTest::newRow("details over two reads") << 2;
    QTest::newRow("details over seven reads") << 7;
}

void TestHelperReader::detailsOfAnAppThatLeftAreSkipped()
{
    QFETCH(int, pieces);
    Phone phone(QStringLiteral("reader-1"), 1);
    phone.updateInstalledApps(R"({"appList":[{"package":"com.example.stays"}]})");
    // Details were asked for an app that an uninstall has since taken off the list.
    phone.detailsPackage = QStringLiteral("com.example.gone");
    phone.replyCode = Phone::RequestAppDetails;

    QList<int> handed;
    connect(&phone, &Phone::pluginSocketReadFinished, &phone, [&](int code, QByteArray &body) {
        handed << code;
        phone.slotHandPluginData(code, body);
    });

    QByteArray details(12, '\0');
    qToBigEndian(qint64(4096), details.data());
    details += QByteArray("\xe8\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x05{}{}{", 17).repeated(20);
    const QByteArray info = frame(Phone::RequestPhoneInfo, R"({"systemSize":64000,"systemAvailSize":1000})");
    const QByteArray stream = frame(Phone::RequestAppDetails, details) + info;

    Arrivals socket;
    const int detailsEnd = 12 + details.size();
    // Ceiling division, so at most `pieces` reads cover all detailsEnd bytes. The body is 12 + 17
    // * 20 = 352 bytes, so detailsEnd is 364: seven pieces give a step of 52 in 7 reads, and two
    // pieces give 182.
    const int step = (detailsEnd + pieces - 1) / pieces;
    for (int at = 0; at < detailsEnd; at += step) {
        socket.arrive(stream.mid(at, qMin(step, detailsEnd - at)));
        phone.readPluginReplies(socket);
    }
    // The walk's next request was for phone info.
    phone.replyCode = Phone::RequestPhoneInfo;
    socket.arrive(stream.mid(detailsEnd));
    phone.readPluginReplies(socket);

    // However the details arrive they are dropped, and the frame behind them is read from
    // its own header.
    QCOMPARE(handed, QList<int>{Phone::RequestPhoneInfo});
    QCOMPARE(phone.systemSize, qint64(64000));
    QCOMPARE(phone.systemAvailSize, qint64(1000));
    QVERIFY(!phone.frameReader.inFrame());
    // The skipped details leave the app list as it was, with one app.
    QCOMPARE(phone.installedApps().size(), 1);
}

QTEST_GUILESS_MAIN(TestHelperReader)
#include "test_helperreader.moc"
