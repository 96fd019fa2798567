// Values that come from outside (the phone's own properties, user.ini filled from the login
// service, the catalogue) end up inside shell lines that a simulated phone runs through the
// real adb. None of them may add a command to the line or change its words.
#include "catalogue/apkpaths.h"
#include "net/user.h"
#include "phone/phone.h"
#include "support/adbserver.h"
#include "support/simulatedphones.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <QtTest>

class TestHostileValues : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void wifiInterfaceStaysOneWord_data();
    void wifiInterfaceStaysOneWord();
    void channelValuesReachTheHelperAsTheyAre();
    void fileNamesFromTheServerInstallAsThemselves_data();
    void fileNamesFromTheServerInstallAsThemselves();

private:
    TestAdbServer adbServer;
    SimulatedPhones *phones = nullptr;
};

static const QString mac = QStringLiteral("02:0a:0b:0c:0d:0e");

void TestHostileValues::initTestCase()
{
    QVERIFY(adbServer.start());
    phones = new SimulatedPhones(adbServer);
    QVERIFY2(phones->start(QJsonArray{QJsonObject{{"name", "helper"}, {"kind", "modern"}},
                                      QJsonObject{{"name", "old"}, {"kind", "old"}}}),
             qPrintable(phones->errorString()));
}

void TestHostileValues::cleanupTestCase()
{
    delete phones;
    adbServer.stop();
}

void TestHostileValues::wifiInterfaceStaysOneWord_data()
{
    QTest::addColumn<QString>("interface");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain name") << "wlan0" << mac;
    QTest::newRow("command list") << "wlan0; reboot; x" << mac;
    QTest::newRow("and-list") << "wlan0 && reboot && x" << mac;
    QTest::newRow("pipe") << "wlan0 | reboot | x" << mac;
    QTest::newRow("quote that would close ours") << "wlan0' ; reboot ; 'x" << mac;
    QTest::newRow("a path is not looked up") << "../../../data/x"
                                             << "";
}

void TestHostileValues::wifiInterfaceStaysOneWord()
{
    QFETCH(QString, interface);
    QFETCH(QString, expected);
    // A modern phone has no netcfg: the MAC comes from the sysfs file of wifi.interface.
    static int added = 0;
    const QString name = QStringLiteral("if%1").arg(++added);
    QVERIFY(phones->add(QJsonObject{{"name", name}, {"kind", "modern"}, {"wifiInterface", interface}, {"mac", mac}}));
    QVERIFY(phones->waitForAdbState(name, QStringLiteral("device")));

    Phone phone(phones->serial(name), 1);
    QVERIFY(phone.probePhoneInfo());
    QCOMPARE(phone.wifiInterface, interface);
    QCOMPARE(phone.readMac(), expected);

    // The simulated phone splits lines as its shell would: a second command would show here.
    QCOMPARE(phones->state(name).value("reboots").toInt(), 0);
    phones->unplug(name);
}

void TestHostileValues::channelValuesReachTheHelperAsTheyAre()
{
    // What the login service sent is kept in user.ini and read back by every session.
    User stored;
    stored.channelId = QStringLiteral("12; reboot");
    stored.fatherChannelId = QStringLiteral("$(reboot)");
    stored.province = QStringLiteral("浙江' ; reboot ; '");
    stored.city = QStringLiteral("杭州 && reboot");
    stored.region = QStringLiteral("`reboot` \"x\" \\ | y");
    stored.saveSettings();

    const QString name = QStringLiteral("helper");
    QVERIFY(phones->clearRecords(name));
    Phone phone(phones->serial(name), 3);
    phone.installTime = QStringLiteral("2024-05-06 07:08:09");
    phone.notifyHelper(Phone::StartHelper, -1, -1);

    const QJsonObject state = phones->state(name);
    QCOMPARE(state.value("reboots").toInt(), 0);
    const QJsonArray am = state.value("am").toArray();
    QCOMPARE(am.size(), 1);
    const QJsonObject extras = am.at(0).toObject().value("extras").toObject();
    QCOMPARE(extras.value("id").toString(), QStringLiteral("3"));
    // The ids travel as whole numbers; text that is none goes as 0.
    QCOMPARE(extras.value("channelId").toString(), QStringLiteral("0"));
    QCOMPARE(extras.value("fatherChannelId").toString(), QStringLiteral("0"));
    QCOMPARE(extras.value("installTime").toString(), phone.installTime);
    QCOMPARE(extras.value("location").toString(), stored.province + ":" + stored.city);
    QCOMPARE(extras.value("region").toString(), stored.region);
}

void TestHostileValues::fileNamesFromTheServerInstallAsThemselves_data()
{
    // The store names an APK file after the last part of its download URL.
    QTest::addColumn<QString>("url");
    QTest::newRow("quotes and separators") << "http://127.0.0.1/f/a%27%3Breboot%3B%27b.apk";
    QTest::newRow("blanks and substitution") << "http://127.0.0.1/f/a%20b%20%24(reboot).apk";
    QTest::newRow("backquotes and pipe") << "http://127.0.0.1/f/%60reboot%60%7Cx.apk";
}

void TestHostileValues::fileNamesFromTheServerInstallAsThemselves()
{
    QFETCH(QString, url);
    const QString path = localFilePath(url);
    QVERIFY(!path.isEmpty());
    QVERIFY(
        SimulatedPhones::makeApk(path, QStringLiteral("com.example.named"), QStringLiteral("1.0"), QString(), 1000));

    // An old phone gets the file pushed under its own name and installed by a shell line.
    const QString name = QStringLiteral("old");
    QVERIFY(phones->clearRecords(name));
    Phone phone(phones->serial(name), 4);
    phone.mac = QStringLiteral("known");
    QString error;
    QVERIFY2(phone.installApkFile(path, Phone::InstallAuto, error), qPrintable(error));
    const QJsonObject state = phones->state(name);
    QCOMPARE(state.value("reboots").toInt(), 0);
    const QJsonArray installs = state.value("installs").toArray();
    QCOMPARE(installs.size(), 1);
    QCOMPARE(installs.at(0).toObject().value("package").toString(), QStringLiteral("com.example.named"));
}

QTEST_GUILESS_MAIN(TestHostileValues)
#include "test_hostilevalues.moc"
