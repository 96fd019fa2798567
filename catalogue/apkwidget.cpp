/*
 * The application page: a horizontal bar of ApkPackage category buttons above an ApkListWidget
 * grid, with a search box and buttons. A category click checks only that button and shows its
 * applications. A search filters the catalogue's applications by name and unchecks every category.
 * Select all and invert go to the grid, install emits the selected records, and the grid's
 * selection signal updates the Install button's count.
 */
#include "catalogue/apkwidget.h"

#include "catalogue/apklistwidget.h"
#include "catalogue/apkpackage.h"
#include "catalogue/metatypes.h"
#include "catalogue/resourses.h"
#include "ui_apkwidget.h"

#include <QHBoxLayout>
#include <QLineEdit>

#include <algorithm>

ApkWidget::ApkWidget(QWidget *parent)
    : QWidget(parent), ui(new Ui::ApkWidget), categoryBar(new QWidget), categoryLayout(new QHBoxLayout)
{
    registerCatalogueMetaTypes();
    ui->setupUi(this);
    setFixedSize(691, 465);

    categoryBar->setObjectName(QStringLiteral("m_pWidgetForApkPackage"));
    categoryLayout->setSpacing(20);
    categoryLayout->setContentsMargins(0, 0, 0, 0);
    categoryLayout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    categoryBar->setLayout(categoryLayout);
    ui->scrollAre_ApkPackage->setWidget(categoryBar);

    apkList = new ApkListWidget(ui->frame_apkListView);
    ui->frame_apkListView->layout()->addWidget(apkList);
    connect(apkList, &ApkListWidget::signalSelectAppChanged, this, &ApkWidget::slotSelectApkListChanged);
    // Pressing Return in the search box does the same as the Find button.
    connect(ui->lineEdit, &QLineEdit::returnPressed, this, &ApkWidget::on_pushButton_Find_clicked);
}

ApkWidget::~ApkWidget()
{
    delete ui;
}

void ApkWidget::refresh()
{
    setApkPackageList(Resourses::instance()->packagesOfType(Category));
    // Opens the first category by simulating its click, which also checks its button.
    if (!buttons.isEmpty())
        buttons.first()->slotClicked();
}

void ApkWidget::setApkPackageList(QList<Package> list)
{
    for (ApkPackage *button : qAsConst(buttons)) {
        // Each button is taken out of the layout before it is deleted.
        categoryLayout->removeWidget(button);
        delete button;
    }
    buttons.clear();
    for (const Package &package : qAsConst(list)) {
        auto *button = new ApkPackage(package.id, package.name, categoryBar);
        connect(button, &ApkPackage::signalClicked, this, &ApkWidget::slotApkPackageChicked);
        categoryLayout->addWidget(button);
        buttons.append(button);
    }
}

void ApkWidget::slotApkPackageChicked(int id)
{
    for (ApkPackage *button : qAsConst(buttons))
        button->setChecked(button->packageId() == id);
    // Only the shown list changes; the grid keeps its selection across categories.
    apkList->setApkList(Resourses::instance()->packageById(id, Category).apks);
}

void ApkWidget::on_pushButton_Find_clicked()
{
    // The same lists as allApks() and searchApks(text), see catalogueApps().
    const QString text = ui->lineEdit->text();
    QList<Apk> found = ApkListWidget::catalogueApps();
    // An empty search shows every catalogue application; otherwise the match is a case-insensitive
    // substring of resourceName.
    if (!text.isEmpty()) {
        // Erase-remove drops the non-matches while keeping catalogue order.
        found.erase(
            std::remove_if(found.begin(), found.end(),
                           [&](const Apk &apk) { return !apk.resourceName.contains(text, Qt::CaseInsensitive); }),
            found.end());
    }
    apkList->setApkList(found);
    for (ApkPackage *button : qAsConst(buttons))
        button->setChecked(false);
}

void ApkWidget::on_pushButton_SelectAll_clicked()
{
    apkList->selectAll();
}

void ApkWidget::on_pushButton_SelectInvert_clicked()
{
    apkList->selectInvert();
}

void ApkWidget::on_pushButton_Install_clicked()
{
    emit signalInstallApkList(apkList->selectedApks());
}

void ApkWidget::on_pushButton_Refresh_clicked()
{
    emit signalRefreshResouses(true);
}

void ApkWidget::slotSelectApkListChanged(QList<int> ids)
{
    // With no selection the button shows the plain label; otherwise the count is added, e.g. three
    // selected ids give the label with 3.
    ui->pushButton_Install->setText(ids.isEmpty() ? tr("安装") : tr("安装(%1)").arg(ids.size()));
}
