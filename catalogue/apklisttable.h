#ifndef APKLISTTABLE_H
#define APKLISTTABLE_H

#include "catalogue/apk.h"

#include <QList>
#include <QTableView>

class ApkListDelegate;
class ApkListModel;

// The application table of the package dialog: a check mark per row, toggled by a click
// while the table is selectable, and each application's download state.
class ApkListTable : public QTableView
{
    Q_OBJECT
public:
    explicit ApkListTable(QWidget *parent = nullptr);

    // A table that is not selectable has every row checked and ignores clicks.
    void setSelectable(bool selectable);
    bool isSelectable() const { return selectable; }
    void checkAll();
    void invertChecks();
    QList<Apk> checkedApks() const;
    bool isRowChecked(int row) const;
    int rowOf(int resourceId) const;
    ApkListModel *apkModel() const { return rowsModel; }

signals:
    void signalCheckedChanged();

public slots:
    void slotSetApkList(QList<Apk> list);
    void slotSetSelectedApkList(QList<Apk> list);
    void slotDownloadOneApkProgress(Apk apk, int val);
    void slotDownloadOneApkFinished(Apk apk, bool result);
    void slotDownloadedIcon(Apk apk, bool ok);
    void slotClickedIndex(QModelIndex index);

private:
    ApkListModel *rowsModel;
    ApkListDelegate *delegate;
    bool selectable = true;
};

#endif
