#include "app/paths.h"
#include "catalogue/apkpaths.h"
#include "catalogue/filesign.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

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
    void helperSaltUsesTheUrlName();

private:
    QString writeFile(const QString &name, const QByteArray &content);
    QTemporaryDir dir;
};

void TestSignature::init()
{
    QVERIFY(dir.isValid());
    QDir(AppPaths::dataDir() + QStringLiteral("/apps")).removeRecursively();
}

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
    QTest::newRow("a.apk holding abc") << "a.apk" << QByteArray("abc") << ""
                                       << "171977e4eb103a5887d2fd01957b866a";
    QTest::newRow("same content, other file name") << "b.apk" << QByteArray("abc") << ""
                                                   << "aa4c9904ecc60181e6b244f7a9a5f292";
    QTest::newRow("given name stands in for the file's own") << "b.apk" << QByteArray("abc") << "a.apk"
                                                             << "171977e4eb103a5887d2fd01957b866a";
    QTest::newRow("one byte appended") << "a.apk" << QByteArray("abcd") << ""
                                       << "799cda077aa5a16ade754146488f069f";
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
    QCOMPARE(::fileSignature(path, saltName), expected);
    // A relative path names the same file.
    const QString cwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    const QString relative = ::fileSignature(fileName, saltName);
    QDir::setCurrent(cwd);
    QCOMPARE(relative, expected);
}

void TestSignature::unreadableFilesSignEmpty_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("logPrefix");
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
    QString path;
    if (what == QLatin1String("empty"))
        path = writeFile(QStringLiteral("zero.apk"), QByteArray());
    else if (what == QLatin1String("missing"))
        path = dir.filePath(QStringLiteral("gone.apk"));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(logPrefix)));
    QCOMPARE(::fileSignature(path, QString()), QString());
}

void TestSignature::streamsFilesLargerThanOneRead()
{
    // Several reads of the file, the last one short: the result must equal the digest of
    // the whole content taken in one piece.
    QByteArray content(3 * 1024 * 1024 + 123, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (char &byte : content)
        byte = char(generator.bounded(256));
    const QString path = writeFile(QStringLiteral("big.apk"), content);
    QVERIFY(!path.isEmpty());

    const QByteArray salted = QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex() + "big.apk" +
                              QByteArray::number(content.size());
    const QString expected = QString::fromLatin1(QCryptographicHash::hash(salted, QCryptographicHash::Md5).toHex());
    QCOMPARE(::fileSignature(path, QString()), expected);
}

void TestSignature::calcSignLogsTheValue()
{
    const QString path = writeFile(QStringLiteral("a.apk"), "abc");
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
    const QString url = QStringLiteral("http://127.0.0.1/apk/a.apk?v=3");
    QTest::newRow("matching file, verified") << url << true << QByteArray("abc") << good << true << true << true;
    QTest::newRow("matching file, presence only") << url << true << QByteArray("abc") << good << false << true << true;
    QTest::newRow("corrupt file, presence only") << url << true << QByteArray("abX") << good << false << true << true;
    QTest::newRow("corrupt file, verified and deleted")
        << url << true << QByteArray("abX") << good << true << false << false;
    QTest::newRow("upper-case expected value never matches")
        << url << true << QByteArray("abc") << good.toUpper() << true << false << false;
    QTest::newRow("renamed: content signed as a.apk, stored as b.apk")
        << "http://127.0.0.1/apk/b.apk" << true << QByteArray("abc") << good << true << false << false;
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
    QCOMPARE(::checkApkFile(apk, verify), expected);
    QCOMPARE(QFile::exists(path), keptAfterwards);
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

    QCOMPARE(::fileSignature(path, urlFileName(helper.url)), QStringLiteral("59f923f4879fe5c1a06b2cd3f5cc80c3"));
    QVERIFY(::fileSignature(path, QString()) != QStringLiteral("59f923f4879fe5c1a06b2cd3f5cc80c3"));
    QFile::remove(path);
}

QTEST_GUILESS_MAIN(TestSignature)
#include "test_signature.moc"
