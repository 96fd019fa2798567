/*
 * Checks the file signature routines and the store apk check built on them, using files written
 * into a temporary folder. The test requires fileSignature to equal an MD5 over the hex MD5 of the
 * content, a salt name (the file's own name when none is given) and the decimal size, and to
 * return an empty string with a debug message when nothing can be read. checkApkFile is checked
 * for its result and for deleting files that fail a verified check. checkedFileReads counts
 * content reads, which shows when a kept signature spares a reread and how the settle time set
 * through setFileSettleMs decides that.
 */
#include "app/paths.h"
#include "catalogue/apkpaths.h"
#include "catalogue/filesign.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>

// Expected values were worked out independently of this code (Python's hashlib over the
// hex content digest, the salt name and the decimal size).
class TestSignature : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void fileSignature_data();
    void fileSignature();
    void unreadableFilesSignEmpty_data();
    void unreadableFilesSignEmpty();
    void streamsFilesLargerThanOneRead();
    void calcSignLogsTheValue();
    void checkApkFile_data();
    void checkApkFile();
    void unchangedFilesAreNotReadAgain();
    void concurrentChecksShareOneRead_data();
    void concurrentChecksShareOneRead();
    void helperSaltUsesTheUrlName();

private:
    QString writeFile(const QString &name, const QByteArray &content);
    // A store file whose last change lies far enough back for its signature to be kept.
    static Apk settledStoreFile(const QString &name, const QByteArray &content);
    // One instance serves all test functions, so files written by one test stay in this folder
    // until overwritten or until the object is destroyed.
    QTemporaryDir dir;
};

void TestSignature::init()
{
    // Put back to two seconds before every test function and data row, since some tests set it to
    // 0 or to a day and would otherwise leave it for the tests after them.
    setFileSettleMs(2000);
    QVERIFY(dir.isValid());
    // Empties the apps folder under the data dir so files from an earlier test or run are not
    // found by a later check.
    QDir(AppPaths::dataDir() + QStringLiteral("/apps")).removeRecursively();
}

// Returns the full path, or an empty string when the file can't be opened or not every byte is
// written; callers test for empty.
QString TestSignature::writeFile(const QString &name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    return path;
}

void TestSignature::fileSignature_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("saltName");
    QTest::addColumn<QString>("expected");
    // The first three rows show the salt: the same bytes under b.apk give another value, and
    // passing a.apk as salt name brings the a.apk value back, so an empty salt name means the
    // file's own name.
    QTest::newRow("a.apk holding abc") << "a.apk" << QByteArray("abc") << ""
                                       << "171977e4eb103a5887d2fd01957b866a";
    QTest::newRow("same content, other file name") << "b.apk" << QByteArray("abc") << ""
                                                   << "aa4c9904ecc60181e6b244f7a9a5f292";
    QTest::newRow("given name stands in for the file's own") << "b.apk" << QByteArray("abc") << "a.apk"
                                                             << "171977e4eb103a5887d2fd01957b866a";
    QTest::newRow("one byte appended") << "a.apk" << QByteArray("abcd") << ""
                                       << "799cda077aa5a16ade754146488f069f";
    // The content is 8 bytes: six UTF-8 bytes for the two characters, then a NUL and 0xff, so
    // embedded zeros and non-ASCII names both reach the hash.
    QTest::newRow("Chinese name, binary content") << "游戏.apk" << QByteArray("游戏\0\xff", 8) << ""
                                                  << "7857d4bc5d906bd6589cc7f8df4cf317";
}

void TestSignature::fileSignature()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    QFETCH(QString, saltName);
    QFETCH(QString, expected);
    const QString path = writeFile(fileName, content);
    QVERIFY(!path.isEmpty());
    // The leading :: picks the free function; inside the class the unqualified name would mean
    // this test slot.
    QCOMPARE(::fileSignature(path, saltName), expected);
    // A relative path names the same file.
    const QString cwd = QDir::currentPath();
    // The working directory is process-wide, so it is put back before QCOMPARE, which returns
    // early on failure and would otherwise leave it changed.
    QVERIFY(QDir::setCurrent(dir.path()));
    const QString relative = ::fileSignature(fileName, saltName);
    QDir::setCurrent(cwd);
    QCOMPARE(relative, expected);
}

void TestSignature::unreadableFilesSignEmpty_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("logPrefix");
    // A zero-byte file opens but gives nothing to read, while a missing file and an empty path
    // already fail at open; each row names the debug message that case must log.
    QTest::newRow("zero bytes") << "empty"
                                << "can not read :";
    QTest::newRow("missing file") << "missing"
                                  << "open failed:";
    QTest::newRow("empty path") << ""
                                << "open failed:";
}

void TestSignature::unreadableFilesSignEmpty()
{
    QFETCH(QString, what);
    QFETCH(QString, logPrefix);
    // For the empty-path row neither branch runs, so path stays an empty QString.
    QString path;
    if (what == QLatin1String("empty"))
        path = writeFile(QStringLiteral("zero.apk"), QByteArray());
    else if (what == QLatin1String("missing"))
        path = dir.filePath(QStringLiteral("gone.apk"));
    // ignoreMessage both hides the debug line and requires it: the test fails if no message
    // matches this anchored prefix.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(logPrefix)));
    QCOMPARE(::fileSignature(path, QString()), QString());
}

void TestSignature::streamsFilesLargerThanOneRead()
{
    // Several reads of the file, the last one short: the result must equal the digest of
    // the whole content taken in one piece.
    QByteArray content(3 * 1024 * 1024 + 123, Qt::Uninitialized);
    // Fixed seed, so every run writes the same 3145851 bytes.
    QRandomGenerator generator(7);
    for (char &byte : content)
        byte = char(generator.bounded(256));
    const QString path = writeFile(QStringLiteral("big.apk"), content);
    QVERIFY(!path.isEmpty());

    // Hex MD5 of the content, then the name, then the size in decimal (3145851 here), hashed again
    // and hex-encoded; the same recipe as signatureOf.
    const QByteArray salted = QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex() + "big.apk" +
                              QByteArray::number(content.size());
    const QString expected = QString::fromLatin1(QCryptographicHash::hash(salted, QCryptographicHash::Md5).toHex());
    QCOMPARE(::fileSignature(path, QString()), expected);
}

void TestSignature::calcSignLogsTheValue()
{
    const QString path = writeFile(QStringLiteral("a.apk"), "abc");
    // calcSign must log its result at debug level; the quotes come from qDebug's formatting of a
    // QString.
    QTest::ignoreMessage(QtDebugMsg, "calcSign \"171977e4eb103a5887d2fd01957b866a\"");
    QCOMPARE(calcSign(path, QString()), QStringLiteral("171977e4eb103a5887d2fd01957b866a"));
}

void TestSignature::checkApkFile_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("sign");
    QTest::addColumn<bool>("verify");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<bool>("keptAfterwards");

    const QString good = QStringLiteral("171977e4eb103a5887d2fd01957b866a");
    // Rows with this url pass with the a.apk value, so the ?v=3 query plays no part in the salt
    // name.
    const QString url = QStringLiteral("http://127.0.0.1/apk/a.apk?v=3");
    QTest::newRow("matching file, verified") << url << true << QByteArray("abc") << good << true << true << true;
    QTest::newRow("matching file, presence only") << url << true << QByteArray("abc") << good << false << true << true;
    // With verify false only presence counts, so corrupt content passes and stays; the next row
    // verifies the same bytes and expects failure and deletion.
    QTest::newRow("corrupt file, presence only") << url << true << QByteArray("abX") << good << false << true << true;
    QTest::newRow("corrupt file, verified and deleted")
        << url << true << QByteArray("abX") << good << true << false << false;
    // Comparison is exact: the right value in upper case fails and the file is removed.
    QTest::newRow("upper-case expected value never matches")
        << url << true << QByteArray("abc") << good.toUpper() << true << false << false;
    // Stored as b.apk, the content signs with that name and no longer matches the value made for
    // a.apk, so the file is deleted.
    QTest::newRow("renamed: content signed as a.apk, stored as b.apk")
        << "http://127.0.0.1/apk/b.apk" << true << QByteArray("abc") << good << true << false << false;
    // A zero-byte file signs as empty, yet an empty expected value still doesn't let it pass.
    QTest::newRow("zero bytes against an empty expected value")
        << url << true << QByteArray() << QString() << true << false << false;
    QTest::newRow("missing file, presence only") << url << false << QByteArray() << good << false << false << false;
    QTest::newRow("missing file, verified") << url << false << QByteArray() << good << true << false << false;
    QTest::newRow("missing file against an empty expected value")
        << url << false << QByteArray() << QString() << true << false << false;
}

void TestSignature::checkApkFile()
{
    QFETCH(QString, url);
    QFETCH(bool, present);
    QFETCH(QByteArray, content);
    QFETCH(QString, sign);
    QFETCH(bool, verify);
    QFETCH(bool, expected);
    QFETCH(bool, keptAfterwards);

    Apk apk;
    apk.url = url;
    apk.sign = sign;
    const QString path = apkFilePath(apk);
    QVERIFY(!path.isEmpty());
    if (present) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), qint64(content.size()));
    }
    // The result is checked first, then whether the file survived, since a failed verified check
    // deletes it.
    QCOMPARE(::checkApkFile(apk, verify), expected);
    QCOMPARE(QFile::exists(path), keptAfterwards);
}

namespace
{
// True only when the file opens and every byte is written; used both for store paths and for
// staging files.
bool writeStoreFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Computes the expected signature independently of the code under test: MD5 over the hex content
// MD5, the UTF-8 name and the decimal size, returned as lower-case hex.
QString signatureOf(const QByteArray &content, const QString &name)
{
    const QByteArray salted = QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex() + name.toUtf8() +
                              QByteArray::number(content.size());
    return QString::fromLatin1(QCryptographicHash::hash(salted, QCryptographicHash::Md5).toHex());
}
} // namespace

// Writes the file at its store path now; whether it counts as settled depends on the settle time
// in force when it is checked. A failed write clears the url, which callers test with isEmpty.
Apk TestSignature::settledStoreFile(const QString &name, const QByteArray &content)
{
    Apk apk;
    apk.url = QStringLiteral("http://127.0.0.1/apk/") + name;
    apk.sign = signatureOf(content, name);
    if (!writeStoreFile(apkFilePath(apk), content))
        apk.url.clear();
    return apk;
}

void TestSignature::unchangedFilesAreNotReadAgain()
{
    // What happens to a file between a passed check and the next one.
    struct Case {
        const char *name;
        const char *change;
        bool readAgain;
        bool passes;
    };
    const Case cases[] = {
        {"untouched.apk", "none", false, true},
        {"rewritten.apk", "same size, other bytes", true, false},
        {"backdated.apk", "other bytes, modification time put back", true, false},
        {"replaced.apk", "same bytes renamed into place", true, true},
        {"touched.apk", "modification time moved", true, true},
        {"removed.apk", "removed", true, false},
    };
    const QByteArray content(64 * 1024, 'q');
    // Every file counts as settled at once, so none needs waiting for.
    setFileSettleMs(0);
    QList<Apk> apks;
    for (const Case &c : cases) {
        apks.append(settledStoreFile(QLatin1String(c.name), content));
        QVERIFY(!apks.last().url.isEmpty());
    }
    // Written now but checked only once the settle time is raised to a day, so it counts as too
    // new.
    const Apk fresh = settledStoreFile(QStringLiteral("fresh.apk"), content);

    // The first check of each file reads it exactly once; a passed check of a settled file keeps
    // its signature for the round below.
    for (int i = 0; i < apks.size(); ++i) {
        const qint64 reads = checkedFileReads();
        QVERIFY(::checkApkFile(apks.at(i), true));
        QCOMPARE(checkedFileReads(), reads + 1);
    }
    // A file too new to be kept is read at each check (however slow this machine is, it
    // stays too new for a day).
    setFileSettleMs(24 * 3600 * 1000);
    // Rewritten so its modification time is now, well inside the day-long settle time.
    QVERIFY(writeStoreFile(apkFilePath(fresh), content));
    qint64 reads = checkedFileReads();
    QVERIFY(::checkApkFile(fresh, true));
    QVERIFY(::checkApkFile(fresh, true));
    // Both checks read the file, as a too-new file's signature is not kept.
    QCOMPARE(checkedFileReads(), reads + 2);
    // Back to 0 so the files changed below are not treated as too new merely for being touched.
    setFileSettleMs(0);

    for (int i = 0; i < apks.size(); ++i) {
        const Case &c = cases[i];
        const QString path = apkFilePath(apks.at(i));
        const QString change = QLatin1String(c.change);
        // Both byte changes overwrite one byte at offset 100, so the size stays 65536.
        if (change.startsWith(QLatin1String("same size")) || change.startsWith(QLatin1String("other bytes"))) {
            const QDateTime modified = QFileInfo(path).lastModified();
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.seek(100));
            QCOMPARE(file.write("x", 1), qint64(1));
            QVERIFY(file.flush());
            // With the old time restored, size and time look unchanged, yet the row still expects
            // a reread and a failure.
            if (change.contains(QLatin1String("put back")))
                QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
            file.close();
        } else if (change.startsWith(QLatin1String("same bytes"))) {
            // The same bytes go to a staging file that is renamed over the original, so size and
            // content match while the file itself is new; it must be read again and pass.
            const QString staged = path + QStringLiteral(".part");
            QVERIFY(writeStoreFile(staged, content));
            QVERIFY(QFile::remove(path));
            QVERIFY(QFile::rename(staged, path));
        } else if (change.startsWith(QLatin1String("modification"))) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Only the modification time moves; the content is unchanged, so after a reread it
            // passes.
            QVERIFY(file.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime));
        } else if (change == QLatin1String("removed")) {
            QVERIFY(QFile::remove(path));
        }
        reads = checkedFileReads();
        QCOMPARE(::checkApkFile(apks.at(i), true), c.passes);
        // The case name is the failure message, showing which change skipped or added a read.
        QVERIFY2(checkedFileReads() == reads + (c.readAgain ? 1 : 0), c.name);
        // A failing verified check deletes the file, so its existence matches passes.
        QCOMPARE(QFile::exists(path), c.passes);
    }
}

void TestSignature::concurrentChecksShareOneRead_data()
{
    QTest::addColumn<bool>("signedRightly");
    QTest::addColumn<bool>("settled");
    QTest::newRow("matching file") << true << true;
    QTest::newRow("corrupt file") << false << true;
    QTest::newRow("matching file, just written") << true << false;
}

void TestSignature::concurrentChecksShareOneRead()
{
    QFETCH(bool, signedRightly);
    QFETCH(bool, settled);
    // Large enough for the checks to meet while the first read is under way.
    QByteArray content(16 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(11);
    for (char &byte : content)
        byte = char(generator.bounded(256));
    Apk apk = settledStoreFile(QStringLiteral("shared.apk"), content);
    QVERIFY(!apk.url.isEmpty());
    if (!signedRightly)
        apk.sign = signatureOf("other", QStringLiteral("shared.apk"));
    // Settled at once, or too new for the whole test however slow the machine is.
    setFileSettleMs(settled ? 0 : 24 * 3600 * 1000);

    const qint64 reads = checkedFileReads();
    constexpr int sessions = 8;
    // The semaphore starts at zero: each thread blocks in acquire until release(sessions) lets all
    // eight go at once, so the checks overlap.
    QSemaphore go;
    std::atomic<int> passed{0};
    std::atomic<int> failed{0};
    QList<QThread *> threads;
    for (int i = 0; i < sessions; ++i) {
        // The lambda captures apk, go and both counters by reference; the loop below waits for
        // every thread before this function returns.
        threads.append(QThread::create([&] {
            go.acquire();
            if (::checkApkFile(apk, true))
                ++passed;
            else
                ++failed;
        }));
        threads.last()->start();
    }
    go.release(sessions);
    for (QThread *thread : qAsConst(threads)) {
        // Each thread gets up to 60 seconds; a timeout fails the test.
        QVERIFY(thread->wait(60000));
        delete thread;
    }
    QCOMPARE(passed.load(), signedRightly ? sessions : 0);
    QCOMPARE(failed.load(), signedRightly ? 0 : sessions);
    QCOMPARE(QFile::exists(apkFilePath(apk)), signedRightly);
    // A settled file that passed was read once for all; a new one by every check, as it
    // might change unseen within its time stamps' resolution. One that failed is gone, and
    // each later check finds nothing to pass.
    if (signedRightly)
        QCOMPARE(checkedFileReads(), reads + (settled ? 1 : sessions));
}

void TestSignature::helperSaltUsesTheUrlName()
{
    Apk helper;
    helper.isHelperApp = true;
    helper.url = QStringLiteral("http://127.0.0.1/plugin/Box_v2.apk?t=1");
    const QString path = apkFilePath(helper);
    QVERIFY(path.endsWith(QStringLiteral("TovuBox.apk")));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("abc");
    file.close();

    // Salted with the url's file name, the value differs from the empty-salt one, which uses the
    // stored file's own name.
    QCOMPARE(::fileSignature(path, urlFileName(helper.url)), QStringLiteral("59f923f4879fe5c1a06b2cd3f5cc80c3"));
    QVERIFY(::fileSignature(path, QString()) != QStringLiteral("59f923f4879fe5c1a06b2cd3f5cc80c3"));
    QFile::remove(path);
}

// Runs the tests with a core application object and no GUI.
QTEST_GUILESS_MAIN(TestSignature)
#include "test_signature.moc"
