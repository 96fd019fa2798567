/*
 * The main window's title bar. The close and hide buttons are forwarded as signals, two pairs of
 * buttons choose the apps or manage tab and emit signalTagChanged, and the menu button pops up the
 * head menu. It also drives the install-record upload. A repeating timer and a one-shot first
 * upload call slotTimeOut, which asks the record store to upload when it holds records. The
 * store's signals update a label with how many records still wait.
 */
#include "app/head.h"
#include "net/headmenu.h"
#include "records/recodermanagement.h"
#include "ui_head.h"

#include <QTimer>

Head::Head(QWidget *parent) : QFrame(parent), ui(new Ui::Head), timer(new QTimer(this))
{
    ui->setupUi(this);
    setFixedSize(1024, 100);

    connect(ui->pushButton_Close, &QPushButton::clicked, this, &Head::signalClose);
    connect(ui->pushButton_Hide, &QPushButton::clicked, this, &Head::signalHide);
    connect(ui->pushButton_AppsName, &QPushButton::clicked, this, &Head::slotSelectAppsItem);
    connect(ui->pushButton_APP, &QPushButton::clicked, this, &Head::slotSelectAppsItem);
    connect(ui->pushButton_ManageName, &QPushButton::clicked, this, &Head::slotSelectManageItem);
    connect(ui->pushButton_Manage, &QPushButton::clicked, this, &Head::slotSelectManageItem);
    // Starts on the apps tab with its button images set.
    slotSelectAppsItem();

    // The store may live in another thread; its signals then arrive queued.
    RecoderManagement *store = recordStore();
    connect(store, &RecoderManagement::signalRecordUploadResult, this, &Head::slotInstallRecordResult);
    connect(store, &RecoderManagement::signalUploadStatusChanged, this, &Head::slotInstallRecordUploadStatus);
    connect(timer, &QTimer::timeout, this, &Head::slotTimeOut);
    timer->start(uploadIntervalMs);
    // The first upload comes after firstUploadDelayMs rather than after a whole interval.
    QTimer::singleShot(firstUploadDelayMs, this, &Head::slotTimeOut);
    // Fills the label from the store's stored count at once instead of leaving it empty until the
    // first signal.
    slotInstallRecordUploadStatus(false);
}

Head::~Head()
{
    delete ui;
}

void Head::slotSelectAppsItem()
{
    tag = 0;
    ui->pushButton_APP->setStyleSheet(QStringLiteral(
        "QPushButton {background:transparent; border-image:url(:/pictures/res/button_apps_clicked.png);}"));
    ui->pushButton_Manage->setStyleSheet(
        QStringLiteral("QPushButton {background:transparent; border-image:url(:/pictures/res/manage_unclicked.png);}"));
    emit signalTagChanged(0);
}

void Head::slotSelectManageItem()
{
    tag = 1;
    ui->pushButton_APP->setStyleSheet(QStringLiteral(
        "QPushButton {background:transparent; border-image:url(:/pictures/res/button_apps_unclicked.png);}"));
    ui->pushButton_Manage->setStyleSheet(
        QStringLiteral("QPushButton {background:transparent;border-image:url(:/pictures/res/manage_clicked.png);}"));
    emit signalTagChanged(1);
}

void Head::on_pushButton_Menu_clicked()
{
    HeadMenu::instance()->popUpAt(ui->pushButton_Menu);
}

void Head::slotInstallRecordResult(bool, int count)
{
    RecoderManagement *store = recordStore();
    // Records waiting beside the database are not uploaded either.
    const int total = count + store->waitingCount();
    // Only when the database count and the waiting records are both zero.
    if (total < 1) {
        ui->label_installrecord->setText(
            QStringLiteral("<font color=white><b>%1</b></font>").arg(tr("安装记录上传完成")));
        return;
    }
    // For example, 3 records in the database and 2 waiting show a red 5. The refused count is
    // appended when it is not zero.
    QString text = QStringLiteral("<font color=red><b>%1</b></font><font color=white><b>%2</b></font>")
                       .arg(total)
                       .arg(tr("条记录未上传"));
    const int refused = store->refusedCount();
    if (refused > 0)
        text += QStringLiteral("<font color=white>%1</font>").arg(tr("（%1条被服务器拒绝）").arg(refused));
    ui->label_installrecord->setText(text);
    // The tooltip is cleared when nothing was refused, so an old hint does not linger.
    ui->label_installrecord->setToolTip(
        refused > 0 ? tr("被服务器拒绝的记录会保留，稍后自动重新上传；若一直被拒绝，请联系管理员。") : QString());
}

void Head::slotInstallRecordUploadStatus(bool busy)
{
    if (busy) {
        ui->label_installrecord->setText(
            QStringLiteral("<font color=white><b>%1</b></font>").arg(tr("正在上传安装记录")));
        return;
    }
    // The store's last count: a query here would wait for the disk in the GUI thread.
    slotInstallRecordResult(false, recordStore()->storedCount());
}

void Head::slotTimeOut()
{
    RecoderManagement *store = recordStore();
    // Starts an upload only when the store holds records.
    if (!store->isEmpty())
        store->startUpload(100);
}
