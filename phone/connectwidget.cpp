/*
 * Hosts the phone area: a PhoneMonitor running in its own QThread reports connection and adb state
 * changes through queued signals, and the slots turn them into panel changes in the
 * PhoneManageWidget, then decide again whether the panels or the hint label show. Install and
 * uninstall commands must pass refuseWithoutPhones before they reach the panels, and a notice
 * explains a result of zero phones. The auto-install combo and the auto-uninstall box are read
 * each time a phone is added, so a change applies only to phones connected afterwards.
 * endSessionsAndServer runs once, from quitting or from the destructor, whichever comes first.
 */
#include "phone/connectwidget.h"
#include "adb/phonemonitor.h"
#include "app/messagedialog.h"
#include "app/windowfront.h"
#include "catalogue/resourses.h"
#include "phone/phonemanagewidget.h"
#include "phone/phonewidget.h"
#include "ui_connectwidget.h"

#include <QApplication>
#include <QDebug>
#include <QSignalBlocker>
#include <QThread>
#include <QTimer>

ConnectWidget::ConnectWidget(QWidget *parent)
    : QFrame(parent), ui(new Ui::ConnectWidget), monitor(new PhoneMonitor), monitorThread(new QThread)
{
    ui->setupUi(this);
    setFixedSize(335, 590);
    // Data -1 marks no automatic install; slotRefreshResouses puts this entry back first, and
    // slotInstallPackage treats -1 as nothing chosen.
    ui->comboBox_AutoInatsll->addItem(tr("不自动安装"), -1);
    showPanels();
    connect(ui->widget_PhoneManage, &PhoneManageWidget::signalPanelsChanged, this, &ConnectWidget::showPanels);

    // The monitor's socket must be made in its own thread, hence the zero-delay start.
    connect(monitor, &PhoneMonitor::signalConnectionChanged, this, &ConnectWidget::slotConnectionChanged,
            Qt::QueuedConnection);
    connect(monitor, &PhoneMonitor::signalDeviceStateChanged, this, &ConnectWidget::slotDeviceStateChanged,
            Qt::QueuedConnection);
    // The move comes before the start is posted: the single-shot call has monitor as its context,
    // so slotStart runs in monitorThread's event loop.
    monitor->moveToThread(monitorThread);
    monitorThread->start();
    QTimer::singleShot(0, monitor, &PhoneMonitor::slotStart);
    // Quitting, and the end of the desktop session on Windows (where the process may not
    // outlive this signal), stop the phones and the server.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &ConnectWidget::endSessionsAndServer);
}

ConnectWidget::~ConnectWidget()
{
    // When aboutToQuit has already ended the sessions and the server, the ended flag makes this
    // call do nothing.
    endSessionsAndServer();
    // The monitor lives in monitorThread, so its deletion is posted there before the thread is
    // asked to quit.
    monitor->deleteLater();
    monitorThread->quit();
    // wait gives false when the thread is still running after monitorStopWaitMs (10000 ms by
    // default).
    if (monitorThread->wait(monitorStopWaitMs)) {
        delete monitorThread;
    } else {
        // Deleting a running thread aborts the whole program: it goes once its adb run ends.
        qWarning() << "device monitor thread did not end within" << monitorStopWaitMs << "ms";
        connect(monitorThread, &QThread::finished, monitorThread, &QObject::deleteLater);
    }
    delete ui;
}

void ConnectWidget::endSessionsAndServer()
{
    // Both aboutToQuit and the destructor call this; the second call returns here.
    if (ended)
        return;
    ended = true;
    // Every session's runs end first: a job's next adb call would start the server again
    // after the stop.
    ui->widget_PhoneManage->removeAllPhones();
    monitor->stopAdbServer();
}

PhoneManageWidget *ConnectWidget::phoneManageWidget() const
{
    return ui->widget_PhoneManage;
}

int ConnectWidget::busyPhoneCount() const
{
    return ui->widget_PhoneManage->busyCount();
}

void ConnectWidget::showPanels()
{
    const PhoneManageWidget *panels = ui->widget_PhoneManage;
    // Any counted phone, waiting entry or pending entry is enough: counts 0, 0 and 1 sum to 1, so
    // the panels show and the hint hides.
    const bool show = panels->phoneCount() + panels->waitingCount() + panels->pendingCount() > 0;
    ui->widget_PhoneManage->setVisible(show);
    ui->label_Hint->setVisible(!show);
    showBatchLine();
}

void ConnectWidget::showBatchLine()
{
    const QString summary = ui->widget_PhoneManage->batchSummary();
    ui->label_Batch->setText(summary);
    ui->label_Batch->setToolTip(summary);
    // An empty summary hides the batch line altogether.
    ui->label_Batch->setVisible(!summary.isEmpty());
}

void ConnectWidget::slotConnectionChanged(int stat, QString serialNumber, int num)
{
    PhoneManageWidget *panels = ui->widget_PhoneManage;
    // stat 0 is a departure: a named phone's panel is told it is gone, while an empty serial only
    // refreshes the view.
    if (stat == 0) {
        if (!serialNumber.isEmpty())
            panels->phoneGone(serialNumber);
        showPanels();
        return;
    }
    // Only stat 1 with a serial adds a phone; every other code is ignored.
    if (stat != 1 || serialNumber.isEmpty())
        return;
    // The same phone back after it left in the middle of a job: the rest is offered.
    QList<Apk> unfinished;
    // The unfinished apps are taken before removePhone, and only from a detached panel.
    if (PhoneWidget *old = panels->panel(serialNumber)) {
        if (old->isDetached())
            unfinished = old->unfinishedApps();
    }
    panels->removePhone(serialNumber);
    // The auto settings are handed over before addNewPhone, so the new phone starts with the
    // current combo choice and check box.
    panels->setAutoInstallPackageId(ui->comboBox_AutoInatsll->currentData().toInt());
    panels->setAutoUninstall(ui->checkBox_AutoUnintall->isChecked());
    panels->addNewPhone(serialNumber, num, unfinished);
    showPanels();
    QWidget *mainWindow = window();
    // The window is raised only when it is not already active.
    if (!mainWindow->isActiveWindow())
        WindowFront::bringToFront(mainWindow, false, true);
}

void ConnectWidget::slotDeviceStateChanged(QString serialNumber, QString state)
{
    if (serialNumber.isEmpty())
        return;
    ui->widget_PhoneManage->setDeviceState(serialNumber, state);
    showPanels();
}

void ConnectWidget::slotRefreshResouses()
{
    // The chosen id is kept across the rebuild and picked again if still listed; otherwise the
    // combo stays on the first entry, which is no automatic install.
    const QVariant chosen = ui->comboBox_AutoInatsll->currentData();
    ui->comboBox_AutoInatsll->clear();
    ui->comboBox_AutoInatsll->addItem(tr("不自动安装"), -1);
    const Resourses *catalogue = Resourses::instance();
    const QList<Package> packages = catalogue->packagesOfType(SystemPackage) + catalogue->packagesOfType(UserPackage);
    for (const Package &package : packages)
        ui->comboBox_AutoInatsll->addItem(package.name, package.id);
    const int index = ui->comboBox_AutoInatsll->findData(chosen);
    if (index >= 0)
        ui->comboBox_AutoInatsll->setCurrentIndex(index);
}

bool ConnectWidget::refuseWithoutPhones()
{
    PhoneManageWidget *panels = ui->widget_PhoneManage;
    // A phone just plugged in counts like one whose panel is there.
    panels->buildWaitingPanels();
    // Detached panels do not count: three panels with one of them detached give 2 usable phones.
    int usable = 0;
    for (const PhoneWidget *phonePanel : panels->panels())
        usable += phonePanel->isDetached() ? 0 : 1;
    QString text;
    // The checks go in order: no usable phone while one is pending, then no usable phone at all,
    // then phones but none ticked; an empty text lets the command go ahead.
    if (usable == 0 && panels->pendingCount() > 0)
        text = tr("手机还没有允许USB调试：请解锁手机，在“允许USB调试吗？”提示上点“允许”，再安装。");
    else if (usable == 0)
        text = tr("请先连接手机：用USB数据线连接，并在开发者选项中打开“USB调试”。");
    else if (panels->selectedCount() == 0)
        text = tr("请先勾选要安装的手机：每台手机右上角的勾选框。");
    if (text.isEmpty())
        return false;
    MessageDialog::notice(window(), text);
    return true;
}

void ConnectWidget::slotInstallPackage(int packageId)
{
    if (packageId == -1) {
        MessageDialog::notice(window(), tr("请先选择要安装的应用"));
        return;
    }
    if (refuseWithoutPhones())
        return;
    // Zero means no ticked phone took the job, and that gets its own notice.
    if (ui->widget_PhoneManage->installApkFromPackage(packageId) == 0)
        MessageDialog::notice(window(), tr("勾选的手机都没有连接成功：请重新插拔数据线，等手机准备就绪后再试。"));
}

void ConnectWidget::slotInstallApk(QList<Apk> list)
{
    if (list.isEmpty()) {
        MessageDialog::notice(window(), tr("请先选择要安装的应用"));
        return;
    }
    if (refuseWithoutPhones())
        return;
    if (ui->widget_PhoneManage->installApk(list) == 0)
        MessageDialog::notice(window(), tr("勾选的手机都没有连接成功：请重新插拔数据线，等手机准备就绪后再试。"));
}

void ConnectWidget::slotUninstallApps(QList<AppInfo> list)
{
    if (list.isEmpty()) {
        MessageDialog::notice(window(), tr("请先选择要卸载的应用"));
        return;
    }
    if (refuseWithoutPhones())
        return;
    // The question names the ticked phone count and the app count, for example 2 phones and 5
    // apps; cancelling leaves every phone untouched.
    if (!MessageDialog::confirm(window(),
                                tr("确定要从%1台勾选的手机上卸载这%2个应用吗？卸载后应用的数据无法恢复。")
                                    .arg(ui->widget_PhoneManage->selectedCount())
                                    .arg(list.size()),
                                tr("卸载")))
        return;
    ui->widget_PhoneManage->uninstallApk(list);
}

void ConnectWidget::on_checkBox_AutoUnintall_toggled(bool on)
{
    // Switching on needs confirmation; on refusal the box is unchecked under a QSignalBlocker so
    // this slot does not run again, and the warning label stays hidden.
    if (on && !MessageDialog::confirm(window(),
                                      tr("开启后，每台新接入的手机上已安装的应用都会被全部卸载，数据无法恢复。"
                                         "确定开启“自动卸载软件”吗？"),
                                      tr("开启"))) {
        const QSignalBlocker blocker(ui->checkBox_AutoUnintall);
        ui->checkBox_AutoUnintall->setChecked(false);
        on = false;
    }
    ui->label_AutoUninstallOn->setVisible(on);
}
