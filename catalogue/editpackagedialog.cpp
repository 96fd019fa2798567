/*
 * Builds the package dialog from the catalogue entry for an id. For an editable package, OK writes
 * the name and the checked applications back through Resourses::editUserPackage. The constructor
 * sets up the frameless window and the logo row, and loadPackage then fills it. Bursts of check
 * changes in the table are folded into one deferred showTotals call, and signalPackageChanged
 * carries the stored package to whoever connected to the dialog.
 */
#include "catalogue/editpackagedialog.h"

#include "app/framelessdrag.h"

#include "adb/toolfun.h"
#include "app/dialogstyle.h"
#include "catalogue/apklistmodel.h"
#include "catalogue/apklistwidget.h"
#include "catalogue/apksize.h"
#include "catalogue/appicon.h"
#include "catalogue/resourses.h"
#include "ui_editpackagedialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

#include <algorithm>

EditPackageDialog::EditPackageDialog(int id, QWidget *parent) : QDialog(parent), ui(new Ui::EditPackageDialog)
{
    ui->setupUi(this);
    FramelessDrag::install(this, 39);
    setWindowTitle(tr("套餐编辑"));
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setFixedSize(size());
    DialogStyle::fillBackground(this);
    ui->pushButton_Close->setText(QStringLiteral("×"));
    ui->label_Text->hide();
    auto *logos = new QHBoxLayout(ui->widget_AppsLogo);
    logos->setContentsMargins(0, 0, 0, 0);
    logos->setSpacing(6);
    logos->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    connect(ui->lineEdit_PackagName, &QLineEdit::textChanged, this, &EditPackageDialog::slotPackageNameChanged);
    connect(ui->tableView_Package, &ApkListTable::signalCheckedChanged, this, [this] {
        // Many check changes arrive at once when a list is set; count them once.
        if (!totalsPending && editable) {
            totalsPending = true;
            // A zero-delay timer runs after the current burst of signals; showTotals clears the
            // flag, so a later burst schedules a new recount.
            QTimer::singleShot(0, this, &EditPackageDialog::showTotals);
        }
    });
    loadPackage(id);
}

EditPackageDialog::~EditPackageDialog()
{
    delete ui;
}

void EditPackageDialog::loadPackage(int id)
{
    const Resourses *catalogue = Resourses::instance();
    const Package package = catalogue->packageById(id);
    shownPackageId = package.id;
    // An id of -1 means the catalogue has no such package. Every control is turned off, and since
    // editable stays false, OK only closes the dialog.
    if (package.id == -1) {
        editable = false;
        ui->lineEdit_PackagName->setEnabled(false);
        ui->tableView_Package->setSelectable(false);
        ui->pushButton_SelectAll->setEnabled(false);
        ui->pushButton_SelectInvert->setEnabled(false);
        return;
    }
    ui->lineEdit_PackagName->setText(package.name);
    // The count and size start from the stored package; for an editable one, showTotals replaces
    // them with the checked set once the table reports its checks.
    ui->label_AppCount->setText(QString::number(package.apks.size()));
    ui->label_AppsSize->setText(ToolFun::formatFileSize(totalFileSize(package.apks)));
    showAppLogos(package.apks);

    // Only SystemPackage is read-only; UserPackage and any other type can be edited.
    editable = package.type != SystemPackage;
    if (!editable) {
        ui->lineEdit_PackagName->setEnabled(false);
        ui->tableView_Package->setSelectable(false);
        ui->pushButton_SelectAll->setEnabled(false);
        ui->pushButton_SelectInvert->setEnabled(false);
        ui->label_PackageInfo->setText(tr("此为系统预置套餐,不可修改或删除."));
        ui->tableView_Package->slotSetApkList(package.apks);
    } else {
        ui->label_PackageInfo->setText(tr("此为用户自定义套餐,您可以自由更改."));
        // Every catalogue application is listed with the package's own ones checked, so unchecking
        // one drops it from the package when OK is pressed.
        ui->tableView_Package->slotSetApkList(ApkListWidget::catalogueApps());
        ui->tableView_Package->slotSetSelectedApkList(package.apks);
    }
}

void EditPackageDialog::showTotals()
{
    totalsPending = false;
    const QList<Apk> checked = ui->tableView_Package->checkedApks();
    ui->label_AppCount->setText(QString::number(checked.size()));
    ui->label_AppsSize->setText(ToolFun::formatFileSize(totalFileSize(checked)));
}

void EditPackageDialog::showAppLogos(const QList<Apk> &apks)
{
    // A glimpse of the package: the icons of its first applications.
    const int shown = std::min(5, static_cast<int>(apks.size()));
    // Shows at most five icons, fewer for a smaller package and none for an empty one. An icon not
    // yet downloaded shows the default and is queued for download. These logos are not redrawn
    // when checks change.
    for (int i = 0; i < shown; ++i) {
        auto *logo = new QLabel(ui->widget_AppsLogo);
        logo->setFixedSize(40, 40);
        logo->setScaledContents(true);
        logo->setPixmap(AppIcon::icon(apks.at(i), true));
        logo->setToolTip(apks.at(i).resourceName);
        ui->widget_AppsLogo->layout()->addWidget(logo);
    }
}

void EditPackageDialog::on_pushButton_OK_clicked()
{
    if (editable) {
        const QString name = ui->lineEdit_PackagName->text();
        // An empty name keeps the dialog open with the warning shown; no other check is made on
        // the name.
        if (name.isEmpty()) {
            ui->label_Text->show();
            return;
        }
        Resourses *catalogue = Resourses::instance();
        // editUserPackage returns -1 on failure, and then no signal is sent while the dialog still
        // closes. On success, the package sent is read back from the catalogue, so receivers get
        // what was stored.
        if (catalogue->editUserPackage(shownPackageId, name, ui->tableView_Package->checkedApks()) != -1)
            emit signalPackageChanged(catalogue->packageById(shownPackageId));
    }
    close();
}

void EditPackageDialog::slotPackageNameChanged(QString text)
{
    ui->label_Text->setVisible(text.isEmpty());
}

void EditPackageDialog::on_pushButton_Cancel_clicked()
{
    close();
}

void EditPackageDialog::on_pushButton_SelectAll_clicked()
{
    ui->tableView_Package->checkAll();
}

void EditPackageDialog::on_pushButton_SelectInvert_clicked()
{
    ui->tableView_Package->invertChecks();
}

void EditPackageDialog::on_pushButton_Close_clicked()
{
    close();
}

void EditPackageDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // The rounded shape depends on the size, so it is applied again on every resize.
    DialogStyle::roundCorners(this, 6);
}
