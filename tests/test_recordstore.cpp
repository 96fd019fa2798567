/*
 * Tests the RecoderManagement store of install records and its single saved login, both through
 * its own operations and through a second "side" connection on the same encrypted file. Before
 * each test, init removes the shared config file and makes a fresh temporary folder whose database
 * path has non-ASCII characters and a space, and cleanup drops the side connection. Most tests cut
 * the upload slot with keepRecordsLocal while still counting signalStartUpload. The same
 * executable also runs as a child: main checks for killArgument and runs insertAndDie, which
 * insertedRecordSurvivesKill starts to show that committed inserts outlive a hard kill.
 */
#include "app/paths.h"
#include "records/recodermanagement.h"
#include "records/sqlcipherdriver.h"
#include "support/logcapture.h"
#include "support/sqlitetools.h"

#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <csignal>
#include <unistd.h>

namespace
{
// The key the store must fall back to when the config supplies none; tests compare
// databasePassword() and side connections against it.
const QString builtInKey = QStringLiteral("hakrez507*");
// First argument that switches main into child mode instead of running the tests.
const char *const killArgument = "--insert-and-die";

// Sets every member except id and errorMsg. imei is chosen per call so records can be told apart.
// appSuccessNames holds a quote and a semicolon, so storing it as SQL text instead of binding it
// would fail, and comboId is negative so its sign must survive the round trip.
InstallRecord fullRecord(const QString &imei)
{
    InstallRecord r;
    r.channelId = 1203;
    r.city = QStringLiteral("杭州");
    r.fatherChannelId = 12;
    r.province = QStringLiteral("浙江");
    r.region = QStringLiteral("西湖区");
    r.appFalseIds = QStringLiteral("77,78");
    r.appFalseNames = QStringLiteral("地图,天气");
    r.appSuccessIds = QStringLiteral("1,2,3");
    r.appSuccessNames = QStringLiteral("微信,浏览器,O'Brien; drop table installPhoneLog");
    r.appSuccessNum = 3;
    r.appFalseNum = 2;
    r.createTime = QStringLiteral("2024-05-06 07:08:09");
    r.errorMsg = QString();
    r.imei = imei;
    r.mac = QStringLiteral("a0:b1:c2:d3:e4:f5");
    r.phoneModel = QStringLiteral("Model X 5G");
    r.phoneVendor = QStringLiteral("Maker");
    r.comboId = -1;
    return r;
}

// The upload has tests of its own; here a stored record stays where it was put, and no
// request goes out.
void keepRecordsLocal(RecoderManagement *store)
{
    // Removes only the store's own signal-to-slot connection. The signal is still emitted, so a
    // QSignalSpy can keep counting it.
    QObject::disconnect(store, &RecoderManagement::signalStartUpload, store,
                        &RecoderManagement::slotUploadInstallRecord);
}

// Child mode: stores a login and some records, then dies without any clean-up the moment
// the last insert has returned true.
int insertAndDie(int argc, char **argv)
{
    // The child needs its own application object, because main returns here before creating one.
    QCoreApplication app(argc, argv);
    // argv[2] is the database path and argv[3] the record count, both passed by
    // insertedRecordSurvivesKill.
    RecoderManagement store(QString::fromLocal8Bit(argv[2]));
    keepRecordsLocal(&store);
    if (!store.saveOnlineLogin(QStringLiteral("child"), QStringLiteral("digest")))
        return 2;
    // A count that is not a number gives 0, and then only the login is stored.
    const int count = QByteArray(argv[3]).toInt();
    for (int i = 0; i < count; ++i) {
        if (!store.insertRecord(fullRecord(QStringLiteral("kill-%1").arg(i))))
            return 3;
    }
    ::kill(::getpid(), SIGKILL);
    // Reached only if the kill did not happen; the parent expects a crash exit, so this return
    // value fails the test.
    return 4;
}
} // namespace

// Each test runs against a fresh database path; side connections use the fixed name "side" and are
// dropped in cleanup.
class TestRecordStore : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void freshDatabaseIsEncryptedWithBothTables();
    void keyComesFromConfig_data();
    void keyComesFromConfig();
    void recordsComeBackInInsertionOrder();
    void countDrivesIsEmpty();
    void recordsRoundTrip_data();
    void recordsRoundTrip();
    void offlineLogin_data();
    void offlineLogin();
    void failedLoginSaveKeepsPreviousLogin();
    void failuresAreReported_data();
    void failuresAreReported();
    void startUploadAfterDelay();
    void concurrentInsertsLoseNothing();
    void insertedRecordSurvivesKill();
    void processWideStoreBelongsToGuiThread();

private:
    // Defaults to the built-in key; callers pass another key to check which key a file accepts.
    QSqlDatabase side(const QString &key = builtInKey);
    void writeConfig(const QByteArray &contents);
    QList<InstallRecord> drain(RecoderManagement &store);

    // Recreated by init for each test; resetting deletes the previous folder along with its files.
    QScopedPointer<QTemporaryDir> dir;
    QString dbPath;
    QString configPath;
};

void TestRecordStore::initTestCase()
{
    SqlCipherDriver::registerDriver();
    // A single config path in the system temp folder, shared by all tests and removed again in
    // init.
    configPath = QDir::temp().filePath(QStringLiteral("recordstore-config.ini"));
    // Set before any store exists, so every store and every databasePassword() call reads this
    // path.
    qputenv("QUORVEL_CONFIG", QFile::encodeName(configPath));
}

void TestRecordStore::init()
{
    // Each test starts with no config file unless it writes one itself.
    QFile::remove(configPath);
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    // The path lies in a subfolder with non-ASCII characters and a space, so path encoding is
    // exercised on open.
    dbPath = dir->filePath(QStringLiteral("安装 记录/installLog.db"));
    // The store is not relied on to create the folder; failuresAreReported shows that a missing
    // folder prevents opening.
    QVERIFY(QDir().mkpath(QFileInfo(dbPath).path()));
}

void TestRecordStore::cleanup()
{
    // Runs after the test function's QSqlDatabase handles have gone out of scope, so removing the
    // connection does not warn.
    QSqlDatabase::removeDatabase(QStringLiteral("side"));
}

// A second connection on the same file, as another program would see it.
QSqlDatabase TestRecordStore::side(const QString &key)
{
    // Only one side connection can exist at a time; callers that need a second one remove the
    // first beforehand.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("SQLITECIPHER"), QStringLiteral("side"));
    db.setDatabaseName(dbPath);
    // The result of open is ignored here; callers check isOpen and lastError themselves.
    db.open(QString(), key);
    return db;
}

void TestRecordStore::writeConfig(const QByteArray &contents)
{
    QFile file(configPath);
    // Truncate, so a longer earlier config leaves nothing behind.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

// Empties the store through its own operations, oldest first.
QList<InstallRecord> TestRecordStore::drain(RecoderManagement &store)
{
    QList<InstallRecord> records;
    InstallRecord record;
    // Stops when the store is empty or a delete fails; without the break, a record that cannot be
    // deleted would be read again forever.
    while (store.firstRecord(record)) {
        records << record;
        if (!store.deleteRecord(record.id))
            break;
    }
    return records;
}

void TestRecordStore::freshDatabaseIsEncryptedWithBothTables()
{
    // The file must not exist beforehand, so the store itself has to create it, along with both
    // tables.
    QVERIFY(!QFile::exists(dbPath));
    {
        RecoderManagement store(dbPath);
    }
    QVERIFY(QFile::exists(dbPath));
    // A file encrypted as a whole does not begin with the plain SQLite header.
    QVERIFY(!SqliteTools::hasPlainHeader(dbPath));

    const SqliteTools::Run plain = SqliteTools::plainSqlite(dbPath, QStringLiteral(".tables"));
    QVERIFY2(plain.started, qPrintable(plain.output));
    // The plain sqlite tool cannot read the file, so it fails and lists no tables.
    QVERIFY(plain.exitCode != 0);
    QVERIFY(!plain.output.contains(QLatin1String("installPhoneLog")));

    // A near-miss key must be rejected as well, so the key has to match exactly.
    const SqliteTools::Run wrong = SqliteTools::sqlcipher(dbPath, QStringLiteral("hakrez507"), ".tables");
    QVERIFY(wrong.exitCode != 0);
    QVERIFY(!wrong.output.contains(QLatin1String("installPhoneLog")));

    const SqliteTools::Run right = SqliteTools::sqlcipher(
        dbPath, builtInKey, QStringLiteral("select name from sqlite_master where type='table' order by name;"));
    QCOMPARE(right.exitCode, 0);
    QCOMPARE(right.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             (QStringList{QStringLiteral("installPhoneLog"), QStringLiteral("userTable")}));

    // The columns are exactly those other installations already have in their files.
    QSqlDatabase db = side();
    QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
    QSqlQuery query(QStringLiteral("select name, sql from sqlite_master order by name"), db);
    QMap<QString, QString> schema;
    while (query.next())
        schema.insert(query.value(0).toString(), query.value(1).toString());
    // endsWith skips the statement's opening words, which leaves only the table name and column
    // definitions to compare against what existing files hold.
    QVERIFY(schema.value(QStringLiteral("installPhoneLog"))
                .endsWith(QLatin1String(
                    "installPhoneLog (id integer primary key, channelId integer, city varchar(200), fatherChannelId "
                    "integer, province varchar(200), region varchar(200), phoneModel varchar(80), phoneVendor "
                    "varchar(50), imei varchar(80), mac varchar(50), comboId integer, appSuccessNum integer, "
                    "appSuccessIds varchar(500), appSuccessNames varchar(1000), appFalseNum integer, appFalseIds "
                    "varchar(500), appFalseNames varchar(1000), createTime varchar(30), errorMsg varchar(2000))")));
    QVERIFY(schema.value(QStringLiteral("userTable"))
                .endsWith(QLatin1String("userTable (username varchar(50) primary key, password varchar(50))")));

    // Opening an existing file again keeps what is in it.
    QVERIFY(query.exec(QStringLiteral("insert into userTable values ('kept', 'x')")));
    query.clear();
    db.close();
    RecoderManagement again(dbPath);
    // 0 means the stored name and password matched, so reopening kept the row.
    QCOMPARE(again.checkOfflineLogin(QStringLiteral("kept"), QStringLiteral("x")), 0);
}

void TestRecordStore::keyComesFromConfig_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("key");
    // A null QByteArray means no file is written at all, which differs from an empty file.
    QTest::newRow("no config file") << QByteArray() << builtInKey;
    QTest::newRow("other keys only") << QByteArray("loginUrl=http://127.0.0.1:1/x\n") << builtInKey;
    // The key is taken as written, spaces included.
    QTest::newRow("set") << QByteArray("[InstallRecords]\ndatabasePassword=Shop-Key 9\n") << "Shop-Key 9";
    QTest::newRow("commas unquoted") << QByteArray("[InstallRecords]\ndatabasePassword=a,b,c\n") << "a,b,c";
    QTest::newRow("quoted with semicolon") << QByteArray("[InstallRecords]\ndatabasePassword=\"x; y\"\n") << "x; y";
    // An empty key would mean a plain, unencrypted file.
    QTest::newRow("empty means built-in") << QByteArray("[InstallRecords]\ndatabasePassword=\n") << builtInKey;
}

void TestRecordStore::keyComesFromConfig()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, key);
    // Only non-null config data is written, so the first row runs with no file at all.
    if (!config.isNull())
        writeConfig(config);
    QCOMPARE(RecoderManagement::databasePassword(), key);

    {
        // The store creates the file with the chosen key, and the side connection below must open
        // it with that same key.
        RecoderManagement store(dbPath);
        keepRecordsLocal(&store);
        QVERIFY(store.insertRecord(fullRecord(QStringLiteral("keyed"))));
    }
    QVERIFY(!SqliteTools::hasPlainHeader(dbPath));
    {
        QSqlDatabase db = side(key);
        QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
        QSqlQuery query(QStringLiteral("select imei from installPhoneLog"), db);
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("keyed"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("side"));
    // With a custom key, the built-in key must fail to open the file.
    if (key != builtInKey)
        QVERIFY(!side(builtInKey).isOpen());
}

void TestRecordStore::recordsComeBackInInsertionOrder()
{
    RecoderManagement store(dbPath);
    keepRecordsLocal(&store);
    QSignalSpy uploads(&store, &RecoderManagement::signalStartUpload);
    QVERIFY(store.insertRecord(fullRecord(QStringLiteral("first"))));
    QVERIFY(store.insertRecord(fullRecord(QStringLiteral("second"))));
    // The signal fires even though the slot is disconnected, once for each successful insert.
    QCOMPARE(uploads.count(), 2); // each stored record starts an upload at once

    InstallRecord a;
    QVERIFY(store.firstRecord(a));
    QCOMPARE(a.imei, QStringLiteral("first"));
    InstallRecord again;
    QVERIFY(store.firstRecord(again));
    // firstRecord only reads; the same oldest record comes back until it is deleted.
    QCOMPARE(again.id, a.id); // reading does not consume

    QVERIFY(store.deleteRecord(a.id));
    InstallRecord b;
    QVERIFY(store.firstRecord(b));
    QCOMPARE(b.imei, QStringLiteral("second"));
    // Ids grow with each insert, which gives the oldest-first order.
    QVERIFY(b.id > a.id);

    QVERIFY(store.deleteRecord(b.id));
    InstallRecord none = fullRecord(QStringLiteral("untouched"));
    // On an empty store, firstRecord returns false and leaves its argument as it was.
    QVERIFY(!store.firstRecord(none));
    QCOMPARE(none.imei, QStringLiteral("untouched"));
}

void TestRecordStore::countDrivesIsEmpty()
{
    RecoderManagement store(dbPath);
    keepRecordsLocal(&store);
    // isEmpty is a flag that starts out true and changes only when recordCount runs.
    QVERIFY(store.isEmpty()); // before any count
    QCOMPARE(store.recordCount(), 0);
    QVERIFY(store.isEmpty());

    QVERIFY(store.insertRecord(fullRecord(QStringLiteral("one"))));
    QVERIFY(store.isEmpty()); // only a count changes the flag
    QCOMPARE(store.recordCount(), 1);
    QVERIFY(!store.isEmpty());
    QVERIFY(store.insertRecord(fullRecord(QStringLiteral("two"))));
    QCOMPARE(store.recordCount(), 2);

    QCOMPARE(drain(store).size(), 2);
    // After draining, the flag still reflects the last count (2) until recordCount runs again.
    QVERIFY(!store.isEmpty());
    QCOMPARE(store.recordCount(), 0);
    QVERIFY(store.isEmpty());
}

void TestRecordStore::recordsRoundTrip_data()
{
    QTest::addColumn<InstallRecord>("record");
    QTest::newRow("all texts empty, numbers 0") << InstallRecord();
    QTest::newRow("every field set") << fullRecord(QStringLiteral("860000000000001"));
    // The extremes fill imei to its varchar(80) size and errorMsg to its varchar(2000) size, and
    // they push both channel ids to the limits of qint32.
    InstallRecord extremes = fullRecord(QString(80, QLatin1Char('9')));
    extremes.channelId = std::numeric_limits<qint32>::max();
    extremes.fatherChannelId = std::numeric_limits<qint32>::min();
    extremes.errorMsg = QString(2000, QChar(0x9519)); // "错" repeated
    QTest::newRow("extremes") << extremes;
}

void TestRecordStore::recordsRoundTrip()
{
    QFETCH(InstallRecord, record);
    RecoderManagement store(dbPath);
    keepRecordsLocal(&store);
    QVERIFY(store.insertRecord(record));
    InstallRecord read;
    QVERIFY(store.firstRecord(read));
    QVERIFY(read.id > 0); // given by the database
    InstallRecord expected = record;
    expected.id = read.id;
    // Compares every member at once through the record's equality operator, after taking the id
    // the database assigned.
    QVERIFY(read == expected);

    // Empty texts are stored as texts: the upload sends "" for them.
    QSqlDatabase db = side();
    // The default record leaves these texts empty; none of them may be stored as NULL.
    QSqlQuery nulls(QStringLiteral("select count(*) from installPhoneLog where city is null or errorMsg is null "
                                   "or imei is null or appFalseIds is null"),
                    db);
    QVERIFY(nulls.next());
    QCOMPARE(nulls.value(0).toInt(), 0);
}

void TestRecordStore::offlineLogin_data()
{
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("answer");
    // Two stored password texts; the rows use them only for exact comparison.
    const QString d1 = QStringLiteral("0cc175b9c0f1b6a831c399e269772661");
    const QString d2 = QStringLiteral("92eb5ffee6ae2fec3ad71c777531578f");
    // acct-2 is saved after acct-1 and replaces it, so acct-1 answers -2 (name unknown), like a
    // name never stored. -1 means the name is known but the password differs, and 0 means both
    // match.
    QTest::newRow("replaced account") << "acct-1" << d1 << -2;
    QTest::newRow("stored account, other password") << "acct-2" << d1 << -1;
    QTest::newRow("stored account and password") << "acct-2" << d2 << 0;
    // Case matters in both the name and the password.
    QTest::newRow("name compared exactly") << "ACCT-2" << d2 << -2;
    QTest::newRow("password compared exactly") << "acct-2" << d2.toUpper() << -1;
    QTest::newRow("empty password") << "acct-2"
                                    << "" << -1;
    QTest::newRow("never stored") << "nobody" << d2 << -2;
}

void TestRecordStore::offlineLogin()
{
    QFETCH(QString, username);
    QFETCH(QString, password);
    QFETCH(int, answer);
    RecoderManagement store(dbPath);
    keepRecordsLocal(&store);
    QCOMPARE(store.checkOfflineLogin(username, password), -2); // nothing stored yet
    QVERIFY(store.saveOnlineLogin(QStringLiteral("acct-1"), QStringLiteral("0cc175b9c0f1b6a831c399e269772661")));
    QVERIFY(store.saveOnlineLogin(QStringLiteral("acct-2"), QStringLiteral("92eb5ffee6ae2fec3ad71c777531578f")));
    QCOMPARE(store.checkOfflineLogin(username, password), answer);

    QSqlQuery rows(QStringLiteral("select count(*) from userTable"), side());
    QVERIFY(rows.next());
    // Only one login row is ever kept.
    QCOMPARE(rows.value(0).toInt(), 1);
}

void TestRecordStore::failedLoginSaveKeepsPreviousLogin()
{
    RecoderManagement store(dbPath);
    keepRecordsLocal(&store);
    QVERIFY(store.saveOnlineLogin(QStringLiteral("known"), QStringLiteral("digest-1")));
    {
        QSqlQuery trigger(side());
        // The trigger aborts any insert of the name 'blocked', so the save fails after its delete
        // has already run.
        QVERIFY2(trigger.exec(QStringLiteral("create trigger refuse before insert on userTable "
                                             "when new.username = 'blocked' begin select raise(abort, "
                                             "'refused by test'); end")),
                 qPrintable(trigger.lastError().text()));
    }
    // The failed save must log exactly one warning starting with "exec error: " and carrying the
    // library's text.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^exec error: .*refused by test")));
    QVERIFY(!store.saveOnlineLogin(QStringLiteral("blocked"), QStringLiteral("digest-2")));

    // The delete before the failed insert was undone with it.
    QCOMPARE(store.checkOfflineLogin(QStringLiteral("known"), QStringLiteral("digest-1")), 0);
    QCOMPARE(store.checkOfflineLogin(QStringLiteral("blocked"), QStringLiteral("digest-2")), -2);
    // And the store is not left inside a transaction.
    QVERIFY(store.saveOnlineLogin(QStringLiteral("next"), QStringLiteral("digest-3")));
    QCOMPARE(store.checkOfflineLogin(QStringLiteral("next"), QStringLiteral("digest-3")), 0);
    QCOMPARE(store.checkOfflineLogin(QStringLiteral("known"), QStringLiteral("digest-1")), -2);
}

// Two ways to break the store: it never opens, or it opens but its record table is gone.
enum class Breakage { MissingFolder, RecordTableDropped };
// Registers the enum so it can serve as a test data column.
Q_DECLARE_METATYPE(Breakage)

void TestRecordStore::failuresAreReported_data()
{
    QTest::addColumn<Breakage>("breakage");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("libraryText");
    QTest::addColumn<bool>("keptOnDisk"); // in the waiting file beside the database
    // A file under another key is moved aside like a damaged one (test_recordfaults).
    QTest::newRow("folder missing") << Breakage::MissingFolder << false << "unable to open" << false;
    QTest::newRow("record table dropped")
        << Breakage::RecordTableDropped << true << "no such table: installPhoneLog" << true;
}

void TestRecordStore::failuresAreReported()
{
    QFETCH(Breakage, breakage);
    QFETCH(bool, opens);
    QFETCH(QString, libraryText);
    QFETCH(bool, keptOnDisk);

    if (breakage == Breakage::MissingFolder) {
        // This folder is never created, unlike the default path's folder.
        dbPath = dir->filePath(QStringLiteral("missing/installLog.db"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("side"));

    // Created before the store, so messages from opening are captured too.
    LogCapture log;
    RecoderManagement store(dbPath);
    keepRecordsLocal(&store);
    // The table is dropped after opening, so the open succeeds but every later statement fails.
    if (breakage == Breakage::RecordTableDropped) {
        QSqlQuery drop(side());
        QVERIFY(drop.exec(QStringLiteral("drop table installPhoneLog")));
    }
    QSignalSpy uploads(&store, &RecoderManagement::signalStartUpload);

    const InstallRecord record = fullRecord(QStringLiteral("lost?"));
    QCOMPARE(store.insertRecord(record), keptOnDisk);
    // In both cases, the record waits outside the table.
    QCOMPARE(store.waitingCount(), 1);
    // No upload is started, because nothing reached the table.
    QCOMPARE(uploads.count(), 0);
    InstallRecord read = record;
    QVERIFY(!store.firstRecord(read));
    // A failed read leaves the argument unchanged.
    QVERIFY(read == record);
    QVERIFY(!store.deleteRecord(1));
    QCOMPARE(store.recordCount(), 0);
    QVERIFY(store.isEmpty());
    if (!opens) {
        QVERIFY(!store.saveOnlineLogin(QStringLiteral("u"), QStringLiteral("p")));
        QCOMPARE(store.checkOfflineLogin(QStringLiteral("u"), QStringLiteral("p")), -2);
    }

    // The open error is logged only when opening failed.
    QCOMPARE(log.any(QStringLiteral("open install.db error")), !opens);
    // Each failing operation logs under its own prefix with the library's error text.
    for (const char *prefix : {"exec error: ", "select error: ", "delete error: ", "count error: "}) {
        bool found = false;
        for (const QString &line : log.lines())
            found = found || (line.startsWith(QLatin1String(prefix)) && line.contains(libraryText));
        QVERIFY2(found, qPrintable(QStringLiteral("%1 with \"%2\" in: %3")
                                       .arg(QLatin1String(prefix), libraryText, log.lines().join(" | "))));
    }
    // No log line may contain the key.
    for (const QString &line : log.lines())
        QVERIFY2(!line.contains(builtInKey), qPrintable(line));
}

void TestRecordStore::startUploadAfterDelay()
{
    RecoderManagement store(dbPath);
    keepRecordsLocal(&store);
    QSignalSpy uploads(&store, &RecoderManagement::signalStartUpload);
    QElapsedTimer clock;
    clock.start();
    // Emits after about 300 ms, not at once; 290 allows for timer coarseness.
    store.startUpload(300);
    QCOMPARE(uploads.count(), 0);
    QVERIFY(uploads.wait(5000));
    QVERIFY(clock.elapsed() >= 290);

    // Asked from a session thread, the timer still runs in the store's thread.
    QThread *worker = QThread::create([&store] { store.startUpload(50); });
    worker->start();
    QVERIFY(worker->wait(5000));
    delete worker;
    QVERIFY(uploads.wait(5000));
    QCOMPARE(uploads.count(), 2);
}

void TestRecordStore::concurrentInsertsLoseNothing()
{
    // 8 threads with 40 inserts each make 320 records in total.
    const int threadCount = 8;
    const int perThread = 40;
    RecoderManagement store(dbPath);
    keepRecordsLocal(&store);
    std::atomic<int> uploadsStarted{0};
    // A direct connection runs the lambda in whichever thread emits, so the counter has to be
    // atomic.
    connect(
        &store, &RecoderManagement::signalStartUpload, &store, [&uploadsStarted] { ++uploadsStarted; },
        Qt::DirectConnection);

    // Every other login save fails halfway and is rolled back; session inserts made
    // meanwhile must not go with it.
    {
        QSqlQuery trigger(side());
        // Matches every 'blocked-N' name, so every second login save in the loop below is refused
        // and rolled back.
        QVERIFY(trigger.exec(QStringLiteral("create trigger refuse before insert on userTable when new.username "
                                            "like 'blocked%' begin select raise(abort, 'refused by test'); end")));
    }

    LogCapture log;
    std::atomic<int> failedInserts{0};
    QList<QThread *> workers;
    for (int t = 0; t < threadCount; ++t) {
        workers << QThread::create([&store, &failedInserts, t, perThread] {
            for (int i = 0; i < perThread; ++i) {
                InstallRecord record = fullRecord(QStringLiteral("t%1").arg(t));
                record.channelId = t;
                record.appSuccessNum = i;
                // Counting failures rather than asserting, because QVERIFY must not run on a
                // worker thread.
                if (!store.insertRecord(record))
                    ++failedInserts;
            }
        });
    }
    for (QThread *worker : workers)
        worker->start();

    // Meanwhile the GUI thread counts, reads and replaces the login, as it does for real.
    int rounds = 0;
    int wrongAnswers = 0;
    const auto running = [&workers] {
        return std::any_of(workers.begin(), workers.end(), [](QThread *w) { return !w->isFinished(); });
    };
    while (running()) {
        const QString user = QStringLiteral("user-%1").arg(rounds);
        const QString blocked = QStringLiteral("blocked-%1").arg(rounds++);
        store.recordCount();
        InstallRecord first;
        store.firstRecord(first);
        // Each round saves a name and checks it, then tries a refused save that must fail while
        // leaving the first name stored.
        if (!store.saveOnlineLogin(user, QStringLiteral("digest")) || store.checkOfflineLogin(user, "digest") != 0)
            ++wrongAnswers;
        if (store.saveOnlineLogin(blocked, QStringLiteral("digest")) || store.checkOfflineLogin(user, "digest") != 0)
            ++wrongAnswers;
    }
    for (QThread *worker : workers) {
        worker->wait();
        delete worker;
    }

    QCOMPARE(failedInserts.load(), 0);
    QCOMPARE(wrongAnswers, 0);
    QVERIFY(rounds > 0);
    // The only logged lines may be the trigger's refusals; any other error means a worker's insert
    // or a read was disturbed.
    for (const QString &line : log.lines())
        QVERIFY2(line.startsWith(QLatin1String("exec error: ")) && line.contains(QLatin1String("refused by test")),
                 qPrintable(line));
    // One signal per insert, all 320 of them.
    QCOMPARE(uploadsStarted.load(), threadCount * perThread);
    QCOMPARE(store.recordCount(), threadCount * perThread);

    // Every record is there once, and each thread's records keep their order.
    QVector<int> nextExpected(threadCount, 0);
    int lastId = 0;
    for (const InstallRecord &record : drain(store)) {
        QVERIFY(record.id > lastId);
        lastId = record.id;
        // imei and channelId were both set from the thread number, so they must still belong
        // together.
        QCOMPARE(record.imei, QStringLiteral("t%1").arg(record.channelId));
        // appSuccessNum counts 0 to 39 within each thread, so any record lost or reordered inside
        // a thread shows here.
        QCOMPARE(record.appSuccessNum, nextExpected[record.channelId]++);
    }
    QCOMPARE(nextExpected, QVector<int>(threadCount, perThread));
}

void TestRecordStore::insertedRecordSurvivesKill()
{
    const int count = 5;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    // Starts this same executable in child mode with the path and the count.
    child.start(QCoreApplication::applicationFilePath(), {QLatin1String(killArgument), dbPath, QString::number(count)});
    QVERIFY(child.waitForStarted(10000));
    QVERIFY(child.waitForFinished(60000));
    // A crash exit means the child reached the kill; a failed save or insert would return 2 or 3
    // instead.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit); // killed, not a failed insert

    RecoderManagement store(dbPath);
    keepRecordsLocal(&store);
    // All 5 records and the login were committed before the kill.
    QCOMPARE(store.recordCount(), count);
    QCOMPARE(store.checkOfflineLogin(QStringLiteral("child"), QStringLiteral("digest")), 0);
    const QList<InstallRecord> records = drain(store);
    QCOMPARE(records.size(), count);
    for (int i = 0; i < count; ++i) {
        InstallRecord expected = fullRecord(QStringLiteral("kill-%1").arg(i));
        expected.id = records.at(i).id;
        QVERIFY(records.at(i) == expected);
    }
}

void TestRecordStore::processWideStoreBelongsToGuiThread()
{
    // Under test mode this lies in a throwaway data folder, not in a real installation.
    const QString path = AppPaths::dataFile(QStringLiteral("installLog.db"));
    QFile::remove(path); // the (test mode) data folder outlives earlier runs

    // A session thread may be the first to ask.
    RecoderManagement *fromSession = nullptr;
    // recordStore() is first called from a session thread here, to show where the shared store
    // ends up.
    QThread *session = QThread::create([&fromSession] {
        fromSession = recordStore();
        keepRecordsLocal(fromSession);
        fromSession->insertRecord(fullRecord(QStringLiteral("from session")));
    });
    session->start();
    QVERIFY(session->wait(30000));
    delete session;

    QVERIFY(fromSession);
    QCOMPARE(recordStore(), fromSession);
    // The store belongs to the main thread even though a session thread created it.
    QCOMPARE(fromSession->thread(), QCoreApplication::instance()->thread());
    QVERIFY(QFile::exists(path));
    QVERIFY(!SqliteTools::hasPlainHeader(path));
    QCOMPARE(fromSession->recordCount(), 1);

    QSignalSpy uploads(fromSession, &RecoderManagement::signalStartUpload);
    // The delay timer runs in the main thread, and uploads.wait drives it.
    fromSession->startUpload(10);
    QVERIFY(uploads.wait(5000));
}

int main(int argc, char *argv[])
{
    // Checked before test mode and before any application object exists; the child builds its own
    // application object and uses the path it is given.
    if (argc >= 4 && qstrcmp(argv[1], killArgument) == 0)
        return insertAndDie(argc, argv);
    // Keeps the data folder away from a real installation when run by hand.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    TestRecordStore test;
    // Lets the test framework locate this source file when it reports failures.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_recordstore.moc"
