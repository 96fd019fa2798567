/*
 * Wraps an ApkListModel in a read-only table that selects whole rows one at a time, with a
 * delegate that draws the cells. The table keeps the model's per-row check marks and download
 * state in step with outside events. Download progress, download results and fetched icons arrive
 * as signals from the Resourses and DownLoadIcon singletons, each carrying an Apk that is matched
 * to a row by resourceId. Clicks toggle a row's check only while the table is selectable;
 * otherwise every row is checked again whenever a new list arrives.
 */
#include "catalogue/apklisttable.h"

#include "catalogue/apklistdelegate.h"
#include "catalogue/apklistmodel.h"
#include "catalogue/downloadicon.h"
#include "catalogue/metatypes.h"
#include "catalogue/resourses.h"

#include <QDebug>
#include <QHeaderView>

ApkListTable::ApkListTable(QWidget *parent)
    : QTableView(parent), rowsModel(new ApkListModel(this)), delegate(new ApkListDelegate(rowsModel, this))
{
    registerCatalogueMetaTypes();
    setModel(rowsModel);
    setItemDelegate(delegate);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(50);
    horizontalHeader()->setDefaultSectionSize(100);
    horizontalHeader()->setHighlightSections(false);
    setColumnWidth(ApkListModel::NameColumn, 200);
    setColumnWidth(ApkListModel::SizeColumn, 100);
    setColumnWidth(ApkListModel::VersionColumn, 100);
    setColumnWidth(ApkListModel::StateColumn, 150);
    setColumnWidth(ApkListModel::BriefColumn, 280);
    // The paid, created and stars columns stay in the model but are never shown.
    setColumnHidden(ApkListModel::PaidColumn, true);
    setColumnHidden(ApkListModel::CreatedColumn, true);
    setColumnHidden(ApkListModel::StarsColumn, true);

    connect(this, &QTableView::clicked, this, &ApkListTable::slotClickedIndex);
    connect(rowsModel, &ApkListModel::checksChanged, this, &ApkListTable::signalCheckedChanged);
    connect(Resourses::instance(), &Resourses::signalDownloadOneApkProgress, this,
            &ApkListTable::slotDownloadOneApkProgress);
    connect(Resourses::instance(), &Resourses::signalDownloadOneApkFinished, this,
            &ApkListTable::slotDownloadOneApkFinished);
    connect(DownLoadIcon::instance(), &DownLoadIcon::signalDownloadedIcon, this, &ApkListTable::slotDownloadedIcon);
}

void ApkListTable::setSelectable(bool select)
{
    selectable = select;
    // Turning selection off checks every row; turning it back on leaves the checks as they are.
    if (!select)
        rowsModel->setAllChecked(true);
}

void ApkListTable::checkAll()
{
    // On a table that is not selectable, checkAll and invertChecks do nothing, so its rows stay
    // all checked.
    if (selectable)
        rowsModel->setAllChecked(true);
}

void ApkListTable::invertChecks()
{
    if (selectable)
        rowsModel->invertChecks();
}

QList<Apk> ApkListTable::checkedApks() const
{
    return rowsModel->checkedApks();
}

bool ApkListTable::isRowChecked(int row) const
{
    return rowsModel->isChecked(row);
}

int ApkListTable::rowOf(int resourceId) const
{
    return rowsModel->rowOf(resourceId);
}

void ApkListTable::slotSetApkList(QList<Apk> list)
{
    qDebug() << "slotSetApkList" << list.size();
    rowsModel->setApks(list);
    // A new list is checked in full again when the table is not selectable, so the all-checked
    // rule survives list changes.
    if (!selectable)
        rowsModel->setAllChecked(true);
}

void ApkListTable::slotSetSelectedApkList(QList<Apk> list)
{
    // This only adds checks: rows checked before but absent from the list keep their check.
    for (const Apk &apk : qAsConst(list))
        rowsModel->setChecked(rowsModel->rowOf(apk.resourceId), true);
}

void ApkListTable::slotDownloadOneApkProgress(Apk apk, int val)
{
    const int row = rowsModel->rowOf(apk.resourceId);
    // rowOf gives a negative row for an application that is not in this table, and such updates
    // are ignored.
    if (row >= 0)
        rowsModel->setProgress(row, val);
}

void ApkListTable::slotDownloadOneApkFinished(Apk apk, bool result)
{
    const int row = rowsModel->rowOf(apk.resourceId);
    if (row >= 0)
        rowsModel->setDownloaded(row, result);
}

void ApkListTable::slotDownloadedIcon(Apk apk, bool ok)
{
    // A failed icon download changes nothing on screen, so only a successful one refreshes the
    // row's name cell.
    if (!ok)
        return;
    const int row = rowsModel->rowOf(apk.resourceId);
    if (row >= 0)
        rowsModel->refreshName(row);
}

void ApkListTable::slotClickedIndex(QModelIndex index)
{
    // A click outside any row gives an invalid index and is ignored; a click on any column of a
    // row toggles its check.
    if (!selectable || !index.isValid())
        return;
    rowsModel->setChecked(index.row(), !rowsModel->isChecked(index.row()));
}
