/*
 * Keeps one Row per application: the record, its check mark, a lazily resolved download state, its
 * progress and whether its icon was asked for. rowById maps a resourceId to its first row, and
 * checkedRows counts the checks. Every check setter keeps that count in step and emits
 * checksChanged. Views read through data roles, while the delegate calls apkAt, isChecked,
 * downloadState and progress directly.
 */
#include "catalogue/apklistmodel.h"

#include "adb/toolfun.h"
#include "catalogue/filesign.h"

ApkListModel::ApkListModel(QObject *parent) : QAbstractTableModel(parent) {}

// Fresh rows reset every check, state, progress and icon flag. For duplicate ids only the first
// row is indexed: ids 7, 9, 7 give {7: 0, 9: 1}, so rowOf(7) is 0.
void ApkListModel::setApks(const QList<Apk> &apks)
{
    beginResetModel();
    rows.clear();
    rowById.clear();
    rows.reserve(apks.size());
    for (const Apk &apk : apks) {
        Row row;
        row.apk = apk;
        if (!rowById.contains(apk.resourceId))
            rowById.insert(apk.resourceId, rows.size());
        rows.append(row);
    }
    checkedRows = 0;
    endResetModel();
    emit checksChanged();
}

void ApkListModel::setChecked(int row, bool checked)
{
    // Out-of-range or unchanged rows return before the counter moves, so the count cannot drift.
    if (row < 0 || row >= rows.size() || rows.at(row).checked == checked)
        return;
    rows[row].checked = checked;
    checkedRows += checked ? 1 : -1;
    const QModelIndex cell = index(row, NameColumn);
    emit dataChanged(cell, cell, {CheckedRole});
    emit checksChanged();
}

void ApkListModel::setAllChecked(bool checked)
{
    for (Row &row : rows)
        row.checked = checked;
    checkedRows = checked ? rows.size() : 0;
    // An empty list sends no dataChanged, yet checksChanged is still emitted.
    if (!rows.isEmpty())
        emit dataChanged(index(0, NameColumn), index(rows.size() - 1, NameColumn), {CheckedRole});
    emit checksChanged();
}

void ApkListModel::invertChecks()
{
    for (Row &row : rows)
        row.checked = !row.checked;
    // Every mark flips, so 3 checked out of 10 become 7.
    checkedRows = rows.size() - checkedRows;
    if (!rows.isEmpty())
        emit dataChanged(index(0, NameColumn), index(rows.size() - 1, NameColumn), {CheckedRole});
    emit checksChanged();
}

QList<Apk> ApkListModel::checkedApks() const
{
    QList<Apk> result;
    for (const Row &row : rows) {
        if (row.checked)
            result.append(row.apk);
    }
    return result;
}

ApkListModel::DownloadState ApkListModel::downloadState(int row) const
{
    // row must be valid. state is mutable, so const data() can cache the file check: the first
    // call runs checkApkFile and later calls reuse the result until setProgress or setDownloaded
    // overwrites it.
    const Row &entry = rows.at(row);
    if (entry.state == StateUnknown)
        entry.state = checkApkFile(entry.apk, false) ? Downloaded : NotDownloaded;
    return entry.state;
}

void ApkListModel::setProgress(int row, int value)
{
    // row must be valid. Marking it Downloading makes the delegate show the bar.
    rows[row].progress = value;
    rows[row].state = Downloading;
    const QModelIndex cell = index(row, StateColumn);
    emit dataChanged(cell, cell, {DownloadStateRole, ProgressRole});
}

void ApkListModel::setDownloaded(int row, bool downloaded)
{
    rows[row].state = downloaded ? Downloaded : NotDownloaded;
    const QModelIndex cell = index(row, StateColumn);
    emit dataChanged(cell, cell, {DownloadStateRole});
}

bool ApkListModel::takeIconRequest(int row)
{
    // Once per row and list, because setApks builds rows with iconAsked false.
    if (rows.at(row).iconAsked)
        return false;
    rows[row].iconAsked = true;
    return true;
}

void ApkListModel::refreshName(int row)
{
    const QModelIndex cell = index(row, NameColumn);
    // Only the decoration role is signalled: the views repaint the name cell while the stored data
    // stays unchanged.
    emit dataChanged(cell, cell, {Qt::DecorationRole});
}

// Replaces each 'T' with a space and removes the "+08:00" suffix, so "<date>T<time>+08:00" becomes
// "<date> <time>"; a text without the suffix only loses its 'T'.
QString ApkListModel::createTimeText(const QString &createTime)
{
    QString text = createTime;
    text.replace(QLatin1Char('T'), QLatin1Char(' '));
    text.remove(QStringLiteral("+08:00"));
    return text;
}

int ApkListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows.size();
}

int ApkListModel::columnCount(const QModelIndex &parent) const
{
    // Eight columns, one for each Column value from NameColumn to BriefColumn.
    return parent.isValid() ? 0 : 8;
}

QVariant ApkListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows.size())
        return QVariant();
    const Row &row = rows.at(index.row());
    const Apk &apk = row.apk;
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case NameColumn:
            return apk.resourceName;
        case PaidColumn:
            return apk.needToPay ? tr("是") : tr("否");
        case CreatedColumn:
            return createTimeText(apk.createTime);
        case StarsColumn:
            return QString::number(apk.stars);
        case SizeColumn:
            return ToolFun::formatFileSize(apk.fileSize);
        case VersionColumn:
            return apk.versionName;
        case StateColumn: {
            // Resolving here can cause the file check for a row not yet painted; a Downloading row
            // shows its progress as "N%".
            const DownloadState state = downloadState(index.row());
            if (state == Downloading)
                return QStringLiteral("%1%").arg(row.progress);
            return state == Downloaded ? tr("下载完成") : tr("未下载");
        }
        case BriefColumn:
            return apk.brief;
        }
        return QVariant();
    case Qt::TextAlignmentRole:
        // Brief is left-aligned, name keeps the default and every other column is right-aligned.
        if (index.column() == BriefColumn)
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        if (index.column() != NameColumn)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant();
    case Qt::ToolTipRole:
        return index.column() == BriefColumn || index.column() == NameColumn
                   ? QVariant(apk.resourceName + QLatin1Char('\n') + apk.brief)
                   : QVariant();
    case CheckedRole:
        return row.checked;
    case DownloadStateRole:
        return int(downloadState(index.row()));
    case ProgressRole:
        return row.progress;
    case ApkRole:
        // Returned by value through the meta type that apk.h declares.
        return QVariant::fromValue(apk);
    }
    return QVariant();
}

QVariant ApkListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case NameColumn:
        return tr("应用名");
    case PaidColumn:
        return tr("付费推广");
    case CreatedColumn:
        return tr("创建时间");
    case StarsColumn:
        return tr("推荐度");
    case SizeColumn:
        return tr("大小");
    case VersionColumn:
        return tr("程序版本");
    case StateColumn:
        return tr("下载状态");
    case BriefColumn:
        return tr("详情");
    }
    return QVariant();
}

Qt::ItemFlags ApkListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Not editable or checkable through the view; checks change only through setChecked and its
    // siblings.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}
