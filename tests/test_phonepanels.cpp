// The phone area and its panels with real sessions: the real adb server on a private port,
// simulated phones with the helper application, and the catalogue's files on disk.
#include "adb/adbrunner.h"
#include "app/dialogstyle.h"
#include "catalogue/resourses.h"
#include "phone/connectwidget.h"
#include "phone/pendingphonecard.h"
#include "phone/phone.h"
#include "phone/phoneapkmanagedialog.h"
#include "phone/phoneapktable.h"
#include "phone/phonemanagewidget.h"
#include "phone/phonewidget.h"
#include "support/adbserver.h"
#include "support/catalogueitems.h"
#include "support/modalwatcher.h"
#include "support/phonesession.h"
#include "support/simulatedphones.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonArray>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

namespace
{

// MB is a qint64, so products such as 16384 * MB are computed in 64 bits.
const qint64 MB = 1024 * 1024;

// A phone's number picks its forwarded port (12580 + number). Other test programs on this
// machine forward ports for their phone 1 too, so ours use numbers of their own.
int phoneNumber(int offset = 0)
{
    // Always even and between 100 and 1498; offset 1 gives the odd number next to it, so a
    // process's two numbers never equal another pid's pair unless the pids match modulo 700. For
    // example pid 1234 gives 100 + 534 * 2 = 1168, and 1169 with offset 1.
    return 100 + int(QCoreApplication::applicationPid() % 700) * 2 + offset;
}
// Id of the one catalogue package that initTestCase builds from packageApps.
const int packageId = 7;

// A simulated phone's description. The storage pairs are total then free (8192 MB and 500 MB for
// the phone memory, as the ready test reads back), and the two preinstalled apps are the ones
// later tests see listed and uninstalled. Numbers are doubles because QJsonValue stores numbers as
// double.
QJsonObject phoneProfile(const QString &name, const QString &maker = QStringLiteral("Quorvel"))
{
    return QJsonObject{{QStringLiteral("name"), name},
                       {QStringLiteral("maker"), maker},
                       {QStringLiteral("model"), QStringLiteral("QV-") + name},
                       {QStringLiteral("storage"),
                        QJsonObject{{QStringLiteral("internal"), QJsonArray{double(8192 * MB), double(500 * MB)}},
                                    {QStringLiteral("card"), QJsonArray{double(16384 * MB), double(1024 * MB)}}}},
                       {QStringLiteral("apps"),
                        QJsonArray{QJsonObject{{QStringLiteral("package"), QStringLiteral("com.example.notes")},
                                               {QStringLiteral("name"), QStringLiteral("Notes")},
                                               {QStringLiteral("version"), QStringLiteral("2.1")},
                                               {QStringLiteral("size"), double(3 * MB)}},
                                   QJsonObject{{QStringLiteral("package"), QStringLiteral("com.example.maps")},
                                               {QStringLiteral("name"), QStringLiteral("Maps")},
                                               {QStringLiteral("version"), QStringLiteral("5.0")},
                                               {QStringLiteral("size"), double(12 * MB)}}}}};
}

// Finds a descendant by object name, or nullptr; callers dereference the result at once, so a
// renamed widget crashes the test rather than failing a comparison.
template <typename T> T *child(QWidget *parent, const char *name)
{
    return parent->findChild<T *>(QLatin1String(name));
}

QString statusText(PhoneWidget *panel)
{
    return child<QLabel>(panel, "label_InstallStatus")->text();
}

// The log's rows without their leading time ("hh:mm:ss "), which every row must have.
QStringList logRows(PhoneWidget *panel)
{
    // "hh:mm:ss " is nine characters, hence mid(9). On the first row without a time, the result is
    // a single row describing it, so any comparison fails with that row shown.
    static const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d "));
    QStringList rows;
    const QAbstractItemModel *model = child<QListView>(panel, "listView_Install")->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        QString text = model->index(row, 0).data().toString();
        if (!time.match(text).hasMatch())
            return {QStringLiteral("row without time: ") + text};
        rows << text.mid(9);
    }
    return rows;
}

// The progress line is read from the label's tool tip, not its displayed text.
QString progressLine(PhoneWidget *panel)
{
    return child<QLabel>(panel, "label_Progress")->toolTip();
}

// A record without the key adds an empty string, so counts still include it.
QStringList packagesOf(const QJsonArray &records, const QString &key = QStringLiteral("package"))
{
    QStringList names;
    for (const QJsonValue &record : records)
        names << record.toObject().value(key).toString();
    return names;
}

} // namespace

// Widget tests that run one real adb server for the whole case and fresh simulated phones for each
// test. A single standalone PhoneWidget lives in panel; area tests build their own ConnectWidget
// or PhoneManageWidget.
class TestPhonePanels : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void newPhoneBecomesReadyWithItsDetails();
    void statusTextsAndBar_data();
    void statusTextsAndBar();
    void busyBarStopsAnimating_data();
    void busyBarStopsAnimating();
    void storageWarning_data();
    void storageWarning();
    void logKeepsNewest200();
    void longMakerIsShortened();
    void installJobShowsProgressAndSummary();
    void busyPanelQueuesCommands();
    void commandWhileConnectingRunsWhenReady();
    void refusalShowsReasonAndRetriesFailedApps();
    void liveProgressAndBatchLine();
    void unauthorizedPhoneGetsACardThenAPanel();
    void offlineCardText();
    void pullOutMidJobKeepsCardAndContinues();
    void rebootShowsWaitingCard();
    void noticesAndConfirmations();
    void phoneAreaHandsItsChoicesToNewPanels();
    void monitorAttachAndRemovalDrivePanels();
    void automaticUninstallThenInstallOnce();
    void noAutomaticActionLeavesPhoneReady();
    void attachingSameSerialReplacesPanel();
    void burstOfPhonesGetsPanelsAFewPerPass();
    void goingPanelDoesNotWaitForItsSession();
    void helperFailureShowsConnectFailed();
    void phoneDialogListsAndUninstalls();
    void removingPhoneClosesItsDialog();
    void closingDuringALongInstallEndsTheSession();
    void restart_data();
    void restart();
    void quittingEndsRunsThenStopsTheServer();
    void monitorBusyInAdbWhenTheAreaGoes();

private:
    // Replaces panel, shows it and waits for Ready; nullptr after 60 s, which callers check with
    // QVERIFY.
    PhoneWidget *readyPanel(const QString &name, int number = phoneNumber());
    Apk catalogueApp(const QString &file, const QString &package, int resourceId, qint64 fileSize);

    // Started once in initTestCase and shared by every test; quittingEndsRunsThenStopsTheServer
    // restarts it after its quit stops it.
    TestAdbServer adbServer;
    // Built in init and reset in cleanup, only after every session has stopped.
    std::unique_ptr<SimulatedPhones> phones;
    // Destroyed first in cleanup, so its session is already ending while the wait runs.
    std::unique_ptr<PhoneWidget> panel;
    // Two apps of 200 MB and 100 MB, 300 MB together, which the storage rows rely on.
    QList<Apk> packageApps;
};

// The app's name is the last dotted part of the package, e.g. "com.example.chat" gives "chat", the
// name that appears in log and progress lines.
Apk TestPhonePanels::catalogueApp(const QString &file, const QString &package, int resourceId, qint64 fileSize)
{
    Apk apk = storedApk(resourceId, package.section(QLatin1Char('.'), -1), package, file);
    // Only the catalogue's figure counts for the storage check, not the file on disk.
    apk.fileSize = fileSize;
    return apk;
}

void TestPhonePanels::initTestCase()
{
    // The program's own look, as its start-up sets it: the greyed card's colours come from it.
    qApp->setStyleSheet(DialogStyle::applicationStyleSheet());
    // The helper's start and retry waits, shortened: the simulated helper is up at once.
    const QString config = QDir::temp().filePath(QStringLiteral("panels-config.ini"));
    // The ini file is handed to the program through an environment variable.
    shortenHelperWaits(config, 300, 200);
    qputenv("QUORVEL_CONFIG", config.toLocal8Bit());
    QVERIFY(adbServer.start());
    // The helper must be stored before any session starts; its install then appears in every
    // phone's install records, which tests filter out.
    QVERIFY(storeHelperApk());
    packageApps = {catalogueApp(QStringLiteral("chat.apk"), QStringLiteral("com.example.chat"), 11, 200 * MB),
                   catalogueApp(QStringLiteral("video.apk"), QStringLiteral("com.example.video"), 12, 100 * MB)};
    // Each app must have come out of storage with a signature.
    for (const Apk &apk : packageApps)
        QVERIFY(!apk.sign.isEmpty());
    // The catalogue then holds exactly one system package, packageId, made of both apps.
    Resourses::instance()->systemPackages = {
        cataloguePackage(packageId, SystemPackage, QStringLiteral("新机必备"), packageApps)};
}

// Panel before phones before server, so no session outlives the phones or the server it talks to.
void TestPhonePanels::cleanupTestCase()
{
    panel.reset();
    phones.reset();
    adbServer.stop();
}

void TestPhonePanels::init()
{
    phones = std::make_unique<SimulatedPhones>(adbServer);
}

void TestPhonePanels::cleanup()
{
    // A panel's going does not wait for its session, so without this wait a previous test's
    // session could still run against the next test's phones.
    panel.reset();
    // Sessions of gone panels end by themselves; none may run into the next test.
    QVERIFY(PhoneWidget::waitForStoppedSessions(90000));
    phones.reset();
}

PhoneWidget *TestPhonePanels::readyPanel(const QString &name, int number)
{
    panel = std::make_unique<PhoneWidget>(phones->serial(name), number);
    panel->show();
    if (!QTest::qWaitFor([&] { return panel->status() == Ready; }, 60000))
        return nullptr;
    return panel.get();
}

// Follows one panel from creation to Ready. It checks the connecting view, the identity shown
// before the helper is up, and then the helper's details and storage.
void TestPhonePanels::newPhoneBecomesReadyWithItsDetails()
{
    QVERIFY2(phones->start({phoneProfile(QStringLiteral("a"))}), qPrintable(phones->errorString()));
    panel = std::make_unique<PhoneWidget>(phones->serial(QStringLiteral("a")), phoneNumber());
    // Created right after the panel, so its first status changes are caught.
    QSignalSpy states(panel.get(), &PhoneWidget::signalPhoneStatusChanged);
    // Right after creation the panel waits for the helper, with a busy bar.
    QCOMPARE(panel->status(), Connecting);
    QCOMPARE(child<QLabel>(panel.get(), "label_Identity")->text(),
             QStringLiteral("序列号 ") + phones->serial(QStringLiteral("a")));
    QCOMPARE(statusText(panel.get()), QStringLiteral("正在连接手机..."));
    // A maximum of 0 puts the bar into its busy, indeterminate mode.
    QCOMPARE(child<QProgressBar>(panel.get(), "progressBar_Install")->maximum(), 0);
    QVERIFY(child<QCheckBox>(panel.get(), "checkBox_Select")->isChecked());
    QCOMPARE(child<QComboBox>(panel.get(), "comboBox_InstallPlace")->currentText(), QStringLiteral("自动"));
    QCOMPARE(child<QPushButton>(panel.get(), "pushButton_PhoneImage")->text(), QString::number(phoneNumber()));

    // Which phone this is shows before the helper is up: maker, model, IMEI tail, Android.
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(panel.get(), "label_Model")->text(), QStringLiteral("QV-a"), 60000);
    // The serial line is replaced by the phone's own identity once it is known.
    QCOMPARE(child<QLabel>(panel.get(), "label_Identity")->text(), QStringLiteral("IMEI 尾号 000001 · Android 9"));
    QTRY_COMPARE_WITH_TIMEOUT(panel->status(), Ready, 60000);
    QCOMPARE(statusText(panel.get()), QStringLiteral("准备就绪"));
    QCOMPARE(states.last().first().toInt(), int(Ready));
    QCOMPARE(child<QLabel>(panel.get(), "label_Company")->text(), QStringLiteral("Quorvel"));
    QCOMPARE(child<QLabel>(panel.get(), "label_Model")->text(), QStringLiteral("QV-a"));
    // Free space is shown, not total: 500 MB as "500.0MB", and 1024 MB on the card as "1.0GB".
    QCOMPARE(child<QLabel>(panel.get(), "label_FlushSize")->text(), QStringLiteral("500.0MB"));
    QCOMPARE(child<QLabel>(panel.get(), "label_SDcardSize")->text(), QStringLiteral("1.0GB"));
    // Used share: 100 - 500 * 100 / 8192 and 100 - 1024 * 100 / 16384, integer division.
    QCOMPARE(child<QProgressBar>(panel.get(), "progressBar_Flush")->value(), 94);
    QCOMPARE(child<QProgressBar>(panel.get(), "progressBar_SDCard")->value(), 94);
    // The helper went on with the channel identity, and the phone's own apps are known.
    QTRY_COMPARE_WITH_TIMEOUT(panel->installedApps().size(), 2, 10000);
}

// Each row is a status and what the panel must then show: its text and the install bar's maximum
// and value. Only Ready keeps the 40 set beforehand; Connecting's maximum of 0 is the busy bar.
void TestPhonePanels::statusTextsAndBar_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");
    QTest::newRow("disconnected") << int(Disconnected) << "已断开连接" << 100 << 0;
    QTest::newRow("uninstalling") << int(Uninstalling) << "正在卸载应用..." << 100 << 0;
    QTest::newRow("installing") << int(Installing) << "正在安装应用..." << 100 << 0;
    QTest::newRow("ready keeps the bar") << int(Ready) << "准备就绪" << 100 << 40;
    QTest::newRow("connecting") << int(Connecting) << "正在连接手机..." << 0 << 0;
    QTest::newRow("failed") << int(ConnectFailed) << "连接手机失败!请重新连接!" << 100 << 0;
}

// Ready and the value 40 are set before the spy exists, so exactly one signal must follow a single
// setStatus call, carrying the new status.
void TestPhonePanels::statusTextsAndBar()
{
    QFETCH(int, status);
    QFETCH(QString, text);
    QFETCH(int, maximum);
    QFETCH(int, value);
    // A serial nobody has: the session just fails in the background.
    panel = std::make_unique<PhoneWidget>(QStringLiteral("emulator-5990"), 9);
    panel->setStatus(Ready);
    child<QProgressBar>(panel.get(), "progressBar_Install")->setValue(40);
    QSignalSpy states(panel.get(), &PhoneWidget::signalPhoneStatusChanged);
    panel->setStatus(PanelStatus(status));
    QCOMPARE(statusText(panel.get()), text);
    auto *bar = child<QProgressBar>(panel.get(), "progressBar_Install");
    QCOMPARE(bar->maximum(), maximum);
    QCOMPARE(bar->value(), value);
    QCOMPARE(states.size(), 1);
    QCOMPARE(states.first().first().toInt(), status);
}

void TestPhonePanels::busyBarStopsAnimating_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("ready") << int(Ready);
    QTest::newRow("failed") << int(ConnectFailed);
    QTest::newRow("installing") << int(Installing);
    QTest::newRow("disconnected") << int(Disconnected);
}

// Counts the bar's running child animations, which the style drives. The window must be exposed,
// and repaint forces a synchronous paint so the style can start or stop them at once; the test is
// skipped for styles that never animate a busy bar.
void TestPhonePanels::busyBarStopsAnimating()
{
    QFETCH(int, status);
    panel = std::make_unique<PhoneWidget>(QStringLiteral("emulator-5990"), 9);
    panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
    auto *bar = child<QProgressBar>(panel.get(), "progressBar_Install");
    auto running = [bar] {
        int count = 0;
        for (QAbstractAnimation *animation : bar->findChildren<QAbstractAnimation *>())
            count += animation->state() == QAbstractAnimation::Running ? 1 : 0;
        return count;
    };
    panel->setStatus(Connecting);
    bar->repaint();
    if (running() == 0)
        QSKIP("this style does not animate a busy bar");
    // Left at 0 the bar is never painted with progress, which is when the style itself would
    // stop the animation: every idle panel would repaint 60 times a second.
    panel->setStatus(PanelStatus(status));
    bar->repaint();
    QCOMPARE(running(), 0);
    // Busy again: animated again.
    panel->setStatus(Connecting);
    bar->repaint();
    QVERIFY(running() > 0);
}

// Location 0 is automatic, 1 phone memory and 2 the card. The package needs 600 MB. For example,
// automatic with 500 MB and 200 MB free adds up to 700 and passes, while 300 MB and 200 MB make
// 500 and warn. Unknown figures (-1) always warn.
void TestPhonePanels::storageWarning_data()
{
    QTest::addColumn<int>("location");
    QTest::addColumn<qint64>("internalFree");
    QTest::addColumn<qint64>("cardFree");
    QTest::addColumn<bool>("warned");
    // The package needs twice its 300 MB.
    QTest::newRow("phone memory, 500 MB free") << 1 << 500 * MB << 1024 * MB << true;
    // 0LL and -1LL keep the column's qint64 type; a plain int literal would not match the column
    // declared as qint64.
    QTest::newRow("phone memory, 600 MB free") << 1 << 600 * MB << 0LL << false;
    QTest::newRow("card, 1 GB free") << 2 << 500 * MB << 1024 * MB << false;
    QTest::newRow("card, 100 MB free") << 2 << 8192 * MB << 100 * MB << true;
    QTest::newRow("automatic counts both") << 0 << 500 * MB << 200 * MB << false;
    QTest::newRow("automatic, too little in total") << 0 << 300 * MB << 200 * MB << true;
    QTest::newRow("unknown figures") << 1 << -1LL << -1LL << true;
}

// A coloured result line from slotWorkFinished is shown first. The storage check must then show
// the warning only when warned, and the label keeps the warning text even while hidden.
void TestPhonePanels::storageWarning()
{
    QFETCH(int, location);
    QFETCH(qint64, internalFree);
    QFETCH(qint64, cardFree);
    QFETCH(bool, warned);
    panel = std::make_unique<PhoneWidget>(QStringLiteral("emulator-5990"), 9);
    panel->show();
    auto *combo = child<QComboBox>(panel.get(), "comboBox_InstallPlace");
    combo->setCurrentIndex(combo->findData(location));
    // A previous job's result is on the line, in its colour.
    panel->slotWorkFinished(1, 2, 0);
    auto *info = child<QLabel>(panel.get(), "label_InstallInfo");
    QVERIFY(!info->styleSheet().isEmpty());
    panel->setStorage(internalFree, cardFree);
    // The catalogue's own fileSize figures are what get added up here.
    panel->checkStorage(Resourses::instance()->packageById(packageId).apks);
    QCOMPARE(info->isVisible(), warned);
    QCOMPARE(info->text(), QStringLiteral("<font color=red><b>注意:手机存储可能不够</b></font>"));
    // The warning is not shown in the last result's colour.
    if (warned)
        QCOMPARE(info->styleSheet(), QString());
}

void TestPhonePanels::logKeepsNewest200()
{
    panel = std::make_unique<PhoneWidget>(QStringLiteral("emulator-5990"), 9);
    for (int i = 1; i <= 205; ++i)
        panel->slotAddPhoneLog(QStringLiteral("line %1").arg(i));
    panel->slotAddPhoneLog(QString());
    QStringList rows = logRows(panel.get());
    QCOMPARE(rows.size(), PhoneWidget::maxLogRows);
    QCOMPARE(rows.first(), QStringLiteral("line 205"));
    QCOMPARE(rows.last(), QStringLiteral("line 6"));

    // A record that could not be stored also shows under the status.
    panel->slotAddPhoneLog(QStringLiteral("添加到数据库失败!"));
    QCOMPARE(child<QLabel>(panel.get(), "label_InstallInfo")->text(), QStringLiteral("添加到数据库失败!"));
    rows = logRows(panel.get());
    QCOMPARE(rows.size(), PhoneWidget::maxLogRows);
    QCOMPARE(rows.first(), QStringLiteral("添加到数据库失败!"));
}

void TestPhonePanels::longMakerIsShortened()
{
    // The name is cut to its first 16 characters, followed by "...".
    const QString maker = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXY"); // 25 characters
    QVERIFY2(phones->start({phoneProfile(QStringLiteral("a"), maker)}), qPrintable(phones->errorString()));
    QVERIFY(readyPanel(QStringLiteral("a")));
    QCOMPARE(child<QLabel>(panel.get(), "label_Company")->text(), QStringLiteral("ABCDEFGHIJKLMNOP..."));
}

// An install to the card (location 2) must pass the choice to the session, end Ready with the bar
// at 100, and log a summary above one row per app. Rows are newest first, so video's row above
// chat's means chat was installed first.
void TestPhonePanels::installJobShowsProgressAndSummary()
{
    QVERIFY2(phones->start({phoneProfile(QStringLiteral("a"))}), qPrintable(phones->errorString()));
    QVERIFY(readyPanel(QStringLiteral("a")));
    auto *combo = child<QComboBox>(panel.get(), "comboBox_InstallPlace");
    combo->setCurrentIndex(combo->findData(2));
    QSignalSpy states(panel.get(), &PhoneWidget::signalPhoneStatusChanged);
    panel->startInstallPackage(packageId);
    QCOMPARE(panel->status(), Installing);
    QCOMPARE(statusText(panel.get()), QStringLiteral("正在安装应用..."));
    QCOMPARE(panel->session()->installLocation, 2);

    QTRY_COMPARE_WITH_TIMEOUT(panel->status(), Ready, 60000);
    QCOMPARE(child<QProgressBar>(panel.get(), "progressBar_Install")->value(), 100);
    const QString summary = QStringLiteral("安装完成:成功2个,失败0个");
    QCOMPARE(child<QLabel>(panel.get(), "label_InstallInfo")->text(), summary);
    QVERIFY(child<QLabel>(panel.get(), "label_InstallInfo")->isVisible());
    const QStringList rows = logRows(panel.get());
    QVERIFY2(rows.size() >= 3, qPrintable(rows.join('|')));
    QCOMPARE(rows.at(0), summary);
    QCOMPARE(rows.at(1), QStringLiteral("安装video 成功"));
    QCOMPARE(rows.at(2), QStringLiteral("安装chat 成功"));
    // The phone really got both, on the card as chosen.
    const QJsonArray installs = phones->state(QStringLiteral("a")).value(QStringLiteral("installs")).toArray();
    QStringList installed;
    for (const QJsonValue &install : installs) {
        const QJsonObject record = install.toObject();
        // Skips the install every session makes by itself, which noAutomaticActionLeavesPhoneReady
        // shows is the only record when no job runs.
        if (record.value(QStringLiteral("package")).toString() != QLatin1String("ror.oraduza.vir.iz"))
            installed << record.value(QStringLiteral("package")).toString() + QLatin1Char('@') +
                             record.value(QStringLiteral("location")).toString();
    }
    QCOMPARE(installed.size(), 2);
    QVERIFY2(installed.at(0).startsWith(QStringLiteral("com.example.chat@")), qPrintable(installed.join(' ')));
}

// Each install is slowed by 400 ms so later commands arrive while the first job runs. A command
// with no package is refused at once. While the job runs, a second identical package command is
// merged into the first, the uninstall queues behind it, and the progress line shows the queue
// length.
void TestPhonePanels::busyPanelQueuesCommands()
{
    QVERIFY2(phones->start({phoneProfile(QStringLiteral("a"))}), qPrintable(phones->errorString()));
    QVERIFY(readyPanel(QStringLiteral("a")));
    QVERIFY(phones->set(QStringLiteral("a"), QStringLiteral("installDelayMs"), 400));
    QSignalSpy packages(panel.get(), &PhoneWidget::signalInstallPackage);
    QSignalSpy lists(panel.get(), &PhoneWidget::signalInstallApks);
    QSignalSpy uninstalls(panel.get(), &PhoneWidget::signalUninstallApps);
    QVERIFY(!panel->startInstallPackage(-1)); // no package: nothing starts
    QCOMPARE(panel->status(), Ready);
    QVERIFY(panel->startInstallApks(packageApps));
    QCOMPARE(panel->status(), Installing);
    // While it runs, commands wait their turn; the same one twice waits once.
    QVERIFY(panel->startInstallPackage(packageId));
    QVERIFY(panel->startInstallPackage(packageId));
    QVERIFY(panel->startUninstallAll());
    QCOMPARE(panel->queuedCommands(), 2);
    QCOMPARE(packages.size(), 0);
    // The app list started at once; the queued package command has not been sent yet.
    QCOMPARE(lists.size(), 1);
    QVERIFY2(progressLine(panel.get()).contains(QStringLiteral("排队2项")), qPrintable(progressLine(panel.get())));

    // Then they run in order: the package, then the uninstall.
    QTRY_COMPARE_WITH_TIMEOUT(packages.size(), 1, 60000);
    QCOMPARE(uninstalls.size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(uninstalls.size(), 1, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(panel->status() == Ready && panel->queuedCommands() == 0, 60000);
    const QStringList rows = logRows(panel.get());
    // Two summaries, one for the direct app list and one for the queued package.
    QCOMPARE(rows.count(QStringLiteral("安装完成:成功2个,失败0个")), 2);
    QVERIFY2(rows.first().startsWith(QStringLiteral("卸载完成")), qPrintable(rows.join('|')));
}

// A command accepted while connecting is held, shown on the progress line, and sent only once the
// panel is Ready; both apps then install in catalogue order.
void TestPhonePanels::commandWhileConnectingRunsWhenReady()
{
    QVERIFY2(phones->start({phoneProfile(QStringLiteral("a"))}), qPrintable(phones->errorString()));
    panel = std::make_unique<PhoneWidget>(phones->serial(QStringLiteral("a")), phoneNumber());
    QCOMPARE(panel->status(), Connecting);
    QSignalSpy packages(panel.get(), &PhoneWidget::signalInstallPackage);
    QVERIFY(panel->startInstallPackage(packageId));
    QCOMPARE(packages.size(), 0);
    QCOMPARE(progressLine(panel.get()), QStringLiteral("连接完成后自动安装"));

    QTRY_COMPARE_WITH_TIMEOUT(packages.size(), 1, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(panel->status(), Ready, 60000);
    QStringList installed = packagesOf(phones->state(QStringLiteral("a")).value(QStringLiteral("installs")).toArray());
    installed.removeAll(QStringLiteral("ror.oraduza.vir.iz"));
    QCOMPARE(installed, (QStringList{QStringLiteral("com.example.chat"), QStringLiteral("com.example.video")}));
}

// The simulated phone refuses video with a restriction code. The panel must turn that code into
// the reason text, mark the summary red, keep the failed app and offer a retry. The retry then
// installs only video and the summary turns green.
void TestPhonePanels::refusalShowsReasonAndRetriesFailedApps()
{
    QVERIFY2(phones->start({phoneProfile(QStringLiteral("a"))}), qPrintable(phones->errorString()));
    QVERIFY(readyPanel(QStringLiteral("a")));
    QVERIFY(phones->setInstallResult(QStringLiteral("a"), QStringLiteral("com.example.video"),
                                     QStringLiteral("INSTALL_FAILED_USER_RESTRICTED")));
    QVERIFY(panel->startInstallPackage(packageId));
    QTRY_COMPARE_WITH_TIMEOUT(panel->status(), Ready, 60000);

    const QString reason = QStringLiteral("手机禁止了USB安装，请在手机的开发者选项中打开“USB安装”后重试");
    auto *info = child<QLabel>(panel.get(), "label_InstallInfo");
    QCOMPARE(info->text(), QStringLiteral("安装完成:成功1个,失败1个"));
    QVERIFY2(info->styleSheet().contains(QStringLiteral("#d93025")), qPrintable(info->styleSheet()));
    QCOMPARE(progressLine(panel.get()), QStringLiteral("失败：video（") + reason + QStringLiteral("）"));
    QCOMPARE(logRows(panel.get()).at(1), QStringLiteral("安装 video 失败:") + reason);
    QCOMPARE(panel->failedApps().size(), 1);
    auto *retry = child<QPushButton>(panel.get(), "pushButton_Retry");
    QVERIFY(retry->isVisible());
    QCOMPARE(retry->text(), QStringLiteral("重试失败项"));

    // The worker turns on USB installs on the phone and retries: only the failed app goes.
    QVERIFY(phones->setInstallResult(QStringLiteral("a"), QStringLiteral("com.example.video"), QString()));
    // Cleared so the install records afterwards come from the retry alone.
    QVERIFY(phones->clearRecords(QStringLiteral("a")));
    retry->click();
    QCOMPARE(panel->status(), Installing);
    QTRY_COMPARE_WITH_TIMEOUT(panel->status(), Ready, 60000);
    QCOMPARE(packagesOf(phones->state(QStringLiteral("a")).value(QStringLiteral("installs")).toArray()),
             QStringList{QStringLiteral("com.example.video")});
    QCOMPARE(info->text(), QStringLiteral("安装完成:成功1个,失败0个"));
    QVERIFY2(info->styleSheet().contains(QStringLiteral("#1a9c3a")), qPrintable(info->styleSheet()));
    QVERIFY(!retry->isVisible());
    QVERIFY(panel->failedApps().isEmpty());
    QCOMPARE(progressLine(panel.get()), QString());
}

// The full phone area with its own device monitor. The 2.5 s install delay keeps each app's
// install long enough to see its name, its place in the job and the elapsed time, and the batch
// line follows the panel from ready to installing to done.
void TestPhonePanels::liveProgressAndBatchLine()
{
    QVERIFY2(phones->start({phoneProfile(QStringLiteral("a"))}), qPrintable(phones->errorString()));
    ConnectWidget area;
    area.show();
    PhoneManageWidget *panels = area.phoneManageWidget();
    QTRY_COMPARE_WITH_TIMEOUT(panels->phoneCount(), 1, 30000);
    PhoneWidget *phonePanel = panels->panels().first();
    QTRY_COMPARE_WITH_TIMEOUT(phonePanel->status(), Ready, 60000);
    auto *batch = child<QLabel>(&area, "label_Batch");
    QCOMPARE(batch->text(), QStringLiteral("1台手机：1台就绪"));
    // The app's name and count show while its install runs, not only once it ends.
    QVERIFY(phones->set(QStringLiteral("a"), QStringLiteral("installDelayMs"), 2500));
    area.slotInstallPackage(packageId);
    QTRY_VERIFY_WITH_TIMEOUT(progressLine(phonePanel).startsWith(QStringLiteral("正在安装 chat（1/2），已用时 0:0")),
                             30000);
    QCOMPARE(batch->text(), QStringLiteral("1台手机：1台安装中"));
    QTRY_VERIFY_WITH_TIMEOUT(progressLine(phonePanel).startsWith(QStringLiteral("正在安装 video（2/2）")), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(phonePanel->status(), Ready, 60000);
    QCOMPARE(batch->text(), QStringLiteral("1台手机：1台完成"));
}

// An unauthorized phone gets a pending card with instructions and no panel, although the area
// leaves its hint and shows the panels view. A command then explains itself in a dialog. After
// authorization the card goes and a panel takes its place.
void TestPhonePanels::unauthorizedPhoneGetsACardThenAPanel()
{
    QJsonObject profile = phoneProfile(QStringLiteral("a"));
    profile.insert(QStringLiteral("authorized"), false);
    QVERIFY2(phones->start({profile}), qPrintable(phones->errorString()));
    ConnectWidget area;
    area.show();
    PhoneManageWidget *panels = area.phoneManageWidget();
    const QString serial = phones->serial(QStringLiteral("a"));
    // The phone waiting for the tap on the phone is listed, with what to do.
    QTRY_VERIFY_WITH_TIMEOUT(panels->pendingCard(serial) && panels->pendingCard(serial)->state() == "unauthorized",
                             30000);
    PendingPhoneCard *card = panels->pendingCard(serial);
    QCOMPARE(child<QLabel>(card, "label_PendingTitle")->text(), QStringLiteral("未授权"));
    QVERIFY(child<QLabel>(card, "label_PendingHint")->text().contains(QStringLiteral("允许USB调试吗？")));
    QVERIFY(child<QLabel>(card, "label_PendingHint")->text().contains(QStringLiteral("始终允许")));
    QVERIFY(panels->isVisible());
    QVERIFY(!child<QLabel>(&area, "label_Hint")->isVisible());
    QCOMPARE(panels->phoneCount(), 0);
    QCOMPARE(child<QLabel>(&area, "label_Batch")->text(), QStringLiteral("1台手机：1台未就绪"));
    {
        // A command now says why nothing happens.
        ModalWatcher watcher;
        // The watcher collects the texts of modal dialogs opened while it lives; waitForTexts(1)
        // waits for the first one.
        area.slotInstallPackage(packageId);
        QVERIFY(watcher.waitForTexts(1));
        QVERIFY2(watcher.texts().first().contains(QStringLiteral("允许")), qPrintable(watcher.texts().first()));
    }

    QVERIFY(phones->authorize(QStringLiteral("a")));
    QTRY_COMPARE_WITH_TIMEOUT(panels->phoneCount(), 1, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(panels->pendingCount(), 0, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(panels->panels().first()->status(), Ready, 60000);
}

// Driven directly through setDeviceState, with no phone behind it; an empty state removes the
// card.
void TestPhonePanels::offlineCardText()
{
    PhoneManageWidget panels;
    panels.setDeviceState(QStringLiteral("emulator-5990"), QStringLiteral("offline"));
    PendingPhoneCard *card = panels.pendingCard(QStringLiteral("emulator-5990"));
    QVERIFY(card);
    QCOMPARE(child<QLabel>(card, "label_PendingTitle")->text(), QStringLiteral("离线"));
    QVERIFY(child<QLabel>(card, "label_PendingHint")->text().contains(QStringLiteral("重新插拔数据线")));
    QVERIFY(child<QLabel>(card, "label_PendingHint")->text().contains(QStringLiteral("USB接口")));
    panels.setDeviceState(QStringLiteral("emulator-5990"), QString());
    QCOMPARE(panels.pendingCount(), 0);
}

// The phone is pulled out during the second app's three-second install. The panel stays as a grey,
// detached card with a tally of what was done and its log. When the phone is plugged back in, a
// fresh panel offers only the rest, and dismissing a later detached card removes it.
void TestPhonePanels::pullOutMidJobKeepsCardAndContinues()
{
    QVERIFY2(phones->start({phoneProfile(QStringLiteral("a"))}), qPrintable(phones->errorString()));
    ConnectWidget area;
    area.show();
    PhoneManageWidget *panels = area.phoneManageWidget();
    QTRY_COMPARE_WITH_TIMEOUT(panels->phoneCount(), 1, 30000);
    PhoneWidget *phonePanel = panels->panels().first();
    QTRY_COMPARE_WITH_TIMEOUT(phonePanel->status(), Ready, 60000);
    QVERIFY(phones->set(QStringLiteral("a"), QStringLiteral("installDelayMs"), 3000));
    QVERIFY(phones->clearRecords(QStringLiteral("a")));
    area.slotInstallPackage(packageId);
    // Pulled out while the second app installs.
    QTRY_VERIFY_WITH_TIMEOUT(logRows(phonePanel).contains(QStringLiteral("安装chat 成功")), 60000);
    // Captures phonePanel by reference, so after the reassignment further down it reads the new
    // panel.
    const auto textColour = [&phonePanel] {
        return child<QLabel>(phonePanel, "label_Model")->palette().color(QPalette::WindowText);
    };
    // Both colours come from the application style sheet set in initTestCase.
    QCOMPARE(textColour(), QColor(0x4a, 0x5b, 0x68));
    QVERIFY(phones->unplug(QStringLiteral("a")));
    QTRY_VERIFY_WITH_TIMEOUT(phonePanel->isDetached(), 30000);
    QCOMPARE(panels->phoneCount(), 1);
    QCOMPARE(phonePanel->status(), Disconnected);
    // The card's texts are greyed.
    QCOMPARE(textColour(), QColor(0x8a, 0x95, 0x9e));
    // Success, failure and not-yet-installed counts of the interrupted job: chat done, video not.
    QCOMPARE(progressLine(phonePanel), QStringLiteral("已断开：成功1个，失败0个，未装1个"));
    QVERIFY(child<QPushButton>(phonePanel, "pushButton_Dismiss")->isVisible());
    QVERIFY(!child<QPushButton>(phonePanel, "pushButton_Restart")->isVisible());
    QVERIFY(logRows(phonePanel).contains(QStringLiteral("安装chat 成功"))); // the log stays with the card
    QCOMPARE(child<QLabel>(&area, "label_Batch")->text(), QStringLiteral("1台手机：1台已断开"));

    // Back again: a fresh panel that offers the rest.
    QVERIFY(phones->set(QStringLiteral("a"), QStringLiteral("installDelayMs"), 0));
    QVERIFY(phones->plug(QStringLiteral("a")));
    QTRY_VERIFY_WITH_TIMEOUT(panels->phoneCount() == 1 && !panels->panels().first()->isDetached(), 30000);
    phonePanel = panels->panels().first();
    QTRY_COMPARE_WITH_TIMEOUT(phonePanel->status(), Ready, 60000);
    auto *resume = child<QPushButton>(phonePanel, "pushButton_Retry");
    QVERIFY(resume->isVisible());
    QCOMPARE(resume->text(), QStringLiteral("继续安装"));
    QCOMPARE(progressLine(phonePanel), QStringLiteral("上次未装完：还有1个应用，可继续安装"));
    QVERIFY(phones->clearRecords(QStringLiteral("a")));
    resume->click();
    QTRY_COMPARE_WITH_TIMEOUT(phonePanel->status(), Ready, 60000);
    QStringList installed = packagesOf(phones->state(QStringLiteral("a")).value(QStringLiteral("installs")).toArray());
    installed.removeAll(QStringLiteral("ror.oraduza.vir.iz"));
    QCOMPARE(installed, QStringList{QStringLiteral("com.example.video")});

    // A card the worker dismisses goes.
    QVERIFY(phones->set(QStringLiteral("a"), QStringLiteral("installDelayMs"), 5000));
    phonePanel->startInstallApks(packageApps);
    QTRY_COMPARE_WITH_TIMEOUT(phonePanel->status(), Installing, 5000);
    QVERIFY(phones->unplug(QStringLiteral("a")));
    QTRY_VERIFY_WITH_TIMEOUT(phonePanel->isDetached(), 30000);
    child<QPushButton>(phonePanel, "pushButton_Dismiss")->click();
    QTRY_COMPARE_WITH_TIMEOUT(panels->phoneCount(), 0, 10000);
    QVERIFY(child<QLabel>(&area, "label_Hint")->isVisible());
}

// The simulated phone comes back 1.5 s after a reboot. The old panel detaches with the reboot text
// and is then deleted; QPointer turns null once the returning phone gets a panel of its own.
void TestPhonePanels::rebootShowsWaitingCard()
{
    QJsonObject profile = phoneProfile(QStringLiteral("a"));
    profile.insert(QStringLiteral("rebootReturnMs"), 1500);
    QVERIFY2(phones->start({profile}), qPrintable(phones->errorString()));
    ConnectWidget area;
    area.show();
    PhoneManageWidget *panels = area.phoneManageWidget();
    QTRY_COMPARE_WITH_TIMEOUT(panels->phoneCount(), 1, 30000);
    QPointer<PhoneWidget> phonePanel = panels->panels().first();
    QTRY_COMPARE_WITH_TIMEOUT(phonePanel->status(), Ready, 60000);
    child<QPushButton>(phonePanel, "pushButton_Restart")->click();
    QTRY_VERIFY_WITH_TIMEOUT(phonePanel && phonePanel->isDetached(), 30000);
    QCOMPARE(statusText(phonePanel), QStringLiteral("重启中，等待手机重新连接"));
    QTRY_VERIFY_WITH_TIMEOUT(phonePanel.isNull(), 30000);
    QCOMPARE(panels->phoneCount(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(panels->panels().first()->status(), Ready, 60000);
}

void TestPhonePanels::noticesAndConfirmations()
{
    ConnectWidget area;
    area.show();
    PhoneManageWidget *panels = area.phoneManageWidget();
    // Runs a command under a watcher and returns the first dialog's text, or an empty string when
    // no dialog opened.
    const auto noticeFor = [](const std::function<void()> &command) {
        ModalWatcher watcher;
        command();
        return watcher.texts().value(0);
    };
    QCOMPARE(noticeFor([&] { area.slotInstallApk({}); }), QStringLiteral("请先选择要安装的应用"));
    QVERIFY(noticeFor([&] { area.slotInstallPackage(packageId); }).startsWith(QStringLiteral("请先连接手机")));
    QVERIFY(noticeFor([&] { area.slotInstallApk(packageApps); }).startsWith(QStringLiteral("请先连接手机")));

    // Phones nobody has: their panels stay connecting. They line up by number.
    area.slotConnectionChanged(1, QStringLiteral("emulator-5990"), 3);
    area.slotConnectionChanged(1, QStringLiteral("emulator-5992"), 1);
    area.slotConnectionChanged(1, QStringLiteral("emulator-5994"), 2);
    // Panels are built over passes, so the list is read only once none is waiting.
    QTRY_COMPARE_WITH_TIMEOUT(panels->waitingCount(), 0, 10000);
    QList<int> numbers;
    for (PhoneWidget *phonePanel : panels->panels())
        numbers << phonePanel->phoneNumber();
    QCOMPARE(numbers, (QList<int>{1, 2, 3}));
    QCOMPARE(child<QLabel>(&area, "label_Batch")->text(), QStringLiteral("3台手机：3台连接中"));

    for (PhoneWidget *phonePanel : panels->panels())
        child<QCheckBox>(phonePanel, "checkBox_Select")->setChecked(false);
    QVERIFY(noticeFor([&] { area.slotInstallPackage(packageId); }).startsWith(QStringLiteral("请先勾选要安装的手机")));
    QCOMPARE(panels->panels().first()->queuedCommands(), 0);
    child<QCheckBox>(panels->panels().first(), "checkBox_Select")->setChecked(true);
    // An empty text means no dialog: one checked phone is enough, and only that panel queues the
    // command.
    QCOMPARE(noticeFor([&] { area.slotInstallPackage(packageId); }), QString());
    QCOMPARE(panels->panels().first()->queuedCommands(), 1);

    // Uninstalling from the phones asks first.
    AppInfo app;
    app.packageName = QStringLiteral("com.example.notes");
    {
        // Given a button name, the watcher answers the dialog with that button, here the refusal.
        ModalWatcher watcher(QStringLiteral("pushButton_Cancel"));
        area.slotUninstallApps({app});
        QCOMPARE(watcher.texts(),
                 QStringList{QStringLiteral("确定要从1台勾选的手机上卸载这1个应用吗？卸载后应用的数据无法恢复。")});
    }
    QCOMPARE(panels->panels().first()->queuedCommands(), 1);
    {
        ModalWatcher watcher;
        area.slotUninstallApps({app});
        QCOMPARE(watcher.texts().size(), 1);
    }
    QCOMPARE(panels->panels().first()->queuedCommands(), 2);
}

// The area's auto-install choice (-1 for none, then catalogue packages) and its auto-uninstall
// switch. Both must survive a catalogue refresh and be given to each panel created for an attach,
// while a replaced panel takes the values current at that time.
void TestPhonePanels::phoneAreaHandsItsChoicesToNewPanels()
{
    ConnectWidget area;
    area.show();
    area.slotRefreshResouses();
    auto *choice = child<QComboBox>(&area, "comboBox_AutoInatsll");
    QCOMPARE(choice->count(), 2);
    QCOMPARE(choice->itemText(0), QStringLiteral("不自动安装"));
    QCOMPARE(choice->itemData(0).toInt(), -1);
    QCOMPARE(choice->itemText(1), QStringLiteral("新机必备"));
    QCOMPARE(choice->itemData(1).toInt(), packageId);
    choice->setCurrentIndex(1);
    // A refresh of the catalogue keeps the choice.
    area.slotRefreshResouses();
    QCOMPARE(choice->currentData().toInt(), packageId);
    auto *autoUninstall = child<QCheckBox>(&area, "checkBox_AutoUnintall");
    auto *autoUninstallOn = child<QLabel>(&area, "label_AutoUninstallOn");
    {
        // Turning on what empties every new phone asks first; a no leaves it off.
        ModalWatcher watcher(QStringLiteral("pushButton_Cancel"));
        autoUninstall->setChecked(true);
        QCOMPARE(watcher.texts().size(), 1);
        QVERIFY(watcher.texts().first().contains(QStringLiteral("全部卸载")));
    }
    QVERIFY(!autoUninstall->isChecked());
    QVERIFY(!autoUninstallOn->isVisible());
    {
        ModalWatcher watcher;
        autoUninstall->setChecked(true);
        QCOMPARE(watcher.texts().size(), 1);
    }
    QVERIFY(autoUninstall->isChecked());
    QVERIFY(autoUninstallOn->isVisible());
    QCOMPARE(autoUninstallOn->text(), QStringLiteral("已开启：新手机上的应用将被全部卸载"));
    PhoneManageWidget *panels = area.phoneManageWidget();
    QVERIFY(!panels->isVisible());
    QVERIFY(child<QLabel>(&area, "label_Hint")->isVisible());

    // What the device monitor reports; no such phone exists, so the panels stay connecting.
    const QString serial = QStringLiteral("emulator-5990");
    // An attach with an empty serial creates no panel.
    area.slotConnectionChanged(1, QString(), phoneNumber());
    QCOMPARE(panels->phoneCount(), 0);
    area.slotConnectionChanged(1, serial, phoneNumber());
    QCOMPARE(panels->phoneCount(), 1);
    QVERIFY(panels->isVisible());
    QVERIFY(!child<QLabel>(&area, "label_Hint")->isVisible());
    PhoneWidget *first = panels->panels().first();
    QVERIFY(first->autoUninstallPending());
    QCOMPARE(first->autoInstallPackagePending(), packageId);
    QCOMPARE(first->phoneNumber(), phoneNumber());

    // The same serial again replaces its panel; the new one takes the current choices.
    choice->setCurrentIndex(0);
    autoUninstall->setChecked(false);
    QVERIFY(!autoUninstallOn->isVisible());
    // The same serial with another number replaces the panel, which takes the now cleared choices.
    area.slotConnectionChanged(1, serial, phoneNumber(1));
    QCOMPARE(panels->phoneCount(), 1);
    PhoneWidget *second = panels->panels().first();
    QVERIFY(!second->autoUninstallPending());
    QCOMPARE(second->autoInstallPackagePending(), -1);

    // A removal with stat 0 empties the area, which then hides the panels and shows its hint
    // again.
    area.slotConnectionChanged(0, serial, phoneNumber(1));
    QCOMPARE(panels->phoneCount(), 0);
    QVERIFY(!panels->isVisible());
    QVERIFY(child<QLabel>(&area, "label_Hint")->isVisible());
}

// Starts with no phones, so the phone added later is the monitor's first attach and gets number 1.
void TestPhonePanels::monitorAttachAndRemovalDrivePanels()
{
    QVERIFY2(phones->start({}), qPrintable(phones->errorString()));
    ConnectWidget area;
    area.show();
    PhoneManageWidget *panels = area.phoneManageWidget();
    QVERIFY(phones->add(phoneProfile(QStringLiteral("a"))));
    QTRY_COMPARE_WITH_TIMEOUT(panels->phoneCount(), 1, 30000);
    QCOMPARE(panels->panels().first()->serial(), phones->serial(QStringLiteral("a")));
    QCOMPARE(panels->panels().first()->phoneNumber(), 1);
    QVERIFY(panels->isVisible());
    QVERIFY(phones->unplug(QStringLiteral("a")));
    QTRY_COMPARE_WITH_TIMEOUT(panels->phoneCount(), 0, 30000);
    QVERIFY(!panels->isVisible());
    QVERIFY(child<QLabel>(&area, "label_Hint")->isVisible());
}

// The spy starts after addNewPhone, so the first status seen is the first Ready. After that come
// one uninstall of both preinstalled apps and one install of the package, and the pending flags
// are cleared afterwards.
void TestPhonePanels::automaticUninstallThenInstallOnce()
{
    QVERIFY2(phones->start({phoneProfile(QStringLiteral("a"))}), qPrintable(phones->errorString()));
    // As the phone area sets it up for a newly attached phone.
    PhoneManageWidget panels;
    panels.setAutoUninstall(true);
    panels.setAutoInstallPackageId(packageId);
    panels.addNewPhone(phones->serial(QStringLiteral("a")), phoneNumber());
    PhoneWidget *phonePanel = panels.panels().first();

    // Emptied first, then the package, each once; then the panel rests.
    QSignalSpy states(phonePanel, &PhoneWidget::signalPhoneStatusChanged);
    QTRY_VERIFY_WITH_TIMEOUT(states.size() >= 5 && phonePanel->status() == Ready, 90000);
    QList<int> seen;
    for (const QList<QVariant> &state : states)
        seen << state.first().toInt();
    QCOMPARE(seen, (QList<int>{Ready, Uninstalling, Ready, Installing, Ready}));
    QVERIFY(!phonePanel->autoUninstallPending());
    QCOMPARE(phonePanel->autoInstallPackagePending(), -1);

    const QJsonObject state = phones->state(QStringLiteral("a"));
    QStringList uninstalled = packagesOf(state.value(QStringLiteral("uninstalls")).toArray());
    uninstalled.sort();
    QCOMPARE(uninstalled, (QStringList{QStringLiteral("com.example.maps"), QStringLiteral("com.example.notes")}));
    QStringList installed = packagesOf(state.value(QStringLiteral("installs")).toArray());
    installed.removeAll(QStringLiteral("ror.oraduza.vir.iz"));
    QCOMPARE(installed, (QStringList{QStringLiteral("com.example.chat"), QStringLiteral("com.example.video")}));

    // A later job repeats neither.
    phonePanel->startUninstallApps({});
    QTRY_COMPARE_WITH_TIMEOUT(phonePanel->status(), Ready, 30000);
    QTest::qWait(500);
    QCOMPARE(phonePanel->status(), Ready);
    installed = packagesOf(phones->state(QStringLiteral("a")).value(QStringLiteral("installs")).toArray());
    QCOMPARE(installed.count(QStringLiteral("com.example.chat")), 1);
}

// Without automatic choices nothing is uninstalled and the only install is the session's own
// helper, still the case a second after Ready.
void TestPhonePanels::noAutomaticActionLeavesPhoneReady()
{
    QVERIFY2(phones->start({phoneProfile(QStringLiteral("a"))}), qPrintable(phones->errorString()));
    PhoneManageWidget panels;
    panels.addNewPhone(phones->serial(QStringLiteral("a")), phoneNumber());
    PhoneWidget *phonePanel = panels.panels().first();
    QTRY_COMPARE_WITH_TIMEOUT(phonePanel->status(), Ready, 60000);
    QTest::qWait(1000);
    QCOMPARE(phonePanel->status(), Ready);
    const QJsonObject state = phones->state(QStringLiteral("a"));
    QVERIFY(state.value(QStringLiteral("uninstalls")).toArray().isEmpty());
    QCOMPARE(packagesOf(state.value(QStringLiteral("installs")).toArray()),
             QStringList{QStringLiteral("ror.oraduza.vir.iz")});
}

// removePhone deletes the old panel later, not at once, while the new panel with its new number is
// listed immediately. Removing an unknown serial changes nothing.
void TestPhonePanels::attachingSameSerialReplacesPanel()
{
    QVERIFY2(phones->start({phoneProfile(QStringLiteral("a"))}), qPrintable(phones->errorString()));
    PhoneManageWidget panels;
    const QString serial = phones->serial(QStringLiteral("a"));
    panels.addNewPhone(serial, phoneNumber());
    QPointer<PhoneWidget> first = panels.panels().first();
    // What the phone area does for every attach: a stale panel of that serial goes first.
    panels.removePhone(serial);
    panels.addNewPhone(serial, phoneNumber(1));
    QCOMPARE(panels.phoneCount(), 1);
    QVERIFY(panels.panels().first() != first.data());
    QCOMPARE(panels.panels().first()->phoneNumber(), phoneNumber(1));
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 15000);
    panels.removePhone(QStringLiteral("no-such-serial"));
    QCOMPARE(panels.phoneCount(), 1);
}

// Builds more panels than a pass allows. The first pass creates panelsPerPass panels and the rest
// count as waiting. A waiting phone may leave, be renumbered, or carry unfinished apps before it
// is built. A command then builds all waiting panels at once but hands itself to at most
// commandsPerPass panels per pass.
void TestPhonePanels::burstOfPhonesGetsPanelsAFewPerPass()
{
    // Phones nobody has: their panels stay connecting. Plugged in one go, out of order.
    ConnectWidget area;
    area.show();
    PhoneManageWidget *panels = area.phoneManageWidget();
    const int per = PhoneManageWidget::panelsPerPass;
    const int burst = 2 * per + 3;
    QList<int> numbers;
    for (int i = 0; i < burst; ++i)
        numbers << (i * (burst - 2)) % burst + 1; // burst is odd, so each number comes once
    for (int number : qAsConst(numbers))
        area.slotConnectionChanged(1, QStringLiteral("burst-%1").arg(number), number);
    // This pass has built its share; the rest count as connecting and show at once.
    QCOMPARE(panels->phoneCount(), per);
    QCOMPARE(panels->waitingCount(), burst - per);
    QCOMPARE(child<QLabel>(&area, "label_Batch")->text(), QStringLiteral("%1台手机：%1台连接中").arg(burst));

    // Before it is built a phone may leave again, or come back with another number.
    const QString gone = QStringLiteral("burst-%1").arg(numbers.at(per));
    area.slotConnectionChanged(0, gone, numbers.at(per));
    const QString renumbered = QStringLiteral("burst-%1").arg(numbers.at(per + 1));
    area.slotConnectionChanged(1, renumbered, 100);
    QCOMPARE(panels->waitingCount(), burst - per - 1);
    // The one back after an interrupted job is offered the rest once its panel is built.
    QVERIFY(!packageApps.isEmpty());
    const QString resumed = QStringLiteral("burst-%1").arg(numbers.at(per + 2));
    // The third argument gives apps left from an interrupted job; the built panel offers them for
    // resuming.
    panels->addNewPhone(resumed, numbers.at(per + 2), {packageApps.last()});

    QTRY_COMPARE_WITH_TIMEOUT(panels->waitingCount(), 0, 10000);
    QCOMPARE(panels->phoneCount(), burst - 1);
    QList<int> shown;
    QStringList serials;
    for (PhoneWidget *phonePanel : panels->panels()) {
        shown << phonePanel->phoneNumber();
        serials << phonePanel->serial();
    }
    // The gone phone's number and the renumbered phone's old number drop out, 100 comes in, and
    // the list is sorted because panels are listed by number.
    QList<int> expected = numbers;
    expected.removeOne(numbers.at(per));
    expected.removeOne(numbers.at(per + 1));
    expected << 100;
    std::sort(expected.begin(), expected.end());
    QCOMPARE(shown, expected);
    QVERIFY(!serials.contains(gone));
    QCOMPARE(serials.count(renumbered), 1);
    QCOMPARE(panels->panel(renumbered)->phoneNumber(), 100);
    QCOMPARE(progressLine(panels->panel(resumed)), QStringLiteral("上次未装完：还有1个应用，可继续安装"));

    // A command reaches the phones of a burst still being built as well: they are built
    // first and take it while connecting.
    const int more = PhoneManageWidget::commandsPerPass + 1;
    for (int i = 0; i < more; ++i)
        area.slotConnectionChanged(1, QStringLiteral("burst-%1").arg(200 + i), 200 + i);
    QVERIFY(panels->waitingCount() > 0);
    const int taken = panels->installApkFromPackage(packageId);
    // The count also includes the panels built earlier, so it is at least the new ones.
    QVERIFY(taken >= more);
    QCOMPARE(panels->waitingCount(), 0);
    QCOMPARE(panels->phoneCount(), burst - 1 + more);
    // A few panels take it in this pass, the others in the next ones, each once.
    int queuedNow = 0;
    for (PhoneWidget *phonePanel : panels->panels())
        queuedNow += phonePanel->queuedCommands();
    QCOMPARE(queuedNow, PhoneManageWidget::commandsPerPass);
    QCOMPARE(panels->commandsHandedLater(), taken - queuedNow);
    QTRY_COMPARE(panels->commandsHandedLater(), 0);
    for (int i = 0; i < more; ++i) {
        PhoneWidget *phonePanel = panels->panel(QStringLiteral("burst-%1").arg(200 + i));
        QVERIFY(phonePanel);
        QCOMPARE(phonePanel->queuedCommands(), 1);
    }
}

// A call run in the session's thread blocks on a semaphore, so the session cannot finish.
// phoneGone must still remove and delete the panel without waiting: the session and its thread
// stay alive and waitForStoppedSessions(0) reports them. Once the gate opens, both go by
// themselves.
void TestPhonePanels::goingPanelDoesNotWaitForItsSession()
{
    PhoneManageWidget panels;
    const QString serial = QStringLiteral("emulator-5996");
    panels.addNewPhone(serial, phoneNumber());
    QPointer<PhoneWidget> phonePanel = panels.panel(serial);
    QVERIFY(phonePanel);
    QPointer<Phone> session = phonePanel->session();
    QPointer<QThread> thread = session->thread();
    // The session's thread held in a run of our own until the panel has gone. Nothing is
    // captured: the thread sanitizer cannot see the toolkit's queue hand the call over.
    static QSemaphore entered, gate;
    QMetaObject::invokeMethod(
        session.data(),
        [] {
            entered.release();
            gate.acquire();
        },
        Qt::QueuedConnection);
    QVERIFY(entered.tryAcquire(1, 60000));
    panels.phoneGone(serial);
    QCOMPARE(panels.phoneCount(), 0);
    QTRY_VERIFY(phonePanel.isNull());
    // The panel went while its session still ran: nothing on this thread waited for it.
    QVERIFY(!session.isNull());
    QVERIFY(thread && thread->isRunning());
    QVERIFY(!PhoneWidget::waitForStoppedSessions(0));
    gate.release();
    // Once its last run is over the session and its thread go by themselves.
    QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), 30000);
    QVERIFY(session.isNull());
}

// A helper that refuses makes the panel end in ConnectFailed, and commands sent then emit nothing.
void TestPhonePanels::helperFailureShowsConnectFailed()
{
    QJsonObject profile = phoneProfile(QStringLiteral("a"));
    profile.insert(
        QStringLiteral("helper"),
        QJsonObject{{QStringLiteral("behaviour"), QJsonObject{{QStringLiteral("mode"), QStringLiteral("refuse")}}}});
    QVERIFY2(phones->start({profile}), qPrintable(phones->errorString()));
    panel = std::make_unique<PhoneWidget>(phones->serial(QStringLiteral("a")), phoneNumber());
    QTRY_COMPARE_WITH_TIMEOUT(panel->status(), ConnectFailed, 60000);
    QCOMPARE(statusText(panel.get()), QStringLiteral("连接手机失败!请重新连接!"));
    // Commands to a failed panel are ignored.
    QSignalSpy packages(panel.get(), &PhoneWidget::signalInstallPackage);
    panel->startInstallPackage(packageId);
    QCOMPARE(packages.size(), 0);
}

// Opens the phone's manage dialog and checks its table: names, versions, sizes, location and icon.
// It then checks row selection, and uninstalling by the dialog button and by a row's own button,
// each after a confirmation. Between the two, the helper's refreshed list must reach the open
// dialog.
void TestPhonePanels::phoneDialogListsAndUninstalls()
{
    QVERIFY2(phones->start({phoneProfile(QStringLiteral("a"))}), qPrintable(phones->errorString()));
    QVERIFY(readyPanel(QStringLiteral("a")));
    // The details (sizes, icons) follow the list.
    QTRY_VERIFY_WITH_TIMEOUT(panel->installedApps().size() == 2 && panel->installedApps().at(1).size > 0, 20000);

    child<QPushButton>(panel.get(), "pushButton_PhoneManagemant")->click();
    PhoneApkManageDialog *dialog = nullptr;
    for (QWidget *window : QApplication::topLevelWidgets())
        if ((dialog = qobject_cast<PhoneApkManageDialog *>(window)) && dialog->isVisible())
            break;
    QVERIFY(dialog);
    QPointer<PhoneApkManageDialog> guard(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("手机管理中心"));
    QVERIFY(dialog->isModal());
    QCOMPARE(child<QLabel>(dialog, "label_PhoneStuas")->text(), QStringLiteral("准备就绪"));

    PhoneApkTable *table = dialog->table();
    const QAbstractItemModel *model = table->model();
    QCOMPARE(model->rowCount(), 2);
    QStringList headers;
    for (int column = 0; column < model->columnCount(); ++column)
        headers << model->headerData(column, Qt::Horizontal).toString();
    QCOMPARE(headers, (QStringList{"名称", "版本", "大小", "安装位置", "操作"}));
    const int maps = table->rowOf(QStringLiteral("com.example.maps"));
    QVERIFY(maps >= 0);
    QCOMPARE(model->index(maps, PhoneApkTable::NameColumn).data().toString(), QStringLiteral("Maps"));
    QCOMPARE(model->index(maps, PhoneApkTable::VersionColumn).data().toString(), QStringLiteral("5.0"));
    QCOMPARE(model->index(maps, PhoneApkTable::SizeColumn).data().toString(), QStringLiteral("12.0MB"));
    QCOMPARE(model->index(maps, PhoneApkTable::LocationColumn).data().toString(), QStringLiteral("手机内存"));
    QVERIFY(!model->index(maps, PhoneApkTable::NameColumn).data(Qt::DecorationRole).isNull());
    QVERIFY(table->selectedApps().isEmpty());

    // A click on a row marks it; select-all and invert work on every row.
    table->clicked(model->index(maps, PhoneApkTable::VersionColumn));
    QCOMPARE(table->selectedApps().size(), 1);
    child<QPushButton>(dialog, "pushButton_SelectInvert")->click();
    QCOMPARE(table->selectedApps().size(), 1);
    QCOMPARE(table->selectedApps().first().packageName, QStringLiteral("com.example.notes"));
    child<QPushButton>(dialog, "pushButton_Select")->click();
    QCOMPARE(table->selectedApps().size(), 2);
    // Inverting after select-all clears every mark, so the next click leaves only maps marked.
    child<QPushButton>(dialog, "pushButton_SelectInvert")->click();
    table->clicked(model->index(maps, PhoneApkTable::NameColumn));

    {
        // Nothing leaves the phone without a yes; a no leaves it as it is.
        ModalWatcher watcher(QStringLiteral("pushButton_Cancel"));
        child<QPushButton>(dialog, "pushButton_UnInstall")->click();
        QCOMPARE(watcher.texts(),
                 QStringList{QStringLiteral("确定要从手机上卸载“Maps”吗？卸载后应用的数据无法恢复。")});
        QCOMPARE(panel->status(), Ready);
    }
    {
        ModalWatcher watcher;
        child<QPushButton>(dialog, "pushButton_UnInstall")->click();
        QCOMPARE(watcher.texts().size(), 1);
    }
    QCOMPARE(panel->status(), Uninstalling);
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(dialog, "label_PhoneStuas")->text(), QStringLiteral("正在卸载应用..."),
                              5000);
    QTRY_COMPARE_WITH_TIMEOUT(panel->status(), Ready, 30000);
    QCOMPARE(packagesOf(phones->state(QStringLiteral("a")).value(QStringLiteral("uninstalls")).toArray()),
             QStringList{QStringLiteral("com.example.maps")});
    QCOMPARE(logRows(panel.get()).first(), QStringLiteral("卸载完成:成功1个,失败0个"));
    // The helper's fresh list reaches the open dialog.
    QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 1, 20000);

    // The row's own button uninstalls that one application.
    auto *button = table->findChild<QPushButton *>(QStringLiteral("UnInstallButton0"));
    QVERIFY(button);
    {
        ModalWatcher watcher;
        button->click();
        QCOMPARE(watcher.texts().size(), 1);
    }
    // Disabled right after the confirmed click, before the uninstall ends.
    QVERIFY(!button->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(panel->status(), Ready, 30000);
    QStringList uninstalled =
        packagesOf(phones->state(QStringLiteral("a")).value(QStringLiteral("uninstalls")).toArray());
    QCOMPARE(uninstalled.size(), 2);
    QCOMPARE(uninstalled.last(), QStringLiteral("com.example.notes"));

    child<QPushButton>(dialog, "pushButton_Quit")->click();
    QTRY_VERIFY(guard.isNull());
}

// Removing the phone must also close and delete its open manage dialog.
void TestPhonePanels::removingPhoneClosesItsDialog()
{
    QVERIFY2(phones->start({phoneProfile(QStringLiteral("a"))}), qPrintable(phones->errorString()));
    PhoneManageWidget panels;
    const QString serial = phones->serial(QStringLiteral("a"));
    panels.addNewPhone(serial, phoneNumber());
    PhoneWidget *phonePanel = panels.panels().first();
    QTRY_COMPARE_WITH_TIMEOUT(phonePanel->status(), Ready, 60000);
    child<QPushButton>(phonePanel, "pushButton_PhoneManagemant")->click();
    QPointer<PhoneApkManageDialog> dialog;
    for (QWidget *window : QApplication::topLevelWidgets())
        if (auto *found = qobject_cast<PhoneApkManageDialog *>(window))
            dialog = found;
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    panels.removePhone(serial);
    QTRY_VERIFY(dialog.isNull());
    QCOMPARE(panels.phoneCount(), 0);
}

// Each install takes a minute on the phone. Once one has started, destroying the panel must return
// within 5 s, because the session's adb runs are ended rather than waited for, and the session
// then goes by itself.
void TestPhonePanels::closingDuringALongInstallEndsTheSession()
{
    QVERIFY2(phones->start({phoneProfile(QStringLiteral("a"))}), qPrintable(phones->errorString()));
    QVERIFY(readyPanel(QStringLiteral("a")));
    QVERIFY(phones->set(QStringLiteral("a"), QStringLiteral("installDelayMs"), 60000));
    QPointer<Phone> session = panel->session();
    const int installsBefore = phones->installsStarted(QStringLiteral("a"));
    panel->startInstallPackage(packageId);
    // The first install takes a minute on the phone; the program quits (or the panel goes)
    // meanwhile. The session's adb runs are ended, so the panel neither waits for the whole
    // job nor leaves a running thread behind.
    QTRY_VERIFY_WITH_TIMEOUT(phones->installsStarted(QStringLiteral("a")) > installsBefore, 30000);
    QElapsedTimer clock;
    clock.start();
    panel.reset();
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QTRY_VERIFY(session.isNull());
}

void TestPhonePanels::restart_data()
{
    QTest::addColumn<bool>("disconnected");
    QTest::newRow("ready phone reboots") << false;
    QTest::newRow("disconnected panel does nothing") << true;
}

// A ready panel's restart button turns disabled with a new text and the phone records one reboot.
// A disconnected panel's button stays as it was and no reboot happens.
void TestPhonePanels::restart()
{
    QFETCH(bool, disconnected);
    QVERIFY2(phones->start({phoneProfile(QStringLiteral("a"))}), qPrintable(phones->errorString()));
    QVERIFY(readyPanel(QStringLiteral("a")));
    if (disconnected)
        panel->setStatus(Disconnected);
    auto *button = child<QPushButton>(panel.get(), "pushButton_Restart");
    button->click();
    QCOMPARE(button->isEnabled(), disconnected);
    QCOMPARE(button->text(), disconnected ? QStringLiteral("重启手机") : QStringLiteral("重启中..."));
    if (disconnected) {
        QTest::qWait(1000);
        QCOMPARE(phones->state(QStringLiteral("a")).value(QStringLiteral("reboots")).toInt(), 0);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(phones->state(QStringLiteral("a")).value(QStringLiteral("reboots")).toInt(), 1,
                                  15000);
    }
}

// Destroying the whole area mid-install must finish within 15 s and, unlike removing a panel, wait
// for the session's thread, so the session is gone right after. Two seconds later the adb port
// must still refuse connections, which shows no late run started the server again.
void TestPhonePanels::quittingEndsRunsThenStopsTheServer()
{
    QVERIFY2(phones->start({phoneProfile(QStringLiteral("a"))}), qPrintable(phones->errorString()));
    auto area = std::make_unique<ConnectWidget>();
    area->show();
    PhoneManageWidget *panels = area->phoneManageWidget();
    QTRY_VERIFY_WITH_TIMEOUT(panels->phoneCount() == 1 && !panels->panels().first()->installedApps().isEmpty(), 60000);
    PhoneWidget *phonePanel = panels->panels().first();
    QTRY_COMPARE(phonePanel->status(), Ready);
    // An install that takes a minute on the phone is under way when the program quits.
    QVERIFY(phones->set(QStringLiteral("a"), QStringLiteral("installDelayMs"), 60000));
    phonePanel->startInstallPackage(packageId);
    QCOMPARE(phonePanel->status(), Installing);
    QTest::qWait(1500);
    QPointer<Phone> session = phonePanel->session();
    QElapsedTimer clock;
    clock.start();
    area.reset();
    qInfo("phone area gone %lld ms after quitting mid-install", clock.elapsed());
    QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
    // Quitting waited for the session's thread, though the panel itself no longer does.
    QVERIFY(session.isNull());
    QVERIFY(PhoneWidget::waitForStoppedSessions(0));

    // The server was stopped after the session's runs had ended, so none of them started it
    // again: it stays down.
    QTest::qWait(2000);
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, adbServer.port());
    QVERIFY(!probe.waitForConnected(2000));

    // Quitting stopped the shared server, so it is started again for later tests.
    adbServer.stop();
    QVERIFY(adbServer.start());
}

// With the monitor's stop wait shortened to 100 ms, the area's destruction gives up on a monitor
// thread that is stuck in a three-second start-server and logs a warning. The thread must still
// finish that run and then kill the server it started.
void TestPhonePanels::monitorBusyInAdbWhenTheAreaGoes()
{
    // A stand-in tool whose start-server hangs, as adb can on a loaded machine: the
    // monitor's thread is still in it when the phone area goes.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString tool = dir.filePath(QStringLiteral("tool"));
    const QString runs = dir.filePath(QStringLiteral("runs"));
    QFile file(tool);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("#!/bin/sh\n"
                              "echo \"begun $1\" >> '%1'\n"
                              "[ \"$1\" = start-server ] && sleep 3\n"
                              "echo \"ended $1\" >> '%1'\n")
                   .arg(runs)
                   .toUtf8());
    file.close();
    QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
    const auto runLog = [&runs] {
        QFile log(runs);
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    };
    AdbRunner::setProgram(tool);
    const int savedWait = ConnectWidget::monitorStopWaitMs;
    ConnectWidget::monitorStopWaitMs = 100;

    auto area = std::make_unique<ConnectWidget>();
    QTRY_VERIFY_WITH_TIMEOUT(runLog().contains(QStringLiteral("begun start-server")), 30000);
    // Registered before the reset: the expected warning is then swallowed, and the test fails if
    // it never comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("device monitor thread did not end")));
    area.reset();
    // The program goes on: the thread finishes its run, kills the server it started (the
    // stop came meanwhile), then it and the monitor go.
    QTRY_VERIFY_WITH_TIMEOUT(
        runLog().endsWith(QStringLiteral("ended start-server\nbegun kill-server\nended kill-server\n")), 30000);

    // Restores the static wait and the default program for any later test.
    ConnectWidget::monitorStopWaitMs = savedWait;
    AdbRunner::setProgram(QString());
}

// A full QApplication, since these tests create widgets and dialogs.
QTEST_MAIN(TestPhonePanels)
#include "test_phonepanels.moc"
