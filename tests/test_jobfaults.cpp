// A phone pulled out in the middle of an install job: the job must end by itself, report
// every application, and leave a record of what was installed before the phone went.
#include "adb/adbrunner.h"
#include "net/user.h"
#include "phone/phone.h"
#include "records/recodermanagement.h"
#include "support/adbserver.h"
#include "support/catalogueitems.h"
#include "support/phonesession.h"
#include "support/simulatedphones.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

class TestJobFaults : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void phoneVanishesMidJob_data();
    void phoneVanishesMidJob();

private:
    QTemporaryDir scratch;
    TestAdbServer adbServer;
    QList<Apk> job;
};

void TestJobFaults::initTestCase()
{
    AdbRunner::setProgram(QString());
    QVERIFY(scratch.isValid());
    const QString config = scratch.filePath(QStringLiteral("config.ini"));
    shortenHelperWaits(config, 50, 20);
    qputenv("QUORVEL_CONFIG", QFile::encodeName(config));
    User user;
    user.channelId = QStringLiteral("77");
    user.saveSettings();

    // Records stay where the job puts them; the upload has tests of its own.
    RecoderManagement *store = recordStore();
    QObject::disconnect(store, &RecoderManagement::signalStartUpload, store,
                        &RecoderManagement::slotUploadInstallRecord);
    // The data folder outlives a run: no record of an earlier one may be taken for ours.
    InstallRecord old;
    while (store->firstRecord(old) && store->deleteRecord(old.id)) {
    }

    const auto stored = [](int id, const QString &name, const QString &package) {
        return storedApk(id, name, package, package + QStringLiteral(".apk"), 200000);
    };
    job = {stored(21, QStringLiteral("第一"), QStringLiteral("com.example.first")),
           stored(22, QStringLiteral("第二"), QStringLiteral("com.example.second")),
           stored(23, QStringLiteral("第三"), QStringLiteral("com.example.third"))};
    for (const Apk &apk : job)
        QVERIFY(!apk.sign.isEmpty());
    QVERIFY(adbServer.start());
}

void TestJobFaults::cleanupTestCase()
{
    adbServer.stop();
}

void TestJobFaults::phoneVanishesMidJob_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("adbWaits");
    QTest::newRow("modern phone, streamed install") << "modern" << false;
    // adb's legacy install waits for the phone to come back ("waiting for device"); the
    // phone's panel ends such runs when the phone is reported gone.
    QTest::newRow("old phone, pushed install") << "old" << true;
}

void TestJobFaults::phoneVanishesMidJob()
{
    QFETCH(QString, kind);
    QFETCH(bool, adbWaits);
    SimulatedPhones phones(adbServer);
    // Each install takes a while on the phone, so the second one is surely under way.
    QVERIFY2(phones.start(QJsonArray{QJsonObject{{"name", "p"}, {"kind", kind}, {"installDelayMs", 4000}}}),
             qPrintable(phones.errorString()));
    PhoneSession session(phones.serial("p"), freePhoneNumber());
    Phone *phone = session.phone;
    session.call([phone] { phone->probePhoneInfo(); });

    const QList<Apk> apks = job;
    QMetaObject::invokeMethod(
        phone, [phone, apks] { phone->installApks(apks, 5); }, Qt::QueuedConnection);
    QTRY_COMPARE_WITH_TIMEOUT(session.appChanges.size(), 1, 30000);
    QCOMPARE(session.appChanges.first().kind, int(Phone::InstallSucceeded));
    // Pulled out while the phone works on the second application.
    QTRY_VERIFY_WITH_TIMEOUT(phones.installsStarted("p") >= 2, 30000);
    const QString serial = phones.serial("p");
    QVERIFY(phones.unplug("p"));

    // The job ends, reporting each application once.
    QElapsedTimer clock;
    clock.start();
    if (adbWaits) {
        QTest::qWait(2000);
        QCOMPARE(session.worksDone.size(), 0);
        QVERIFY(phones.waitForAdbState("p", QString()));
        // What the panel does once the monitor has reported the phone gone.
        phone->interruptRuns();
    }
    QTRY_COMPARE_WITH_TIMEOUT(session.worksDone.size(), 1, 30000);
    qInfo("job ended %lld ms after the unplug", clock.elapsed());
    QCOMPARE(session.appChanges.size(), 3);
    for (int i = 1; i < 3; ++i) {
        QCOMPARE(session.appChanges.at(i).kind, int(Phone::InstallFailed));
        QVERIFY2(session.appChanges.at(i).message.size() > QStringLiteral("安装 第二 失败:").size(),
                 qPrintable(session.appChanges.at(i).message));
    }
    QCOMPARE(session.worksDone.first().succeeded, 1);
    QCOMPARE(session.worksDone.first().failed, 2);

    // The record holds what happened: one installed, two not.
    QTRY_COMPARE_WITH_TIMEOUT(session.postResults, QStringList{QString()}, 30000);
    InstallRecord record;
    QVERIFY(recordStore()->firstRecord(record));
    QVERIFY(recordStore()->deleteRecord(record.id));
    QCOMPARE(record.appSuccessIds, QStringLiteral("21"));
    QCOMPARE(record.appFalseIds, QStringLiteral("22,23"));
    QCOMPARE(record.appSuccessNum, 1);
    QCOMPARE(record.appFalseNum, 2);
    QCOMPARE(record.comboId, 5);
    QCOMPARE(record.channelId, 77);
    QCOMPARE(recordStore()->recordCount(), 0);
}

QTEST_GUILESS_MAIN(TestJobFaults)
#include "test_jobfaults.moc"
