// The phone area and its panels with real sessions: the real adb server on a private port,
// simulated phones with the helper application, and the catalogue's files on disk.
#include "app/paths.h"
#include "catalogue/apkpaths.h"
#include "catalogue/filesign.h"
#include "catalogue/resourses.h"
#include "phone/connectwidget.h"
#include "phone/phone.h"
#include "phone/phoneapkmanagedialog.h"
#include "phone/phoneapktable.h"
#include "phone/phonemanagewidget.h"
#include "phone/phonewidget.h"
#include "support/adbserver.h"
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
#include <QSettings>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace
{

const qint64 MB = 1024 * 1024;

// A phone's number picks its forwarded port (12580 + number). Other test programs on this
// machine forward ports for their phone 1 too, so ours use numbers of their own.
int phoneNumber(int offset = 0)
{
    return 100 + int(QCoreApplication::applicationPid() % 700) * 2 + offset;
}
const int packageId = 7;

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

template <typename T> T *child(QWidget *parent, const char *name)
{
    return parent->findChild<T *>(QLatin1String(name));
}

QString statusText(PhoneWidget *panel)
{
    return child<QLabel>(panel, "label_InstallStatus")->text();
}

QStringList logRows(PhoneWidget *panel)
{
    QStringList rows;
    const QAbstractItemModel *model = child<QListView>(panel, "listView_Install")->model();
    for (int row = 0; row < model->rowCount(); ++row)
        rows << model->index(row, 0).data().toString();
    return rows;
}

QStringList packagesOf(const QJsonArray &records, const QString &key = QStringLiteral("package"))
{
    QStringList names;
    for (const QJsonValue &record : records)
        names << record.toObject().value(key).toString();
    return names;
}

} // namespace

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
    void busyPanelIgnoresCommands();
    void phoneAreaHandsItsChoicesToNewPanels();
    void monitorAttachAndRemovalDrivePanels();
    void automaticUninstallThenInstallOnce();
    void noAutomaticActionLeavesPhoneReady();
    void attachingSameSerialReplacesPanel();
    void helperFailureShowsConnectFailed();
    void phoneDialogListsAndUninstalls();
    void removingPhoneClosesItsDialog();
    void closingDuringALongInstallEndsTheSession();
    void restart_data();
    void restart();
    void quittingEndsRunsThenStopsTheServer();

private:
    PhoneWidget *readyPanel(const QString &name, int number = phoneNumber());
    Apk catalogueApp(const QString &file, const QString &package, int resourceId, qint64 fileSize);

    TestAdbServer adbServer;
    std::unique_ptr<SimulatedPhones> phones;
    std::unique_ptr<PhoneWidget> panel;
    QList<Apk> packageApps;
};

Apk TestPhonePanels::catalogueApp(const QString &file, const QString &package, int resourceId, qint64 fileSize)
{
    Apk apk;
    apk.resourceId = resourceId;
    apk.resourceName = package.section(QLatin1Char('.'), -1);
    apk.packageName = package;
    apk.url = QStringLiteral("http://127.0.0.1:9/files/apps/") + file;
    const QString path = apkFilePath(apk);
    if (!QFile::exists(path) && !SimulatedPhones::makeApk(path, package, QStringLiteral("1.0"), apk.resourceName))
        return Apk();
    apk.sign = fileSignature(path, QString());
    // Only the catalogue's figure counts for the storage check, not the file on disk.
    apk.fileSize = fileSize;
    return apk;
}

void TestPhonePanels::initTestCase()
{
    // The helper's start and retry waits, shortened: the simulated helper is up at once.
    const QString config = QDir::temp().filePath(QStringLiteral("panels-config.ini"));
    shortenHelperWaits(config, 300, 200);
    qputenv("QUORVEL_CONFIG", config.toLocal8Bit());
    QVERIFY(adbServer.start());
    QVERIFY(SimulatedPhones::makeApk(AppPaths::dataFile(QStringLiteral("TovuBox.apk")),
                                     QStringLiteral("ror.oraduza.vir.iz"), QStringLiteral("3.0"),
                                     QStringLiteral("TovuBox")));
    packageApps = {catalogueApp(QStringLiteral("chat.apk"), QStringLiteral("com.example.chat"), 11, 200 * MB),
                   catalogueApp(QStringLiteral("video.apk"), QStringLiteral("com.example.video"), 12, 100 * MB)};
    for (const Apk &apk : packageApps)
        QVERIFY(!apk.sign.isEmpty());
    Package package;
    package.id = packageId;
    package.type = SystemPackage;
    package.name = QStringLiteral("新机必备");
    package.apks = packageApps;
    Resourses::instance()->systemPackages = {package};
}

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
    panel.reset();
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

void TestPhonePanels::newPhoneBecomesReadyWithItsDetails()
{
    QVERIFY2(phones->start({phoneProfile(QStringLiteral("a"))}), qPrintable(phones->errorString()));
    panel = std::make_unique<PhoneWidget>(phones->serial(QStringLiteral("a")), phoneNumber());
    QSignalSpy states(panel.get(), &PhoneWidget::signalPhoneStatusChanged);
    // Right after creation the panel waits for the helper, with a busy bar.
    QCOMPARE(panel->status(), Connecting);
    QCOMPARE(statusText(panel.get()), QStringLiteral("正在连接手机..."));
    QCOMPARE(child<QProgressBar>(panel.get(), "progressBar_Install")->maximum(), 0);
    QVERIFY(child<QCheckBox>(panel.get(), "checkBox_Select")->isChecked());
    QCOMPARE(child<QComboBox>(panel.get(), "comboBox_InstallPlace")->currentText(), QStringLiteral("自动"));
    QCOMPARE(child<QPushButton>(panel.get(), "pushButton_PhoneImage")->text(), QString::number(phoneNumber()));

    QTRY_COMPARE_WITH_TIMEOUT(panel->status(), Ready, 60000);
    QCOMPARE(statusText(panel.get()), QStringLiteral("准备就绪"));
    QCOMPARE(states.last().first().toInt(), int(Ready));
    QCOMPARE(child<QLabel>(panel.get(), "label_Company")->text(), QStringLiteral("Quorvel"));
    QCOMPARE(child<QLabel>(panel.get(), "label_Model")->text(), QStringLiteral("QV-a"));
    QCOMPARE(child<QLabel>(panel.get(), "label_FlushSize")->text(), QStringLiteral("500.0MB"));
    QCOMPARE(child<QLabel>(panel.get(), "label_SDcardSize")->text(), QStringLiteral("1.0GB"));
    // Used share: 100 - 500 * 100 / 8192 and 100 - 1024 * 100 / 16384, integer division.
    QCOMPARE(child<QProgressBar>(panel.get(), "progressBar_Flush")->value(), 94);
    QCOMPARE(child<QProgressBar>(panel.get(), "progressBar_SDCard")->value(), 94);
    // The helper went on with the channel identity, and the phone's own apps are known.
    QTRY_COMPARE_WITH_TIMEOUT(panel->installedApps().size(), 2, 10000);
}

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

void TestPhonePanels::storageWarning_data()
{
    QTest::addColumn<int>("location");
    QTest::addColumn<qint64>("internalFree");
    QTest::addColumn<qint64>("cardFree");
    QTest::addColumn<bool>("warned");
    // The package needs twice its 300 MB.
    QTest::newRow("phone memory, 500 MB free") << 1 << 500 * MB << 1024 * MB << true;
    QTest::newRow("phone memory, 600 MB free") << 1 << 600 * MB << 0LL << false;
    QTest::newRow("card, 1 GB free") << 2 << 500 * MB << 1024 * MB << false;
    QTest::newRow("card, 100 MB free") << 2 << 8192 * MB << 100 * MB << true;
    QTest::newRow("automatic counts both") << 0 << 500 * MB << 200 * MB << false;
    QTest::newRow("automatic, too little in total") << 0 << 300 * MB << 200 * MB << true;
    QTest::newRow("unknown figures") << 1 << -1LL << -1LL << true;
}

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
    panel->setStorage(internalFree, cardFree);
    panel->checkStorage(Resourses::instance()->packageById(packageId).apks);
    auto *info = child<QLabel>(panel.get(), "label_InstallInfo");
    QCOMPARE(info->isVisible(), warned);
    QCOMPARE(info->text(), QStringLiteral("<font color=red><b>注意:手机存储可能不够</b></font>"));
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
    const QString maker = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXY"); // 25 characters
    QVERIFY2(phones->start({phoneProfile(QStringLiteral("a"), maker)}), qPrintable(phones->errorString()));
    QVERIFY(readyPanel(QStringLiteral("a")));
    QCOMPARE(child<QLabel>(panel.get(), "label_Company")->text(), QStringLiteral("ABCDEFGHIJKLMNOP..."));
}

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
        if (record.value(QStringLiteral("package")).toString() != QLatin1String("ror.oraduza.vir.iz"))
            installed << record.value(QStringLiteral("package")).toString() + QLatin1Char('@') +
                             record.value(QStringLiteral("location")).toString();
    }
    QCOMPARE(installed.size(), 2);
    QVERIFY2(installed.at(0).startsWith(QStringLiteral("com.example.chat@")), qPrintable(installed.join(' ')));
}

void TestPhonePanels::busyPanelIgnoresCommands()
{
    QVERIFY2(phones->start({phoneProfile(QStringLiteral("a"))}), qPrintable(phones->errorString()));
    QVERIFY(readyPanel(QStringLiteral("a")));
    QSignalSpy packages(panel.get(), &PhoneWidget::signalInstallPackage);
    QSignalSpy lists(panel.get(), &PhoneWidget::signalInstallApks);
    QSignalSpy uninstalls(panel.get(), &PhoneWidget::signalUninstallApps);
    QSignalSpy chosen(panel.get(), &PhoneWidget::signalUninstallSelectApps);
    panel->startInstallPackage(-1); // no package: nothing starts
    QCOMPARE(panel->status(), Ready);
    panel->startInstallApks(packageApps);
    QCOMPARE(panel->status(), Installing);
    panel->startInstallPackage(packageId);
    panel->startInstallApks(packageApps);
    panel->startUninstallAll();
    panel->startUninstallApps(panel->installedApps());
    QCOMPARE(packages.size(), 0);
    QCOMPARE(lists.size(), 1);
    QCOMPARE(uninstalls.size(), 0);
    QCOMPARE(chosen.size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(panel->status(), Ready, 60000);
}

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
    child<QCheckBox>(&area, "checkBox_AutoUnintall")->setChecked(true);
    PhoneManageWidget *panels = area.phoneManageWidget();
    QVERIFY(!panels->isVisible());
    QVERIFY(child<QLabel>(&area, "label_Hint")->isVisible());

    // What the device monitor reports; no such phone exists, so the panels stay connecting.
    const QString serial = QStringLiteral("emulator-5990");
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
    child<QCheckBox>(&area, "checkBox_AutoUnintall")->setChecked(false);
    area.slotConnectionChanged(1, serial, phoneNumber(1));
    QCOMPARE(panels->phoneCount(), 1);
    PhoneWidget *second = panels->panels().first();
    QVERIFY(!second->autoUninstallPending());
    QCOMPARE(second->autoInstallPackagePending(), -1);

    area.slotConnectionChanged(0, serial, phoneNumber(1));
    QCOMPARE(panels->phoneCount(), 0);
    QVERIFY(!panels->isVisible());
    QVERIFY(child<QLabel>(&area, "label_Hint")->isVisible());
}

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
    child<QPushButton>(dialog, "pushButton_SelectInvert")->click();
    table->clicked(model->index(maps, PhoneApkTable::NameColumn));

    child<QPushButton>(dialog, "pushButton_UnInstall")->click();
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
    button->click();
    QVERIFY(!button->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(panel->status(), Ready, 30000);
    QStringList uninstalled =
        packagesOf(phones->state(QStringLiteral("a")).value(QStringLiteral("uninstalls")).toArray());
    QCOMPARE(uninstalled.size(), 2);
    QCOMPARE(uninstalled.last(), QStringLiteral("com.example.notes"));

    child<QPushButton>(dialog, "pushButton_Quit")->click();
    QTRY_VERIFY(guard.isNull());
}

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

void TestPhonePanels::closingDuringALongInstallEndsTheSession()
{
    QVERIFY2(phones->start({phoneProfile(QStringLiteral("a"))}), qPrintable(phones->errorString()));
    QVERIFY(readyPanel(QStringLiteral("a")));
    QVERIFY(phones->set(QStringLiteral("a"), QStringLiteral("installDelayMs"), 60000));
    QPointer<Phone> session = panel->session();
    panel->startInstallPackage(packageId);
    // The first install takes a minute on the phone; the program quits (or the panel goes)
    // meanwhile. The session's adb runs are ended, so the panel neither waits for the whole
    // job nor leaves a running thread behind.
    QTest::qWait(1500);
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
    QElapsedTimer clock;
    clock.start();
    area.reset();
    qInfo("phone area gone %lld ms after quitting mid-install", clock.elapsed());
    QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));

    // The server was stopped after the session's runs had ended, so none of them started it
    // again: it stays down.
    QTest::qWait(2000);
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, adbServer.port());
    QVERIFY(!probe.waitForConnected(2000));

    adbServer.stop();
    QVERIFY(adbServer.start());
}

QTEST_MAIN(TestPhonePanels)
#include "test_phonepanels.moc"
