// Phone sessions against simulated phones behind the real adb server (private port).
#include "adb/adbrunner.h"
#include "adb/phonemonitor.h"
#include "phone/phone.h"
#include "support/adbserver.h"
#include "support/monitorthread.h"
#include "support/simulatedphones.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace
{

// A session in a thread of its own, arranged as the phone panel does it.
class SessionThread
{
public:
    // The Phone is built here and lives on the heap, so its deletion can be handed to its own
    // thread in the destructor; the test keeps only the raw pointer.
    SessionThread(const QString &serial, int num) : phone(new Phone(serial, num))
    {
        // The Phone is moved before the thread starts, so every call queued through run or a
        // zero-delay timer executes in this thread's event loop rather than the test thread.
        phone->moveToThread(&thread);
        thread.start();
    }
    // The Phone is released with deleteLater before quit, so it is destroyed in its own thread and
    // not from the test thread that still holds the pointer. The wait is bounded at ten seconds,
    // so a stuck session cannot hang teardown forever.
    ~SessionThread()
    {
        phone->deleteLater();
        thread.quit();
        thread.wait(10000);
    }
    // Runs f in the session's thread and waits for it.
    template <typename F> void run(F f) { QMetaObject::invokeMethod(phone, f, Qt::BlockingQueuedConnection); }

    // Declared before phone, so the thread object exists by the time the constructor body moves
    // the Phone into it.
    QThread thread;
    Phone *phone;
};

// Parses one JSON object literal for a simulated phone profile. Text that is not valid JSON or not
// an object yields an empty QJsonObject.
QJsonObject profile(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Counts the entries of the "commands" array in a simulated phone's state, giving zero when the
// key is absent. Tests compare this count before and after a call to prove whether a Phone method
// reached the phone at all.
int commandCount(const QJsonObject &state)
{
    return state.value(QStringLiteral("commands")).toArray().size();
}

} // namespace

// The parsing helpers are tested as static functions without any phone. The session tests share
// one fleet started lazily by startFleet, so phone state such as the installs array carries over
// from row to row. For that reason the tests compare before and after values instead of absolute
// counts.
class TestPhone : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void getPropValue_data();
    void getPropValue();
    void packageNames_data();
    void packageNames();
    void successOutput_data();
    void successOutput();

    void monitorReportsSimulatedPhones();

    void probe_data();
    void probe();
    void install_data();
    void install();
    void installFillsMacOnlyWhenEmpty_data();
    void installFillsMacOnlyWhenEmpty();
    void installWithoutTool();
    void installCutByUnplug_data();
    void installCutByUnplug();
    void uninstall_data();
    void uninstall();
    void unauthorizedPhoneAnswersAtOnce();

private:
    // Starts the shared fleet and writes its APK files once; returns false if any file or phone
    // cannot be set up.
    bool startFleet();
    // Returns an empty string for a key that startFleet never inserted.
    QString file(const QString &key) const { return files.value(key); }

    TestAdbServer adbServer;
    // Empty until the first test that needs phones calls startFleet, and reset again in
    // cleanupTestCase.
    std::unique_ptr<SimulatedPhones> fleet;
    QTemporaryDir scratch;
    // Maps short keys such as "demo", "garbage" or "missing" to absolute file paths under scratch.
    QHash<QString, QString> files;
};

void TestPhone::initTestCase()
{
    // Every test starts with the program set to an empty string, the same value installWithoutTool
    // restores after each of its cases.
    AdbRunner::setProgram(QString());
    QVERIFY(scratch.isValid());
    QVERIFY(adbServer.start());
}

// The simulated phones are dropped first, while the server they registered with is still running;
// only then is the server stopped.
void TestPhone::cleanupTestCase()
{
    fleet.reset();
    adbServer.stop();
}

// The phones of the probe, install and uninstall tests, and the APK files they receive.
bool TestPhone::startFleet()
{
    // Later calls return at once, so every row of every session test sees the same phones and the
    // same files.
    if (fleet)
        return true;
    // The directory name holds Chinese characters and a blank, so each install path has to survive
    // quoting on its way to adb.
    const QString dir = scratch.filePath(QStringLiteral("安装 包"));
    QDir().mkpath(dir);
    struct Made {
        const char *key;
        const char *name;
        const char *package;
    };
    // Each package name matches a key in installResults below where a failure is wanted:
    // com.example.older and com.example.restricted get failure codes, while com.example.demo
    // installs. The file name "Success 结果.apk" puts the word Success into adb's output for a
    // failing install.
    const Made made[] = {
        {"demo", "示例 应用.apk", "com.example.demo"},
        {"older", "older.apk", "com.example.older"},
        {"restricted", "Success 结果.apk", "com.example.restricted"},
    };
    for (const Made &m : made) {
        const QString path = dir + QLatin1Char('/') + QString::fromUtf8(m.name);
        // Any APK that cannot be written makes the whole setup fail, and the tests that call
        // startFleet fail with it.
        if (!SimulatedPhones::makeApk(path, QString::fromLatin1(m.package), QStringLiteral("2.0"),
                                      QStringLiteral("示例"), 40000))
            return false;
        files.insert(QString::fromLatin1(m.key), path);
    }
    // A file whose content is not a zip archive, used for the "not an APK" rows.
    QFile garbage(dir + QStringLiteral("/garbage.apk"));
    if (!garbage.open(QIODevice::WriteOnly) || garbage.write("not a zip archive at all") <= 0)
        return false;
    garbage.close();
    files.insert(QStringLiteral("garbage"), garbage.fileName());
    // A zero-byte file; installWithoutTool expects it to be refused before any tool runs, just
    // like the missing file.
    QFile empty(dir + QStringLiteral("/empty.apk"));
    if (!empty.open(QIODevice::WriteOnly))
        return false;
    empty.close();
    files.insert(QStringLiteral("empty"), empty.fileName());
    // This path is never created, so it stands for a file that does not exist.
    files.insert(QStringLiteral("missing"), dir + QStringLiteral("/不存在.apk"));

    // Shared by instOld and instModern, so both phone kinds report the same failure codes for the
    // same packages.
    const char *results = R"("installResults": {"com.example.older": "INSTALL_FAILED_OLDER_SDK",
                             "com.example.restricted": "INSTALL_FAILED_USER_RESTRICTED"})";
    // Gives the two uninstall phones one installed app to remove at the start.
    const char *apps = R"("apps": [{"package": "com.example.present", "name": "在", "size": 1000}])";
    // Sixteen profiles, each named by the key the tests pass to serial and state. The cut phones
    // delay their install by five seconds, which leaves time to unplug them mid-install. The
    // locked phone starts unauthorized.
    const QByteArray list =
        QByteArray("[") + R"({"name": "dumpsysTail", "kind": "old", "maker": "华为", "model": "Mate 9 Pro",
              "mac": "02:aa:bb:cc:dd:01",
              "dumpsysText": "Phone Subscriber Info:\n  Phone Type = GSM\n  Device ID = 861234567890123\n  Device SVN = 01\n  Subscriber ID = 460001234567890\n"},)" +
        R"({"name": "grouped", "kind": "old",
              "dumpsysText": "Phone Subscriber Info:\n  Device ID = 8612 3456 7890 123\n"},)" +
        R"({"name": "ril", "kind": "modern", "imeiSource": "ril", "imei": "869999888877776",
              "mac": "02:aa:bb:cc:dd:03"},)" +
        R"({"name": "persist", "kind": "modern", "imeiSource": "persist", "imei": "355555555555555",
              "props": {"ro.ril.oem.imei": ""}},)" +
        R"({"name": "long", "kind": "modern", "imeiSource": "ril", "imei": "12345678901234567890ABCD"},)" +
        R"({"name": "noImei", "kind": "modern", "imeiSource": "none"},)" +
        R"({"name": "sysfs18", "kind": "modern", "sysfsAddress": "02:1a:11:f0:00:01.\n"},)" +
        R"({"name": "noWifiIf", "kind": "old", "wifiInterface": "",
              "netcfgText": "eth0     DOWN    0.0.0.0/0   0x00001002\nwlan0    UP   192.168.1.5/24  0x00001043 0a:0b:0c:0d:0e:0f\n"},)" +
        R"({"name": "macProp", "kind": "modern", "macProperty": "0c:1d:2e:3f:40:51"},)" +
        R"({"name": "instOld", "kind": "old", "mac": "02:00:00:00:00:0a", )" + results + "}," +
        R"({"name": "instModern", "kind": "modern", "mac": "02:00:00:00:00:0b", )" + results + "}," +
        R"({"name": "unOld", "kind": "old", )" + apps + "}," + R"({"name": "unModern", "kind": "modern", )" + apps +
        "}," + R"({"name": "locked", "kind": "modern", "authorized": false},)" +
        R"({"name": "cutOld", "kind": "old", "installDelayMs": 5000},)" +
        R"({"name": "cutModern", "kind": "modern", "installDelayMs": 5000})" + "]";
    const QJsonArray profiles = QJsonDocument::fromJson(list).array();
    // Guards the hand-built concatenation: a missing comma makes fromJson fail and return an empty
    // array. Its size is then 0 rather than 16, and setup stops before any phone starts.
    if (profiles.size() != 16)
        return false;
    fleet = std::make_unique<SimulatedPhones>(adbServer);
    // On failure the fleet is reset, so the next test calls startFleet again instead of using
    // half-started phones.
    if (!fleet->start(profiles)) {
        qWarning() << fleet->errorString();
        fleet.reset();
        return false;
    }
    return true;
}

void TestPhone::getPropValue_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    // Lines mix CRLF and LF endings; the last line has an opening bracket but no closing one.
    const QString props = QStringLiteral("[persist.wifi.interface.old]: [eth9]\r\n"
                                         "[ro.product.model]: [Mate 9 Pro]\r\n"
                                         "[wifi.interface]: [wlan0]\r\n"
                                         "[ro.empty]: []\n"
                                         "[ro.cut]: [no close");
    QTest::newRow("value with blanks, CRLF line") << props << "ro.product.model"
                                                  << "Mate 9 Pro";
    // The key is matched as part of a property name, not as the whole name.
    // "persist.wifi.interface.old" comes first and contains "wifi.interface", so its value eth9
    // wins over wlan0.
    QTest::newRow("first line whose name contains the key decides") << props << "wifi.interface"
                                                                    << "eth9";
    // A present key with an empty bracket pair gives the same empty result as a missing key, so
    // callers cannot tell the two apart.
    QTest::newRow("empty value") << props << "ro.empty"
                                 << "";
    QTest::newRow("missing key") << props << "ro.absent"
                                 << "";
    // Without a closing bracket the value is dropped rather than read to the end of the text.
    QTest::newRow("no closing bracket") << props << "ro.cut"
                                        << "";
    QTest::newRow("empty text") << ""
                                << "ro.product.model"
                                << "";
    QTest::newRow("no opening bracket after key") << "ro.product.model: Mate"
                                                  << "ro.product.model"
                                                  << "";
}

void TestPhone::getPropValue()
{
    QFETCH(QString, text);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    // The property text uses brackets around both names and values, so both delimiters passed here
    // are the bracket characters.
    QCOMPARE(Phone::getPropValue(text, key, QStringLiteral("["), QStringLiteral("]")), expected);
}

// The rows accept only dot-separated parts made of ASCII letters, digits and underscores, where no
// part is empty or starts with a digit.
void TestPhone::packageNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << "com.example.demo" << true;
    QTest::newRow("digits and underscores") << "com.example_2.app9" << true;
    QTest::newRow("single word") << "android" << true;
    // Shell separators, blanks, quotes, substitutions, a leading dash and a newline are all
    // refused, since such a name would go into a shell command line.
    QTest::newRow("command separator") << "com.x;reboot" << false;
    QTest::newRow("blank") << "com.x reboot" << false;
    QTest::newRow("command substitution") << "$(reboot)" << false;
    QTest::newRow("and-list") << "com.x&&reboot" << false;
    QTest::newRow("option") << "-k" << false;
    QTest::newRow("path") << "../x" << false;
    QTest::newRow("empty part") << "com..x" << false;
    QTest::newRow("trailing dot") << "com.x." << false;
    QTest::newRow("part starts with digit") << "com.1x" << false;
    QTest::newRow("quote") << "com.x'" << false;
    QTest::newRow("non-ASCII") << "com.例子" << false;
    QTest::newRow("newline") << "com.x\nreboot" << false;
}

void TestPhone::packageNames()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(Phone::isValidPackageName(name), valid);
}

// The rows expect success only where "Success" stands on its own output line, whatever the line
// ending.
void TestPhone::successOutput_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("success");
    QTest::newRow("streamed") << "Performing Streamed Install\nSuccess\n" << true;
    QTest::newRow("legacy CRLF") << "\tpkg: /data/local/tmp/a.apk\r\nSuccess\r\n" << true;
    QTest::newRow("failure") << "Failure [INSTALL_FAILED_OLDER_SDK]\n" << false;
    // The word appears inside the pushed file name, but the final status line is a Failure, so the
    // output must be judged a failure.
    QTest::newRow("file name holds the word")
        << "/tmp/Success.apk: 1 file pushed, 0 skipped.\n\tpkg: /data/local/tmp/Success.apk\r\n"
           "Failure [INSTALL_FAILED_OLDER_SDK]\r\n"
        << false;
    // Empty output, for example from a run that printed nothing, counts as a failure.
    QTest::newRow("empty") << "" << false;
}

void TestPhone::successOutput()
{
    QFETCH(QString, output);
    QFETCH(bool, success);
    QCOMPARE(Phone::reportsSuccess(output), success);
}

void TestPhone::monitorReportsSimulatedPhones()
{
    // Uses its own three phones rather than the shared fleet, because the monitor restarts the
    // server and this test stops its phones at the end.
    SimulatedPhones pair(adbServer);
    QVERIFY2(pair.start(QJsonArray{profile(R"({"name": "old", "kind": "old"})"),
                                   profile(R"({"name": "modern", "kind": "modern"})"),
                                   profile(R"({"name": "locked", "authorized": false})")}),
             qPrintable(pair.errorString()));

    // Starting the monitor thread starts the phone monitor, whose detected changes are collected
    // for the checks below.
    MonitorThread monitor;
    MonitorCollector &collector = monitor.collector;

    // The monitor restarts the server, which forgets the phones: they must register again.
    QTRY_COMPARE_WITH_TIMEOUT(collector.changes.size(), 2, 30000);
    // Maps each reported serial to the number the monitor handed out; every change checked here
    // has stat 1, meaning the phone was added.
    QHash<QString, int> numbers;
    for (const MonitorChange &change : collector.changes) {
        QCOMPARE(change.stat, 1);
        numbers.insert(change.serial, change.num);
    }
    const QStringList serials = numbers.keys();
    const QList<int> taken = numbers.values();
    QCOMPARE(QSet<QString>(serials.begin(), serials.end()), (QSet<QString>{pair.serial("old"), pair.serial("modern")}));
    // The two ready phones get the numbers 1 and 2 between them, in either order.
    QCOMPARE(QSet<int>(taken.begin(), taken.end()), (QSet<int>{1, 2}));

    // The phone the user has not allowed yet is listed by the server but never reported ready.
    QVERIFY(pair.waitForAdbState(QStringLiteral("locked"), QStringLiteral("unauthorized")));
    // Waits 1.5 seconds to show that the unauthorized phone stays unreported over time, not just
    // at the first look.
    QTest::qWait(1500);
    QCOMPARE(collector.changes.size(), 2);

    // A reboot makes the phone leave the server's list.
    {
        // The session takes the number the monitor gave the modern phone, as the phone panel
        // would.
        SessionThread session(pair.serial("modern"), numbers.value(pair.serial("modern")));
        // The zero-delay timer has the Phone as its context, so the reboot slot runs in the
        // session's thread and not in the test thread.
        QTimer::singleShot(0, session.phone, &Phone::slotRebootPhone);
        QTRY_COMPARE_WITH_TIMEOUT(collector.changes.size(), 3, 15000);
        // A removal has stat 0 and carries the same serial and number the phone was added with.
        QCOMPARE(collector.changes.at(2),
                 (MonitorChange{0, pair.serial("modern"), numbers.value(pair.serial("modern"))}));
        // The simulated phone counts reboots, and exactly one reboot must have reached it.
        QCOMPARE(pair.state(QStringLiteral("modern")).value(QStringLiteral("reboots")).toInt(), 1);
    }

    // Allowing the locked phone is noticed at once, and it takes the freed number.
    QVERIFY(pair.authorize(QStringLiteral("locked")));
    QTRY_COMPARE_WITH_TIMEOUT(collector.changes.size(), 4, 15000);
    // The number freed by the rebooted phone is reused. If the modern phone had 2 and the old one
    // 1, the locked phone now gets 2, while the old phone keeps 1.
    QCOMPARE(collector.changes.at(3), (MonitorChange{1, pair.serial("locked"), numbers.value(pair.serial("modern"))}));

    // stop returns false if the monitor does not shut down cleanly.
    QVERIFY(monitor.stop());
    pair.stop();
    // The monitor's stop killed the private server; the later tests need one.
    adbServer.stop();
    // Restarts the private server for the later tests, which depend on it running.
    QVERIFY(adbServer.start());
}

void TestPhone::probe_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("imei");
    QTest::addColumn<QString>("probedMac"); // from ro.mac.wifi
    QTest::addColumn<QString>("readMac");
    QTest::addColumn<QString>("manufacturer");
    QTest::addColumn<QString>("model");
    // Profiles that set no maker or model get the values the rows expect per kind: Lumora LM-210
    // for old phones, Vexa Vexa Nine for modern ones.
    QTest::newRow("old phone: dumpsys IMEI followed by more lines, MAC from netcfg") << "dumpsysTail"
                                                                                     << "861234567890123"
                                                                                     << ""
                                                                                     << "02:aa:bb:cc:dd:01"
                                                                                     << "华为"
                                                                                     << "Mate 9 Pro";
    // The device ID "8612 3456 7890 123" keeps only the text before the first blank, giving
    // "8612".
    QTest::newRow("IMEI printed in groups keeps the first group") << "grouped"
                                                                  << "8612"
                                                                  << ""
                                                                  << "02:1a:11:f0:00:01"
                                                                  << "Lumora"
                                                                  << "LM-210";
    QTest::newRow("modern phone: IMEI from ro.ril.oem.imei, MAC from sysfs") << "ril"
                                                                             << "869999888877776"
                                                                             << ""
                                                                             << "02:aa:bb:cc:dd:03"
                                                                             << "Vexa"
                                                                             << "Vexa Nine";
    QTest::newRow("empty ro.ril.oem.imei falls back to persist.radio.imei") << "persist"
                                                                            << "355555555555555"
                                                                            << ""
                                                                            << "02:1a:11:f0:00:01"
                                                                            << "Vexa"
                                                                            << "Vexa Nine";
    // A 24-character IMEI is cut to its first 20 characters.
    QTest::newRow("IMEI longer than 20 characters is cut") << "long"
                                                           << "12345678901234567890"
                                                           << ""
                                                           << "02:1a:11:f0:00:01"
                                                           << "Vexa"
                                                           << "Vexa Nine";
    QTest::newRow("no IMEI anywhere") << "noImei"
                                      << ""
                                      << ""
                                      << "02:1a:11:f0:00:01"
                                      << "Vexa"
                                      << "Vexa Nine";
    // The sysfs text "02:1a:11:f0:00:01." is 18 characters once trimmed, one more than a MAC, so
    // readMac returns nothing for it.
    QTest::newRow("18-character sysfs address is rejected") << "sysfs18"
                                                            << "860000000000001"
                                                            << ""
                                                            << ""
                                                            << "Vexa"
                                                            << "Vexa Nine";
    // The eth0 line has no MAC column and is skipped, so the wlan0 line is the first that supplies
    // one.
    QTest::newRow("empty wifi.interface takes the first netcfg line with a MAC") << "noWifiIf"
                                                                                 << "860000000000001"
                                                                                 << ""
                                                                                 << "0a:0b:0c:0d:0e:0f"
                                                                                 << "Lumora"
                                                                                 << "LM-210";
    // probePhoneInfo fills phone.mac from the property, while readMac still reads the sysfs
    // address; the two results are checked separately.
    QTest::newRow("MAC from ro.mac.wifi") << "macProp"
                                          << "860000000000001"
                                          << "0c:1d:2e:3f:40:51"
                                          << "02:1a:11:f0:00:01"
                                          << "Vexa"
                                          << "Vexa Nine";
}

void TestPhone::probe()
{
    QFETCH(QString, name);
    QFETCH(QString, imei);
    QFETCH(QString, probedMac);
    QFETCH(QString, readMac);
    QFETCH(QString, manufacturer);
    QFETCH(QString, model);
    QVERIFY(startFleet());

    // Number 1 is enough here, since the probe only needs the serial to address the phone.
    SessionThread session(fleet->serial(name), 1);
    bool probed = false;
    QString mac;
    // installTime holds whole seconds only, so the lower bound goes back a second. A probe at
    // 12:00:00.700 is stamped 12:00:00, which still falls after a bound of 11:59:59.500.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    // Both calls run in the session's thread, and run blocks until they finish.
    session.run([&] {
        probed = session.phone->probePhoneInfo();
        mac = session.phone->readMac();
    });
    QVERIFY(probed);
    Phone &phone = *session.phone;
    QCOMPARE(phone.imei, imei);
    QCOMPARE(phone.mac, probedMac);
    QCOMPARE(mac, readMac);
    QCOMPARE(phone.manufacturer, manufacturer);
    QCOMPARE(phone.model, model);
    // The probe writes its own time into installTime in this text format; the check requires it to
    // parse and not to come before the test began.
    const QDateTime probedAt = QDateTime::fromString(phone.installTime, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    QVERIFY2(probedAt.isValid() && probedAt >= before, qPrintable(phone.installTime));
}

void TestPhone::install_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fileKey");
    QTest::addColumn<int>("location");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");  // expected text; for unknown codes a part of it
    QTest::addColumn<QString>("option"); // location option the phone saw, "" for none
    QTest::addColumn<QString>("target"); // where the phone put it

    // Every row runs on both phone kinds. The row lambda prefixes each tag with the phone name, so
    // the tags stay unique.
    for (const char *phone : {"instOld", "instModern"}) {
        auto row = [phone](const char *what) -> QTestData & {
            const QByteArray tag = QByteArray(phone) + ": " + what;
            return QTest::newRow(tag.constData()) << QString::fromLatin1(phone);
        };
        row("blanks and Chinese in the path") << "demo" << 0 << true << ""
                                              << ""
                                              << "internal";
        // Location 5, like 0, sends no location option and leaves the choice to the phone.
        row("location 5 lets the phone decide") << "demo" << 5 << true << ""
                                                << ""
                                                << "internal";
        row("phone memory") << "demo" << 1 << true << ""
                            << "-f"
                            << "internal";
        // Location 2 sends -s, and the phone places the app on the card.
        row("storage card") << "demo" << 2 << true << ""
                            << "-s"
                            << "card";
        // The error text does not start with INSTALL_FAILED, so install compares it exactly with
        // the Chinese message.
        row("INSTALL_FAILED_OLDER_SDK") << "older" << 0 << false << "系统版本过旧"
                                        << ""
                                        << "internal";
        // The failure code here has no message of its own in the row and is compared exactly with
        // the message expected for it. The "Success" in the file name must not turn this result
        // into a success.
        row("unknown code, 'Success' in the file name")
            << "restricted" << 0 << false << "手机禁止了USB安装，请在手机的开发者选项中打开“USB安装”后重试"
            << ""
            << "internal";
        // The target is empty because the phone records the attempt but places nothing.
        row("not an APK") << "garbage" << 0 << false << "无效的APK，安装文件已损坏，请联网刷新资源后重试"
                          << ""
                          << "";
    }
}

void TestPhone::install()
{
    QFETCH(QString, name);
    QFETCH(QString, fileKey);
    QFETCH(int, location);
    QFETCH(bool, ok);
    QFETCH(QString, error);
    QFETCH(QString, option);
    QFETCH(QString, target);
    QVERIFY(startFleet());

    SessionThread session(fleet->serial(name), 1);
    session.phone->mac = QStringLiteral("set"); // keeps readMac out of this test's commands
    // Taken before the call, because earlier rows have already added installs to the same shared
    // phone.
    const int installsBefore = fleet->state(name).value(QStringLiteral("installs")).toArray().size();
    // Starts as the opposite of the expected result, so a call that never assigns it still fails
    // the comparison.
    bool result = !ok;
    QString errorText;
    session.run([&] { result = session.phone->installApkFile(file(fileKey), location, errorText); });
    QCOMPARE(result, ok);
    if (ok)
        QVERIFY2(errorText.isEmpty(), qPrintable(errorText));
    else if (error.startsWith(QLatin1String("INSTALL_FAILED")))
        QVERIFY2(errorText.contains(error), qPrintable(errorText));
    else
        QCOMPARE(errorText, error);

    const QJsonArray installs = fleet->state(name).value(QStringLiteral("installs")).toArray();
    // Each row, failing ones included, leaves exactly one install record on the phone.
    QCOMPARE(installs.size(), installsBefore + 1);
    const QJsonObject install = installs.last().toObject();
    QStringList options;
    for (const QJsonValue &value : install.value(QStringLiteral("options")).toArray())
        options << value.toString();
    // -r must be present on every install.
    QVERIFY2(options.contains(QStringLiteral("-r")), qPrintable(options.join(' ')));
    // Each location option must appear only when the row names it. With option "-s", -f must be
    // absent and -s present; with "", both must be absent.
    for (const QString &locationOption : {QStringLiteral("-f"), QStringLiteral("-s")})
        QCOMPARE(options.contains(locationOption), locationOption == option);
    QCOMPARE(install.value(QStringLiteral("target")).toString(), target);
    // The recorded size must equal the local file's size, so the whole file reached the phone.
    QCOMPARE(install.value(QStringLiteral("size")).toInt(), int(QFileInfo(file(fileKey)).size()));
    if (name == QLatin1String("instOld")) {
        // Pushed under its own name, blanks and all.
        const QString pushed = install.value(QStringLiteral("path")).toString();
        QVERIFY2(pushed.endsWith(QLatin1Char('/') + QFileInfo(file(fileKey)).fileName()), qPrintable(pushed));
    }
}

// The rows check that a successful install reads the MAC only when the session holds none, and
// that a failed install reads nothing.
void TestPhone::installFillsMacOnlyWhenEmpty_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fileKey");
    QTest::addColumn<QString>("macBefore");
    QTest::addColumn<QString>("macAfter");
    QTest::newRow("old phone, empty MAC read after success") << "instOld"
                                                             << "demo"
                                                             << ""
                                                             << "02:00:00:00:00:0a";
    QTest::newRow("modern phone, empty MAC read after success") << "instModern"
                                                                << "demo"
                                                                << ""
                                                                << "02:00:00:00:00:0b";
    QTest::newRow("a known MAC stays") << "instModern"
                                       << "demo"
                                       << "0e:0e:0e:0e:0e:0e"
                                       << "0e:0e:0e:0e:0e:0e";
    QTest::newRow("no MAC read after a failure") << "instModern"
                                                 << "older"
                                                 << ""
                                                 << "";
}

void TestPhone::installFillsMacOnlyWhenEmpty()
{
    QFETCH(QString, name);
    QFETCH(QString, fileKey);
    QFETCH(QString, macBefore);
    QFETCH(QString, macAfter);
    QVERIFY(startFleet());
    SessionThread session(fleet->serial(name), 1);
    // Sets the interface the MAC is read from, since this session skips the probe that would fill
    // it.
    session.phone->wifiInterface = QStringLiteral("wlan0");
    session.phone->mac = macBefore;
    QString errorText;
    session.run([&] { session.phone->installApkFile(file(fileKey), 0, errorText); });
    QCOMPARE(session.phone->mac, macAfter);
}

// Runs the Phone in the test thread with no session thread, since each case fails before or at
// starting a tool.
void TestPhone::installWithoutTool()
{
    QVERIFY(startFleet());
    struct Case {
        const char *what;
        QString program;
        QString fileKey;
        QString error;
    };
    const QString missing = file(QStringLiteral("missing"));
    const QString empty = file(QStringLiteral("empty"));
    // The first two cases keep the empty program; the third points at a path in scratch that was
    // never created, so the tool cannot start.
    const Case cases[] = {
        {"missing file: no tool run", QString(), QStringLiteral("missing"),
         QStringLiteral("path not exist:") + missing},
        {"empty file: no tool run", QString(), QStringLiteral("empty"), QStringLiteral("path not exist:") + empty},
        {"tool cannot start: a plain failure", scratch.filePath(QStringLiteral("no-such-tool")), QStringLiteral("demo"),
         QStringLiteral("安装失败，请重新插拔手机后重试")},
    };
    for (const Case &c : cases) {
        // Counted per case, so a command sent by one case cannot be hidden by the next.
        const int commandsBefore = commandCount(fleet->state(QStringLiteral("instModern")));
        AdbRunner::setProgram(c.program);
        Phone phone(fleet->serial(QStringLiteral("instModern")), 1);
        QString errorText = QStringLiteral("untouched");
        const bool result = phone.installApkFile(file(c.fileKey), 0, errorText);
        // The program is restored before any check, because a failing QVERIFY returns at once and
        // would otherwise leave the missing tool set for later tests.
        AdbRunner::setProgram(QString());
        QVERIFY2(!result, c.what);
        QCOMPARE(errorText, c.error);
        // No command reached the phone in any of the three cases.
        QCOMPARE(commandCount(fleet->state(QStringLiteral("instModern"))), commandsBefore);
    }
}

void TestPhone::installCutByUnplug_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("replugAfterMs");
    // -1 means the phone is never plugged back in.
    QTest::newRow("modern phone: adb gives up at once") << "cutModern" << -1;
    // adb waits for an old phone to come back before it ends the install run.
    QTest::newRow("old phone: adb waits until it is back") << "cutOld" << 1500;
}

void TestPhone::installCutByUnplug()
{
    QFETCH(QString, name);
    QFETCH(int, replugAfterMs);
    QVERIFY(startFleet());
    SessionThread session(fleet->serial(name), 1);
    // Keeps readMac out of the run, as in install.
    session.phone->mac = QStringLiteral("set");
    bool result = true;
    QString errorText;
    // Atomic, because the session's thread writes it while the test thread polls it.
    QAtomicInt done = 0;
    // Counts installs the phone has begun, which the install test can see before any install
    // finishes.
    const int installsBefore = fleet->installsStarted(name);
    // Queued, not blocking, so the test thread stays free to unplug the phone while the install
    // runs.
    QMetaObject::invokeMethod(
        session.phone,
        [&] {
            result = session.phone->installApkFile(file(QStringLiteral("demo")), 0, errorText);
            done = 1;
        },
        Qt::QueuedConnection);
    // Pulled out while its package manager works on the file.
    QTRY_VERIFY_WITH_TIMEOUT(fleet->installsStarted(name) > installsBefore, 20000);
    // The phone is pulled while its five-second install delay is still running.
    QVERIFY(fleet->unplug(name));
    // For the old phone, the install must still be running after the wait, and it ends only once
    // the phone is back.
    if (replugAfterMs >= 0) {
        QTest::qWait(replugAfterMs);
        QVERIFY(!done.loadAcquire());
        QVERIFY(fleet->plug(name));
    }
    // The install call must return within 20 seconds, with or without the replug.
    QTRY_VERIFY_WITH_TIMEOUT(done.loadAcquire(), 20000);
    QVERIFY(!result);
    QVERIFY(!errorText.isEmpty());
    // The interrupted install never completed on the phone, so no install is recorded.
    QVERIFY(fleet->state(name).value(QStringLiteral("installs")).toArray().isEmpty());
}

void TestPhone::uninstall_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("package");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error"); // a part of the expected text
    QTest::addColumn<bool>("sent");     // whether the phone saw an uninstall

    for (const char *phone : {"unOld", "unModern"}) {
        auto row = [phone](const char *what) -> QTestData & {
            const QByteArray tag = QByteArray(phone) + ": " + what;
            return QTest::newRow(tag.constData()) << QString::fromLatin1(phone);
        };
        // A missing package still reaches the phone, which answers with the DELETE_FAILED text.
        row("installed") << "com.example.present" << true << "" << true;
        row("not installed") << "com.example.absent" << false << "卸载失败（DELETE_FAILED_INTERNAL_ERROR）" << true;
        // An empty name is refused without touching errorText, so the sentinel "untouched" is what
        // the error check finds.
        row("empty name") << "" << false << "untouched" << false;
        // Rejected names are never sent; the error text must contain the name itself.
        row("shell separator") << "com.example.present;reboot" << false << "com.example.present;reboot" << false;
        row("blank") << "com.example.present reboot" << false << "com.example.present reboot" << false;
        row("command substitution") << "$(reboot)" << false << "$(reboot)" << false;
        row("option") << "-k" << false << "-k" << false;
    }
}

void TestPhone::uninstall()
{
    QFETCH(QString, name);
    QFETCH(QString, package);
    QFETCH(bool, ok);
    QFETCH(QString, error);
    QFETCH(bool, sent);
    QVERIFY(startFleet());

    // Every row starts from a phone that has the app.
    if (fleet->state(name).value(QStringLiteral("apps")).toArray().isEmpty()) {
        // The reinstall runs in the test thread, before the session starts, and uses the simulated
        // phone's install of a fresh APK.
        QString reinstallError;
        Phone installer(fleet->serial(name), 1);
        // Keeps readMac out of the reinstall, as in install.
        installer.mac = QStringLiteral("set");
        QVERIFY(SimulatedPhones::makeApk(scratch.filePath(QStringLiteral("present.apk")),
                                         QStringLiteral("com.example.present")));
        QVERIFY2(installer.installApkFile(scratch.filePath(QStringLiteral("present.apk")), 0, reinstallError),
                 qPrintable(reinstallError));
    }
    // Snapshot of the phone's state, taken after any reinstall, so the reinstall's own commands
    // are not counted below.
    const QJsonObject before = fleet->state(name);

    SessionThread session(fleet->serial(name), 1);
    AppInfo other;
    other.packageName = QStringLiteral("com.example.other");
    AppInfo present;
    present.packageName = QStringLiteral("com.example.present");
    // The list holds two apps with the present one last, so the checks below can see whether only
    // that one is removed.
    session.phone->installedAppList = {other, present};
    bool result = !ok;
    // A success must leave this sentinel in place, so any text written on success fails the check.
    QString errorText = QStringLiteral("untouched");
    session.run([&] { result = session.phone->uninstallPackage(package, errorText); });
    QCOMPARE(result, ok);
    if (ok)
        QCOMPARE(errorText, QStringLiteral("untouched"));
    else
        QVERIFY2(errorText.contains(error), qPrintable(errorText));

    // The session's list loses exactly the removed app, at once.
    QStringList listed;
    for (const AppInfo &app : session.phone->installedAppList)
        listed << app.packageName;
    // Only a successful uninstall drops com.example.present; the other app stays in every case.
    QStringList expected{QStringLiteral("com.example.other")};
    if (!ok)
        expected << QStringLiteral("com.example.present");
    QCOMPARE(listed, expected);

    const QJsonObject after = fleet->state(name);
    // A sent uninstall adds exactly one command; a refused name adds none.
    QCOMPARE(commandCount(after), commandCount(before) + (sent ? 1 : 0));
    // No row may reboot the phone, including the names that carry ";reboot".
    QCOMPARE(after.value(QStringLiteral("reboots")).toInt(), 0);
    const QJsonArray uninstalls = after.value(QStringLiteral("uninstalls")).toArray();
    if (sent)
        QCOMPARE(uninstalls.last().toObject().value(QStringLiteral("package")).toString(), package);
    // The phone's own app list is empty exactly when the uninstall succeeded.
    QCOMPARE(after.value(QStringLiteral("apps")).toArray().isEmpty(), ok);
}

void TestPhone::unauthorizedPhoneAnswersAtOnce()
{
    QVERIFY(startFleet());
    // The locked phone must still be unauthorized; this test needs a phone the user has not
    // allowed.
    QCOMPARE(fleet->adbState(QStringLiteral("locked")), QStringLiteral("unauthorized"));
    SessionThread session(fleet->serial(QStringLiteral("locked")), 1);
    QElapsedTimer clock;
    clock.start();
    bool installed = true;
    QString errorText;
    // The probe and the install run back to back in the session's thread, and the clock measures
    // both together.
    session.run([&] {
        session.phone->probePhoneInfo();
        installed = session.phone->installApkFile(file(QStringLiteral("demo")), 0, errorText);
    });
    // Ten seconds is the upper bound for both calls together.
    QVERIFY2(clock.elapsed() < 10000, "a command for an unauthorized phone must not hang");
    QVERIFY(session.phone->imei.isEmpty());
    QVERIFY(session.phone->model.isEmpty());
    QVERIFY(!installed);
    QVERIFY2(errorText.contains(QStringLiteral("允许USB调试")), qPrintable(errorText));
    // The simulated phone recorded no command, so neither call got past the unauthorized state.
    QVERIFY(fleet->state(QStringLiteral("locked")).value(QStringLiteral("commands")).toArray().isEmpty());
}

// Builds a main that runs all the TestPhone slots with a non-GUI application object.
QTEST_GUILESS_MAIN(TestPhone)
#include "test_phone.moc"
