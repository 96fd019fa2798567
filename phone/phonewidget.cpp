#include "phone/phonewidget.h"
#include "adb/toolfun.h"
#include "catalogue/metatypes.h"
#include "catalogue/resourses.h"
#include "phone/phone.h"
#include "phone/phoneapkmanagedialog.h"
#include "ui_phonewidget.h"

#include <QAbstractAnimation>
#include <QDebug>
#include <QStandardItemModel>
#include <QThread>
#include <QTimer>

PhoneWidget::PhoneWidget(const QString &serial, int phoneNumber, QWidget *parent)
    : QFrame(parent), ui(new Ui::PhoneWidget), logModel(new QStandardItemModel(this)), phone(nullptr), thread(nullptr),
      serialNumber(serial), number(phoneNumber)
{
    ui->setupUi(this);
    setFixedSize(305, 150);
    setStyleSheet(QStringLiteral(
        "QFrame#PhoneWidget { background-color: white; border: 1px solid rgb(200,214,225); border-radius: 6px; }"
        "QPushButton#pushButton_PhoneImage { color: #1f93d6; font-size: 20px; font-weight: bold; background: #eef8ff;"
        " border: 3px solid #3ab9ff; border-radius: 8px; }"
        "QLabel#label_Company { font-weight: bold; color: #2c3e50; }"
        "QLabel { color: #4a5b68; }"
        "QProgressBar { border: 1px solid #c9d9e5; border-radius: 3px; background: #f2f6f9; }"
        "QProgressBar::chunk { background-color: #3ab9ff; border-radius: 2px; }"
        "QPushButton#pushButton_ShowInstallInfo, QPushButton#pushButton_PhoneManagemant, "
        "QPushButton#pushButton_Restart {"
        " color: white; background-color: #3ab9ff; border: none; border-radius: 4px; }"
        "QPushButton#pushButton_ShowInstallInfo:hover, QPushButton#pushButton_PhoneManagemant:hover,"
        " QPushButton#pushButton_Restart:hover { background-color: #5cc6ff; }"
        "QPushButton:disabled { background-color: #b8dcf0; }"
        "QCheckBox::indicator { width: 16px; height: 16px; }"
        "QCheckBox::indicator:unchecked { image: url(:/pictures/res/button_unselect.png); }"
        "QCheckBox::indicator:checked { image: url(:/pictures/res/button_select.png); }"));
    ui->listView_Install->setModel(logModel);
    ui->comboBox_InstallPlace->addItem(tr("自动"), 0);
    ui->comboBox_InstallPlace->addItem(tr("手机内存"), 1);
    ui->comboBox_InstallPlace->addItem(tr("外置存储"), 2);
    setPhoneNumber(phoneNumber);

    phone = new Phone(serial, phoneNumber);
    thread = new QThread;
    phone->moveToThread(thread);
    thread->start();

    registerCatalogueMetaTypes();
    qRegisterMetaType<QList<QString>>("QList<QString>");
    // The session lives in its own thread: every call into it is queued.
    connect(this, &PhoneWidget::signalInstallPackage, phone, &Phone::slotInstallPackage, Qt::QueuedConnection);
    connect(this, &PhoneWidget::signalInstallApks, phone, &Phone::slotInstallApks, Qt::QueuedConnection);
    connect(this, &PhoneWidget::signalUninstallApps, phone, &Phone::slotUninstallApps, Qt::QueuedConnection);
    connect(this, &PhoneWidget::signalUninstallSelectApps, phone, &Phone::slotUninstallSelectApps,
            Qt::QueuedConnection);
    connect(this, &PhoneWidget::signalInstallTovuBox, phone, &Phone::slotInstallTovuBox, Qt::QueuedConnection);
    connect(phone, &Phone::signalAppChanged, this, &PhoneWidget::slotAppChanged, Qt::QueuedConnection);
    connect(phone, &Phone::signalWorkFinished, this, &PhoneWidget::slotWorkFinished, Qt::QueuedConnection);
    connect(phone, &Phone::signalPostLogResult, this, &PhoneWidget::slotAddPhoneLog, Qt::QueuedConnection);
    connect(phone, &Phone::signalInstallTovuBoxFinished, this, &PhoneWidget::slotInstallTovuBoxFinished,
            Qt::QueuedConnection);
    connect(phone, &Phone::signalGetInstalledAppsFinished, this, &PhoneWidget::keepInstalledList, Qt::QueuedConnection);
    connect(phone, &Phone::signalGetInstalledAppIconFinised, this, &PhoneWidget::keepAppDetails, Qt::QueuedConnection);
    connect(phone, &Phone::signalPhoneFailure, this, &PhoneWidget::showFailure, Qt::QueuedConnection);
    connect(phone, &Phone::signalStorageChanged, this, &PhoneWidget::showStorage, Qt::QueuedConnection);
    // Maker and model are the phone's own text, never markup.
    ui->label_Company->setTextFormat(Qt::PlainText);
    ui->label_Model->setTextFormat(Qt::PlainText);

    ui->label_InstallInfo->hide();
    ui->checkBox_Select->setChecked(true);
    ui->comboBox_InstallPlace->setCurrentIndex(0);
    setStatus(Ready);
    slotStartInstallTovuBox();
    qDebug() << "Phone serial" << serial;
}

PhoneWidget::~PhoneWidget()
{
    // The session's current run ends and no later one starts, so its thread comes back to
    // its event loop within moments even when adb waits for a phone that has gone.
    phone->interruptRuns();
    phone->deleteLater();
    thread->exit(0);
    if (thread->wait(10000)) {
        thread->deleteLater();
    } else {
        // Deleting a running thread would abort the program; let it go when it ends.
        qWarning() << "phone thread did not end" << serialNumber;
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    }
    delete ui;
}

bool PhoneWidget::isSelected() const
{
    return ui->checkBox_Select->isChecked();
}

void PhoneWidget::setPhoneNumber(int phoneNumber)
{
    number = phoneNumber;
    ui->pushButton_PhoneImage->setText(QString::number(phoneNumber));
}

namespace
{

// The style animates a busy bar, and stops that animation only once it paints the bar
// with some progress: a bar left at 0 would repaint 60 times a second for good, in every
// panel. Its animation is a child of the bar; the style starts a new one when needed.
void stopBusyAnimation(QProgressBar *bar)
{
    const auto animations = bar->findChildren<QAbstractAnimation *>(QString(), Qt::FindDirectChildrenOnly);
    qDeleteAll(animations);
}

} // namespace

void PhoneWidget::setStatus(PanelStatus status)
{
    panelStatus = status;
    QString text;
    switch (status) {
    case Disconnected:
        text = tr("已断开连接");
        break;
    case Uninstalling:
        text = tr("正在卸载应用...");
        break;
    case Installing:
        text = tr("正在安装应用...");
        break;
    case Ready:
        text = tr("准备就绪");
        break;
    case Connecting:
        text = tr("正在连接手机...");
        break;
    case ConnectFailed:
        text = tr("连接手机失败!请重新连接!");
        break;
    }
    ui->label_InstallStatus->setText(text);
    if (status == Connecting) {
        ui->progressBar_Install->setRange(0, 0);
        ui->progressBar_Install->setValue(0);
    } else {
        ui->progressBar_Install->setRange(0, 100);
        if (status != Ready)
            ui->progressBar_Install->setValue(0);
        stopBusyAnimation(ui->progressBar_Install);
    }
    emit signalPhoneStatusChanged(status);
}

void PhoneWidget::setStorage(qint64 internalFreeBytes, qint64 cardFreeBytes)
{
    internalFree = internalFreeBytes;
    cardFree = cardFreeBytes;
    const auto show = [](qint64 free, qint64 size, QLabel *label, QProgressBar *bar) {
        if (free < 0) {
            bar->setValue(0);
            label->setText(tr("未知"));
            return;
        }
        label->setText(ToolFun::formatFileSize(free));
        bar->setValue(size > 0 ? int(100 - free * 100 / size) : 0);
    };
    show(internalFree, internalSize, ui->label_FlushSize, ui->progressBar_Flush);
    show(cardFree, cardSize, ui->label_SDcardSize, ui->progressBar_SDCard);
}

void PhoneWidget::checkStorage(const QList<Apk> &list)
{
    qint64 need = 0;
    for (const Apk &apk : list)
        need += apk.fileSize;
    need *= 2;
    ui->label_InstallInfo->hide();
    ui->label_InstallInfo->setText(QStringLiteral("<font color=red><b>%1</b></font>").arg(tr("注意:手机存储可能不够")));
    qint64 free = 0;
    switch (ui->comboBox_InstallPlace->currentData().toInt()) {
    case 1:
        free = internalFree;
        break;
    case 2:
        free = cardFree;
        break;
    default:
        free = internalFree + cardFree;
        break;
    }
    if (free < need)
        ui->label_InstallInfo->show();
}

void PhoneWidget::setInstallLocationFromForm()
{
    // Written only while the panel is ready, i.e. no job of this session runs; the queued
    // request that follows orders the write before the job reads it.
    phone->installLocation = ui->comboBox_InstallPlace->currentData().toInt();
}

void PhoneWidget::startInstallPackage(int packageId)
{
    if (panelStatus != Ready || packageId == -1)
        return;
    setInstallLocationFromForm();
    const Package package = Resourses::instance()->packageById(packageId);
    checkStorage(package.apks);
    emit signalInstallPackage(package);
    setStatus(Installing);
}

void PhoneWidget::startInstallApks(const QList<Apk> &list)
{
    if (panelStatus != Ready)
        return;
    setInstallLocationFromForm();
    checkStorage(list);
    emit signalInstallApks(list);
    setStatus(Installing);
}

void PhoneWidget::startUninstallApps(const QList<AppInfo> &list)
{
    if (panelStatus != Ready)
        return;
    emit signalUninstallSelectApps(list);
    setStatus(Uninstalling);
}

void PhoneWidget::startUninstallAll()
{
    if (panelStatus != Ready)
        return;
    emit signalUninstallApps();
    setStatus(Uninstalling);
}

void PhoneWidget::runAutoActions()
{
    if (panelStatus != Ready)
        return;
    if (autoUninstall) {
        autoUninstall = false;
        startUninstallAll();
    } else if (autoInstallPackageId != -1) {
        const int id = autoInstallPackageId;
        autoInstallPackageId = -1;
        startInstallPackage(id);
    }
}

void PhoneWidget::slotAppChanged(int, int position, int total, long long internalFreeBytes, long long cardFreeBytes,
                                 QString message)
{
    slotAddPhoneLog(message);
    setStorage(internalFreeBytes, cardFreeBytes);
    if (total > 0)
        ui->progressBar_Install->setValue(position * 100 / total);
}

void PhoneWidget::slotWorkFinished(int type, int succeedNum, int failedNum)
{
    const QString summary = (type == 0 ? tr("卸载完成:成功") : tr("安装完成:成功")) + QString::number(succeedNum) +
                            tr("个,失败") + QString::number(failedNum) + tr("个");
    slotAddPhoneLog(summary);
    ui->label_InstallInfo->setText(summary);
    ui->label_InstallInfo->show();
    setStatus(Ready);
    runAutoActions();
}

void PhoneWidget::slotAddPhoneLog(QString text)
{
    if (text.isEmpty())
        return;
    logModel->insertRow(0, new QStandardItem(text));
    if (logModel->rowCount() > maxLogRows)
        logModel->removeRow(logModel->rowCount() - 1);
    if (text.contains(QStringLiteral("数据库")))
        ui->label_InstallInfo->setText(text);
    ui->listView_Install->scrollToTop();
}

void PhoneWidget::slotInstallTovuBoxFinished(bool ok)
{
    if (ok) {
        slotInitPhoneInfo();
        setStatus(Ready);
        runAutoActions();
    } else {
        setStatus(ConnectFailed);
    }
}

void PhoneWidget::slotStartInstallTovuBox()
{
    setStatus(Connecting);
    emit signalInstallTovuBox();
}

QString PhoneWidget::shortened(const QString &text)
{
    return text.size() > 20 ? text.left(16) + QStringLiteral("...") : text;
}

void PhoneWidget::slotInitPhoneInfo()
{
    // The session wrote these before it reported the helper ready and does not touch them
    // while it is idle.
    ui->label_Company->setText(shortened(phone->manufacturer));
    ui->label_Model->setText(shortened(phone->model));
    internalSize = phone->systemSize;
    cardSize = phone->sdcardSize;
    setStorage(phone->systemAvailSize, phone->sdcardAvailSize);
}

void PhoneWidget::slotUninstallAppStatus()
{
    setStatus(Uninstalling);
}

void PhoneWidget::keepInstalledList(const QList<AppInfo> &list)
{
    installedList = list;
    installedRows.clear();
    for (int row = installedList.size() - 1; row >= 0; --row)
        installedRows.insert(installedList.at(row).packageName, row); // the first row of a name wins
}

void PhoneWidget::showFailure(const QString &reason)
{
    slotAddPhoneLog(reason);
    ui->label_InstallInfo->setText(QStringLiteral("<font color=red>%1</font>").arg(reason.toHtmlEscaped()));
    ui->label_InstallInfo->show();
}

void PhoneWidget::showStorage(qint64 systemSize, qint64 systemAvailSize, qint64 sdcardSize, qint64 sdcardAvailSize)
{
    // What the helper reports after a job is what the next storage check compares with.
    internalSize = systemSize;
    cardSize = sdcardSize;
    setStorage(systemAvailSize, sdcardAvailSize);
}

void PhoneWidget::keepAppDetails(const AppInfo &app)
{
    // Details come one by one for every installed application, dozens of phones at once:
    // a walk through the whole list for each would add up in the GUI thread.
    const int row = installedRows.value(app.packageName, -1);
    if (row >= 0 && row < installedList.size() && installedList.at(row).packageName == app.packageName)
        installedList[row] = app;
}

void PhoneWidget::on_pushButton_ShowInstallInfo_clicked()
{
    if (ui->listView_Install->isHidden()) {
        ui->listView_Install->show();
        ui->line_2->hide();
        setFixedSize(305, 300);
    } else {
        ui->listView_Install->hide();
        ui->line_2->show();
        setFixedSize(305, 150);
    }
}

void PhoneWidget::on_pushButton_PhoneManagemant_clicked()
{
    if (panelStatus == Disconnected)
        return;
    // Modal but not run in a nested event loop: the panel may be removed while it is open.
    auto *dialog = new PhoneApkManageDialog;
    connect(this, &PhoneWidget::signalPhoneStatusChanged, dialog, &PhoneApkManageDialog::slotConnectStausChanged);
    connect(dialog, &PhoneApkManageDialog::signalUnInstallApkList, phone, &Phone::slotUninstallSelectApps,
            Qt::QueuedConnection);
    connect(dialog, &PhoneApkManageDialog::signalUnInstallApkList, this, &PhoneWidget::slotUninstallAppStatus);
    connect(phone, &Phone::signalGetInstalledAppsFinished, dialog, &PhoneApkManageDialog::slotSetAppList,
            Qt::QueuedConnection);
    connect(phone, &Phone::signalGetInstalledAppIconFinised, dialog, &PhoneApkManageDialog::slotRefreshApk,
            Qt::QueuedConnection);
    dialog->slotSetAppList(installedList);
    dialog->slotConnectStausChanged(panelStatus);
    dialog->show();
}

void PhoneWidget::on_pushButton_Restart_clicked()
{
    if (panelStatus == Disconnected)
        return;
    ui->pushButton_Restart->setEnabled(false);
    ui->pushButton_Restart->setText(tr("重启中..."));
    QTimer::singleShot(0, phone, &Phone::slotRebootPhone);
    // A phone that refuses or ignores the reboot never leaves the list: offer the button again.
    QTimer::singleShot(rebootWaitMs, this, [this] {
        if (ui->pushButton_Restart->isEnabled())
            return;
        ui->pushButton_Restart->setEnabled(true);
        ui->pushButton_Restart->setText(tr("重启手机"));
        showFailure(tr("手机没有重启,请检查手机后重试"));
    });
}
