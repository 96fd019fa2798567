// Install and uninstall jobs of a phone session on simulated phones behind the real adb
// server, with the real record store.
#include "adb/adbrunner.h"
#include "adb/toolfun.h"
#include "catalogue/apkpaths.h"
#include "net/user.h"
#include "phone/phone.h"
#include "records/installhistory.h"
#include "records/recodermanagement.h"
#include "support/adbserver.h"
#include "support/catalogueitems.h"
#include "support/phonesession.h"
#include "support/simulatedphones.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace
{

// Package of the helper app, which stays on the phone: after uninstallEverything it must be the
// only app the "wipe" phone still lists.
const char *const helperPackage = "ror.oraduza.vir.iz";

// Keeps the order of the list it is given, so tests that compare against a QStringList depend on
// the order of the phone's app list.
QStringList packagesOf(const QList<AppInfo> &apps)
{
    QStringList names;
    for (const AppInfo &app : apps)
        names.append(app.packageName);
    return names;
}

// Picks from the simulated phone's "am" log only the entries of one kind, keeping their log order;
// a state with no "am" array gives an empty result.
QJsonArray amRecords(const QJsonObject &state, const QString &kind)
{
    QJsonArray records;
    for (const QJsonValue &record : state.value(QStringLiteral("am")).toArray()) {
        if (record.toObject().value(QStringLiteral("kind")).toString() == kind)
            records.append(record);
    }
    return records;
}

// Request codes the helper received, in arrival order; the tests look only at whether the first
// one is 1000 or whether there are none.
QList<int> requestCodes(const QJsonObject &state)
{
    QList<int> codes;
    for (const QJsonValue &request : state.value(QStringLiteral("helperRequests")).toArray())
        codes.append(request.toObject().value(QStringLiteral("code")).toInt());
    return codes;
}

// Every stored record, oldest first; the store is left empty.
QList<InstallRecord> takeRecords()
{
    // firstRecord fills the record and returns false once the store is empty.
    QList<InstallRecord> records;
    InstallRecord record;
    while (recordStore()->firstRecord(record)) {
        records.append(record);
        // If a delete fails, firstRecord would keep returning the same record, so the loop stops
        // instead of spinning forever.
        if (!recordStore()->deleteRecord(record.id))
            break;
    }
    return records;
}

// The newest entry of the shop's history (the data folder outlives a run: only the newest
// is this run's).
HistoryEntry newestHistoryEntry()
{
    // An empty history gives a default-constructed entry, whose fields then fail the callers'
    // comparisons rather than crashing.
    const QList<HistoryEntry> newest = installHistory()->entries({}, 1);
    return newest.isEmpty() ? HistoryEntry() : newest.first();
}

} // namespace

// All slots share the "jobs" phone and one session built in initTestCase, and QtTest runs them in
// declaration order: uninstallSelection relies on com.example.alpha that packageJob installed, and
// allFailJob needs its own wrongly signed file because packageJob deletes the first one.
class TestPhoneJobs : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    // Tears down in reverse order of creation: the session before the phones it talks to, and the
    // phones before the adb server they were built on.
    void cleanupTestCase();

    void packageJob();
    void recordPackageId_data();
    void recordPackageId();
    void allFailJob();
    void slowHelperNoticeHoldsNoInstall();
    void uninstallSelection_data();
    void uninstallSelection();
    void uninstallEverything();

private:
    // An application of the catalogue whose file lies in the store, signed rightly or not.
    bool storeApk(const QString &key, qint32 id, const QString &name, const QString &package, bool signedRightly);
    // Clears the session's signals and the phone's logs, queues the job on the phone object, and
    // waits up to 60 s for its single done report.
    void runInstall(const std::function<void(Phone *)> &job);

    // Holds the config file that the environment variable points at, so it must outlive every
    // test.
    QTemporaryDir scratch;
    TestAdbServer adbServer;
    std::unique_ptr<SimulatedPhones> fleet;
    // The session on the "jobs" phone; its signal lists (worksDone, appChanges, appLists,
    // postResults) are what the tests read.
    std::unique_ptr<PhoneSession> jobs;
    // Keyed by short names such as "alpha"; value() on a missing key gives a default Apk.
    QHash<QString, Apk> apks;
};

bool TestPhoneJobs::storeApk(const QString &key, qint32 id, const QString &name, const QString &package,
                             bool signedRightly)
{
    Apk apk = storedApk(id, name, package, key + QStringLiteral(".apk"), 30000);
    // An empty sign means the file could not be stored, and the caller's QVERIFY then stops the
    // test case.
    if (apk.sign.isEmpty())
        return false;
    // A wrong sign makes the install job reject the file: packageJob shows it deleted, never
    // pushed, and reported with the check-failure message.
    if (!signedRightly)
        apk.sign = QStringLiteral("0123456789abcdef0123456789abcdef");
    apks.insert(key, apk);
    return true;
}

void TestPhoneJobs::initTestCase()
{
    AdbRunner::setProgram(QString());
    QVERIFY(scratch.isValid());
    const QString config = scratch.filePath(QStringLiteral("config.ini"));
    shortenHelperWaits(config, 50, 20);
    // Set before any session is created, so the code under test reads the shortened helper waits
    // from the scratch config.
    qputenv("QUORVEL_CONFIG", QFile::encodeName(config));

    User user;
    user.channelId = QStringLiteral("1203");
    // Comes back in the record as fatherChannelId 0, while channelId "1203" comes back as 1203.
    user.fatherChannelId = QStringLiteral("not a number");
    // The space and the apostrophe must survive into the stored record unchanged; packageJob
    // checks this.
    user.province = QStringLiteral("内 蒙'古");
    user.city = QStringLiteral("呼和 浩特");
    user.region = QStringLiteral("新城区");
    user.saveSettings();

    // The store belongs to this thread, as it does to the GUI thread in the product. Its
    // upload has tests of its own: here records stay where the jobs put them.
    RecoderManagement *store = recordStore();
    QObject::disconnect(store, &RecoderManagement::signalStartUpload, store,
                        &RecoderManagement::slotUploadInstallRecord);
    // Empties records left by earlier runs, so each test's takeRecords sees only its own job.
    takeRecords();

    // Stored before any session installs the helper on a phone.
    QVERIFY(storeHelperApk());
    // The ids and names given here reappear in the expectations: broadcasts carry
    // "12:com.example.alpha", and records list ids such as "5,7,12".
    QVERIFY(storeApk(QStringLiteral("alpha"), 12, QStringLiteral("阿尔法"), QStringLiteral("com.example.alpha"), true));
    QVERIFY(storeApk(QStringLiteral("beta"), 5, QStringLiteral("贝塔"), QStringLiteral("com.example.beta"), true));
    QVERIFY(storeApk(QStringLiteral("eps"), 7, QStringLiteral("艾普"), QStringLiteral("com.example.eps"), true));
    QVERIFY(storeApk(QStringLiteral("delta"), 9, QStringLiteral("德尔塔"), QStringLiteral("com.example.delta"), true));
    QVERIFY(
        storeApk(QStringLiteral("corrupt"), 30, QStringLiteral("损坏"), QStringLiteral("com.example.corrupt"), false));

    QVERIFY(adbServer.start());
    // "jobs" is a modern phone whose install of delta ends in INSTALL_FAILED_OLDER_SDK; "wipe" is
    // an old phone with three apps, the third on the card.
    const QJsonArray profiles = QJsonDocument::fromJson(R"([
        {"name": "jobs", "kind": "modern",
         "installResults": {"com.example.delta": "INSTALL_FAILED_OLDER_SDK"}},
        {"name": "wipe", "kind": "old",
         "apps": [{"package": "com.example.one", "name": "一", "size": 1000},
                  {"package": "com.example.two", "name": "二", "size": 2000},
                  {"package": "com.example.three", "name": "三", "size": 3000, "card": true}]}
    ])")
                                    .array();
    fleet = std::make_unique<SimulatedPhones>(adbServer);
    QVERIFY2(fleet->start(profiles), qPrintable(fleet->errorString()));

    jobs = std::make_unique<PhoneSession>(fleet->serial(QStringLiteral("jobs")), freePhoneNumber());
    // The helper must be on the phone before any job, since jobs send it broadcasts and requests.
    QVERIFY(jobs->installHelper(true));
}

void TestPhoneJobs::cleanupTestCase()
{
    jobs.reset();
    fleet.reset();
    adbServer.stop();
}

void TestPhoneJobs::runInstall(const std::function<void(Phone *)> &job)
{
    jobs->clearSignals();
    // Empties the phone's install, am and request logs, so that state() afterwards shows only this
    // job.
    QVERIFY(fleet->clearRecords(QStringLiteral("jobs")));
    Phone *phone = jobs->phone;
    // Queued, so the job runs later from the phone's event loop, which QTRY keeps turning while it
    // waits.
    QMetaObject::invokeMethod(
        phone, [phone, job] { job(phone); }, Qt::QueuedConnection);
    QTRY_COMPARE_WITH_TIMEOUT(jobs->worksDone.size(), 1, 60000);
}

void TestPhoneJobs::packageJob()
{
    Phone *phone = jobs->phone;
    // Card as the target: every install the phone logs below must say "card".
    jobs->call([phone] { phone->installLocation = Phone::InstallCard; });
    // Free-space figures taken before the job; each change report must carry these same values.
    const qint64 internalFree = jobs->call([phone] { return phone->systemAvailSize; });
    const qint64 cardFree = jobs->call([phone] { return phone->sdcardAvailSize; });
    QVERIFY(internalFree > 0 && cardFree > 0);

    // Six entries with alpha twice; the total of 6 counts the duplicate, which makes no report and
    // counts as neither success nor failure.
    const Package package = cataloguePackage(42, SystemPackage, QStringLiteral("装机必备"),
                                             {apks.value("alpha"), apks.value("beta"), apks.value("alpha"),
                                              apks.value("corrupt"), apks.value("delta"), apks.value("eps")});
    // Taken before the job, because the job deletes the file that fails its check.
    const QString corruptFile = apkFilePath(apks.value("corrupt"));
    QVERIFY(QFile::exists(corruptFile));
    // One second of slack on each side, since createTime only has second resolution.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    runInstall([package](Phone *p) { p->slotInstallPackage(package); });
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);

    // The duplicate at position 3 makes no report; positions stay list positions.
    struct Expected {
        int kind;
        int position;
        QString message;
    };
    // Success messages have no space between 安装 and the name, while failure messages have one on
    // each side; the texts must match exactly.
    const QList<Expected> expected{
        {Phone::InstallSucceeded, 1, QStringLiteral("安装阿尔法 成功")},
        {Phone::InstallSucceeded, 2, QStringLiteral("安装贝塔 成功")},
        {Phone::InstallFailed, 4, QStringLiteral("安装 损坏 失败:应用校验失败,请联网刷新资源!")},
        {Phone::InstallFailed, 5,
         QStringLiteral("安装 德尔塔 失败:") + ToolFun::installErrorText("INSTALL_FAILED_OLDER_SDK")},
        {Phone::InstallSucceeded, 6, QStringLiteral("安装艾普 成功")},
    };
    QCOMPARE(jobs->appChanges.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const PhoneSession::AppChange &change = jobs->appChanges.at(i);
        QCOMPARE(change.kind, expected.at(i).kind);
        QCOMPARE(change.position, expected.at(i).position);
        QCOMPARE(change.total, 6);
        QCOMPARE(change.message, expected.at(i).message);
        QCOMPARE(change.systemAvailSize, internalFree);
        QCOMPARE(change.sdcardAvailSize, cardFree);
    }
    // Pins down the error text that the expectations above and the history check below depend on.
    QCOMPARE(ToolFun::installErrorText("INSTALL_FAILED_OLDER_SDK"), QStringLiteral("系统版本过旧"));
    QCOMPARE(jobs->worksDone.first().type, int(Phone::InstallWork));
    // Alpha, beta and eps succeed; corrupt and delta fail; the second alpha is in neither count.
    QCOMPARE(jobs->worksDone.first().succeeded, 3);
    QCOMPARE(jobs->worksDone.first().failed, 2);
    QTRY_COMPARE(jobs->postResults, QStringList{QString()});

    // The file that failed its check is gone and never reached the phone.
    QVERIFY(!QFile::exists(corruptFile));
    const QJsonObject state = fleet->state(QStringLiteral("jobs"));
    QStringList installed;
    for (const QJsonValue &install : state.value(QStringLiteral("installs")).toArray()) {
        installed.append(install.toObject().value(QStringLiteral("package")).toString());
        QCOMPARE(install.toObject().value(QStringLiteral("location")).toString(), QStringLiteral("card"));
    }
    // Delta reached the phone and was refused by it, so it is logged; corrupt never got there, and
    // alpha is installed only once.
    QCOMPARE(installed, (QStringList{"com.example.alpha", "com.example.beta", "com.example.delta", "com.example.eps"}));

    // The helper heard of each installed application, then of the totals.
    const QJsonArray broadcasts = amRecords(state, QStringLiteral("broadcast"));
    // Three app notices, one per success and in job order, then the totals; failures get no notice
    // of their own.
    QCOMPARE(broadcasts.size(), 4);
    const QStringList appInfos{"12:com.example.alpha", "5:com.example.beta", "7:com.example.eps"};
    for (int i = 0; i < appInfos.size(); ++i) {
        const QJsonObject record = broadcasts.at(i).toObject();
        QCOMPARE(record.value(QStringLiteral("action")).toString(), QStringLiteral("com.tovu.install"));
        QCOMPARE(record.value(QStringLiteral("extras")).toObject().value(QStringLiteral("appInfo")).toString(),
                 appInfos.at(i));
    }
    const QJsonObject finished = broadcasts.at(3).toObject();
    QCOMPARE(finished.value(QStringLiteral("action")).toString(), QStringLiteral("com.tovu.install.finished"));
    const QJsonObject totals = finished.value(QStringLiteral("extras")).toObject();
    // The totals arrive as strings, not numbers.
    QCOMPARE(totals.value(QStringLiteral("success")).toString(), QStringLiteral("3"));
    QCOMPARE(totals.value(QStringLiteral("faild")).toString(), QStringLiteral("2"));
    QCOMPARE(totals.value(QStringLiteral("failedReason")).toString(), QStringLiteral("-1"));

    // Fresh figures and list afterwards.
    QTRY_COMPARE(jobs->appLists.size(), 1);
    // Delta is not on the list, because the phone refused it.
    QCOMPARE(packagesOf(jobs->appLists.first()),
             (QStringList{"com.example.alpha", "com.example.beta", "com.example.eps"}));
    QVERIFY(requestCodes(fleet->state(QStringLiteral("jobs"))).startsWith(1000));
    // The per-job lists are emptied once the job ends, so the next job starts from nothing.
    QVERIFY(jobs->call(
        [phone] { return phone->jobApks.isEmpty() && phone->succeededApks.isEmpty() && phone->failedApks.isEmpty(); }));

    const QList<InstallRecord> records = takeRecords();
    QCOMPARE(records.size(), 1);
    const InstallRecord &record = records.first();
    // Ids come out in ascending numeric order (5, 7, 12), not job order, and the names follow the
    // ids; failures likewise give "9,30" even though corrupt (30) came first in the job.
    QCOMPARE(record.appSuccessIds, QStringLiteral("5,7,12"));
    QCOMPARE(record.appSuccessNames, QStringLiteral("贝塔,艾普,阿尔法"));
    QCOMPARE(record.appFalseIds, QStringLiteral("9,30"));
    QCOMPARE(record.appFalseNames, QStringLiteral("德尔塔,损坏"));
    QCOMPARE(record.appSuccessNum, 3);
    QCOMPARE(record.appFalseNum, 2);
    QCOMPARE(record.comboId, 42);
    QCOMPARE(record.channelId, 1203);
    QCOMPARE(record.fatherChannelId, 0);
    QCOMPARE(record.province, QStringLiteral("内 蒙'古"));
    QCOMPARE(record.city, QStringLiteral("呼和 浩特"));
    QCOMPARE(record.region, QStringLiteral("新城区"));
    const QDateTime created = QDateTime::fromString(record.createTime, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    QVERIFY2(created >= before && created <= after, qPrintable(record.createTime));
    // Device identity as read from the simulated phone.
    QCOMPARE(record.imei, QStringLiteral("860000000000001"));
    QCOMPARE(record.mac, QStringLiteral("02:1a:11:f0:00:01"));
    QCOMPARE(record.phoneModel, QStringLiteral("Vexa Nine"));
    QCOMPARE(record.phoneVendor, QStringLiteral("Vexa"));
    QVERIFY(record.errorMsg.isEmpty());

    // The shop's own history has the job too, with each failure's reason, waiting for the
    // record's upload and findable by the record's identity.
    const HistoryEntry entry = newestHistoryEntry();
    QVERIFY(entry.finishedAt >= before && entry.finishedAt <= after);
    QCOMPARE(entry.vendor, QStringLiteral("Vexa"));
    QCOMPARE(entry.model, QStringLiteral("Vexa Nine"));
    QCOMPARE(entry.imei, record.imei);
    QCOMPARE(entry.comboId, 42);
    QCOMPARE(entry.packageName, QStringLiteral("装机必备"));
    // Unlike the record, the history keeps job order, and it pairs each failure with its reason
    // text.
    QCOMPARE(entry.succeededApps, (QStringList{"阿尔法", "贝塔", "艾普"}));
    const QList<HistoryEntry::FailedApp> failed{
        {QStringLiteral("损坏"), QStringLiteral("应用校验失败,请联网刷新资源!")},
        {QStringLiteral("德尔塔"), QStringLiteral("系统版本过旧")}};
    QCOMPARE(entry.failedApps, failed);
    QCOMPARE(entry.uploadState, int(HistoryEntry::Waiting));
    // The record's time and ids link the history entry to the record awaiting upload.
    QCOMPARE(entry.recordTime, record.createTime);
    QCOMPARE(entry.recordAppIds, record.appSuccessIds);
}

void TestPhoneJobs::recordPackageId_data()
{
    QTest::addColumn<int>("type"); // -1: a hand-picked list
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("comboId");
    // Only a server package keeps its id as the record's comboId; a user package, a category and a
    // hand-picked list all give -1.
    QTest::newRow("server package") << int(SystemPackage) << 7 << 7;
    QTest::newRow("user package") << int(UserPackage) << 30001 << -1;
    QTest::newRow("category") << int(Category) << 3 << -1;
    QTest::newRow("hand-picked") << -1 << 0 << -1;
}

void TestPhoneJobs::recordPackageId()
{
    QFETCH(int, type);
    QFETCH(int, id);
    // Beta alone, so the record's success ids must be exactly "5".
    const QList<Apk> list{apks.value("beta")};
    if (type < 0) {
        runInstall([list](Phone *p) { p->slotInstallApks(list); });
    } else {
        const Package package = cataloguePackage(id, type, QString(), list);
        runInstall([package](Phone *p) { p->slotInstallPackage(package); });
    }
    QCOMPARE(jobs->worksDone.first().succeeded, 1);
    QTRY_COMPARE(jobs->postResults.size(), 1);
    const QList<InstallRecord> records = takeRecords();
    QCOMPARE(records.size(), 1);
    QTEST(records.first().comboId, "comboId");
    QCOMPARE(records.first().appSuccessIds, QStringLiteral("5"));
    QVERIFY(records.first().appFalseIds.isEmpty());
    QVERIFY(records.first().appFalseNames.isEmpty());
}

void TestPhoneJobs::slowHelperNoticeHoldsNoInstall()
{
    // A phone slow to deliver broadcasts: the next install goes on meanwhile, and the helper
    // still hears of every app in order, the totals last.
    QVERIFY(fleet->set(QStringLiteral("jobs"), QStringLiteral("broadcastDelayMs"), 3000));
    const QList<Apk> list{apks.value("alpha"), apks.value("beta")};
    runInstall([list](Phone *p) { p->slotInstallApks(list); });
    // The totals go after the panel heard the job was done, and the record after them.
    QTRY_COMPARE_WITH_TIMEOUT(jobs->postResults.size(), 1, 60000);
    QVERIFY(fleet->set(QStringLiteral("jobs"), QStringLiteral("broadcastDelayMs"), 0));
    QCOMPARE(jobs->worksDone.first().succeeded, 2);

    const QJsonObject state = fleet->state(QStringLiteral("jobs"));
    const QJsonArray installs = state.value(QStringLiteral("installs")).toArray();
    const QJsonArray broadcasts = amRecords(state, QStringLiteral("broadcast"));
    QCOMPARE(installs.size(), 2);
    QCOMPARE(broadcasts.size(), 3);
    // Reads a record's timestamp as a number; a missing key gives 0.
    const auto at = [](const QJsonArray &records, int i, const char *key) {
        return records.at(i).toObject().value(QLatin1String(key)).toDouble();
    };
    // The second install finished before the first notice did, so installs do not wait on notices.
    QVERIFY2(at(installs, 1, "ended") < at(broadcasts, 0, "ended"), "the second install waited for the notice");
    QCOMPARE(broadcasts.at(0).toObject().value("extras").toObject().value("appInfo").toString(),
             QStringLiteral("12:com.example.alpha"));
    QCOMPARE(broadcasts.at(1).toObject().value("extras").toObject().value("appInfo").toString(),
             QStringLiteral("5:com.example.beta"));
    QCOMPARE(broadcasts.at(2).toObject().value("action").toString(), QStringLiteral("com.tovu.install.finished"));
    // Each notice starts only after the previous one ended: in order, with no overlap.
    QVERIFY(at(broadcasts, 0, "ended") <= at(broadcasts, 1, "started"));
    QVERIFY(at(broadcasts, 1, "ended") <= at(broadcasts, 2, "started"));
    const QList<InstallRecord> records = takeRecords();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().appSuccessNum, 2);
    // The list refreshed after the job comes late with the slow notices; it must not be taken
    // for the next job's.
    QTRY_COMPARE_WITH_TIMEOUT(jobs->appLists.size(), 1, 30000);
}

void TestPhoneJobs::allFailJob()
{
    // A new key and file are needed because packageJob deleted the first wrongly signed file.
    QVERIFY(storeApk(QStringLiteral("corrupt2"), 31, QStringLiteral("损坏二"), QStringLiteral("com.example.corrupt2"),
                     false));
    const QList<Apk> list{apks.value("corrupt2"), apks.value("delta")};
    runInstall([list](Phone *p) { p->slotInstallApks(list); });

    QCOMPARE(jobs->worksDone.first().type, int(Phone::InstallWork));
    QCOMPARE(jobs->worksDone.first().succeeded, 0);
    QCOMPARE(jobs->worksDone.first().failed, 2);
    QCOMPARE(jobs->appChanges.size(), 2);
    // The checks below are for things that must not happen, so there is nothing for QTRY to wait
    // on; a fixed pause lets late signals arrive first.
    QTest::qWait(300);
    // Nothing installed: no record, no store report, no refresh; the helper still hears the totals.
    QVERIFY(jobs->postResults.isEmpty());
    QVERIFY(takeRecords().isEmpty());
    const QJsonObject state = fleet->state(QStringLiteral("jobs"));
    // No helper request at all, whereas a job with any success opens with code 1000.
    QVERIFY(requestCodes(state).isEmpty());
    const QJsonArray broadcasts = amRecords(state, QStringLiteral("broadcast"));
    QCOMPARE(broadcasts.size(), 1);
    const QJsonObject totals = broadcasts.first().toObject().value(QStringLiteral("extras")).toObject();
    QCOMPARE(totals.value(QStringLiteral("success")).toString(), QStringLiteral("0"));
    QCOMPARE(totals.value(QStringLiteral("faild")).toString(), QStringLiteral("2"));

    // The history keeps the job all the same: a hand-picked list with nothing to upload.
    const HistoryEntry entry = newestHistoryEntry();
    QVERIFY(entry.succeededApps.isEmpty());
    QCOMPARE(entry.failedApps.size(), 2);
    QCOMPARE(entry.failedApps.last().reason, QStringLiteral("系统版本过旧"));
    // A hand-picked list has no package name and comboId -1; with no record stored, there is
    // nothing to upload.
    QVERIFY(entry.packageName.isEmpty());
    QCOMPARE(entry.comboId, -1);
    QCOMPARE(entry.uploadState, int(HistoryEntry::NoRecord));
}

void TestPhoneJobs::uninstallSelection_data()
{
    QTest::addColumn<QStringList>("packages");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("kinds");
    QTest::addColumn<QStringList>("messages"); // each message starts with its entry
    QTest::addColumn<int>("succeeded");

    // Alpha was installed by packageJob; the absent package and the empty name fail. Messages are
    // compared as prefixes, because failure texts go on after the listed part.
    QTest::newRow("installed, absent and nameless")
        << QStringList{"com.example.alpha", "com.example.absent", ""} << QStringList{"阿尔法", "缺席", "空"}
        << QList<int>{Phone::UninstallSucceeded, Phone::UninstallFailed, Phone::UninstallFailed}
        << QStringList{"卸载 阿尔法 成功", "卸载 缺席 失败: 卸载失败（DELETE_FAILED_INTERNAL_ERROR）", "卸载 空 失败: "}
        << 1;
    // An empty selection still ends with one done report and a refresh, but with no changes.
    QTest::newRow("nothing chosen") << QStringList() << QStringList() << QList<int>() << QStringList() << 0;
}

void TestPhoneJobs::uninstallSelection()
{
    QFETCH(QStringList, packages);
    QFETCH(QStringList, names);
    QFETCH(QList<int>, kinds);
    QFETCH(QStringList, messages);
    QFETCH(int, succeeded);
    Phone *phone = jobs->phone;
    QList<AppInfo> chosen;
    // Only the package and the name are filled in, which is all the uninstall job is given here.
    for (int i = 0; i < packages.size(); ++i) {
        AppInfo app;
        app.packageName = packages.at(i);
        app.name = names.at(i);
        chosen.append(app);
    }
    jobs->clearSignals();
    QVERIFY(fleet->clearRecords(QStringLiteral("jobs")));
    QMetaObject::invokeMethod(
        phone, [phone, chosen] { phone->slotUninstallSelectApps(chosen); }, Qt::QueuedConnection);
    QTRY_COMPARE_WITH_TIMEOUT(jobs->worksDone.size(), 1, 60000);

    QCOMPARE(jobs->worksDone.first().type, int(Phone::UninstallWork));
    QCOMPARE(jobs->worksDone.first().succeeded, succeeded);
    // Every chosen entry counts as either a success or a failure: 3 − 1 = 2 failures in the first
    // row.
    QCOMPARE(jobs->worksDone.first().failed, packages.size() - succeeded);
    QCOMPARE(jobs->appChanges.size(), kinds.size());
    for (int i = 0; i < kinds.size(); ++i) {
        QCOMPARE(jobs->appChanges.at(i).kind, kinds.at(i));
        QCOMPARE(jobs->appChanges.at(i).position, i + 1);
        QCOMPARE(jobs->appChanges.at(i).total, kinds.size());
        QVERIFY2(jobs->appChanges.at(i).message.startsWith(messages.at(i)), qPrintable(jobs->appChanges.at(i).message));
    }
    // The refresh goes out whatever the outcome; no broadcast, no record.
    QTRY_COMPARE(jobs->appLists.size(), 1);
    const QJsonObject state = fleet->state(QStringLiteral("jobs"));
    QVERIFY(requestCodes(state).startsWith(1000));
    QVERIFY(amRecords(state, QStringLiteral("broadcast")).isEmpty());
    QVERIFY(takeRecords().isEmpty());
    // Every uninstall the phone logged must be one of the chosen packages; the loop does not
    // require each chosen package to reach the phone.
    for (const QJsonValue &uninstall : state.value(QStringLiteral("uninstalls")).toArray())
        QVERIFY(packages.contains(uninstall.toObject().value(QStringLiteral("package")).toString()));
    // Only the first row succeeds, and its first package, alpha, must be gone from the refreshed
    // list.
    if (succeeded)
        QVERIFY(!packagesOf(jobs->appLists.first()).contains(packages.first()));
}

void TestPhoneJobs::uninstallEverything()
{
    // A separate session on the "wipe" phone, destroyed at the end of this test.
    PhoneSession wipe(fleet->serial(QStringLiteral("wipe")), freePhoneNumber());
    QVERIFY(wipe.installHelper(true));
    // Alphabetical by package name rather than in the profile's order; the uninstalls follow the
    // same order, so the second change concerns 三.
    const QStringList present{"com.example.one", "com.example.three", "com.example.two"};
    QCOMPARE(packagesOf(wipe.appLists.first()), present);
    wipe.clearSignals();

    Phone *phone = wipe.phone;
    // Takes no selection: the job removes the apps the session listed for this phone.
    QMetaObject::invokeMethod(phone, &Phone::slotUninstallApps, Qt::QueuedConnection);
    QTRY_COMPARE_WITH_TIMEOUT(wipe.worksDone.size(), 1, 60000);
    QCOMPARE(wipe.worksDone.first().type, int(Phone::UninstallWork));
    QCOMPARE(wipe.worksDone.first().succeeded, 3);
    QCOMPARE(wipe.worksDone.first().failed, 0);
    QCOMPARE(wipe.appChanges.size(), 3);
    QCOMPARE(wipe.appChanges.at(1).message, QStringLiteral("卸载 三 成功"));

    // The helper itself stays; the refreshed list is empty.
    QTRY_COMPARE(wipe.appLists.size(), 1);
    QVERIFY(wipe.appLists.first().isEmpty());
    const QJsonObject state = fleet->state(QStringLiteral("wipe"));
    QStringList removed;
    for (const QJsonValue &uninstall : state.value(QStringLiteral("uninstalls")).toArray())
        removed.append(uninstall.toObject().value(QStringLiteral("package")).toString());
    QCOMPARE(removed, present);
    QStringList left;
    for (const QJsonValue &app : state.value(QStringLiteral("apps")).toArray())
        left.append(app.toObject().value(QStringLiteral("package")).toString());
    // The phone's own app list shows that only the helper remains.
    QCOMPARE(left, QStringList{QString::fromLatin1(helperPackage)});
}

// Runs the tests without a GUI application object; including the moc output is required because
// the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestPhoneJobs)
#include "test_phonejobs.moc"
