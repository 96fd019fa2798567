#ifndef INSTALLHISTORYMODEL_H
#define INSTALLHISTORYMODEL_H

#include "records/historyentry.h"

#include <QAbstractTableModel>
#include <QList>
#include <QVector>

class InstallHistory;

// The install history as a table, newest first. A filter reads the ids of all matching
// entries in one pass; the rows themselves are read a page at a time as the view scrolls
// down (canFetchMore / fetchMore).
// Jobs finished later come in at the top; upload states follow the service's answers.
class InstallHistoryModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column {
        TimeColumn,
        PhoneColumn,
        ImeiColumn,
        PackageColumn,
        SucceededColumn,
        FailedColumn,
        UploadColumn,
        ColumnCount
    };
    static constexpr int pageSize = 200;

    explicit InstallHistoryModel(InstallHistory *history, QObject *parent = nullptr);

    // Starts over with the first page of this filter.
    void setFilter(const HistoryFilter &filter);
    const HistoryFilter &filter() const { return current; }
    const HistoryEntry &entry(int row) const { return rows.at(row); }
    // How many entries match the filter, read or not.
    int totalCount() const { return ids.size(); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    // Texts shared by the table and the export.
    static QString phoneText(const HistoryEntry &entry);
    static QString packageText(const HistoryEntry &entry);
    static QString succeededText(const HistoryEntry &entry);
    static QString failedText(const HistoryEntry &entry);
    static QString uploadStateText(int state);

public slots:
    // Entries newer than the top row that match the filter go in at the top.
    void slotFetchNewer();
    void slotUploadStateChanged(qint64 id, int state);

private:
    InstallHistory *history;
    HistoryFilter current;
    QVector<qint64> ids;      // every match, newest first
    QList<HistoryEntry> rows; // the first rows.size() of them
};

#endif
