// The head menu's "关于": version, build date and the service the program talks to.
#include "app/aboutinfo.h"
#include "net/headmenu.h"
#include "support/modalwatcher.h"

#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

class TestAbout : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void version_data();
    void version();
    void buildDateIsADay();
    void serviceWithoutCredentials();
    void menuEntryShowsTheFacts();

private:
    QTemporaryDir scratch;
};

void TestAbout::initTestCase()
{
    QVERIFY(scratch.isValid());
    const QString config = scratch.filePath(QStringLiteral("config.ini"));
    QSettings settings(config, QSettings::IniFormat);
    // Two services on one host, one elsewhere, one address with an account in it.
    settings.setValue(QStringLiteral("loginUrl"), QStringLiteral("http://shop:s3cret@10.0.0.5:9210/rs/pclogin"));
    settings.setValue(QStringLiteral("resourceUrl"), QStringLiteral("http://10.0.0.5:8082/rs/pc/adm/getcombo"));
    settings.setValue(QStringLiteral("categoryUrl"), QStringLiteral("http://10.0.0.5:8082/rs/pc/adm/getcategory"));
    settings.setValue(QStringLiteral("postLogUrl"), QStringLiteral("https://records.example.cn/rs/pc/log"));
    settings.setValue(QStringLiteral("commitVersionUrl"), QStringLiteral("http://10.0.0.5:9210/rs/box"));
    settings.setValue(QStringLiteral("updataSoftWareUrl"), QString());
    settings.sync();
    qputenv("QUORVEL_CONFIG", QFile::encodeName(config));
}

void TestAbout::version_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("version");
    QTest::newRow("set") << "[General]\nVersion=2.3.4\n"
                         << "2.3.4";
    QTest::newRow("no key") << "[General]\nOther=1\n"
                            << "0.0.0";
    QTest::newRow("no file") << QString() << "0.0.0";
}

void TestAbout::version()
{
    QFETCH(QString, content);
    const QString path = scratch.filePath(QStringLiteral("version.ini"));
    QFile::remove(path);
    if (!content.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content.toUtf8());
    }
    QTEST(AboutInfo::programVersion(path), "version");
}

void TestAbout::buildDateIsADay()
{
    const QDate built = QDate::fromString(AboutInfo::buildDate(), QStringLiteral("yyyy-MM-dd"));
    QVERIFY2(built.isValid(), qPrintable(AboutInfo::buildDate()));
    QVERIFY(built <= QDate::currentDate());
}

void TestAbout::serviceWithoutCredentials()
{
    QCOMPARE(AboutInfo::serviceAddresses(), QStringLiteral("10.0.0.5:9210、10.0.0.5:8082、records.example.cn"));
}

void TestAbout::menuEntryShowsTheFacts()
{
    HeadMenu menu;
    menu.show();
    ModalWatcher watcher;
    menu.findChild<QPushButton *>(QStringLiteral("pushButton_About"))->click();
    QVERIFY(watcher.waitForTexts(1));
    QVERIFY(!menu.isVisible());
    const QString text = watcher.texts().first();
    QVERIFY2(text.contains(QStringLiteral("版本：") + AboutInfo::programVersion()), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("构建日期：") + AboutInfo::buildDate()), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("服务地址：10.0.0.5:9210")), qPrintable(text));
    QVERIFY(!text.contains(QStringLiteral("s3cret")));
}

QTEST_MAIN(TestAbout)
#include "test_about.moc"
