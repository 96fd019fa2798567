/*
 * Shows one package as a card and keeps its progress bar and install button in step with the file
 * store. updateDisplay recomputes everything from current; it runs at construction, after an edit,
 * and when a download finishes or a check deletes the file of one of its applications. Actions
 * leave the card as signals carrying the package id. Editing opens EditPackageDialog, whose
 * changes come back through slotSetPackage.
 */
#include "catalogue/packageview.h"

#include "adb/toolfun.h"
#include "app/messagedialog.h"
#include "catalogue/apkfilewatch.h"
#include "catalogue/apksize.h"
#include "catalogue/editpackagedialog.h"
#include "catalogue/filesign.h"
#include "catalogue/metatypes.h"
#include "catalogue/resourses.h"
#include "ui_packageview.h"

#include <QDebug>

PackageView::PackageView(const Package &package, QWidget *parent)
    : QWidget(parent), ui(new Ui::PackageView), current(package)
{
    registerCatalogueMetaTypes();
    ui->setupUi(this);
    setFixedSize(190, 105);
    ui->pushButton_Img->setCursor(Qt::PointingHandCursor);
    ui->pushButton_PackageName->setCursor(Qt::PointingHandCursor);
    ui->label_AppIcon->setPixmap(QPixmap(QStringLiteral(":/pictures/res/package_count.png")));
    ui->widget_SplitLine->setAttribute(Qt::WA_StyledBackground);
    ui->widget_SplitLine->hide();

    connect(ui->pushButton_Img, &QPushButton::clicked, this, &PackageView::slotPackageImgclicked);
    connect(ui->pushButton_PackageName, &QPushButton::clicked, this, &PackageView::slotPackageImgclicked);
    // Queued, so the slot runs in the card's own thread whatever thread emits the signal.
    connect(Resourses::instance(), &Resourses::signalDownloadOneApkFinished, this,
            &PackageView::slotDownloadOneApkFinished, Qt::QueuedConnection);
    // A file deleted by a failed check: the package is no longer complete.
    connect(
        ApkFileWatch::instance(), &ApkFileWatch::signalApkFileRemoved, this,
        [this](const Apk &apk) { slotDownloadOneApkFinished(apk, true); }, Qt::QueuedConnection);
    updateDisplay();
}

PackageView::~PackageView()
{
    delete ui;
}

void PackageView::setDeletable(bool deletable)
{
    ui->pushButton_DeletePackage->setEnabled(deletable);
}

void PackageView::setSplitLineVisible(bool visible)
{
    ui->widget_SplitLine->setVisible(visible);
}

int PackageView::downloadedPercent(const QList<Apk> &apks, bool *complete)
{
    int downloaded = 0;
    for (const Apk &apk : apks) {
        // Without verify, checkApkFile only tests that the file exists and reads none of its
        // content.
        if (checkApkFile(apk, false))
            ++downloaded;
    }
    if (complete)
        *complete = !apks.isEmpty() && downloaded == apks.size();
    // Integer division rounds down: 2 files of 3 gives 66. complete is true only when every file
    // is present, and never for an empty list.
    return apks.isEmpty() ? 0 : downloaded * 100 / apks.size();
}

void PackageView::updateDisplay()
{
    ui->pushButton_PackageName->setText(current.name);
    ui->pushButton_PackageName->setToolTip(current.name);
    ui->label_Count->setText(QString::number(current.apks.size()));
    ui->label_Size->setText(ToolFun::formatFileSize(totalFileSize(current.apks)));
    bool complete = false;
    ui->progressBar->setValue(downloadedPercent(current.apks, &complete));
    // An empty package has nothing to install and nothing to wait for.
    ui->progressBar->setVisible(!complete && !current.apks.isEmpty());
    // Installing is possible only once every file of the package is present.
    ui->pushButton_Install->setEnabled(complete);
}

void PackageView::on_pushButton_Install_clicked()
{
    emit signalInatallPackage(current.id);
}

void PackageView::on_pushButton_DeletePackage_clicked()
{
    qDebug() << "remove  package";
    const int id = current.id;
    // The card may go while the question is open (a catalogue refresh): only its id is used.
    if (!MessageDialog::confirm(window(), tr("确定删除套餐“%1”吗？删除后无法恢复。").arg(current.name.left(40)),
                                tr("删除")))
        return;
    emit signalRemovePackage(id);
}

void PackageView::slotPackageImgclicked()
{
    qDebug() << "show  list";
    // Held by the window, not the card: a catalogue refresh rebuilds the cards while the
    // dialog may be open.
    auto *dialog = new EditPackageDialog(current.id, window());
    // The dialog is deleted when closed; show() returns at once even though it is modal.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    // Only this card is linked here; PackageWidget::refresh links an open dialog to the
    // replacement card.
    connect(dialog, &EditPackageDialog::signalPackageChanged, this, &PackageView::slotSetPackage);
    dialog->show();
}

void PackageView::slotSetPackage(Package p)
{
    // Every field of Package is taken from p, so this amounts to replacing current with p before
    // redrawing.
    current.id = p.id;
    current.type = p.type;
    current.description = p.description;
    current.icon = p.icon;
    current.name = p.name;
    current.apks = p.apks;
    updateDisplay();
    emit signalPackageChanged();
}

void PackageView::slotDownloadOneApkFinished(Apk apk, bool result)
{
    // A failed download leaves the store unchanged, so there is nothing to redraw.
    if (!result)
        return;
    for (const Apk &own : qAsConst(current.apks)) {
        // Matched by resourceId; one redraw is enough even if the application appears more than
        // once.
        if (own.resourceId == apk.resourceId) {
            updateDisplay();
            return;
        }
    }
}
