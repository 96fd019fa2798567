// The install record database locked by another program or damaged on disk: the store
// must say so in a warning that names the file and the reason, must not lose a new record
// (it waits beside the database, encrypted, across a restart if need be), and must move a
// damaged file aside untouched instead of overwriting or deleting it.
#include "records/recodermanagement.h"
#include "records/sqlcipherdriver.h"
#include "support/lockholder.h"
#include "support/logcapture.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace
{

InstallRecord record(int n)
{
    InstallRecord r;
    r.channelId = 1000 + n;
    r.imei = QStringLiteral("86000000000000%1").arg(n);
    r.phoneModel = QStringLiteral("Model %1").arg(n);
    r.city = QStringLiteral("杭州");
    r.appSuccessNum = n;
    r.createTime = QStringLiteral("2024-05-06 07:08:0%1").arg(n);
    return r;
}

QList<InstallRecord> drain(RecoderManagement &store)
{
    QList<InstallRecord> records;
    InstallRecord read;
    while (store.firstRecord(read)) {
        records.append(read);
        if (!store.deleteRecord(read.id))
            break;
    }
    return records;
}

} // namespace

class TestRecordFaults : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void lockedByAnotherProgram_data();
    void lockedByAnotherProgram();
    void waitingRecordsSurviveRestart_data();
    void waitingRecordsSurviveRestart();
    void damagedFile_data();
    void damagedFile();

private:
    // A store at dbPath holding records 1 to 3; closed again.
    void storeThree();
    void keepLocal(RecoderManagement &store);

    QScopedPointer<QTemporaryDir> dir;
    QString dbPath;
};

void TestRecordFaults::init()
{
    SqlCipherDriver::registerDriver();
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    dbPath = dir->filePath(QStringLiteral("installLog.db"));
    storeThree();
}

void TestRecordFaults::keepLocal(RecoderManagement &store)
{
    // The upload has tests of its own; no request goes out here.
    QObject::disconnect(&store, &RecoderManagement::signalStartUpload, &store,
                        &RecoderManagement::slotUploadInstallRecord);
}

void TestRecordFaults::storeThree()
{
    RecoderManagement store(dbPath);
    keepLocal(store);
    for (int n = 1; n <= 3; ++n)
        QVERIFY(store.insertRecord(record(n)));
    QCOMPARE(store.recordCount(), 3);
}

void TestRecordFaults::lockedByAnotherProgram_data()
{
    QTest::addColumn<int>("holdMs");
    QTest::addColumn<bool>("stored");
    // The driver waits up to five seconds for a lock before it gives up.
    QTest::newRow("released while the insert waits") << 1000 << true;
    // Held until the insert gives up by itself, however late on a busy machine.
    QTest::newRow("held past the wait") << 60000 << false;
}

void TestRecordFaults::lockedByAnotherProgram()
{
    QFETCH(int, holdMs);
    QFETCH(bool, stored);

    RecoderManagement store(dbPath);
    keepLocal(store);
    // Warnings of every thread, still shown in the test's output.
    LogCapture warnings(LogCapture::WarningsOnly, true);
    LockHolder holder;
    QCOMPARE(holder.lock(dbPath), 3); // the sqlcipher tool holds the file

    // Sessions insert from their own threads; the lock is let go from this one meanwhile.
    bool inserted = !stored;
    QThread *session = QThread::create([&] { inserted = store.insertRecord(record(4)); });
    session->start();
    if (stored)
        QTest::qWait(holdMs);
    else
        QTRY_VERIFY_WITH_TIMEOUT(session->isFinished(), holdMs);
    const bool finishedWhileHeld = session->isFinished();
    holder.release();
    QVERIFY(session->wait(15000));
    delete session;

    // Into the database, or else into the waiting file while the database is held.
    QVERIFY(inserted);
    QCOMPARE(finishedWhileHeld, !stored);
    QCOMPARE(warnings.any(QStringLiteral("exec error: "), QStringLiteral("locked")), !stored);
    const QString waitingPath = RecoderManagement::waitingFilePath(dbPath);
    QCOMPARE(store.waitingCount(), stored ? 0 : 1);
    QCOMPARE(QFile::exists(waitingPath), !stored);
    if (!stored) {
        // Encrypted like the database: neither the file format nor the phone shows.
        QFile waiting(waitingPath);
        QVERIFY(waiting.open(QIODevice::ReadOnly));
        const QByteArray bytes = waiting.readAll();
        QVERIFY(!bytes.startsWith("SQLite format 3"));
        QVERIFY(!bytes.contains(record(4).imei.toLatin1()));
        QCOMPARE(waiting.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    }

    // The next insert brings the waiting record in first; the old ones are all there.
    QVERIFY(store.insertRecord(record(5)));
    QCOMPARE(store.waitingCount(), 0);
    QVERIFY(!QFile::exists(waitingPath));
    QList<int> got;
    for (const InstallRecord &r : drain(store))
        got << r.appSuccessNum;
    QCOMPARE(got, (QList<int>{1, 2, 3, 4, 5}));
}

void TestRecordFaults::waitingRecordsSurviveRestart_data()
{
    QTest::addColumn<bool>("memoryOnly");
    QTest::newRow("in the waiting file") << false;
    QTest::newRow("in memory, the waiting file unusable") << true;
}

void TestRecordFaults::waitingRecordsSurviveRestart()
{
    QFETCH(bool, memoryOnly);
    const QString waitingPath = RecoderManagement::waitingFilePath(dbPath);
    auto *store = new RecoderManagement(dbPath);
    keepLocal(*store);
    LockHolder holder;
    QCOMPARE(holder.lock(dbPath), 3); // the sqlcipher tool holds the file
    // A folder in its place: the waiting file cannot be written either.
    if (memoryOnly)
        QVERIFY(QDir().mkpath(waitingPath));

    QCOMPARE(store->insertRecord(record(4)), !memoryOnly);
    QCOMPARE(store->waitingCount(), 1);
    if (memoryOnly)
        QVERIFY(QDir(waitingPath).removeRecursively());
    // The program ends while the database is still held.
    delete store;
    QVERIFY(QFile::exists(waitingPath));
    holder.release();

    RecoderManagement again(dbPath);
    keepLocal(again);
    QCOMPARE(again.waitingCount(), 0);
    QVERIFY(!QFile::exists(waitingPath));
    QList<int> got;
    for (const InstallRecord &r : drain(again))
        got << r.appSuccessNum;
    QCOMPARE(got, (QList<int>{1, 2, 3, 4}));
}

enum class Damage { MiddleOverwritten, CutInHalf, HeaderOverwritten, NotADatabase, OtherKey };
Q_DECLARE_METATYPE(Damage)

void TestRecordFaults::damagedFile_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::newRow("bytes overwritten in a data page") << Damage::MiddleOverwritten;
    QTest::newRow("file cut in half") << Damage::CutInHalf;
    QTest::newRow("first page overwritten") << Damage::HeaderOverwritten;
    QTest::newRow("another program's file in its place") << Damage::NotADatabase;
    QTest::newRow("a database under another key") << Damage::OtherKey;
}

void TestRecordFaults::damagedFile()
{
    QFETCH(Damage, damage);
    QFile file(dbPath);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // Several pages whatever the page size: the schema first, the records after it.
    QVERIFY2(bytes.size() >= 2048, qPrintable(QString::number(bytes.size())));
    switch (damage) {
    case Damage::MiddleOverwritten:
        for (int i = bytes.size() / 4; i < bytes.size() * 3 / 4; ++i)
            bytes[i] = char(i * 31);
        break;
    case Damage::CutInHalf:
        bytes.truncate(bytes.size() / 2);
        break;
    case Damage::HeaderOverwritten:
        bytes.replace(0, 64, QByteArray(64, 'x'));
        break;
    case Damage::NotADatabase:
        bytes = QByteArray("sales figures 2024\n").repeated(400);
        break;
    case Damage::OtherKey:
        break;
    }
    QVERIFY(file.resize(0));
    QVERIFY(file.seek(0));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
    file.close();
    if (damage == Damage::OtherKey) {
        QVERIFY(QFile::remove(dbPath));
        {
            QSqlDatabase other = QSqlDatabase::addDatabase(QLatin1String(SqlCipherDriver::driverName), "other");
            other.setDatabaseName(dbPath);
            QVERIFY(other.open(QString(), QStringLiteral("another key")));
            QVERIFY(QSqlQuery(other).exec(QStringLiteral("create table other (x)")));
            other.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        bytes = file.readAll();
        file.close();
    }

    // Warnings of every thread, still shown in the test's output.
    LogCapture warnings(LogCapture::WarningsOnly, true);
    {
        RecoderManagement store(dbPath);
        keepLocal(store);
        QSignalSpy notices(&store, &RecoderManagement::signalStoreNotice);
        // Said once, for the screen, with where the old file went.
        QVERIFY(store.storeNotice().contains(QLatin1String(".damaged-")));
        QTRY_COMPARE(notices.count(), 1);

        // A new database took its place: records go in and come out again. What could still
        // be read from the old one came along; nothing came out of it wrong.
        QSignalSpy uploads(&store, &RecoderManagement::signalStartUpload);
        QVERIFY(store.insertRecord(record(4)));
        QCOMPARE(uploads.count(), 1);
        QList<int> got;
        for (const InstallRecord &r : drain(store))
            got << r.appSuccessNum;
        QVERIFY2(!got.isEmpty() && got.last() == 4, qPrintable(QString::number(got.size())));
        for (int i = 0; i + 1 < got.size(); ++i)
            QVERIFY(got.at(i) == i + 1);
        QCOMPARE(store.waitingCount(), 0);
        QTest::qWait(50);
        QCOMPARE(notices.count(), 1);
    }
    // A clear warning that names the file and the reason.
    QVERIFY2(warnings.any(QStringLiteral("install.db is damaged"), dbPath),
             qPrintable(warnings.lines().join(QStringLiteral(" | "))));

    // The damaged file was moved aside as it was found, never deleted or overwritten.
    const QStringList aside =
        QDir(dir->path()).entryList({QStringLiteral("installLog.db.damaged-*")}, QDir::Files | QDir::Hidden);
    QCOMPARE(aside.size(), 1);
    QFile moved(dir->filePath(aside.first()));
    QVERIFY(moved.open(QIODevice::ReadOnly));
    QCOMPARE(moved.readAll(), bytes);
}

QTEST_GUILESS_MAIN(TestRecordFaults)
#include "test_recordfaults.moc"
