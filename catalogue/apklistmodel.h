#ifndef APKLISTMODEL_H
#define APKLISTMODEL_H

#include "catalogue/apk.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>

// The rows of the application table: one application each, with its check mark and
// download state. Cheap for thousands of rows: whether a file is in the store is looked
// up when a row is first drawn, not when the list is set.
class ApkListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column {
        NameColumn,
        PaidColumn,
        CreatedColumn,
        StarsColumn,
        SizeColumn,
        VersionColumn,
        StateColumn,
        BriefColumn
    };
    enum DownloadState { StateUnknown, NotDownloaded, Downloading, Downloaded };
    enum Role { CheckedRole = Qt::UserRole + 1, DownloadStateRole, ProgressRole, ApkRole };

    explicit ApkListModel(QObject *parent = nullptr);

    void setApks(const QList<Apk> &apks);
    const Apk &apkAt(int row) const { return rows.at(row).apk; }
    int rowOf(int resourceId) const { return rowById.value(resourceId, -1); }

    bool isChecked(int row) const { return rows.at(row).checked; }
    void setChecked(int row, bool checked);
    void setAllChecked(bool checked);
    void invertChecks();
    QList<Apk> checkedApks() const;
    int checkedCount() const { return checkedRows; }

    DownloadState downloadState(int row) const;
    int progress(int row) const { return rows.at(row).progress; }
    void setProgress(int row, int value);
    void setDownloaded(int row, bool downloaded);
    // True once per row and list: the icon of a row is asked for the first time it is drawn.
    bool takeIconRequest(int row);
    void refreshName(int row);

    static QString createTimeText(const QString &createTime);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

signals:
    void checksChanged();

private:
    struct Row {
        Apk apk;
        bool checked = false;
        mutable DownloadState state = StateUnknown;
        int progress = 0;
        bool iconAsked = false;
    };
    QList<Row> rows;
    QHash<int, int> rowById; // resourceId -> first row
    int checkedRows = 0;
};

#endif
