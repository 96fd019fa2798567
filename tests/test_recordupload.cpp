/*
 * Tests how RecoderManagement uploads stored install records to the log path of a
 * ReferenceService. Each test inserts records into a fresh database in a temporary folder, and
 * each insert starts an upload. The test then checks the requests the service saw, the records it
 * saved in records.jsonl, and two spied signals. signalRecordUploadResult carries a success flag
 * and the number of records still stored. signalUploadStatusChanged carries true when a send
 * starts and false when its answer has been handled. The cases cover one send at a time, refusals
 * held for a doubling time, answers that cannot be used, late answers, and a locked database that
 * must not stall the event loop.
 */
#include "records/recodermanagement.h"
#include "support/lockholder.h"
#include "support/referenceservice.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

// Builds record n. The number changes createTime, imei, mac, phoneModel and comboId so that each
// request can be matched to its record. For example, n = 1 gives imei "860000000000001",
// createTime "...10:00:01" and comboId 41. Only single-digit n keeps the seconds field two digits
// long.
InstallRecord makeRecord(int n)
{
    InstallRecord record;
    record.channelId = 1001;
    record.city = QString::fromUtf8("深圳");
    record.fatherChannelId = 1000;
    record.province = QString::fromUtf8("广东");
    record.region = QString::fromUtf8("南山");
    record.appFalseIds = "9";
    record.appFalseNames = "Nine";
    record.appSuccessIds = "1,2";
    record.appSuccessNames = QString::fromUtf8("一,二");
    record.appSuccessNum = 2;
    record.appFalseNum = 1;
    record.createTime = "2024-05-01 10:00:0" + QString::number(n);
    record.errorMsg = "";
    record.imei = "86000000000000" + QString::number(n);
    record.mac = "aa:bb:cc:dd:ee:0" + QString::number(n);
    record.phoneModel = "Model " + QString::number(n);
    record.phoneVendor = "Vendor";
    // Record 3 gets the negative comboId -1, so one upload carries a negative number.
    record.comboId = n == 3 ? -1 : 40 + n;
    return record;
}

// The service records each request as a map whose "body" is the raw request text. That text is
// parsed here into a map, and a body that is not a JSON object gives an empty map.
QVariantMap bodyOf(const QVariant &request)
{
    return QJsonDocument::fromJson(request.toMap().value("body").toString().toUtf8()).toVariant().toMap();
}

// Turns each signalRecordUploadResult emission into a (success, records remaining) pair, in the
// order the signals were emitted.
QList<QPair<bool, int>> resultsOf(const QSignalSpy &spy)
{
    QList<QPair<bool, int>> results;
    for (const QList<QVariant> &signal : spy)
        results << qMakePair(signal.at(0).toBool(), signal.at(1).toInt());
    return results;
}

} // namespace

class TestRecordUpload : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void threeRecordsOneAfterAnother();
    void refusalKeepsTheRecordForTheNextTrigger();
    void unusableAnswers_data();
    void unusableAnswers();
    void nothingStoredSendsNothing();
    void lateAnswerStillOneRecord();
    void refusedRecordDoesNotHoldOthers();
    void heldStoreDoesNotHoldTheEventLoop();

private:
    // Started once in initTestCase and shared by every test; init resets it so faults and logs do
    // not carry over.
    ReferenceService service;
    // folder and store are created in init and deleted in cleanup, so each test starts with an
    // empty database file.
    QTemporaryDir *folder = nullptr;
    RecoderManagement *store = nullptr;
};

void TestRecordUpload::initTestCase()
{
    QVERIFY(service.start());
    service.useAsConfig();
}

void TestRecordUpload::init()
{
    QVERIFY(service.reset());
    // Removes the saved-records file so that jsonLines counts only records accepted during this
    // test.
    QFile::remove(service.dataFile("records.jsonl"));
    folder = new QTemporaryDir;
    store = new RecoderManagement(folder->filePath("installLog.db"));
}

void TestRecordUpload::cleanup()
{
    // The store is deleted before the folder because its database file lives inside that folder.
    delete store;
    store = nullptr;
    delete folder;
    folder = nullptr;
}

void TestRecordUpload::threeRecordsOneAfterAnother()
{
    QSignalSpy results(store, &RecoderManagement::signalRecordUploadResult);
    QSignalSpy status(store, &RecoderManagement::signalUploadStatusChanged);
    // Only the first answer is delayed by 3 s, so records 2 and 3 are inserted while record 1 is
    // still waiting for its answer.
    QVERIFY(service.addFault("/rs/pc/log/localPhoneLogs", "delay", 1, 3000));

    // Each insert triggers an upload; the two made while the first is outstanding wait.
    for (int n = 1; n <= 3; ++n)
        QVERIFY(store->insertRecord(makeRecord(n)));
    // Exactly one request goes out; the 150 ms wait confirms that the two queued records are not
    // sent alongside it.
    QTRY_COMPARE(service.requestCount("/rs/pc/log/localPhoneLogs"), 1);
    QTest::qWait(150);
    QCOMPARE(service.requestCount("/rs/pc/log/localPhoneLogs"), 1);

    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 3, 15000);
    // The remaining count drops 2, 1, 0 as each accepted record is deleted, and the requests carry
    // records 1, 2, 3 in that order.
    QCOMPARE(resultsOf(results), (QList<QPair<bool, int>>{{true, 2}, {true, 1}, {true, 0}}));
    QCOMPARE(store->recordCount(), 0);
    QVERIFY(store->isEmpty());
    QList<bool> states;
    for (const QList<QVariant> &signal : status)
        states << signal.at(0).toBool();
    // Each of the three sends produces one true followed by one false; true,true would mean two
    // sends overlapped.
    QCOMPARE(states, (QList<bool>{true, false, true, false, true, false}));

    const QVariantList requests = service.requests("/rs/pc/log/localPhoneLogs");
    QCOMPARE(requests.size(), 3);
    for (int n = 1; n <= 3; ++n) {
        const QVariantMap body = bodyOf(requests.at(n - 1));
        QCOMPARE(body.value("totalCnt").toInt(), 1);
        const QVariantList logs = body.value("localPhoneLogs").toList();
        QCOMPARE(logs.size(), 1);
        const QVariantMap log = logs.first().toMap();
        QCOMPARE(log.value("imei").toString(), makeRecord(n).imei);
        QCOMPARE(log.value("combo_id").toInt(), makeRecord(n).comboId);
        // QVariantMap keys come back sorted, so this checks the exact set of members, including
        // combo_id written in snake case among camel-case names.
        QCOMPARE(log.keys(),
                 (QStringList{"appFalseIds", "appFalseNames", "appFalseNum", "appSuccessIds", "appSuccessNames",
                              "appSuccessNum", "channelId", "city", "combo_id", "createTime", "errorMsg",
                              "fatherChannelId", "imei", "mac", "phoneModel", "phoneVendor", "province", "region"}));
    }
    // Members in key order, numbers as numbers, Chinese texts intact.
    const QString text = requests.first().toMap().value("body").toString();
    // The raw text is checked as well, because parsing it would hide member order and whether
    // numbers were written as numbers or as strings.
    QVERIFY2(
        text.startsWith("{\"localPhoneLogs\":[{\"appFalseIds\":\"9\",\"appFalseNames\":\"Nine\",\"appFalseNum\":1,"),
        qPrintable(text));
    QVERIFY(text.contains(QString::fromUtf8("\"city\":\"深圳\"")));
    QVERIFY(text.endsWith("],\"totalCnt\":1}"));

    // The service appends one JSON line per record it accepts, in arrival order.
    const QVariantList stored = service.jsonLines("records.jsonl");
    QCOMPARE(stored.size(), 3);
    QCOMPARE(stored.at(2).toMap().value("imei").toString(), makeRecord(3).imei);
}

void TestRecordUpload::refusalKeepsTheRecordForTheNextTrigger()
{
    // Only the first answer refuses the record; later answers are normal.
    QVERIFY(service.addFault("/rs/pc/log/localPhoneLogs", "body", 1, 0, 0,
                             "{\"success\":false,\"msg\":\"unknown channel\"}"));
    // The first argument is the hold in milliseconds after a first refusal.
    store->setRefusalBackoff(500, 60000);
    QSignalSpy results(store, &RecoderManagement::signalRecordUploadResult);
    QVERIFY(store->insertRecord(makeRecord(1)));
    QTRY_COMPARE(results.size(), 1);
    QCOMPARE(resultsOf(results).first(), qMakePair(false, 1));
    // Waits past the 500 ms hold to show that a refused record is not sent again until something
    // triggers an upload.
    QTest::qWait(600);
    QCOMPARE(service.requestCount("/rs/pc/log/localPhoneLogs"), 1); // not sent again by itself

    // The next trigger after its hold sends the same record, which is now accepted.
    store->startUpload(100);
    QTRY_COMPARE(results.size(), 2);
    QCOMPARE(resultsOf(results).last(), qMakePair(true, 0));
    const QVariantList requests = service.requests("/rs/pc/log/localPhoneLogs");
    QCOMPARE(requests.size(), 2);
    // Identical bodies show that the same record was resent unchanged.
    QCOMPARE(requests.at(0).toMap().value("body"), requests.at(1).toMap().value("body"));
}

void TestRecordUpload::unusableAnswers_data()
{
    // mode and body configure the fault. resultReported says whether a result signal is expected,
    // and requests is the expected number of sends.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("resultReported");
    QTest::addColumn<int>("requests");

    // Sent once: a repeat could be a second copy of a record the service took.
    QTest::newRow("no answer: sent once, then reported") << "status" << QByteArray() << true << 1;
    // A missing or empty answer reports failure with one record left. The rows below, whose
    // answers lack a true or false success flag, report nothing. In every row the record stays
    // stored.
    QTest::newRow("empty answer") << "body" << QByteArray() << true << 1;
    QTest::newRow("answer without success") << "body" << QByteArray("{\"msg\":\"x\"}") << false << 1;
    QTest::newRow("success neither true nor false") << "body" << QByteArray("{\"success\":\"maybe\"}") << false << 1;
    QTest::newRow("answer not JSON") << "body" << QByteArray("<html>busy</html>") << false << 1;
}

void TestRecordUpload::unusableAnswers()
{
    QFETCH(QString, mode);
    QFETCH(QByteArray, body);
    QFETCH(bool, resultReported);
    QFETCH(int, requests);
    // The fault applies to every request (-1) and answers with status 503 and the row's body.
    QVERIFY(service.addFault("/rs/pc/log/localPhoneLogs", mode, -1, 0, 503, body));
    QSignalSpy results(store, &RecoderManagement::signalRecordUploadResult);
    QSignalSpy status(store, &RecoderManagement::signalUploadStatusChanged);
    QVERIFY(store->insertRecord(makeRecord(1)));
    QTRY_COMPARE(status.size(), 2); // sent, answered
    // The extra 200 ms would catch a resend or a late result signal.
    QTest::qWait(200);
    QCOMPARE(status.last().at(0).toBool(), false);
    QCOMPARE(service.requestCount("/rs/pc/log/localPhoneLogs"), requests);
    QCOMPARE(results.size(), resultReported ? 1 : 0);
    if (resultReported)
        QCOMPARE(resultsOf(results).first(), qMakePair(false, 1));
    // However the answer fails, the record stays stored.
    QCOMPARE(store->recordCount(), 1);
}

void TestRecordUpload::nothingStoredSendsNothing()
{
    QSignalSpy status(store, &RecoderManagement::signalUploadStatusChanged);
    QSignalSpy results(store, &RecoderManagement::signalRecordUploadResult);
    // With nothing stored, the trigger causes no status change and no request. requests() without
    // a path covers every path.
    store->startUpload(50);
    QTest::qWait(400);
    QVERIFY(status.isEmpty());
    QVERIFY(results.isEmpty());
    QVERIFY(service.requests().isEmpty());
}

void TestRecordUpload::lateAnswerStillOneRecord()
{
    // The service takes the record and answers after 11 s, past the old 10 s time-out.
    QVERIFY(service.addFault("/rs/pc/log/localPhoneLogs", "delay", 1, 11000));
    QSignalSpy results(store, &RecoderManagement::signalRecordUploadResult);
    QVERIFY(store->insertRecord(makeRecord(1)));
    // The wait allows up to 30 s, well beyond the 11 s delay.
    QVERIFY(results.wait(30000));
    QCOMPARE(resultsOf(results).first(), qMakePair(true, 0));

    // A second record and another trigger later: the first never goes again.
    QVERIFY(store->insertRecord(makeRecord(2)));
    QTRY_COMPARE(results.size(), 2);
    store->startUpload(10);
    QTest::qWait(300);
    QCOMPARE(service.requestCount("/rs/pc/log/localPhoneLogs"), 2);
    const QVariantList stored = service.jsonLines("records.jsonl");
    QCOMPARE(stored.size(), 2);
    QCOMPARE(stored.at(0).toMap().value("imei").toString(), makeRecord(1).imei);
    QCOMPARE(stored.at(1).toMap().value("imei").toString(), makeRecord(2).imei);
}

void TestRecordUpload::refusedRecordDoesNotHoldOthers()
{
    const int holdMs = 3000;
    store->setRefusalBackoff(holdMs, 60000);
    // The service refuses only the record with this imei, which is record 1.
    QVERIFY(service.refuseRecords(makeRecord(1).imei));
    QSignalSpy results(store, &RecoderManagement::signalRecordUploadResult);
    QSignalSpy status(store, &RecoderManagement::signalUploadStatusChanged);
    QElapsedTimer sinceRefusal;
    for (int n = 1; n <= 3; ++n)
        QVERIFY(store->insertRecord(makeRecord(n)));

    // The oldest is refused; the two after it go through all the same.
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 3, 15000);
    // Timing starts at the third result, which comes after the refusal, the first result.
    sinceRefusal.start();
    // The refusal leaves all 3 records counted. The other two are then accepted, leaving 2 and
    // then 1; refusedCount counts the record under a hold.
    QCOMPARE(resultsOf(results), (QList<QPair<bool, int>>{{false, 3}, {true, 2}, {true, 1}}));
    QVariantList stored = service.jsonLines("records.jsonl");
    QCOMPARE(stored.size(), 2);
    QCOMPARE(stored.at(0).toMap().value("imei").toString(), makeRecord(2).imei);
    QCOMPARE(stored.at(1).toMap().value("imei").toString(), makeRecord(3).imei);
    QCOMPARE(store->recordCount(), 1);
    QCOMPARE(store->refusedCount(), 1);

    // Held back: a trigger during the hold sends nothing.
    store->startUpload(10);
    QTest::qWait(200);
    QVERIFY(sinceRefusal.elapsed() < holdMs);
    QCOMPARE(service.requestCount("/rs/pc/log/localPhoneLogs"), 3);

    // After the hold it goes again, is refused again, and waits twice as long.
    QTest::qWait(holdMs - int(sinceRefusal.elapsed()) + 50);
    store->startUpload(10);
    QTRY_COMPARE(results.size(), 4);
    QElapsedTimer sinceSecond;
    sinceSecond.start();
    QCOMPARE(resultsOf(results).last(), qMakePair(false, 1));
    QCOMPARE(service.requestCount("/rs/pc/log/localPhoneLogs"), 4);
    // 3100 ms after the second refusal is still inside the doubled 6000 ms hold, so this trigger
    // must send nothing.
    QTest::qWait(holdMs + 100);
    store->startUpload(10);
    QTest::qWait(200);
    QVERIFY(sinceSecond.elapsed() < 2 * holdMs);
    QCOMPARE(service.requestCount("/rs/pc/log/localPhoneLogs"), 4);

    // Once the service takes it, it is gone like any other.
    QVERIFY(service.reset());
    // Waits until 50 ms past the doubled hold: 2 × 3000 − elapsed + 50.
    QTest::qWait(2 * holdMs - int(sinceSecond.elapsed()) + 50);
    store->startUpload(10);
    QTRY_COMPARE(results.size(), 5);
    QCOMPARE(resultsOf(results).last(), qMakePair(true, 0));
    // Acceptance clears the record's refused state.
    QCOMPARE(store->refusedCount(), 0);
    stored = service.jsonLines("records.jsonl");
    QCOMPARE(stored.size(), 3);
    QCOMPARE(stored.at(2).toMap().value("imei").toString(), makeRecord(1).imei);
}

void TestRecordUpload::heldStoreDoesNotHoldTheEventLoop()
{
    // Another program holds the store when the service's answer comes: deleting the sent
    // record waits for the file (up to the driver's 5 s), and must not wait in this thread,
    // which is the GUI thread in the program.
    QVERIFY(service.addFault("/rs/pc/log/localPhoneLogs", "delay", 1, 4000));
    QSignalSpy results(store, &RecoderManagement::signalRecordUploadResult);
    QVERIFY(store->insertRecord(makeRecord(1)));
    QTRY_COMPARE(service.requestCount("/rs/pc/log/localPhoneLogs"), 1);
    LockHolder holder;
    // The test expects lock() to return 1.
    QCOMPARE(holder.lock(folder->filePath("installLog.db")), 1);
    QVERIFY(results.isEmpty()); // held before the answer came

    QElapsedTimer sinceTurn;
    qint64 longestGap = 0;
    // A 10 ms timer records the longest gap between its ticks. A gap near the driver's 5 s wait
    // would show the event loop was blocked.
    QTimer turns;
    connect(&turns, &QTimer::timeout, [&] { longestGap = qMax(longestGap, sinceTurn.restart()); });
    sinceTurn.start();
    turns.start(10);
    // Once the service has saved the record, its answer is on the way, while the file is still
    // locked.
    QTRY_COMPARE_WITH_TIMEOUT(service.jsonLines("records.jsonl").size(), 1, 15000);
    QTest::qWait(3000); // the answer arrives and is handled while the file is held
    turns.stop();
    // The timer stops before the lock is released, so the gaps are measured only while the file is
    // held.
    holder.release();
    QVERIFY2(longestGap < 2000, qPrintable(QStringLiteral("event loop held for %1 ms").arg(longestGap)));

    // Once the file is free the record goes from the store, and is never sent again.
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 15000);
    QCOMPARE(resultsOf(results).first(), qMakePair(true, 0));
    store->startUpload(10);
    QTest::qWait(300);
    // One request in total: the record was deleted and the extra trigger had nothing to send.
    QCOMPARE(service.requestCount("/rs/pc/log/localPhoneLogs"), 1);
    QCOMPARE(store->recordCount(), 0);
}

// Runs the tests with a QCoreApplication event loop and no GUI.
QTEST_GUILESS_MAIN(TestRecordUpload)
#include "test_recordupload.moc"
