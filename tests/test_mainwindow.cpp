// The main window as a whole: its layout, the title bar's tabs and record status, the update
// and synchronisation texts, the close question, the tray, and the hand-over to the updater.
// The device monitor talks to a private real adb server; the service is the reference one.
#include "app/head.h"
#include "app/mainwindow.h"
#include "app/messagedialog.h"
#include "app/paths.h"
#include "app/statubar.h"
#include "catalogue/apkwidget.h"
#include "catalogue/packagewidget.h"
#include "catalogue/resourses.h"
#include "phone/connectwidget.h"
#include "records/recodermanagement.h"
#include "support/accountfiles.h"
#include "support/adbserver.h"
#include "support/modalwatcher.h"
#include "support/referenceservice.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace
{

// Behaves as on a desktop with a tray, which the offscreen platform lacks.
class TrayWindow : public MainWindow
{
public:
    // Read by trayAvailable below; withoutTrayClosingMinimises sets it to false. Each test gets a
    // new window from init, so the field starts as true again in the next test.
    bool withTray = true;

protected:
    // The window asks this when it decides where a close goes, so the withTray field alone picks
    // between hiding to the tray and minimising.
    bool trayAvailable() const override { return withTray; }
};

// Catches what the window hands to the desktop to open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Every URL handed to open, in the order of the calls. finishedDownloadHandsOverToTheUpdater
    // checks how many there are and what the first one points to.
    QList<QUrl> urls;
public slots:
    // Must stay a slot named open, because QDesktopServices::setUrlHandler is given the method by
    // name and invokes it that way.
    void open(const QUrl &url) { urls.append(url); }
};

// Looks up the QLabel child by its object name and returns its text. The caller must name a label
// that exists under parent, since the result of findChild is used without a check.
QString label(QWidget *parent, const char *name)
{
    return parent->findChild<QLabel *>(QLatin1String(name))->text();
}

// True when a TCP connection to the loopback port succeeds within one second. The tests use it
// both to wait for the adb server to come up and to wait for it to go away.
bool adbServerAnswers(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(1000);
}

} // namespace

// The adb server and the reference service live for the whole run. init builds a fresh TrayWindow
// before each test and cleanup destroys it, so no window state carries from one test to the next.
class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void layoutFollowsTheGeometryTable_data();
    void layoutFollowsTheGeometryTable();
    void windowProperties();
    void tabsShowAndHideTheCatalogueViews();
    void updateTexts_data();
    void updateTexts();
    void rejectedUpdateSaysSo();
    void synchronisationTexts_data();
    void synchronisationTexts();
    void firstSynchronisationStatusShows();
    void helperDownloadFailureAsksAndStaysInTheTray();
    void finishedDownloadHandsOverToTheUpdater_data();
    void finishedDownloadHandsOverToTheUpdater();
    void closeQuestionHidesToTray();
    void closeQuestionQuitsAndStopsAdb();
    void withoutTrayClosingMinimises();
    void secondStartBringsWindowBack();
    void recordLabel_data();
    void recordLabel();
    void dragOnlyByTheTitleBar_data();
    void dragOnlyByTheTitleBar();
    void programReachesTheWindowAndWakesOnSecondStart();

private:
    // Started once in initTestCase. Tests that stop it, directly or through the program, start it
    // again before they end.
    TestAdbServer adbServer;
    ReferenceService service;
    // Owned here so cleanup, and tests that need the window gone early, can destroy it with reset.
    std::unique_ptr<TrayWindow> window;
};

void TestMainWindow::initTestCase()
{
    // Both must be up before the first window exists, because init's window starts its device
    // monitor and its update check as soon as it is built.
    QVERIFY(adbServer.start());
    QVERIFY(service.start());
    service.useAsConfig();
}

void TestMainWindow::init()
{
    // A synchronisation of an earlier window may still run; the new window's own start of
    // one then says so in a message.
    ModalWatcher busyNotice;
    // The ModalWatcher is already in scope while the window is built, so a busy notice shown
    // during its start is handled instead of blocking the test.
    window = std::make_unique<TrayWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Let the start's own update check answer first, so it cannot overwrite what a test sets.
    QTRY_VERIFY_WITH_TIMEOUT(label(window->statusBarWidget(), "label_Version") != QStringLiteral("正在检测程序更新"),
                             15000);
}

void TestMainWindow::cleanup()
{
    // Destroying the window here means a test that failed halfway still hands the next test a
    // clean start.
    window.reset();
}

// The rectangles tile the 1024x720 window. Package view y 100 + 125 = 225, where the application
// view starts. The phone area's x 692 = 1 + 691. The status bar's y 690 = 100 + 590.
void TestMainWindow::layoutFollowsTheGeometryTable_data()
{
    QTest::addColumn<QString>("part");
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("title bar") << "head" << QRect(0, 0, 1024, 100);
    QTest::newRow("package view") << "packages" << QRect(1, 100, 689, 125);
    QTest::newRow("application view") << "apps" << QRect(1, 225, 691, 465);
    QTest::newRow("phone area") << "phones" << QRect(692, 100, 335, 590);
    QTest::newRow("status bar") << "status" << QRect(0, 690, 1024, 30);
}

void TestMainWindow::layoutFollowsTheGeometryTable()
{
    QFETCH(QString, part);
    QFETCH(QRect, geometry);
    QWidget *widget = nullptr;
    // Any part name other than the first four maps to the status bar.
    if (part == QLatin1String("head"))
        widget = window->titleBar();
    else if (part == QLatin1String("packages"))
        widget = window->findChild<PackageWidget *>();
    else if (part == QLatin1String("apps"))
        widget = window->findChild<ApkWidget *>();
    else if (part == QLatin1String("phones"))
        widget = window->phoneArea();
    else
        widget = window->statusBarWidget();
    QVERIFY(widget);
    QCOMPARE(widget->geometry(), geometry);
    QCOMPARE(widget->parentWidget()->objectName(), QStringLiteral("frame_main"));
    // A minimum size equal to the maximum size means the widget has a fixed size.
    QCOMPARE(widget->minimumSize(), widget->maximumSize());
}

void TestMainWindow::windowProperties()
{
    QCOMPARE(window->windowTitle(), QStringLiteral("途沃助手"));
    QCOMPARE(window->objectName(), QStringLiteral("mainwindow"));
    QCOMPARE(window->size(), QSize(1024, 720));
    QCOMPARE(window->minimumSize(), window->maximumSize());
    // With no system frame, the window can only be moved through its own mouse handling, which
    // dragOnlyByTheTitleBar covers.
    QVERIFY(window->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(window->titleBar()->objectName(), QStringLiteral("HeadName"));
    QCOMPARE(window->statusBarWidget()->objectName(), QStringLiteral("StatusBar"));
    QSystemTrayIcon *tray = window->tray();
    QVERIFY(tray->isVisible());
    QCOMPARE(tray->toolTip(), QStringLiteral("途沃助手"));
    QVERIFY(tray->contextMenu());
    // The tray menu holds exactly one action, the quit entry checked on the next line.
    QCOMPARE(tray->contextMenu()->actions().size(), 1);
    QCOMPARE(tray->contextMenu()->actions().first()->text(), QStringLiteral("退出"));
}

void TestMainWindow::tabsShowAndHideTheCatalogueViews()
{
    auto *packages = window->findChild<PackageWidget *>();
    auto *apps = window->findChild<ApkWidget *>();
    QVERIFY(packages->isVisible() && apps->isVisible());
    // Tag 0 is the catalogue tab. Both catalogue views show only while it is current.
    QCOMPARE(window->titleBar()->currentTag(), 0);

    window->titleBar()->findChild<QPushButton *>(QStringLiteral("pushButton_ManageName"))->click();
    QCOMPARE(window->titleBar()->currentTag(), 1);
    // Tag 1 hides both catalogue views but leaves the phone area visible.
    QVERIFY(!packages->isVisible() && !apps->isVisible());
    QVERIFY(window->phoneArea()->isVisible());
    // A tag that no button click produced also keeps the catalogue hidden.
    window->slotToolTagChanged(5);
    QVERIFY(!packages->isVisible() && !apps->isVisible());

    window->titleBar()->findChild<QPushButton *>(QStringLiteral("pushButton_APP"))->click();
    QCOMPARE(window->titleBar()->currentTag(), 0);
    QVERIFY(packages->isVisible() && apps->isVisible());
    // Going back to tag 0 also switches the button's style sheet to its clicked image.
    QVERIFY(window->titleBar()
                ->findChild<QPushButton *>(QStringLiteral("pushButton_APP"))
                ->styleSheet()
                .contains(QStringLiteral("button_apps_clicked.png")));
}

void TestMainWindow::updateTexts_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    // Status codes are cast to UpdateSoftWareStatus. For code 1 the value is appended as a
    // percentage, so 37 gives "...37%". Code 9 matches no listed status and falls to the unknown
    // text.
    QTest::newRow("latest") << 0 << 0 << "程序已是最新版本";
    QTest::newRow("downloading 37") << 1 << 37 << "正在下载更新程序包...37%";
    QTest::newRow("checking") << 3 << 0 << "正在检测程序更新";
    QTest::newRow("no usable answer") << 4 << 0 << "检测程序更新失败";
    QTest::newRow("download failed") << 5 << 0 << "更新程序下载失败";
    QTest::newRow("unknown") << 9 << 0 << "程序更新遇到未知问题";
}

void TestMainWindow::updateTexts()
{
    QFETCH(int, status);
    QFETCH(int, value);
    QFETCH(QString, text);
    window->slotUpdataFinished(UpdateSoftWareStatus(status), value);
    QCOMPARE(label(window->statusBarWidget(), "label_Version"), text);
}

void TestMainWindow::rejectedUpdateSaysSo()
{
    ModalWatcher watcher;
    // A rejected package must raise exactly one modal message and set the label. Unlike a finished
    // download, the window stays visible afterwards.
    window->slotUpdataFinished(UpdateRejected, 0);
    QCOMPARE(watcher.texts(),
             QStringList{QStringLiteral(
                 "下载的更新程序包没有有效的签名,已拒绝安装,当前版本可继续使用。请联系服务商确认更新来源。")});
    QCOMPARE(label(window->statusBarWidget(), "label_Version"), QStringLiteral("更新程序包签名无效,已拒绝更新"));
    QVERIFY(window->isVisible());
}

void TestMainWindow::synchronisationTexts_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("succeeded");
    QTest::addColumn<int>("failed");
    QTest::addColumn<int>("remaining");
    QTest::addColumn<QString>("text");
    // Only status 4 uses all three counts. Status 5 appends the failure count only when it is
    // non-zero: 8 succeeded and 2 failed gives "其中失败2个", while 10 succeeded and 0 failed gives the
    // bare text.
    QTest::newRow("started") << 0 << 0 << 0 << 0 << "正在获取资源列表";
    QTest::newRow("failed") << 1 << 0 << 0 << 0 << "无法连接服务器，已使用本地资源，稍后自动重试";
    QTest::newRow("lists updated") << 2 << 0 << 0 << 0 << "获取资源列表更新成功";
    QTest::newRow("downloading") << 4 << 3 << 1 << 6 << "正在下载手机应用:成功3个,失败1个,剩余6个";
    QTest::newRow("finished with failures") << 5 << 8 << 2 << 0 << "资源更新完成:其中失败2个";
    QTest::newRow("finished cleanly") << 5 << 10 << 0 << 0 << "资源更新完成";
    // An unknown status leaves whatever text was there. The test puts the clean-finish text in
    // place first.
    QTest::newRow("unknown leaves the text") << 9 << 0 << 0 << 0 << "资源更新完成";
}

void TestMainWindow::firstSynchronisationStatusShows()
{
    // With no run of an earlier window going, the window's own start is seen from its first
    // status on.
    window.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!Resourses::instance()->syncing, 30000);
    TrayWindow fresh;
    // Checked straight after construction, with no event loop spun and the window not shown, so
    // the started text must be set during construction.
    QCOMPARE(label(fresh.statusBarWidget(), "label_Resource"), QStringLiteral("正在获取资源列表"));
    // Waits for this window's own run to end before it is destroyed at scope exit, so the next
    // test starts without a synchronisation going.
    QTRY_VERIFY_WITH_TIMEOUT(!Resourses::instance()->syncing, 30000);
}

void TestMainWindow::synchronisationTexts()
{
    QFETCH(int, status);
    QFETCH(int, succeeded);
    QFETCH(int, failed);
    QFETCH(int, remaining);
    QFETCH(QString, text);
    if (status == 9)
        window->slotDownLoadResourseFinished(SyncFinished, 1, 0, 0);
    window->slotDownLoadResourseFinished(ResoursesUpdateStatus(status), succeeded, failed, remaining);
    QCOMPARE(label(window->statusBarWidget(), "label_Resource"), text);
}

void TestMainWindow::helperDownloadFailureAsksAndStaysInTheTray()
{
    // Hidden in the tray, the program must survive its own message dialog closing.
    window->close();
    QVERIFY(!window->isVisible());
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    ModalWatcher watcher;
    window->slotDownLoadResourseFinished(HelperDownloadFailed, 0, 0, 0);
    QCOMPARE(watcher.texts(), QStringList{QStringLiteral("下载手机连接器失败,会影响手机刷机,请重新刷新资源!")});
    QCOMPARE(label(window->statusBarWidget(), "label_Resource"), QStringLiteral("下载连接器失败!"));
    // Lets queued events run, so a late lastWindowClosed would be counted before the check.
    QTest::qWait(50);
    QCOMPARE(lastClosed.size(), 0);
    QVERIFY(window->tray()->isVisible());
}

void TestMainWindow::finishedDownloadHandsOverToTheUpdater_data()
{
    QTest::addColumn<bool>("checked");
    QTest::newRow("updater downloaded and checked by this run") << true;
    // A file someone placed under the updater's name is never started.
    QTest::newRow("planted updater") << false;
}

// In the checked case the service hosts a package and latest.json, and the real update check
// downloads the package. In the planted case a two-byte file is written under the updater's name
// and the finished slot is called directly. Both must show the same dialog and tear the window
// down, but only the checked case may open a file URL.
void TestMainWindow::finishedDownloadHandsOverToTheUpdater()
{
    QFETCH(bool, checked);
    const QString updater = UpdateSoftware::updaterPath();
    QFile::remove(updater);
    UrlCatcher catcher;
    // Sends file: URLs to the catcher instead of the desktop, so nothing is actually launched. The
    // handler is removed before the catcher goes out of scope.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    QPointer<ConnectWidget> phones = window->phoneArea();

    ModalWatcher watcher;
    if (checked) {
        QVERIFY(service.putFile("update/quorvel-setup-9.0.0.exe", QByteArray(4096, 'u')));
        QVERIFY(
            service.putFile("update/latest.json", "{\"version\": \"9.0.0\", \"file\": \"quorvel-setup-9.0.0.exe\"}"));
        // Waits until the updater is idle before starting the check, so it does not overlap the
        // check begun by the window's start.
        QTRY_VERIFY(!UpdateSoftware::instance()->isBusy());
        UpdateSoftware::instance()->checkUpdate();
    } else {
        QFile file(updater);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("MZ");
        file.close();
        window->slotUpdataFinished(DownloadFinished, 100);
    }
    QTRY_COMPARE_WITH_TIMEOUT(watcher.texts(), QStringList{QStringLiteral("升级程序包下载完成,即将更新程序!")}, 15000);
    QCOMPARE(label(window->statusBarWidget(), "label_Version"), QStringLiteral("更新程序下载完成"));
    // The hand-over follows the dialog: the window goes, the tray icon too, the updater starts.
    QTRY_VERIFY(!window->tray()->isVisible());
    QVERIFY(!window->isVisible());
    // QPointer turns null once the ConnectWidget is deleted, which shows the phone area was
    // destroyed and not just hidden.
    QTRY_VERIFY(phones.isNull());
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    if (checked) {
        QCOMPARE(catcher.urls.size(), 1);
        QCOMPARE(catcher.urls.first().toLocalFile(), QFileInfo(updater).absoluteFilePath());
    } else {
        QVERIFY(catcher.urls.isEmpty());
    }
    // Removes the updater and the version file, so later tests and runs do not find them.
    QFile::remove(updater);
    QFile::remove(service.dataFile("update/latest.json"));
}

void TestMainWindow::closeQuestionHidesToTray()
{
    // The watcher answers with the cancel button, which keeps the program running in the tray.
    ModalWatcher watcher(QStringLiteral("pushButton_Cancel"));
    window->titleBar()->findChild<QPushButton *>(QStringLiteral("pushButton_Close"))->click();
    QCOMPARE(watcher.texts(), QStringList{QStringLiteral("您是否需要退出程序")});
    QTRY_VERIFY(!window->isVisible());
    QVERIFY(window->tray()->isVisible());
    QPointer<ConnectWidget> phones = window->phoneArea();
    QTest::qWait(100);
    // After hiding, the phone area is still alive, unlike after a quit.
    QVERIFY(!phones.isNull());

    // A click on the tray icon brings it back.
    emit window->tray()->activated(QSystemTrayIcon::Context);
    // A context activation leaves the window hidden. Only Trigger brings it back, and not
    // minimised.
    QVERIFY(!window->isVisible());
    emit window->tray()->activated(QSystemTrayIcon::Trigger);
    QVERIFY(window->isVisible());
    QVERIFY(!window->isMinimized());
}

void TestMainWindow::closeQuestionQuitsAndStopsAdb()
{
    // The window's device monitor restarts the server when it starts.
    QTRY_VERIFY_WITH_TIMEOUT(adbServerAnswers(adbServer.port()), 15000);
    // The dialog offers both ways out.
    QString okText, cancelText;
    bool cancelShown = false;
    QPoint placed, expected;
    QTimer poll;
    // Polls every 10 ms for a visible MessageDialog. The okText check makes it record only the
    // first one seen, and then it queues a click on OK.
    connect(&poll, &QTimer::timeout, this, [&] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<MessageDialog *>(widget);
            if (!dialog || !dialog->isVisible() || !okText.isEmpty())
                continue;
            auto *ok = dialog->findChild<QPushButton *>(QStringLiteral("pushButton_OK"));
            auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("pushButton_Cancel"));
            okText = ok->text();
            cancelText = cancel->text();
            cancelShown = cancel->isVisibleTo(dialog);
            placed = dialog->pos();
            // The centre rule: a 400x200 dialog gives ((1024-400)/2, (720-200)/2) = (312, 260).
            expected = QPoint((1024 - dialog->width()) / 2, (720 - dialog->height()) / 2);
            QTimer::singleShot(0, ok, &QPushButton::click);
        }
    });
    poll.start(10);
    // The close click is queued, so it runs inside the event loop that QTRY_VERIFY spins, where
    // the poll timer can also fire while the dialog is up.
    QTimer::singleShot(0, window->titleBar()->findChild<QPushButton *>(QStringLiteral("pushButton_Close")),
                       &QPushButton::click);
    QTRY_VERIFY(!okText.isEmpty());
    QCOMPARE(okText, QStringLiteral("退出程序"));
    QCOMPARE(cancelText, QStringLiteral("隐藏到托盘"));
    QVERIFY(cancelShown);
    // Placed by the window's rule: half the difference of the sizes.
    QCOMPARE(placed, expected);

    QPointer<ConnectWidget> phones = window->phoneArea();
    QTRY_VERIFY(!window->tray()->isVisible());
    QVERIFY(!window->isVisible());
    // The phone area goes, and with it the adb server.
    QTRY_VERIFY_WITH_TIMEOUT(phones.isNull(), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!adbServerAnswers(adbServer.port()), 15000);
    // Quitting stopped the shared adb server, so it is started again for the tests that follow.
    QVERIFY(adbServer.start());
}

void TestMainWindow::withoutTrayClosingMinimises()
{
    window->withTray = false;
    window->close();
    // Without a tray, close leaves the window visible but minimised, and the phone area is not
    // hidden.
    QVERIFY(window->isVisible());
    QVERIFY(window->isMinimized());
    QVERIFY(!window->phoneArea()->isHidden());
}

void TestMainWindow::secondStartBringsWindowBack()
{
    window->slotMinimized();
    QVERIFY(window->isMinimized());
    // The second-start message restores a minimised window. After a close to the tray it shows the
    // window again.
    window->slotMessageReceived(QStringLiteral("Wake up!"));
    QVERIFY(!window->isMinimized());
    QVERIFY(window->isVisible());

    window->close();
    QVERIFY(!window->isVisible());
    window->slotMessageReceived(QStringLiteral("Wake up!"));
    QVERIFY(window->isVisible());
}

void TestMainWindow::recordLabel_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");
    // A busy status shows the uploading text. A result of 0 left shows the done text, and 3 left
    // shows the red count followed by the rest. The "store" rows emit the record store's signals,
    // which reach the title bar through its connections.
    QTest::newRow("busy") << "busy" << 0 << "<font color=white><b>正在上传安装记录</b></font>";
    QTest::newRow("none left") << "result" << 0 << "<font color=white><b>安装记录上传完成</b></font>";
    QTest::newRow("three left") << "result" << 3
                                << "<font color=red><b>3</b></font><font color=white><b>条记录未上传</b></font>";
    QTest::newRow("idle counts the store") << "idle" << 0 << "<font color=white><b>安装记录上传完成</b></font>";
    QTest::newRow("store reports two left")
        << "store" << 2 << "<font color=red><b>2</b></font><font color=white><b>条记录未上传</b></font>";
    QTest::newRow("store starts sending") << "store busy" << 0 << "<font color=white><b>正在上传安装记录</b></font>";
}

void TestMainWindow::recordLabel()
{
    QFETCH(QString, call);
    QFETCH(int, count);
    QFETCH(QString, text);
    Head *head = window->titleBar();
    if (call == QLatin1String("busy"))
        head->slotInstallRecordUploadStatus(true);
    else if (call == QLatin1String("result"))
        head->slotInstallRecordResult(false, count);
    else if (call == QLatin1String("store"))
        emit recordStore()->signalRecordUploadResult(false, count);
    else if (call == QLatin1String("store busy"))
        emit recordStore()->signalUploadStatusChanged(true);
    else
        head->slotInstallRecordUploadStatus(false);
    // QTRY_COMPARE allows for store signals that reach the title bar through the event loop.
    QTRY_COMPARE(label(head, "label_installrecord"), text);
}

void TestMainWindow::dragOnlyByTheTitleBar_data()
{
    QTest::addColumn<int>("y");
    QTest::addColumn<bool>("moves");
    // The title bar covers y 0 to 99, so 99 is its last row and 100 is the first row below it.
    QTest::newRow("inside the title bar") << 99 << true;
    QTest::newRow("below it") << 100 << false;
}

void TestMainWindow::dragOnlyByTheTitleBar()
{
    QFETCH(int, y);
    QFETCH(bool, moves);
    window->move(50, 50);
    const QPoint start = window->pos();
    const QPoint inside(500, y);
    QMouseEvent press(QEvent::MouseButtonPress, inside, window->mapToGlobal(inside), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(window.get(), &press);
    QMouseEvent move(QEvent::MouseMove, inside + QPoint(30, 20), window->mapToGlobal(inside) + QPoint(30, 20),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &move);
    QMouseEvent release(QEvent::MouseButtonRelease, inside + QPoint(30, 20),
                        window->mapToGlobal(inside) + QPoint(30, 20), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &release);
    // Starting at (50, 50), a press inside the title bar moves the window with the pointer to (80,
    // 70). A press below it leaves the window at (50, 50).
    QCOMPARE(window->pos(), moves ? start + QPoint(30, 20) : start);
}

// Runs the real program twice. The first run must log in by itself and send its update check. The
// second run must exit with 0 and wake the first run through its message, and the first run must
// still be running afterwards.
void TestMainWindow::programReachesTheWindowAndWakesOnSecondStart()
{
    window.reset();
    // Terms accepted before, and an account that logs in by itself.
    QVERIFY(markTermsAccepted());
    QVERIFY(rememberAccount(QStringLiteral("demo"), QStringLiteral("fe01ce2a7fbac8fafaed7c982a04e229"),
                            {{QStringLiteral("showLoginWindow"), false}}));
    const QString logPath = AppPaths::dataFile(QStringLiteral("log.log"));
    QFile::remove(logPath);
    // Reads the whole log each time. It gives an empty string while the file cannot be opened.
    const auto log = [&] {
        QFile file(logPath);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    // The directory comes from the environment variable. If that is unset, the path starts at the
    // root.
    const QString program = qEnvironmentVariable("QUORVEL_BIN_DIR") + QStringLiteral("/quorvel");

    QProcess first;
    first.start(program, QStringList());
    QVERIFY(first.waitForStarted());
    // Past the login, the window's start-up: the update check has gone out.
    QTRY_VERIFY_WITH_TIMEOUT(log().contains(QStringLiteral("Debug: loginResult \"\"")), 90000);
    QTRY_VERIFY_WITH_TIMEOUT(service.requestCount(QStringLiteral("/interface/getUpdateProcedure.jsp")) > 0, 90000);

    QProcess second;
    second.start(program, QStringList());
    QVERIFY(second.waitForFinished(15000));
    QCOMPARE(second.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(log().contains(QStringLiteral("Debug: slotMessageReceived \"Wake up!\"")), 10000);
    // The wake-up must arrive through slotMessageReceived only. No line from the other handler may
    // appear.
    QVERIFY(!log().contains(QStringLiteral("Debug: messageReceived")));
    QCOMPARE(first.state(), QProcess::Running);

    first.terminate();
    // Asks the program to end, and kills it if it has not finished within ten seconds.
    if (!first.waitForFinished(10000)) {
        first.kill();
        first.waitForFinished(5000);
    }
    // Removes the remembered account, so later runs do not log in by themselves.
    QFile::remove(AppPaths::dataFile(QStringLiteral("user.ini")));
    // The adb server went down with the killed program's restart of it, maybe; bring ours back.
    QVERIFY(adbServer.start());
}

// Builds the application object and runs the private slots in declared order, with init and
// cleanup around each test.
QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
