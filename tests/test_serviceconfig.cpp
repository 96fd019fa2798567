/*
 * Checks how ServiceConfig loads its eight settings from an INI file. fromFile is driven by table
 * rows that hold raw file bytes, or a null array for no file, along with the expected field
 * values. A second test checks that instance() reads the file named by QUORVEL_CONFIG once and
 * then keeps that result. fieldsOf flattens a config into a list in a fixed order, so one QCOMPARE
 * covers every field; the defaults list in fromFile_data follows that same order.
 */
#include "app/paths.h"
#include "net/serviceconfig.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestServiceConfig : public QObject
{
    Q_OBJECT
private slots:
    void fromFile_data();
    void fromFile();
    void instanceReadsOnceAndOnlyItsOwnFile();
};

namespace
{
// The loader is expected to fall back to these values when a key is absent; the instance test also
// compares against loginDefault.
const QString loginDefault = QStringLiteral("http://127.0.0.1:9210/rs/pclogin/authenticate");
const QString resourceDefault = QStringLiteral("http://127.0.0.1:9210/rs/pc/adm/getcombo");
const QString categoryDefault = QStringLiteral("http://127.0.0.1:9210/rs/pc/adm/getcategory");
const QString postLogDefault = QStringLiteral("http://127.0.0.1:9210/rs/pc/log/localPhoneLogs");
const QString commitDefault = QStringLiteral("http://127.0.0.1:8082/rs/box/boxProcedureLog");
const QString updateDefault = QStringLiteral("http://127.0.0.1:8081/interface/getUpdateProcedure.jsp");

// This order fixes the index used by the data rows: index 0 is loginUrl, 2 is categoryUrl, and 6
// and 7 are the user and the password.
QStringList fieldsOf(const ServiceConfig &config)
{
    return {config.loginUrl,         config.resourceUrl,       config.categoryUrl, config.postLogUrl,
            config.commitVersionUrl, config.updataSoftWareUrl, config.putUser,     config.putPassword};
}
} // namespace

void TestServiceConfig::fromFile_data()
{
    QTest::addColumn<QByteArray>("ini"); // null: no file at all
    QTest::addColumn<QStringList>("expected");

    const QStringList defaults{loginDefault,  resourceDefault, categoryDefault, postLogDefault,
                               commitDefault, updateDefault,   "wnuser",        "wnwn482*"};
    QTest::newRow("no file: every default") << QByteArray() << defaults;

    QStringList loginOnly = defaults;
    loginOnly[0] = "http://10.0.0.5:1234/login";
    QTest::newRow("only loginUrl set") << QByteArray("loginUrl=http://10.0.0.5:1234/login\n") << loginOnly;

    QStringList emptyCategory = defaults;
    emptyCategory[2] = "";
    // A key with an empty value counts as set, so this row expects an empty string at index 2
    // rather than the default.
    QTest::newRow("present but empty stays empty") << QByteArray("categoryUrl=\n") << emptyCategory;

    // Only top-level keys are read: loginUrl under [other] is skipped, so all eight defaults
    // remain.
    QTest::newRow("keys in a group and unknown keys are ignored")
        << QByteArray("unknown=1\n[other]\nloginUrl=http://x/\n") << defaults;

    QStringList all{"http://a/1", "http://a/2", "http://a/3", "http://a/4",
                    "http://a/5", "http://a/6", "uploader",   "s3cret"};
    QTest::newRow("every key")
        << QByteArray("loginUrl=http://a/1\nresourceUrl=http://a/2\ncategoryUrl=http://a/3\n"
                      "postLogUrl=http://a/4\ncommitVersionUrl=http://a/5\nupdataSoftWareUrl=http://a/6\n"
                      "putUser=uploader\nputPassword=s3cret\n")
        << all;
}

void TestServiceConfig::fromFile()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath("config.ini");
    // A null array means no file is created, so fromFile sees a missing path; an empty but
    // non-null array would instead create an empty file.
    if (!ini.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ini);
        file.close();
    }
    QCOMPARE(fieldsOf(ServiceConfig::fromFile(path)), expected);
    QCOMPARE(QFile::exists(path), !ini.isNull()); // nothing written back
}

void TestServiceConfig::instanceReadsOnceAndOnlyItsOwnFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("config.ini");
    // Points AppPaths at a temporary file that does not exist when instance() is first called.
    qputenv("QUORVEL_CONFIG", QFile::encodeName(path));
    QCOMPARE(AppPaths::configFile(), path);

    // A config.ini in the data directory is not the program's.
    QFile stray(AppPaths::dataFile("config.ini"));
    QVERIFY(stray.open(QIODevice::WriteOnly));
    stray.write("loginUrl=http://stray/\n");
    stray.close();

    // The stray file has a loginUrl, yet the default is expected and the config path is still
    // absent afterwards, so instance() neither reads the stray file nor writes a file of its own.
    ServiceConfig *config = ServiceConfig::instance();
    QCOMPARE(config->loginUrl, loginDefault);
    QVERIFY(!QFile::exists(path));

    // Changes take effect at the next start only.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("loginUrl=http://changed/\n");
    file.close();
    // After the file has changed, instance() returns the same pointer with the old value, while
    // fromFile on the same path already sees the new one.
    QCOMPARE(ServiceConfig::instance(), config);
    QCOMPARE(ServiceConfig::instance()->loginUrl, loginDefault);
    QCOMPARE(ServiceConfig::fromFile(path).loginUrl, QStringLiteral("http://changed/"));
    // Removes the stray file so it is not left in the shared data directory.
    stray.remove();
}

QTEST_GUILESS_MAIN(TestServiceConfig)
#include "test_serviceconfig.moc"
