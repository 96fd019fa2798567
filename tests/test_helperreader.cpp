// The session's reader of the helper's reply frames, fed the way a socket delivers bytes.
#include "phone/phone.h"
#include "support/arrivals.h"

#include <QtEndian>
#include <QtTest>

static QByteArray frame(qint32 code, const QByteArray &body)
{
    QByteArray header(12, '\0');
    qToLittleEndian(code, header.data());
    qToBigEndian(qint64(body.size()), header.data() + 4);
    return header + body;
}

class TestHelperReader : public QObject
{
    Q_OBJECT
private slots:
    void detailsOfAnAppThatLeftAreSkipped_data();
    void detailsOfAnAppThatLeftAreSkipped();
};

void TestHelperReader::detailsOfAnAppThatLeftAreSkipped_data()
{
    QTest::addColumn<int>("pieces");
    QTest::newRow("details in one read") << 1;
    QTest::newRow("details over two reads") << 2;
    QTest::newRow("details over three reads") << 3;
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

    // An icon of a few hundred bytes whose bytes would look like headers if misread.
    QByteArray details(12, '\0');
    qToBigEndian(qint64(4096), details.data());
    details += QByteArray("\xe8\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x05{}{}{", 17).repeated(20);
    const QByteArray info = frame(Phone::RequestPhoneInfo, R"({"systemSize":64000,"systemAvailSize":1000})");
    const QByteArray stream = frame(Phone::RequestAppDetails, details) + info;

    Arrivals socket;
    const int detailsEnd = 12 + details.size();
    const int step = (detailsEnd + pieces - 1) / pieces;
    for (int at = 0; at < detailsEnd; at += step) {
        socket.arrive(stream.mid(at, qMin(step, detailsEnd - at)));
        phone.readPluginReplies(socket);
    }
    socket.arrive(stream.mid(detailsEnd));
    phone.readPluginReplies(socket);

    // In one read the reply is handled (without effect); spread over reads it is skipped.
    // Either way the phone-info frame behind it is read from its own header.
    const QList<int> expected = pieces == 1 ? QList<int>{Phone::RequestAppDetails, Phone::RequestPhoneInfo}
                                            : QList<int>{Phone::RequestPhoneInfo};
    QCOMPARE(handed, expected);
    QCOMPARE(phone.systemSize, qint64(64000));
    QCOMPARE(phone.systemAvailSize, qint64(1000));
    QCOMPARE(phone.pendingBytes, qint64(0));
    QCOMPARE(phone.installedApps().size(), 1);
}

QTEST_GUILESS_MAIN(TestHelperReader)
#include "test_helperreader.moc"
