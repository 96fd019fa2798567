/*
 * Lays out the package cards in a horizontally scrolled row. refresh rebuilds every card from the
 * catalogue: system packages first, then user packages, which are the only deletable ones. addCard
 * wires each card's signals to this widget. A new user package is added at the end and opened for
 * editing, and scrollToNewCard makes the next range change scroll the row to its end. Deletion
 * goes through the catalogue before the card is removed.
 */
#include "catalogue/packagewidget.h"

#include "app/messagedialog.h"
#include "catalogue/editpackagedialog.h"
#include "catalogue/packageview.h"
#include "catalogue/resourses.h"
#include "ui_packagewidget.h"

#include <QHBoxLayout>
#include <QScrollBar>

PackageWidget::PackageWidget(QWidget *parent)
    : QWidget(parent), ui(new Ui::PackageWidget), cardRow(new QWidget), cardLayout(new QHBoxLayout)
{
    ui->setupUi(this);
    setFixedSize(689, 125);
    cardRow->setObjectName(QStringLiteral("widget_PackageRow"));
    cardLayout->setContentsMargins(0, 10, 0, 0);
    cardLayout->setSpacing(0);
    cardLayout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    cardRow->setLayout(cardLayout);
    ui->scrollArea_Package->setWidget(cardRow);
    ui->pushButton_AddPackage->setToolTip(tr("新建套餐"));
    ui->pushButton_AddPackage->setCursor(Qt::PointingHandCursor);
    connect(ui->scrollArea_Package->horizontalScrollBar(), &QScrollBar::rangeChanged, this,
            &PackageWidget::slotSetScrollAreaValue);
}

PackageWidget::~PackageWidget()
{
    delete ui;
}

void PackageWidget::refresh()
{
    for (PackageView *card : qAsConst(packageViews)) {
        cardLayout->removeWidget(card);
        // Deleting a card breaks any open dialog's link to it; the loop below links such dialogs
        // to the new cards.
        delete card;
    }
    packageViews.clear();
    const Resourses *catalogue = Resourses::instance();
    for (const Package &package : catalogue->packagesOfType(SystemPackage))
        addCard(package, false);
    for (const Package &package : catalogue->packagesOfType(UserPackage))
        addCard(package, true);
    // A package dialog open through the refresh now reports to the new card of its package.
    for (EditPackageDialog *dialog :
         window()->findChildren<EditPackageDialog *>(QString(), Qt::FindDirectChildrenOnly)) {
        for (PackageView *card : qAsConst(packageViews)) {
            if (card->package().id == dialog->packageId())
                connect(dialog, &EditPackageDialog::signalPackageChanged, card, &PackageView::slotSetPackage,
                        Qt::UniqueConnection);
        }
    }
}

void PackageWidget::addCard(const Package &package, bool deletable)
{
    auto *card = new PackageView(package, cardRow);
    card->setDeletable(deletable);
    card->setSplitLineVisible(true);
    connect(card, &PackageView::signalInatallPackage, this, &PackageWidget::signalInatallPackage);
    connect(card, &PackageView::signalPackageChanged, this, &PackageWidget::signalPackageChanged);
    connect(card, &PackageView::signalRemovePackage, this, &PackageWidget::slotDeletePackage);
    cardLayout->addWidget(card);
    packageViews.append(card);
}

void PackageWidget::on_pushButton_AddPackage_clicked()
{
    Resourses *catalogue = Resourses::instance();
    // Reaching the limit gets its own message; any other -1 from addUserPackage is reported as a
    // failed add.
    const bool full = catalogue->userPackages.size() >= Resourses::maxUserPackages;
    const int newId = full ? -1 : catalogue->addUserPackage(tr("新建套餐"), QList<Apk>());
    if (newId == -1) {
        MessageDialog dialog(this);
        dialog.setText(full ? tr("最多只能创建%1个自定义套餐").arg(Resourses::maxUserPackages) : tr("添加失败!"));
        dialog.exec();
        return;
    }
    addCard(catalogue->packageById(newId), true);
    emit signalPackageChanged();
    // The scroll bar's range grows once the layout takes in the new card, and
    // slotSetScrollAreaValue then uses this flag once.
    scrollToNewCard = true;
    // A new package is empty: the next thing to do is to choose its applications.
    packageViews.last()->slotPackageImgclicked();
}

void PackageWidget::slotSetScrollAreaValue()
{
    if (!scrollToNewCard)
        return;
    scrollToNewCard = false;
    QScrollBar *bar = ui->scrollArea_Package->horizontalScrollBar();
    // The maximum is the right end, where the new card sits.
    bar->setValue(bar->maximum());
}

void PackageWidget::slotDeletePackage(int id)
{
    // The catalogue is changed first. Only the first card with the id is removed, and
    // signalPackageChanged is emitted even when no card matched.
    Resourses::instance()->deleteUserPackage(id);
    for (int i = 0; i < packageViews.size(); ++i) {
        PackageView *card = packageViews.at(i);
        if (card->package().id == id) {
            packageViews.removeAt(i);
            cardLayout->removeWidget(card);
            // Hidden now, so the card disappears before its deferred deletion.
            card->hide();
            // The card asked for this from its own button's click.
            card->deleteLater();
            break;
        }
    }
    emit signalPackageChanged();
}
