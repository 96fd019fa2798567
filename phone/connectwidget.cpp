#include "phone/connectwidget.h"
#include "adb/phonemonitor.h"
#include "app/windowfront.h"
#include "catalogue/resourses.h"
#include "phone/phonemanagewidget.h"
#include "ui_connectwidget.h"

#include <QApplication>
#include <QDebug>
#include <QThread>
#include <QTimer>

ConnectWidget::ConnectWidget(QWidget *parent)
    : QFrame(parent), ui(new Ui::ConnectWidget), monitor(new PhoneMonitor), monitorThread(new QThread)
{
    ui->setupUi(this);
    setFixedSize(335, 590);
    setStyleSheet(QStringLiteral(
        "QFrame#ConnectWidget { background-color: rgb(246,249,251); border-left: 1px solid rgb(200,214,225); }"
        "QFrame#frame_Auto { background-color: white; border-bottom: 1px solid rgb(200,214,225); }"
        "QLabel#label_Hint { color: #6b7f8e; font-size: 13px; }"
        "QCheckBox::indicator { width: 16px; height: 16px; }"
        "QCheckBox::indicator:unchecked { image: url(:/pictures/res/button_unselect.png); }"
        "QCheckBox::indicator:checked { image: url(:/pictures/res/button_select.png); }"));
    ui->comboBox_AutoInatsll->addItem(tr("不自动安装"), -1);
    showPanels(false);

    // The monitor's socket must be made in its own thread, hence the zero-delay start.
    connect(monitor, &PhoneMonitor::signalConnectionChanged, this, &ConnectWidget::slotConnectionChanged,
            Qt::QueuedConnection);
    monitor->moveToThread(monitorThread);
    monitorThread->start();
    QTimer::singleShot(0, monitor, &PhoneMonitor::slotStart);
    // Quitting, and the end of the desktop session on Windows (where the process may not
    // outlive this signal), stop the phones and the server.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &ConnectWidget::endSessionsAndServer);
}

ConnectWidget::~ConnectWidget()
{
    endSessionsAndServer();
    monitor->deleteLater();
    monitorThread->quit();
    if (!monitorThread->wait(10000))
        qWarning() << "device monitor thread did not end";
    monitorThread->deleteLater();
    delete ui;
}

void ConnectWidget::endSessionsAndServer()
{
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

void ConnectWidget::showPanels(bool show)
{
    ui->widget_PhoneManage->setVisible(show);
    ui->label_Hint->setVisible(!show);
}

void ConnectWidget::slotConnectionChanged(int stat, QString serialNumber, int num)
{
    PhoneManageWidget *panels = ui->widget_PhoneManage;
    if (stat == 0) {
        if (!serialNumber.isEmpty())
            panels->removePhone(serialNumber);
        if (panels->phoneCount() == 0)
            showPanels(false);
        return;
    }
    if (stat != 1 || serialNumber.isEmpty())
        return;
    panels->removePhone(serialNumber);
    panels->setAutoInstallPackageId(ui->comboBox_AutoInatsll->currentData().toInt());
    panels->setAutoUninstall(ui->checkBox_AutoUnintall->isChecked());
    panels->addNewPhone(serialNumber, num);
    showPanels(true);
    QWidget *mainWindow = window();
    if (!mainWindow->isActiveWindow())
        WindowFront::bringToFront(mainWindow, false, true);
}

void ConnectWidget::slotRefreshResouses()
{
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

void ConnectWidget::slotInstallPackage(int packageId)
{
    ui->widget_PhoneManage->installApkFromPackage(packageId);
}

void ConnectWidget::slotInstallApk(QList<Apk> list)
{
    if (!list.isEmpty())
        ui->widget_PhoneManage->installApk(list);
}

void ConnectWidget::slotUninstallApps(QList<AppInfo> list)
{
    ui->widget_PhoneManage->uninstallApk(list);
}
