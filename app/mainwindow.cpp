/*
 * Builds the fixed 1024×720 frameless main window from child widgets at absolute positions and
 * wires them together: the title bar's tag switches the catalogue views against the management
 * page, the catalogue widgets hand install requests to the phone area, and the updater's and
 * catalogue sync's status signals become status-bar text or modal dialogs. Closing is split in
 * two: while the tray icon is visible, close() only hides or minimises, so each real quit hides
 * the tray icon first and then calls close(). Quit requests from the tray menu or the close dialog
 * pass through slotQuitRequested, which asks first while phones are busy.
 */
#include "app/mainwindow.h"
#include "app/dialogstyle.h"
#include "app/framelessdrag.h"
#include "app/head.h"
#include "app/messagedialog.h"
#include "app/paths.h"
#include "app/statubar.h"
#include "app/windowfront.h"
#include "catalogue/apkwidget.h"
#include "catalogue/metatypes.h"
#include "catalogue/packagewidget.h"
#include "catalogue/syncnotice.h"
#include "catalogue/syncretry.h"
#include "net/serviceconfig.h"
#include "net/user.h"
#include "phone/connectwidget.h"
#include "records/managewidget.h"
#include "records/recodermanagement.h"
#include "ui_mainwindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QDebug>
#include <QDesktopServices>
#include <QFile>
#include <QMenu>
#include <QSettings>
#include <QUrl>

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    // Dragged by the title bar.
    FramelessDrag::install(this, 100);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setFixedSize(1024, 720);
    ui->frame_main->setFixedSize(1024, 720);
    setWindowTitle(tr("途沃助手"));
    setObjectName(QStringLiteral("mainwindow"));
    ui->frame_main->setAutoFillBackground(true);

    // The children tile the frame by hand: title bar rows 0–99, package view rows 100–224 and
    // application view rows 225–689 on the left, phone area from x 692 down to row 689, status bar
    // rows 690–719.
    head = new Head(ui->frame_main);
    head->setFixedSize(1024, 100);
    head->move(0, 0);
    packageWidget = new PackageWidget(ui->frame_main);
    packageWidget->setFixedSize(689, 125);
    packageWidget->move(1, 100);
    connectWidget = new ConnectWidget(ui->frame_main);
    connectWidget->setFixedSize(335, 590);
    connectWidget->move(692, 100);
    apkWidget = new ApkWidget(ui->frame_main);
    apkWidget->setFixedSize(691, 465);
    apkWidget->move(1, 225);
    // The management tab takes the place of both catalogue views.
    manageWidget = new ManageWidget(ui->frame_main);
    manageWidget->setFixedSize(691, 590);
    manageWidget->move(1, 100);
    manageWidget->hide();
    statuBar = new StatuBar(ui->frame_main);
    statuBar->setFixedSize(1024, 30);
    statuBar->move(0, 690);

    ServiceConfig::instance();
    // Read from version.ini beside the executable; "0.0.0" is shown when the file or its key is
    // missing.
    const QSettings version(AppPaths::appFile(QStringLiteral("version.ini")), QSettings::IniFormat);
    statuBar->setVersion(version.value(QStringLiteral("Version"), QStringLiteral("0.0.0")).toString());

    registerCatalogueMetaTypes();

    RecoderManagement *records = recordStore();
    connect(records, &RecoderManagement::signalStoreNotice, statuBar, &StatuBar::addNotice);
    statuBar->addNotice(records->storeNotice());
    // A default-constructed User supplies the channel id: an empty id adds no notice, and a
    // non-empty one that channelNumber cannot turn into a number adds a warning.
    const User account;
    qint32 channel = 0;
    if (!account.channelId.isEmpty() && !User::channelNumber(account.channelId, channel))
        statuBar->addNotice(User::channelWarning(account.channelId));

    connect(head, &Head::signalHide, this, &MainWindow::slotMinimized);
    connect(head, &Head::signalClose, this, &MainWindow::slotClose);
    connect(head, &Head::signalTagChanged, this, &MainWindow::slotToolTagChanged);
    connect(packageWidget, &PackageWidget::signalInatallPackage, connectWidget, &ConnectWidget::slotInstallPackage);
    connect(packageWidget, &PackageWidget::signalPackageChanged, connectWidget, &ConnectWidget::slotRefreshResouses);
    connect(apkWidget, &ApkWidget::signalInstallApkList, connectWidget, &ConnectWidget::slotInstallApk);
    connect(apkWidget, &ApkWidget::signalRefreshResouses, this, &MainWindow::slotUpdateResoursesFromNet);

    trayIcon = new QSystemTrayIcon(QIcon(QStringLiteral(":/pictures/res/logo_mini.png")), this);
    trayMenu = new QMenu(this);
    quitAction = new QAction(tr("退出"), this);
    connect(quitAction, &QAction::triggered, this, &MainWindow::slotQuitRequested);
    trayMenu->addAction(quitAction);
    // The tray icon stays visible until a quit path hides it, and closeEvent uses that visibility
    // to choose between hiding and really closing.
    trayIcon->show();
    trayIcon->setToolTip(tr("途沃助手"));
    trayIcon->setContextMenu(trayMenu);
    trayIcon->showMessage(tr("途沃助手提示"), tr("可以从这里找到我哦"), QSystemTrayIcon::Information, 5000);
    connect(trayIcon, &QSystemTrayIcon::activated, this, &MainWindow::onSystemTrayIconClicked);

    // Registered by name so the status enum can be carried through queued signal connections.
    qRegisterMetaType<UpdateSoftWareStatus>("UpdateSoftWareStatus");
    UpdateSoftware *updater = UpdateSoftware::instance();
    connect(updater, &UpdateSoftware::signalUpdateProgress, this, &MainWindow::slotUpdataFinished);
    updater->checkUpdate();

    Resourses *catalogue = Resourses::instance();
    SyncNotice::install(catalogue);
    // Listening before the start, so that its first status ("正在获取资源列表") shows.
    qRegisterMetaType<ResoursesUpdateStatus>("ResoursesUpdateStatus");
    connect(catalogue, &Resourses::signalSyncFinished, this, &MainWindow::slotDownLoadResourseFinished);
    syncRetry = new SyncRetry(catalogue, SyncRetry::defaultFirstDelayMs, SyncRetry::defaultMaxDelayMs, this);
    catalogue->syncAll();

    // The views are loaded once from what is on hand now; ListsUpdated reloads them.
    reloadCatalogueViews();
}

MainWindow::~MainWindow()
{
    delete ui;
}

// Both catalogue views re-read their data, then the phone area refreshes its copy of the
// resources.
void MainWindow::reloadCatalogueViews()
{
    packageWidget->refresh();
    apkWidget->refresh();
    connectWidget->slotRefreshResouses();
}

// Centres the dialog by the two sizes: a 400×200 dialog over the 1024×720 window is moved to (312,
// 260).
void MainWindow::placeDialog(MessageDialog *dialog)
{
    dialog->move((width() - dialog->width()) / 2, (height() - dialog->height()) / 2);
    // With the window hidden in the tray, closing this dialog must not count as closing the
    // program's last window.
    dialog->setAttribute(Qt::WA_QuitOnClose, false);
}

// Tag 0 shows the two catalogue views, tag 1 the management page; any other value leaves the views
// as they are.
void MainWindow::slotToolTagChanged(int tag)
{
    if (tag != 0 && tag != 1)
        return;
    packageWidget->setVisible(tag == 0);
    apkWidget->setVisible(tag == 0);
    manageWidget->setVisible(tag == 1);
}

void MainWindow::slotShow()
{
    show();
}

void MainWindow::slotMinimized()
{
    showMinimized();
}

void MainWindow::slotUpdataFinished(UpdateSoftWareStatus status, int value)
{
    switch (status) {
    case SoftwareIsLatest:
        statuBar->setUpdateText(tr("程序已是最新版本"));
        break;
    case DownloadingUpdate:
        // A value of 42 shows the downloading text followed by "42%".
        statuBar->setUpdateText(tr("正在下载更新程序包...") + QString::number(value) + QStringLiteral("%"));
        break;
    case DownloadFinished: {
        statuBar->setUpdateText(tr("更新程序下载完成"));
        MessageDialog dialog(this);
        dialog.setText(tr("升级程序包下载完成,即将更新程序!"));
        // Queued, so slotUpdateSoftWare runs from the event loop rather than inside the button's
        // click handler.
        connect(&dialog, &MessageDialog::signalButtonOKClicked, this, &MainWindow::slotUpdateSoftWare,
                Qt::QueuedConnection);
        placeDialog(&dialog);
        dialog.exec();
        break;
    }
    case Checking:
        statuBar->setUpdateText(tr("正在检测程序更新"));
        break;
    case UpdateInfoError:
        statuBar->setUpdateText(tr("检测程序更新失败"));
        break;
    case DownloadFailed:
        statuBar->setUpdateText(tr("更新程序下载失败"));
        break;
    case UpdateRejected: {
        statuBar->setUpdateText(tr("更新程序包签名无效,已拒绝更新"));
        MessageDialog dialog(this);
        dialog.setText(tr("下载的更新程序包没有有效的签名,已拒绝安装,当前版本可继续使用。请联系服务商确认更新来源。"));
        placeDialog(&dialog);
        dialog.exec();
        break;
    }
    default:
        statuBar->setUpdateText(tr("程序更新遇到未知问题"));
        break;
    }
}

// Runs after the user has agreed to the update: the window is hidden, the checked updater is
// opened if there is one, and the program closes.
void MainWindow::slotUpdateSoftWare()
{
    hide();
    // Only the file this run downloaded and checked, unchanged since.
    const QString updater = UpdateSoftware::instance()->checkedUpdater();
    if (!updater.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(updater));
    // With the tray icon hidden, closeEvent accepts the close instead of hiding the window to the
    // tray.
    trayIcon->hide();
    close();
}

// The argument is ignored; every refresh request runs a full sync.
void MainWindow::slotUpdateResoursesFromNet(bool)
{
    qDebug() << "slotUpdateResoursesFromNet";
    Resourses::instance()->syncAll();
}

// The three counts are used only by Downloading and SyncFinished; other statuses ignore them.
void MainWindow::slotDownLoadResourseFinished(ResoursesUpdateStatus status, int succeeded, int failed, int remaining)
{
    switch (status) {
    case SyncStarted:
        statuBar->setResourceText(tr("正在获取资源列表"));
        break;
    case SyncFailed:
        // What the failure means for the user; the plain fact stays in the tool tip.
        statuBar->setResourceText(tr("无法连接服务器，已使用本地资源，稍后自动重试"), tr("获取资源列表失败"));
        break;
    case ListsUpdated:
        statuBar->setResourceText(tr("获取资源列表更新成功"));
        reloadCatalogueViews();
        break;
    case HelperDownloadFailed: {
        MessageDialog dialog(this);
        dialog.setText(tr("下载手机连接器失败,会影响手机刷机,请重新刷新资源!"));
        placeDialog(&dialog);
        dialog.exec();
        statuBar->setResourceText(tr("下载连接器失败!"));
        break;
    }
    case Downloading:
        statuBar->setResourceText(
            tr("正在下载手机应用:成功%1个,失败%2个,剩余%3个").arg(succeeded).arg(failed).arg(remaining));
        break;
    case SyncFinished: {
        QString text = tr("资源更新完成");
        // With no failures the plain completion text is shown.
        if (failed > 0)
            text += tr(":其中失败%1个").arg(failed);
        statuBar->setResourceText(text);
        break;
    }
    default:
        break;
    }
}

// OK goes through the quit request with its busy-phone check; Cancel calls close(), which
// closeEvent turns into hiding (or minimising without a tray). The × button's signal is not
// connected, so it only dismisses the dialog.
void MainWindow::slotClose()
{
    MessageDialog dialog(this);
    dialog.setText(tr("您是否需要退出程序"));
    dialog.setOkText(tr("退出程序"));
    dialog.setCancelText(tr("隐藏到托盘"));
    dialog.setCancelVisible(true);
    connect(&dialog, &MessageDialog::signalButtonOKClicked, this, &MainWindow::slotQuitRequested, Qt::QueuedConnection);
    connect(&dialog, &MessageDialog::signalButtonCancelClicked, this, &QWidget::close, Qt::QueuedConnection);
    placeDialog(&dialog);
    dialog.exec();
}

void MainWindow::onSystemTrayIconClicked(QSystemTrayIcon::ActivationReason reason)
{
    // Only a click or double click brings the window forward; the context click is left to the
    // tray menu.
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick)
        return;
    // A window already active, visible and not minimised is left alone.
    if (!inFront())
        WindowFront::bringToFront(this, true, false);
}

void MainWindow::slotQuitRequested()
{
    // Quitting ends every session: a phone half way through its apps would be left so.
    const int busy = connectWidget ? connectWidget->busyPhoneCount() : 0;
    if (busy > 0 && !MessageDialog::confirm(
                        this, tr("还有%1台手机正在安装或卸载，退出会中断它们。确定退出吗？").arg(busy), tr("退出程序")))
        return;
    slotActionQuitTriggered();
}

// Same order as the update path: hiding the tray icon before close() makes closeEvent accept.
void MainWindow::slotActionQuitTriggered()
{
    hide();
    trayIcon->hide();
    close();
}

// The message text is only logged; any message brings the window forward.
void MainWindow::slotMessageReceived(QString msg)
{
    qDebug() << "slotMessageReceived" << msg;
    // Out of the minimised state too, as the single-instance hand-over promises.
    if (!inFront())
        WindowFront::bringToFront(this, true, true);
}

bool MainWindow::inFront() const
{
    // Some window systems leave a minimised window active.
    return isActiveWindow() && isVisible() && !isMinimized();
}

bool MainWindow::trayAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

// While the tray icon is visible, every close is refused and turned into hiding or minimising;
// only after a quit path has hidden the icon does the window really close.
void MainWindow::closeEvent(QCloseEvent *event)
{
    if (trayIcon->isVisible()) {
        event->ignore();
        if (trayAvailable()) {
            hide();
        } else {
            // Without a tray there is nothing to come back from: keep it in the task bar.
            showMinimized();
        }
        return;
    }
    // Only a real close schedules the phone area for deletion; hiding keeps it and its state.
    connectWidget->deleteLater();
    event->accept();
}

void MainWindow::paintEvent(QPaintEvent *event)
{
    // Setting an unchanged mask would only schedule another paint.
    if (mask().boundingRect().size() != size())
        DialogStyle::roundCorners(this, 7);
    QMainWindow::paintEvent(event);
}
