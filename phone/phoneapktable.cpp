/*
 * A table view over its own five-column item model, with appList holding each row's AppInfo at the
 * same index as the row. slotSetApkList rebuilds both lists and places an uninstall button in
 * every row, naming it after its row so the click slot can find the app again. Check marks on the
 * name items, not the view's selection, choose the apps for a bulk uninstall. refreshApp rewrites
 * one row found by package name, and setActionsEnabled stores its flag so buttons made later start
 * the same way.
 */
#include "phone/phoneapktable.h"
#include "adb/toolfun.h"

#include <QDebug>
#include <QHeaderView>
#include <QPixmap>
#include <QPushButton>
#include <QStandardItemModel>

// The model is a child of the table, starting with no rows and one column per Column value.
PhoneApkTable::PhoneApkTable(QWidget *parent) : QTableView(parent), rowModel(new QStandardItemModel(0, 5, this))
{
    rowModel->setHorizontalHeaderLabels({tr("名称"), tr("版本"), tr("大小"), tr("安装位置"), tr("操作")});
    setModel(rowModel);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // At most one row is highlighted; marking apps for uninstall uses check states instead.
    setSelectionMode(QAbstractItemView::SingleSelection);
    setIconSize(QSize(32, 32));
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(40);
    horizontalHeader()->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
    setColumnWidth(VersionColumn, 100);
    setColumnWidth(SizeColumn, 80);
    setColumnWidth(LocationColumn, 80);
    setColumnWidth(ActionColumn, 70);
    setShowGrid(false);
    setAlternatingRowColors(true);
}

void PhoneApkTable::fillRow(int row, const AppInfo &app)
{
    // An existing name item is reused so a refresh keeps its check mark; the other columns get new
    // items on each call.
    auto *name = rowModel->item(row, NameColumn);
    if (!name) {
        name = new QStandardItem;
        // Not user-checkable: a click anywhere on the row toggles the mark (the dialog
        // does that), so a click on the box itself must not toggle it a second time.
        name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        name->setCheckState(Qt::Unchecked);
        rowModel->setItem(row, NameColumn, name);
    }
    name->setText(app.name.isEmpty() ? app.packageName : app.name);
    name->setToolTip(app.packageName);
    if (!app.icon.isNull())
        name->setIcon(QPixmap::fromImage(app.icon));
    else
        name->setIcon(QPixmap(QStringLiteral(":/pictures/res/logo_mini.png")));
    rowModel->setItem(row, VersionColumn, new QStandardItem(app.versionName));
    rowModel->setItem(row, SizeColumn, new QStandardItem(ToolFun::formatFileSize(app.size)));
    rowModel->setItem(row, LocationColumn, new QStandardItem(app.onStorageCard ? tr("存储卡") : tr("手机内存")));
}

void PhoneApkTable::slotSetApkList(QList<AppInfo> list)
{
    // The rows are fresh after this, so every fillRow below creates an unchecked name item.
    rowModel->removeRows(0, rowModel->rowCount());
    appList = list;
    rowModel->setRowCount(list.size());
    for (int row = 0; row < list.size(); ++row) {
        fillRow(row, list.at(row));
        auto *button = new QPushButton(tr("卸载"));
        // E.g. row 7 gets the name UnInstallButton7; the click slot parses the digits after the
        // prefix.
        button->setObjectName(QStringLiteral("UnInstallButton") + QString::number(row));
        // New buttons follow the last setActionsEnabled value.
        button->setEnabled(actionsEnabled);
        connect(button, &QPushButton::clicked, this, &PhoneApkTable::slotUnInstallButtonClicked);
        setIndexWidget(rowModel->index(row, ActionColumn), button);
    }
}

void PhoneApkTable::slotUnInstallButtonClicked()
{
    auto *button = qobject_cast<QPushButton *>(sender());
    // A direct call with no sending button gives an empty name and only logs.
    const QString name = button ? button->objectName() : QString();
    if (name.isEmpty()) {
        qDebug() << "UnInstall app name is null !";
        return;
    }
    bool ok = false;
    const int row = name.mid(int(qstrlen("UnInstallButton"))).toInt(&ok);
    // The range check drops numbers that no longer match a row of appList.
    if (!ok || row < 0 || row >= appList.size())
        return;
    selectRow(row);
    emit signalUnInstallApps({appList.at(row)});
    // The button stays disabled until setActionsEnabled or a new list enables buttons again.
    button->setEnabled(false);
}

QList<AppInfo> PhoneApkTable::selectedApps() const
{
    QList<AppInfo> chosen;
    // Walks appList by index, so the result keeps table order.
    for (int row = 0; row < appList.size(); ++row) {
        const QStandardItem *name = rowModel->item(row, NameColumn);
        if (name && name->checkState() == Qt::Checked)
            chosen.append(appList.at(row));
    }
    return chosen;
}

void PhoneApkTable::selectAll()
{
    for (int row = 0; row < rowModel->rowCount(); ++row)
        if (QStandardItem *name = rowModel->item(row, NameColumn))
            name->setCheckState(Qt::Checked);
}

void PhoneApkTable::invertSelection()
{
    for (int row = 0; row < rowModel->rowCount(); ++row)
        toggleRow(row);
}

void PhoneApkTable::toggleRow(int row)
{
    if (QStandardItem *name = rowModel->item(row, NameColumn))
        name->setCheckState(name->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

void PhoneApkTable::clear()
{
    rowModel->removeRows(0, rowModel->rowCount());
    // The model and appList are emptied together so row indices stay paired; actionsEnabled is
    // kept.
    appList.clear();
}

int PhoneApkTable::rowOf(const QString &packageName) const
{
    for (int row = 0; row < appList.size(); ++row)
        if (appList.at(row).packageName == packageName)
            return row;
    return -1;
}

void PhoneApkTable::refreshApp(const AppInfo &app)
{
    const int row = rowOf(app.packageName);
    // An unknown package is ignored, so a refresh never adds rows.
    if (row < 0)
        return;
    appList[row] = app;
    fillRow(row, app);
}

void PhoneApkTable::setActionsEnabled(bool enabled)
{
    actionsEnabled = enabled;
    for (int row = 0; row < rowModel->rowCount(); ++row)
        if (QWidget *button = indexWidget(rowModel->index(row, ActionColumn)))
            button->setEnabled(enabled);
}
