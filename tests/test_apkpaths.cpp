/*
 * Checks how download URLs become local file paths under the data directory. Names whose suffix is
 * apk, in any case, go to apps; everything else goes to others; temporary copies mirror that
 * layout under tmpPath. The rows feed the free functions localFilePath, tempFilePath and
 * urlFileName, and an Apk record feeds apkFilePath, apkTempPath, logoFilePath and checkApkFile.
 * Hostile or nameless URLs must map to an empty string in every helper and must leave a file at
 * the data root untouched.
 */
#include "app/paths.h"
#include "catalogue/apkpaths.h"
#include "catalogue/filesign.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

class TestApkPaths : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void localFilePath_data();
    void localFilePath();
    void hostileNamesNeverReachTheDisk_data();
    void hostileNamesNeverReachTheDisk();
    void recordPaths();

private:
    // Builds the expected absolute path with native separators, so the comparisons only pass if
    // the helpers also return native separators.
    static QString data(const QString &relative)
    {
        return QDir::toNativeSeparators(AppPaths::dataDir() + QLatin1Char('/') + relative);
    }
};

void TestApkPaths::init()
{
    // Wiping these folders before every test function means the later dir().exists() checks can
    // only pass if the path helpers create the folders themselves.
    for (const char *folder : {"apps", "others", "tmpPath"})
        QDir(data(QLatin1String(folder))).removeRecursively();
}

void TestApkPaths::localFilePath_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("stored"); // relative to the data directory
    // The query and fragment are dropped and the name keeps its case; the suffix check ignores
    // case, so .APK still goes to apps.
    QTest::newRow("upper-case APK with query and fragment") << "http://127.0.0.1:8080/files/Game.APK?token=1&v=2#top"
                                                            << "apps/Game.APK";
    QTest::newRow("png logo") << "http://127.0.0.1/icons/logo.png"
                              << "others/logo.png";
    // Only the text after the last dot counts: here that is "zip", not "apk", so the file goes to
    // others.
    QTest::newRow("suffix is after the last dot") << "http://127.0.0.1/a/game.apk.zip"
                                                  << "others/game.apk.zip";
    QTest::newRow("no suffix") << "http://127.0.0.1/a/apk"
                               << "others/apk";
    // Names are percent-decoded before they are stored, so %20 becomes a blank and the UTF-8
    // escapes in the next row become Chinese characters.
    QTest::newRow("percent-encoded blank") << "http://127.0.0.1/a/my%20game.apk"
                                           << "apps/my game.apk";
    QTest::newRow("Chinese name") << "http://127.0.0.1/a/%E6%B8%B8%E6%88%8F.apk"
                                  << "apps/游戏.apk";
    // Leading dots are accepted; only a name that is exactly "." or ".." is refused, as the
    // hostile rows show.
    QTest::newRow("dots inside a name are fine") << "http://127.0.0.1/a/..game.apk"
                                                 << "apps/..game.apk";
}

void TestApkPaths::localFilePath()
{
    QFETCH(QString, url);
    QFETCH(QString, stored);
    const QString local = ::localFilePath(url);
    QCOMPARE(local, data(stored));
    QVERIFY(QFileInfo(local).dir().exists());

    // The temporary path repeats the same apps/others split one level deeper, under tmpPath.
    const QString temp = tempFilePath(url);
    QCOMPARE(temp, data(QStringLiteral("tmpPath/") + stored));
    QVERIFY(QFileInfo(temp).dir().exists());
}

void TestApkPaths::hostileNamesNeverReachTheDisk_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("no name: folder URL") << "http://127.0.0.1/files/";
    QTest::newRow("no name: host only") << "http://127.0.0.1";
    QTest::newRow("empty URL") << "";
    QTest::newRow("dot") << "http://127.0.0.1/files/.";
    QTest::newRow("dot dot") << "http://127.0.0.1/files/..";
    // Escapes are decoded before the name is judged, so %2e%2e is refused just like a literal
    // "..".
    QTest::newRow("encoded dot dot") << "http://127.0.0.1/files/%2e%2e";
    QTest::newRow("encoded slash climbs out") << "http://127.0.0.1/files/..%2F..%2Fres.json";
    QTest::newRow("encoded slash to an absolute path") << "http://127.0.0.1/files/%2Fetc%2Fpasswd";
    QTest::newRow("encoded backslash") << "http://127.0.0.1/files/..%5Cres.json";
    QTest::newRow("line feed") << "http://127.0.0.1/files/a%0Ab.apk";
    QTest::newRow("NUL") << "http://127.0.0.1/files/a.apk%00.png";
    QTest::newRow("DEL") << "http://127.0.0.1/files/a%7F.apk";
}

void TestApkPaths::hostileNamesNeverReachTheDisk()
{
    QFETCH(QString, url);
    // Each helper returns an empty string rather than a cleaned-up name, so callers can treat
    // empty as "do not touch the disk".
    QCOMPARE(urlFileName(url), QString());
    QCOMPARE(::localFilePath(url), QString());
    QCOMPARE(tempFilePath(url), QString());

    // A file the name might resolve to exists; the verifying check must neither accept
    // nor delete it.
    const QString bystander = data(QStringLiteral("res.json"));
    // The bystander sits at the data root, where names like ..%2F..%2Fres.json would land. Its
    // real signature goes on the record, so a check that matched on content alone would accept it.
    QFile file(bystander);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("abc");
    file.close();

    Apk apk;
    apk.url = url;
    apk.logo = url;
    apk.sign = fileSignature(bystander, QString());
    QCOMPARE(apkFilePath(apk), QString());
    QCOMPARE(apkTempPath(apk), QString());
    QCOMPARE(logoFilePath(apk), QString());
    // Both modes of checkApkFile must refuse; the exists check that follows proves neither mode
    // deleted the bystander.
    QVERIFY(!checkApkFile(apk, false));
    QVERIFY(!checkApkFile(apk, true));
    QVERIFY(QFile::exists(bystander));
    QVERIFY(QFile::remove(bystander));
}

void TestApkPaths::recordPaths()
{
    Apk apk;
    apk.url = QStringLiteral("http://127.0.0.1/apk/Reader.apk?x=1");
    apk.logo = QStringLiteral("http://127.0.0.1/icons/reader.PNG");
    QCOMPARE(apkFilePath(apk), data(QStringLiteral("apps/Reader.apk")));
    QCOMPARE(apkTempPath(apk), data(QStringLiteral("tmpPath/apps/Reader.apk")));
    // The logo keeps its upper-case PNG suffix and, not being an apk, goes to others.
    QCOMPARE(logoFilePath(apk), data(QStringLiteral("others/reader.PNG")));

    // The helper keeps its own store name but downloads under the URL's name.
    apk.isHelperApp = true;
    QCOMPARE(apkFilePath(apk), data(QStringLiteral("TovuBox.apk")));
    QCOMPARE(apkTempPath(apk), data(QStringLiteral("tmpPath/apps/Reader.apk")));
}

QTEST_GUILESS_MAIN(TestApkPaths)
#include "test_apkpaths.moc"
