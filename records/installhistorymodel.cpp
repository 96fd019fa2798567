/*
 * Shows the install history as a table that loads its rows in pages. setFilter reads every
 * matching id once, then reads the rows for those ids from InstallHistory pageSize at a time: the
 * first page in setFilter, the rest in fetchMore as the view asks. ids holds every match newest
 * first and rows holds a prefix of them, which is why canFetchMore only compares their sizes.
 * Entries added later arrive through queued signals, and slotFetchNewer puts them on top of both
 * lists. Upload-state changes patch the loaded row that matches.
 */
#include "records/installhistorymodel.h"

#include "records/installhistory.h"

#include <QBrush>
#include <QColor>

#include <algorithm>

InstallHistoryModel::InstallHistoryModel(InstallHistory *history, QObject *parent)
    : QAbstractTableModel(parent), history(history)
{
    // Sessions add entries from their own threads.
    connect(history, &InstallHistory::signalEntryAdded, this, &InstallHistoryModel::slotFetchNewer,
            Qt::QueuedConnection);
    connect(history, &InstallHistory::signalUploadStateChanged, this, &InstallHistoryModel::slotUploadStateChanged,
            Qt::QueuedConnection);
}

void InstallHistoryModel::setFilter(const HistoryFilter &filter)
{
    beginResetModel();
    current = filter;
    // Both reads happen between beginResetModel and endResetModel, so the view never sees ids and
    // rows out of step.
    ids = history->matchingIds(current);
    // With 450 matches, this reads the rows for ids 0 to 199; the other 250 wait for fetchMore.
    rows = history->entriesByIds(ids.mid(0, pageSize));
    // Entries purged between the two reads are left out of the ids too.
    if (rows.size() < std::min(int(ids.size()), pageSize))
        ids = ids.mid(0, rows.size());
    endResetModel();
}

int InstallHistoryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows.size();
}

int InstallHistoryModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString InstallHistoryModel::phoneText(const HistoryEntry &entry)
{
    // Trimmed so that an entry missing its vendor or its model shows no stray space.
    return (entry.vendor + QLatin1Char(' ') + entry.model).trimmed();
}

QString InstallHistoryModel::packageText(const HistoryEntry &entry)
{
    // An entry with no package name gets a fixed label instead of an empty cell.
    return entry.packageName.isEmpty() ? tr("自选应用") : entry.packageName;
}

QString InstallHistoryModel::succeededText(const HistoryEntry &entry)
{
    return entry.succeededApps.join(tr("、"));
}

QString InstallHistoryModel::failedText(const HistoryEntry &entry)
{
    QStringList parts;
    for (const HistoryEntry::FailedApp &app : entry.failedApps)
        parts.append(app.reason.isEmpty() ? app.name : tr("%1（%2）").arg(app.name, app.reason));
    return parts.join(tr("；"));
}

QString InstallHistoryModel::uploadStateText(int state)
{
    switch (state) {
    case HistoryEntry::NoRecord:
        return tr("无需上传");
    case HistoryEntry::Waiting:
        return tr("待上传");
    case HistoryEntry::Uploaded:
        return tr("已上传");
    case HistoryEntry::NotStored:
        return tr("记录保存失败");
    default:
        return QString();
    }
}

QVariant InstallHistoryModel::data(const QModelIndex &index, int role) const
{
    // Rows past the loaded prefix give no data.
    if (!index.isValid() || index.row() >= rows.size())
        return QVariant();
    const HistoryEntry &entry = rows.at(index.row());
    // Display and tool tip share the columns. The display text is short, and the tool tip puts
    // each app of a list on its own line.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (index.column()) {
        case TimeColumn:
            // The year is in the date filter; the tool tip has it all.
            return entry.finishedAt.toString(role == Qt::DisplayRole ? QStringLiteral("MM-dd hh:mm")
                                                                     : QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        case PhoneColumn:
            return phoneText(entry);
        case ImeiColumn:
            return entry.imei;
        case PackageColumn:
            return packageText(entry);
        case SucceededColumn:
            if (role == Qt::DisplayRole)
                return tr("%1个").arg(entry.succeededApps.size()) +
                       (entry.succeededApps.isEmpty() ? QString() : tr("：") + succeededText(entry));
            // The tool tip splits the joined list back into lines by replacing the separator that
            // succeededText used.
            return succeededText(entry).replace(tr("、"), QStringLiteral("\n"));
        case FailedColumn:
            if (role == Qt::DisplayRole)
                return entry.failedApps.isEmpty() ? QString()
                                                  : tr("%1个：").arg(entry.failedApps.size()) + failedText(entry);
            return failedText(entry).replace(tr("；"), QStringLiteral("\n"));
        case UploadColumn:
            return uploadStateText(entry.uploadState);
        default:
            return QVariant();
        }
    }
    // A failed cell that holds failures, and an upload cell that is waiting or not stored, get a
    // warning colour. Every other cell keeps the view's default.
    if (role == Qt::ForegroundRole) {
        if (index.column() == FailedColumn && !entry.failedApps.isEmpty())
            return QBrush(QColor(0xd9, 0x3b, 0x3b));
        if (index.column() == UploadColumn &&
            (entry.uploadState == HistoryEntry::Waiting || entry.uploadState == HistoryEntry::NotStored))
            return QBrush(QColor(0xd9, 0x7a, 0x00));
    }
    return QVariant();
}

QVariant InstallHistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case TimeColumn:
        return tr("完成时间");
    case PhoneColumn:
        return tr("手机");
    case ImeiColumn:
        return tr("IMEI");
    case PackageColumn:
        return tr("套餐");
    case SucceededColumn:
        return tr("安装成功");
    case FailedColumn:
        return tr("安装失败（原因）");
    case UploadColumn:
        return tr("上传");
    default:
        return QVariant();
    }
}

bool InstallHistoryModel::canFetchMore(const QModelIndex &parent) const
{
    // Only the top level has more to fetch, and only while the loaded rows trail the id list.
    return !parent.isValid() && rows.size() < ids.size();
}

void InstallHistoryModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent))
        return;
    // Reads the next page of ids after the loaded rows; for example, the second call reads ids 200
    // to 399.
    const QList<HistoryEntry> page = history->entriesByIds(ids.mid(rows.size(), pageSize));
    if (page.isEmpty()) {
        // Purged meanwhile: nothing more to read.
        ids.resize(rows.size());
        return;
    }
    // Inserts exactly as many rows as the store returned.
    beginInsertRows(QModelIndex(), rows.size(), rows.size() + page.size() - 1);
    rows += page;
    endInsertRows();
}

void InstallHistoryModel::slotFetchNewer()
{
    // With no rows loaded there is no top entry to compare against, so the model starts over.
    if (rows.isEmpty()) {
        setFilter(current);
        return;
    }
    // Asks only for entries newer than the current top row, at most one page of them.
    const QList<HistoryEntry> newer = history->newerEntries(current, rows.first(), pageSize);
    if (newer.isEmpty())
        return;
    // More than a page came in meanwhile: the gap below them would never be read.
    if (newer.size() >= pageSize) {
        setFilter(current);
        return;
    }
    // The new rows go above the old ones, and their ids are put in front in the same order, so the
    // rows stay a prefix of ids.
    beginInsertRows(QModelIndex(), 0, newer.size() - 1);
    rows = newer + rows;
    QVector<qint64> newerIds;
    for (const HistoryEntry &entry : newer)
        newerIds.append(entry.id);
    ids = newerIds + ids;
    endInsertRows();
}

void InstallHistoryModel::slotUploadStateChanged(qint64 id, int state)
{
    // Searches only the loaded rows. An entry not yet fetched gets whatever state the store holds
    // when its page is read.
    for (int row = 0; row < rows.size(); ++row) {
        if (rows.at(row).id == id) {
            rows[row].uploadState = state;
            emit dataChanged(index(row, UploadColumn), index(row, UploadColumn));
            return;
        }
    }
}
