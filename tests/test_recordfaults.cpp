// The install record database locked by another program or damaged on disk: the store
// must say so in a warning that names the file and the reason, and must not lose or
// overwrite the records that were already stored.
#include "records/recodermanagement.h"
#include "records/sqlcipherdriver.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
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

// Every warning of every thread while alive.
class Warnings
{
public:
    Warnings()
    {
        active = this;
        previous = qInstallMessageHandler(handler);
    }
    ~Warnings()
    {
        qInstallMessageHandler(previous);
        active = nullptr;
    }
    QStringList lines() const
    {
        QMutexLocker lock(&mutex);
        return collected;
    }
    bool any(const QString &start, const QString &part) const
    {
        for (const QString &line : lines()) {
            if (line.startsWith(start) && line.contains(part))
                return true;
        }
        return false;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (!active)
            return;
        if (type == QtWarningMsg) {
            QMutexLocker lock(&active->mutex);
            active->collected.append(text);
        }
        // Still shown in the test's output.
        if (active->previous)
            active->previous(type, context, text);
    }
    static Warnings *active;
    QtMessageHandler previous = nullptr;
    mutable QMutex mutex;
    QStringList collected;
};
Warnings *Warnings::active = nullptr;

// Another program holding the file: Debian's sqlcipher tool inside an exclusive transaction.
class LockHolder
{
public:
    bool lock(const QString &path)
    {
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(QStringLiteral("sqlcipher"), {QStringLiteral("-batch"), path});
        if (!tool.waitForStarted(5000))
            return false;
        QString key = RecoderManagement::databasePassword();
        key.replace(QLatin1Char('\''), QLatin1String("''"));
        tool.write(
            QStringLiteral("PRAGMA key = '%1';\nBEGIN EXCLUSIVE;\nSELECT count(*) || ' held' FROM installPhoneLog;\n")
                .arg(key)
                .toUtf8());
        QByteArray out;
        while (!out.contains(" held") && tool.waitForReadyRead(5000))
            out += tool.readAll();
        return out.contains("3 held");
    }
    void release()
    {
        if (tool.state() == QProcess::NotRunning)
            return;
        tool.write("COMMIT;\n.quit\n");
        tool.closeWriteChannel();
        tool.waitForFinished(5000);
    }
    ~LockHolder() { release(); }

private:
    QProcess tool;
};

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
    QTest::newRow("held past the wait") << 7000 << false;
}

void TestRecordFaults::lockedByAnotherProgram()
{
    QFETCH(int, holdMs);
    QFETCH(bool, stored);

    RecoderManagement store(dbPath);
    keepLocal(store);
    Warnings warnings;
    LockHolder holder;
    QVERIFY2(holder.lock(dbPath), "the sqlcipher tool did not take the lock");

    // Sessions insert from their own threads; the lock is let go from this one meanwhile.
    bool inserted = !stored;
    QThread *session = QThread::create([&] { inserted = store.insertRecord(record(4)); });
    session->start();
    QTest::qWait(holdMs);
    const bool finishedWhileHeld = session->isFinished();
    holder.release();
    QVERIFY(session->wait(15000));
    delete session;

    QCOMPARE(inserted, stored);
    QCOMPARE(finishedWhileHeld, !stored);
    QCOMPARE(warnings.any(QStringLiteral("exec error: "), QStringLiteral("locked")), !stored);

    // Whatever happened to the new record, the old ones are all there, and the store works.
    QVERIFY(store.insertRecord(record(5)));
    QList<int> expected{1, 2, 3};
    if (stored)
        expected << 4;
    expected << 5;
    QList<int> got;
    for (const InstallRecord &r : drain(store))
        got << r.appSuccessNum;
    QCOMPARE(got, expected);
}

enum class Damage { MiddleOverwritten, CutInHalf, HeaderOverwritten, NotADatabase };
Q_DECLARE_METATYPE(Damage)

void TestRecordFaults::damagedFile_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::newRow("bytes overwritten in a data page") << Damage::MiddleOverwritten;
    QTest::newRow("file cut in half") << Damage::CutInHalf;
    QTest::newRow("first page overwritten") << Damage::HeaderOverwritten;
    QTest::newRow("another program's file in its place") << Damage::NotADatabase;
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
    }
    QVERIFY(file.resize(0));
    QVERIFY(file.seek(0));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
    file.close();

    Warnings warnings;
    {
        RecoderManagement store(dbPath);
        keepLocal(store);
        QSignalSpy uploads(&store, &RecoderManagement::signalStartUpload);
        // No record may come out of a damaged file as if it were sound and then be deleted
        // by an upload; what can be read is read, the rest fails with a warning.
        InstallRecord read;
        const bool readable = store.firstRecord(read);
        if (readable)
            QVERIFY(read.appSuccessNum >= 1 && read.appSuccessNum <= 3);
        const bool inserted = store.insertRecord(record(4));
        QCOMPARE(uploads.count(), inserted ? 1 : 0);
        store.recordCount();
        QVERIFY2(!inserted || readable, "a new record went into a file whose records could not be read");
    }
    // A clear warning: it names the file or the library's reason for the failure.
    bool named = false;
    for (const QString &line : warnings.lines()) {
        named = named || line.contains(dbPath) || line.contains(QLatin1String("not a database")) ||
                line.contains(QLatin1String("malformed"));
    }
    QVERIFY2(named, qPrintable(warnings.lines().join(QStringLiteral(" | "))));

    // The damaged file is left as it was found: what is still in it can be recovered, and
    // nothing replaced it with an empty database.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bytes);
    QVERIFY(!QFile::exists(dbPath + QStringLiteral("-journal")));
}

QTEST_GUILESS_MAIN(TestRecordFaults)
#include "test_recordfaults.moc"
