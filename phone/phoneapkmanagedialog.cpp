/*
 * Shows one phone's installed applications in a PhoneApkTable and lets the user uninstall them
 * after a confirmation. slotConnectStausChanged keeps phoneStatus and the status label in step
 * with the phone, and it enables the table's row buttons only in Ready. Disconnected empties the
 * table and closes the dialog, which also deletes it. Both uninstall routes, a row's own button
 * and the bulk button over checked rows, need Ready and a yes from confirmUninstall before
 * signalUnInstallApkList goes out.
 */
#include "phone/phoneapkmanagedialog.h"

#include "app/dialogstyle.h"
#include "app/framelessdrag.h"
#include "app/messagedialog.h"
#include "phone/panelstatus.h"
#include "phone/phoneapktable.h"
#include "ui_phoneapkmanagedialog.h"

#include <QDebug>
#include <QPointer>

PhoneApkManageDialog::PhoneApkManageDialog(QWidget *parent) : QDialog(parent), ui(new Ui::PhoneApkManageDialog)
{
    ui->setupUi(this);
    FramelessDrag::install(this, 40);
    // Every close(), including the one on Disconnected, also deletes the dialog; confirmUninstall
    // guards against that with a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setWindowTitle(tr("手机管理中心"));
    DialogStyle::fillBackground(this);
    connect(ui->tableView_Apps, &PhoneApkTable::signalUnInstallApps, this, &PhoneApkManageDialog::slotUnInstallApkList);
    // A click on any cell toggles that row's check mark; fillRow makes the mark not
    // user-checkable, so a click on the box toggles it only once.
    connect(ui->tableView_Apps, &QAbstractItemView::clicked, this,
            [this](const QModelIndex &index) { ui->tableView_Apps->toggleRow(index.row()); });
}

PhoneApkManageDialog::~PhoneApkManageDialog()
{
    delete ui;
}

PhoneApkTable *PhoneApkManageDialog::table() const
{
    return ui->tableView_Apps;
}

void PhoneApkManageDialog::slotConnectStausChanged(int status)
{
    switch (status) {
    case Disconnected:
        phoneStatus = status;
        ui->tableView_Apps->clear();
        ui->label_PhoneStuas->setText(tr("已断开连接"));
        // Returns before the shared tail, because the table is empty and has no buttons to enable
        // or disable.
        close();
        return;
    case Uninstalling:
        ui->label_PhoneStuas->setText(tr("正在卸载应用..."));
        break;
    case Installing:
        ui->label_PhoneStuas->setText(tr("正在安装应用..."));
        break;
    case Ready:
        ui->label_PhoneStuas->setText(tr("准备就绪"));
        break;
    case Connecting:
        ui->label_PhoneStuas->setText(tr("正在安装途沃手机助手..."));
        break;
    // Unknown values change neither phoneStatus nor the buttons.
    default:
        return;
    }
    phoneStatus = status;
    // Row buttons work only in Ready; Installing, Uninstalling and Connecting all disable them.
    ui->tableView_Apps->setActionsEnabled(status == Ready);
}

void PhoneApkManageDialog::slotSetAppList(QList<AppInfo> list)
{
    qDebug() << "slotSetAppList"
             << "list size" << list.size();
    ui->tableView_Apps->slotSetApkList(list);
}

void PhoneApkManageDialog::slotRefreshApk(AppInfo app)
{
    ui->tableView_Apps->refreshApp(app);
}

void PhoneApkManageDialog::slotUnInstallApkList(QList<AppInfo> list)
{
    // A row's own button must not start an uninstall behind a running job either.
    if (phoneStatus != Ready || !confirmUninstall(list))
        return;
    emit signalUnInstallApkList(list);
}

bool PhoneApkManageDialog::confirmUninstall(const QList<AppInfo> &list)
{
    // An empty list counts as confirmed without asking.
    if (list.isEmpty())
        return true;
    // One app is named, cut to its first 40 characters; a longer list shows only its count, e.g.
    // 3.
    const QString what =
        list.size() == 1 ? tr("“%1”").arg(list.first().name.left(40)) : tr("这%1个应用").arg(list.size());
    QPointer<PhoneApkManageDialog> guard(this);
    const bool yes =
        MessageDialog::confirm(this, tr("确定要从手机上卸载%1吗？卸载后应用的数据无法恢复。").arg(what), tr("卸载"));
    // The phone may have gone while the question was open, and this dialog with it.
    return yes && guard && phoneStatus == Ready;
}

void PhoneApkManageDialog::on_pushButton_UnInstall_clicked()
{
    // Check marks decide which apps go, not the view's row selection.
    const QList<AppInfo> chosen = ui->tableView_Apps->selectedApps();
    if (phoneStatus != Ready || !confirmUninstall(chosen))
        return;
    emit signalUnInstallApkList(chosen);
}

void PhoneApkManageDialog::on_pushButton_Select_clicked()
{
    ui->tableView_Apps->selectAll();
}

void PhoneApkManageDialog::on_pushButton_SelectInvert_clicked()
{
    ui->tableView_Apps->invertSelection();
}

void PhoneApkManageDialog::on_pushButton_Close_clicked()
{
    close();
}

void PhoneApkManageDialog::on_pushButton_Quit_clicked()
{
    close();
}

void PhoneApkManageDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    DialogStyle::roundCorners(this, 6);
    DialogStyle::fillBackground(this);
}
