// The road of one install, end to end, through the program's own start-up: login in the
// login dialog, catalogue synchronisation with downloads from the reference service, three
// simulated phones (one old, two modern) attached through a real adb server on a private
// port becoming ready, a package installed on all of them from its card, one application
// refused by the old phone, the install records uploaded and deleted, and then the old phone
// pulled out in the middle of an install while the other two finish.
//
// start-up runs nested event loops (the login dialog, then the main window), so the test's
// steps run from timers inside them; a failed step closes every window so start-up returns.
#include "adb/toolfun.h"
#include "app/head.h"
#include "app/mainwindow.h"
#include "app/paths.h"
#include "app/singleinstance.h"
#include "app/startup.h"
#include "app/statubar.h"
#include "catalogue/apkpaths.h"
#include "catalogue/filesign.h"
#include "catalogue/packageview.h"
#include "catalogue/packagewidget.h"
#include "catalogue/resourses.h"
#include "net/logindialog.h"
#include "phone/connectwidget.h"
#include "phone/phonemanagewidget.h"
#include "phone/phonewidget.h"
#include "records/recodermanagement.h"
#include "support/accountfiles.h"
#include "support/adbserver.h"
#include "support/modalwatcher.h"
#include "support/phonesession.h"
#include "support/referenceservice.h"
#include "support/simulatedphones.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#include <cstdio>
#include <memory>

namespace
{

const qint64 GB = 1024LL * 1024 * 1024;
const QString helperPackage = QStringLiteral("ror.oraduza.vir.iz");
const QString refusedPackage = QStringLiteral("com.quorvel.e2e.maps");
const QString uploadedLabel = QStringLiteral("<font color=white><b>安装记录上传完成</b></font>");
// Generous: two cores shared with other test programs.
const int slowMs = 60000;

struct CatalogueApp {
    QString file;
    QString package;
    QString label;
    int size;
};

const QList<CatalogueApp> catalogueApps = {
    {"weather.apk", "com.quorvel.e2e.weather", QStringLiteral("晴雨天气"), 300000},
    {"notes.apk", "com.quorvel.e2e.notes", QStringLiteral("随手记事"), 250000},
    {"maps.apk", refusedPackage, QStringLiteral("出行地图"), 400000},
    {"reader.apk", "com.quorvel.e2e.reader", QStringLiteral("书香阅读"), 350000},
    {"music.apk", "com.quorvel.e2e.music", QStringLiteral("悦听音乐"), 500000},
};

struct PhoneProfile {
    QString name;
    QString kind;
    QString maker;
    QString model;
    QString imei;
    qint64 internalFree;
    qint64 cardFree; // -1: no card
};

const QList<PhoneProfile> phoneProfiles = {
    {"vexa", "modern", "Vexa", "Vexa Nine", "860000000000011", 18 * GB, -1},
    {"lumora", "old", "Lumora", "LM-210", "860000000000022", 3 * GB, 12 * GB},
    {"kestrel", "modern", "Kestrel", "K5 Lite", "860000000000033", 40 * GB, -1},
};

QJsonObject simulatorProfile(const PhoneProfile &phone)
{
    QJsonObject storage{{"internal", QJsonArray{double(phone.internalFree * 2), double(phone.internalFree)}},
                        {"card", phone.cardFree < 0
                                     ? QJsonValue()
                                     : QJsonValue(QJsonArray{double(phone.cardFree * 2), double(phone.cardFree)})}};
    QJsonObject profile{{"name", phone.name}, {"kind", phone.kind}, {"maker", phone.maker}, {"model", phone.model},
                        {"imei", phone.imei}, {"storage", storage}, {"installDelayMs", 200}};
    if (phone.kind == QLatin1String("old"))
        profile.insert("installResults", QJsonObject{{refusedPackage, "INSTALL_FAILED_OLDER_SDK"}});
    return profile;
}

template <typename T> T *child(QWidget *parent, const char *name)
{
    return parent ? parent->findChild<T *>(QLatin1String(name)) : nullptr;
}

QString labelText(QWidget *parent, const char *name)
{
    QLabel *label = child<QLabel>(parent, name);
    return label ? label->text() : QString();
}

QStringList logRows(PhoneWidget *panel)
{
    QStringList rows;
    const QAbstractItemModel *model = child<QListView>(panel, "listView_Install")->model();
    // Each row starts with its time, "hh:mm:ss ".
    for (int row = 0; row < model->rowCount(); ++row)
        rows << model->index(row, 0).data().toString().mid(9);
    return rows;
}

template <typename T> T *visibleTopLevel()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *found = qobject_cast<T *>(widget); found && found->isVisible())
            return found;
    return nullptr;
}

QString logFileText()
{
    QFile file(AppPaths::dataFile(QStringLiteral("log.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool adbServerAnswers(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(1000);
}

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void oneInstallFromLoginToUploadedRecords();

private:
    void runStep(void (TestEndToEnd::*step)());
    void logIn();
    void waitForMainWindow();
    void useTheMainWindow();
    void catalogueSynchronised();
    void phonesReady();
    void packageInstalledOnAllPhones();
    void recordsUploaded(int expected);
    void phoneUnpluggedMidInstall();
    void quitTheProgram();
    void closeEverything();

    PhoneWidget *panelOf(const QString &name) const;
    PackageView *cardOf(int packageId) const;
    QStringList phoneCommands(const QString &name);

    TestAdbServer adbServer;
    ReferenceService service;
    std::unique_ptr<SimulatedPhones> phones;
    MainWindow *window = nullptr;
    bool reachedTheEnd = false;
    int mainWindowPolls = 0;
};

void TestEndToEnd::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("quorvel"));
    // A first start on this computer: no account, catalogue, records or log of a former run.
    QVERIFY(QDir(AppPaths::dataDir()).removeRecursively());
    QVERIFY(service.start());
    const QString config = service.useAsConfig();
    shortenHelperWaits(config, 300, 1000);

    // The service's catalogue: APK files of our own making, two packages, two categories,
    // and the helper's file.
    QJsonObject details;
    for (const CatalogueApp &app : catalogueApps) {
        QVERIFY(service.putApk(QStringLiteral("apps/") + app.file, app.package, QStringLiteral("1.0"), app.label,
                               app.size));
        details.insert(app.file, QJsonObject{{"resourceName", app.label}, {"packageName", app.package}});
    }
    QVERIFY(service.putApk(QStringLiteral("helper/TovuBox.apk"), helperPackage, QStringLiteral("1.0"),
                           QStringLiteral("助手"), 200000));
    const QJsonObject catalogue{
        {"apps", details},
        {"combos", QJsonArray{QJsonObject{{"id", 1},
                                          {"name", QStringLiteral("门店套餐")},
                                          {"apps", QJsonArray{"weather.apk", "notes.apk", "maps.apk"}}},
                              QJsonObject{{"id", 2},
                                          {"name", QStringLiteral("阅读音乐")},
                                          {"apps", QJsonArray{"reader.apk", "music.apk"}}}}},
        {"categorys", QJsonArray{QJsonObject{{"id", 101},
                                             {"name", QStringLiteral("工具")},
                                             {"apps", QJsonArray{"weather.apk", "notes.apk"}}},
                                 QJsonObject{{"id", 102},
                                             {"name", QStringLiteral("娱乐")},
                                             {"apps", QJsonArray{"maps.apk", "reader.apk", "music.apk"}}}}}};
    QVERIFY(service.putFile(QStringLiteral("catalogue.json"), QJsonDocument(catalogue).toJson()));

    QVERIFY(adbServer.start());
    phones = std::make_unique<SimulatedPhones>(adbServer);
    QJsonArray profiles;
    for (const PhoneProfile &phone : phoneProfiles)
        profiles.append(simulatorProfile(phone));
    QVERIFY2(phones->start(profiles), qPrintable(phones->errorString()));

    // The terms were accepted at an earlier start.
    QVERIFY(markTermsAccepted());
}

void TestEndToEnd::cleanupTestCase()
{
    phones.reset();
    adbServer.stop();
}

void TestEndToEnd::oneInstallFromLoginToUploadedRecords()
{
    SingleInstance instance;
    QVERIFY(!instance.isRunning());
    QTimer::singleShot(0, this, [this] { runStep(&TestEndToEnd::logIn); });
    // Should a step hang in a way no time-out of its own catches, the program still ends.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, this, [this] {
        QTest::qFail("the whole road took too long", __FILE__, __LINE__);
        closeEverything();
    });
    // Before QtTest's own limit of 300 s per test function, which would end the process.
    watchdog.start(270000);

    const int result = runAsRunningInstance(*qApp, instance);
    watchdog.stop();
    if (QTest::currentTestFailed()) {
        const QString log = logFileText();
        std::fprintf(stderr, "--- last lines of the program's log ---\n%s\n", qPrintable(log.right(6000)));
        return;
    }
    QVERIFY2(reachedTheEnd, "start-up returned before the road was walked");
    QCOMPARE(result, 0);
    // Quitting took the adb server down with the phone area.
    QTRY_VERIFY_WITH_TIMEOUT(!adbServerAnswers(adbServer.port()), 10000);
}

void TestEndToEnd::runStep(void (TestEndToEnd::*step)())
{
    (this->*step)();
    if (QTest::currentTestFailed())
        closeEverything();
}

void TestEndToEnd::closeEverything()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible())
            dialog->reject();
    }
    if (MainWindow *main = visibleTopLevel<MainWindow>()) {
        main->tray()->hide();
        main->close();
    }
    QTimer::singleShot(100, qApp, [] {
        // A window that refused to close still must not keep start-up waiting.
        if (visibleTopLevel<MainWindow>())
            qApp->quit();
    });
}

void TestEndToEnd::logIn()
{
    loginDialog *login = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((login = visibleTopLevel<loginDialog>()) != nullptr, 20000);
    QLineEdit *user = child<QLineEdit>(login, "le_user");
    QLineEdit *password = child<QLineEdit>(login, "le_pwd");
    QVERIFY(user && password);
    QVERIFY(user->text().isEmpty());
    QTest::keyClicks(user, QStringLiteral("demo"));
    QTest::keyClicks(password, QStringLiteral("demo"));
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QTest::mouseClick(child<QPushButton>(login, "b_ok"), Qt::LeftButton);

    QTRY_VERIFY_WITH_TIMEOUT(!login->isVisible(), 30000);
    QCOMPARE(login->result(), int(QDialog::Accepted));
    // An online login: the service saw it and sent the account's channel identity.
    QCOMPARE(service.requestCount(QStringLiteral("/rs/pclogin/authenticate")), 1);
    QCOMPARE(login->account().fatherChannelId, QStringLiteral("1000"));
    QCOMPARE(login->account().province, QStringLiteral("广东"));
    // The login dialog's loop ends once this step returns; the window comes after it.
    QTimer::singleShot(0, this, [this] { runStep(&TestEndToEnd::waitForMainWindow); });
}

void TestEndToEnd::waitForMainWindow()
{
    window = visibleTopLevel<MainWindow>();
    if (!window) {
        QVERIFY2(++mainWindowPolls < 600, "no main window after the login");
        QTimer::singleShot(100, this, [this] { runStep(&TestEndToEnd::waitForMainWindow); });
        return;
    }
    QTimer::singleShot(0, this, [this] { runStep(&TestEndToEnd::useTheMainWindow); });
}

void TestEndToEnd::useTheMainWindow()
{
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QSignalSpy uploads(recordStore(), &RecoderManagement::signalRecordUploadResult);

    catalogueSynchronised();
    if (QTest::currentTestFailed())
        return;
    phonesReady();
    if (QTest::currentTestFailed())
        return;
    packageInstalledOnAllPhones();
    if (QTest::currentTestFailed())
        return;
    recordsUploaded(3);
    if (QTest::currentTestFailed())
        return;
    // Every accepted record made the count go down; the last answer left none.
    QVERIFY(uploads.size() >= 3);
    QCOMPARE(uploads.last().at(1).toInt(), 0);

    phoneUnpluggedMidInstall();
    if (QTest::currentTestFailed())
        return;
    recordsUploaded(5);
    if (QTest::currentTestFailed())
        return;
    quitTheProgram();
}

void TestEndToEnd::catalogueSynchronised()
{
    StatuBar *status = window->statusBarWidget();
    QTRY_COMPARE_WITH_TIMEOUT(labelText(status, "label_Resource"), QStringLiteral("资源更新完成"), slowMs);

    // Every file came from the service into the store and passes its signature check.
    const QList<Apk> apks = Resourses::instance()->allApks();
    QCOMPARE(apks.size(), catalogueApps.size());
    for (const Apk &apk : apks) {
        QVERIFY2(checkApkFile(apk, true), qPrintable(apk.resourceName));
        QVERIFY(service.requestCount(QStringLiteral("/files/apps/") + QFileInfo(apk.url).fileName()) >= 1);
    }
    QVERIFY(QFile::exists(AppPaths::dataFile(QStringLiteral("TovuBox.apk"))));

    // Both package cards are complete and can be installed.
    for (int id : {1, 2}) {
        PackageView *card = cardOf(id);
        QVERIFY2(card, qPrintable(QString::number(id)));
        QTRY_VERIFY(child<QPushButton>(card, "pushButton_Install")->isEnabled());
    }
}

void TestEndToEnd::phonesReady()
{
    PhoneManageWidget *area = window->phoneArea()->phoneManageWidget();
    QTRY_COMPARE_WITH_TIMEOUT(area->phoneCount(), phoneProfiles.size(), slowMs);
    for (const PhoneProfile &profile : phoneProfiles) {
        PhoneWidget *panel = panelOf(profile.name);
        QVERIFY2(panel, qPrintable(profile.name));
        QTRY_COMPARE_WITH_TIMEOUT(labelText(panel, "label_InstallStatus"), QStringLiteral("准备就绪"), slowMs);
        QCOMPARE(panel->status(), Ready);
        QCOMPARE(labelText(panel, "label_Company"), profile.maker);
        QCOMPARE(labelText(panel, "label_Model"), profile.model);
        QCOMPARE(labelText(panel, "label_FlushSize"), ToolFun::formatFileSize(profile.internalFree));
        QCOMPARE(labelText(panel, "label_SDcardSize"), ToolFun::formatFileSize(qMax<qint64>(profile.cardFree, 0)));
    }
    QVERIFY(area->isVisible());
}

void TestEndToEnd::packageInstalledOnAllPhones()
{
    PackageView *card = cardOf(1);
    QVERIFY(card);
    QTest::mouseClick(child<QPushButton>(card, "pushButton_Install"), Qt::LeftButton);
    for (const PhoneProfile &profile : phoneProfiles)
        QCOMPARE(labelText(panelOf(profile.name), "label_InstallStatus"), QStringLiteral("正在安装应用..."));

    for (const PhoneProfile &profile : phoneProfiles) {
        PhoneWidget *panel = panelOf(profile.name);
        const bool old = profile.kind == QLatin1String("old");
        const QString summary =
            old ? QStringLiteral("安装完成:成功2个,失败1个") : QStringLiteral("安装完成:成功3个,失败0个");
        QTRY_COMPARE_WITH_TIMEOUT(labelText(panel, "label_InstallInfo"), summary, slowMs);
        QCOMPARE(labelText(panel, "label_InstallStatus"), QStringLiteral("准备就绪"));

        const QStringList rows = logRows(panel);
        QVERIFY2(rows.contains(QStringLiteral("安装晴雨天气 成功")), qPrintable(rows.join('\n')));
        QVERIFY2(rows.contains(QStringLiteral("安装随手记事 成功")), qPrintable(rows.join('\n')));
        // The old phone refuses one application with a known install code; the panel says why.
        const QString maps =
            old ? QStringLiteral("安装 出行地图 失败:系统版本过旧") : QStringLiteral("安装出行地图 成功");
        QVERIFY2(rows.contains(maps), qPrintable(rows.join('\n')));
        QCOMPARE(rows.first(), summary);

        // What the phone itself holds now.
        const QJsonObject state = phones->state(profile.name);
        QStringList installed;
        for (const QJsonValue &app : state.value("apps").toArray())
            installed << app.toObject().value("package").toString();
        QVERIFY(installed.contains(QStringLiteral("com.quorvel.e2e.weather")));
        QVERIFY(installed.contains(QStringLiteral("com.quorvel.e2e.notes")));
        QCOMPARE(installed.contains(refusedPackage), !old);
    }
}

void TestEndToEnd::recordsUploaded(int expected)
{
    QTRY_COMPARE_WITH_TIMEOUT(service.jsonLines(QStringLiteral("records.jsonl")).size(), expected, slowMs);
    QTRY_COMPARE_WITH_TIMEOUT(recordStore()->recordCount(), 0, slowMs);
    QTRY_COMPARE_WITH_TIMEOUT(labelText(window->titleBar(), "label_installrecord"), uploadedLabel, slowMs);

    // One record per phone and job, with the phone's identity and the account's channel.
    const QVariantList records = service.jsonLines(QStringLiteral("records.jsonl"));
    for (const PhoneProfile &profile : phoneProfiles) {
        QVariantList own;
        for (const QVariant &record : records)
            if (record.toMap().value("imei").toString() == profile.imei)
                own << record;
        const bool old = profile.kind == QLatin1String("old");
        // The second package reached the modern phones only.
        QCOMPARE(own.size(), expected == 3 || old ? 1 : 2);
        const QVariantMap first = own.first().toMap();
        QCOMPARE(first.value("phoneVendor").toString(), profile.maker);
        QCOMPARE(first.value("phoneModel").toString(), profile.model);
        QCOMPARE(first.value("combo_id").toInt(), 1);
        QCOMPARE(first.value("fatherChannelId").toInt(), 1000);
        QCOMPARE(first.value("province").toString(), QStringLiteral("广东"));
        QCOMPARE(first.value("appSuccessNum").toInt(), old ? 2 : 3);
        QCOMPARE(first.value("appFalseNum").toInt(), old ? 1 : 0);
        QCOMPARE(first.value("appFalseNames").toString(), old ? QStringLiteral("出行地图") : QString());
        if (own.size() == 2) {
            const QVariantMap second = own.last().toMap();
            QCOMPARE(second.value("combo_id").toInt(), 2);
            // Names in the order of their ids, which the service gives by file name.
            QCOMPARE(second.value("appSuccessNames").toString(), QStringLiteral("悦听音乐,书香阅读"));
        }
    }
}

void TestEndToEnd::phoneUnpluggedMidInstall()
{
    PhoneManageWidget *area = window->phoneArea()->phoneManageWidget();
    const PhoneProfile &old = phoneProfiles.at(1);
    const QString oldSerial = phones->serial(old.name);
    // The old phone's package manager takes its time, so the pull comes after its push,
    // while adb waits for pm's answer: the run that would wait for the phone without end.
    QVERIFY(phones->set(old.name, QStringLiteral("installDelayMs"), 60000));

    QTest::mouseClick(child<QPushButton>(cardOf(2), "pushButton_Install"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(
        phoneCommands(old.name).filter(QStringLiteral("pm 'install'")).filter(QStringLiteral("reader.apk")).size() == 1,
        slowMs);

    // The window must stay responsive while the panel goes.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer heartbeat;
    connect(&heartbeat, &QTimer::timeout, this, [&] { longestGap = qMax(longestGap, sinceTick.restart()); });
    sinceTick.start();
    heartbeat.start(20);
    QElapsedTimer sinceUnplug;
    sinceUnplug.start();
    QVERIFY(phones->unplug(old.name));

    // Pulled out mid-job: its session ends and the panel stays as a greyed card that says so.
    QTRY_VERIFY_WITH_TIMEOUT(area->panel(oldSerial) && area->panel(oldSerial)->isDetached(), 30000);
    const qint64 panelGoneMs = sinceUnplug.elapsed();
    QVERIFY(!area->panel(oldSerial)->session());
    QCOMPARE(area->phoneCount(), 3);
    QVERIFY(area->isVisible());
    // The run stuck on the phone that had gone was ended.
    QTRY_VERIFY(logFileText().contains(QStringLiteral("interruptRuns \"%1\"").arg(oldSerial)));

    // The others finish their package.
    for (const PhoneProfile &profile : phoneProfiles) {
        if (profile.name == old.name)
            continue;
        PhoneWidget *panel = panelOf(profile.name);
        QVERIFY(panel);
        QTRY_COMPARE_WITH_TIMEOUT(labelText(panel, "label_InstallInfo"), QStringLiteral("安装完成:成功2个,失败0个"),
                                  slowMs);
        const QStringList rows = logRows(panel);
        QVERIFY2(rows.contains(QStringLiteral("安装书香阅读 成功")), qPrintable(rows.join('\n')));
        QVERIFY2(rows.contains(QStringLiteral("安装悦听音乐 成功")), qPrintable(rows.join('\n')));
    }
    heartbeat.stop();
    // The worker dismisses the card.
    QTest::mouseClick(child<QPushButton>(area->panel(oldSerial), "pushButton_Dismiss"), Qt::LeftButton);
    QTRY_VERIFY(area->panel(oldSerial) == nullptr);
    QCOMPARE(area->phoneCount(), 2);
    std::printf("unplug to greyed card: %lld ms\nlongest pause of the window's event loop meanwhile: %lld ms\n",
                panelGoneMs, longestGap);
    std::fflush(stdout);
    QVERIFY2(longestGap < 5000, qPrintable(QString::number(longestGap)));
}

void TestEndToEnd::quitTheProgram()
{
    // As a user quits: the title bar's close button, then "退出程序" in the question.
    ModalWatcher answer(QStringLiteral("pushButton_OK"));
    reachedTheEnd = true;
    QTest::mouseClick(child<QPushButton>(window->titleBar(), "pushButton_Close"), Qt::LeftButton);
    QVERIFY(answer.waitForTexts(1));
    QCOMPARE(answer.texts().first(), QStringLiteral("您是否需要退出程序"));
}

PhoneWidget *TestEndToEnd::panelOf(const QString &name) const
{
    return window->phoneArea()->phoneManageWidget()->panel(phones->serial(name));
}

PackageView *TestEndToEnd::cardOf(int packageId) const
{
    for (PackageView *card : window->findChild<PackageWidget *>()->cards())
        if (card->package().id == packageId)
            return card;
    return nullptr;
}

QStringList TestEndToEnd::phoneCommands(const QString &name)
{
    QStringList lines;
    for (const QJsonValue &command : phones->state(name).value("commands").toArray())
        lines << command.toObject().value("line").toString();
    return lines;
}

QTEST_MAIN(TestEndToEnd)
#include "test_endtoend.moc"
