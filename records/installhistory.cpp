/*
 * Keeps a local database of finished install jobs, opened through SqlCipherDriver with the
 * password from RecoderManagement. It answers the pages, searches, counts, day figures and per-day
 * chart data that other code asks for. Every statement runs on one named connection under
 * statementLock, and warnings and signals go out only after that lock is released. Lists come
 * newest first in (finishedAt, id) order, with the last row seen serving as the cursor for the
 * next page. Old rows are purged at construction and at most hourly after inserts, and
 * installHistory() creates the one shared instance on first use and connects it to the record
 * store's accepted-record signal.
 */
#include "records/installhistory.h"

#include "app/paths.h"
#include "records/recodermanagement.h"
#include "records/sqlcipherdriver.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHash>
#include <QMutexLocker>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

#include <algorithm>

namespace
{
// Settings key in the program's INI config file, read by keepDays.
const char *const keepDaysKey = "InstallHistory/keepDays";

// finishedAt holds milliseconds since the epoch, and day holds the Julian day of the local date,
// which installsPerDay groups by. succeededCount and failedCount keep the list sizes, so the
// figures need not split the list texts.
const char *const createTable =
    "create table if not exists installHistory (id integer primary key, finishedAt integer not null, day integer "
    "not null, vendor text, model text, imei text, comboId integer, packageName text, succeededCount integer, "
    "failedCount integer, succeededApps text, failedApps text, uploadState integer, recordTime text, recordAppIds "
    "text)";
const char *const createTimeIndex = "create index if not exists installHistoryTime on installHistory (finishedAt)";
// Serves slotRecordAccepted, whose lookup starts with recordTime.
const char *const createRecordIndex = "create index if not exists installHistoryRecord on installHistory (recordTime)";
// The day figures and the chart read only these columns: from the index alone, not the rows.
const char *const createFiguresIndex = "create index if not exists installHistoryFigures on installHistory "
                                       "(finishedAt, day, succeededCount, failedCount, uploadState, imei)";
// Phones are counted by IMEI: grouping along this index needs no sort of 100,000 texts.
const char *const createPhoneIndex =
    "create index if not exists installHistoryPhone on installHistory (imei, finishedAt)";
// Named placeholders, bound by name in addJobs.
const char *const insertSql =
    "insert into installHistory (finishedAt, day, vendor, model, imei, comboId, packageName, succeededCount, "
    "failedCount, succeededApps, failedApps, uploadState, recordTime, recordAppIds) values (:finishedAt, :day, "
    ":vendor, :model, :imei, :comboId, :packageName, :succeededCount, :failedCount, :succeededApps, :failedApps, "
    ":uploadState, :recordTime, :recordAppIds)";
// The column order here is the index order readEntry reads, from 0 for id to 11 for recordAppIds.
const char *const selectColumns = "select id, finishedAt, vendor, model, imei, comboId, packageName, succeededApps, "
                                  "failedApps, uploadState, recordTime, recordAppIds from installHistory";

// Texts from a phone or the catalogue are cut here; nothing of theirs grows without end.
constexpr int vendorLength = 50;
constexpr int modelLength = 80;
constexpr int imeiLength = 80;
constexpr int packageNameLength = 100;
constexpr int appNameLength = 100;
constexpr int reasonLength = 200;
constexpr int recordFieldLength = 2000;
// Lists keep only their first 1000 names, while the count columns take the full sizes: a job with
// 1500 succeeded applications stores 1000 names and a count of 1500.
constexpr int maxAppsPerList = 1000;
// filterClause searches for at most the first 64 characters of the trimmed text.
constexpr int searchTextLength = 64;

// One line per application, name and reason split by a tab: neither may carry those.
QString bounded(const QString &text, int length)
{
    // The text is cut before the replacement, so the result never exceeds length: bounded("a\tb",
    // 2) gives "a ".
    QString plain = text.left(length);
    for (QChar &c : plain) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t'))
            c = QLatin1Char(' ');
    }
    return plain;
}

QString joinedApps(const QStringList &names)
{
    QStringList lines;
    // Names past maxAppsPerList are dropped, and each kept name is cut to appNameLength.
    for (const QString &name : names.mid(0, maxAppsPerList))
        lines.append(bounded(name, appNameLength));
    return lines.join(QLatin1Char('\n'));
}

QString joinedFailures(const QList<HistoryEntry::FailedApp> &apps)
{
    QStringList lines;
    for (const HistoryEntry::FailedApp &app : apps.mid(0, maxAppsPerList))
        lines.append(bounded(app.name, appNameLength) + QLatin1Char('\t') + bounded(app.reason, reasonLength));
    return lines.join(QLatin1Char('\n'));
}

QStringList splitApps(const QString &text)
{
    // An empty text gives an empty list, where split alone would give a list holding one empty
    // name.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

QList<HistoryEntry::FailedApp> splitFailures(const QString &text)
{
    QList<HistoryEntry::FailedApp> apps;
    for (const QString &line : splitApps(text)) {
        const int tab = line.indexOf(QLatin1Char('\t'));
        // The first tab separates name from reason, since bounded took tabs out of both when they
        // were stored. A line without a tab is a name with an empty reason.
        apps.append({tab < 0 ? line : line.left(tab), tab < 0 ? QString() : line.mid(tab + 1)});
    }
    return apps;
}

// Empty texts are stored as empty texts, not as NULL.
QVariant textValue(const QString &text)
{
    // figures tests imei = '' and imei > '', and neither matches NULL, so a null IMEI would
    // otherwise drop out of the phone count.
    return text.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(text);
}

// A LIKE pattern that matches the text literally.
QString likeLiteral(const QString &text)
{
    // For example, 50%_a becomes 50\%\_a, which filterClause matches with escape '\'.
    QString escaped;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    return escaped;
}

qint64 startOfDayMs(const QDate &day)
{
    // Local midnight of the day, in milliseconds since the epoch, the same unit as finishedAt.
    return QDateTime(day, QTime(0, 0)).toMSecsSinceEpoch();
}

// The where clause of a filter and its values, in order.
// timeColumn: "+finishedAt" keeps the time index out of a search that reads every row anyway.
bool hasSearchText(const HistoryFilter &filter)
{
    return !filter.text.trimmed().isEmpty();
}

// from includes its own local midnight, and to runs up to but not including the next day's
// midnight, so from = to covers exactly that one day. Each ? gets its value appended in the same
// order, because runBound binds by position. An empty result means no condition, and callers add
// where only when it is not empty.
QString filterClause(const HistoryFilter &filter, QVariantList &values,
                     const QString &timeColumn = QStringLiteral("finishedAt"))
{
    QStringList parts;
    if (filter.from.isValid()) {
        parts.append(timeColumn + QStringLiteral(" >= ?"));
        values.append(startOfDayMs(filter.from));
    }
    if (filter.to.isValid()) {
        parts.append(timeColumn + QStringLiteral(" < ?"));
        values.append(startOfDayMs(filter.to.addDays(1)));
    }
    const QString text = filter.text.trimmed().left(searchTextLength);
    if (!text.isEmpty()) {
        const QString inside = QLatin1Char('%') + likeLiteral(text) + QLatin1Char('%');
        parts.append(QStringLiteral(
            "(imei like ? escape '\\' or model like ? escape '\\' or vendor like ? escape '\\' or packageName like ? "
            "escape '\\' or succeededApps like ? escape '\\' or failedApps like ? escape '\\')"));
        // This pattern has no trailing %, so it matches only the end of an IMEI: searching 1234
        // finds IMEIs ending in 1234 but not those with 1234 in the middle.
        values.append(QLatin1Char('%') + likeLiteral(text)); // the IMEI by its tail
        // One value for each of the other five columns.
        for (int i = 0; i < 5; ++i)
            values.append(inside);
    }
    return parts.join(QStringLiteral(" and "));
}

// The column indexes follow selectColumns.
HistoryEntry readEntry(const QSqlQuery &query)
{
    HistoryEntry entry;
    entry.id = query.value(0).toLongLong();
    entry.finishedAt = QDateTime::fromMSecsSinceEpoch(query.value(1).toLongLong());
    entry.vendor = query.value(2).toString();
    entry.model = query.value(3).toString();
    entry.imei = query.value(4).toString();
    entry.comboId = query.value(5).toInt();
    entry.packageName = query.value(6).toString();
    entry.succeededApps = splitApps(query.value(7).toString());
    entry.failedApps = splitFailures(query.value(8).toString());
    entry.uploadState = query.value(9).toInt();
    entry.recordTime = query.value(10).toString();
    entry.recordAppIds = query.value(11).toString();
    return entry;
}

void warn(const QString &line)
{
    qWarning("%s", qUtf8Printable(line));
}

// Values bind by position, so their order must follow the ? marks in sql. Returns false on a
// failed prepare or exec, with the error left on query.
bool runBound(QSqlQuery &query, const QString &sql, const QVariantList &values)
{
    if (!query.prepare(sql))
        return false;
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i));
    return query.exec();
}
} // namespace

// Compares every field, id included.
bool HistoryEntry::operator==(const HistoryEntry &other) const
{
    return id == other.id && finishedAt == other.finishedAt && vendor == other.vendor && model == other.model &&
           imei == other.imei && comboId == other.comboId && packageName == other.packageName &&
           succeededApps == other.succeededApps && failedApps == other.failedApps && uploadState == other.uploadState &&
           recordTime == other.recordTime && recordAppIds == other.recordAppIds;
}

InstallHistory::InstallHistory(const QString &databasePath, QObject *parent)
    : QObject(parent), databasePath(databasePath)
{
    qRegisterMetaType<HistoryEntry>("HistoryEntry");
    SqlCipherDriver::registerDriver();
    // The connection name carries this object's address, so each InstallHistory gets its own Qt
    // connection.
    const QString connectionName = QStringLiteral("installHistory-%1").arg(quintptr(this), 0, 16);
    database = QSqlDatabase::addDatabase(QLatin1String(SqlCipherDriver::driverName), connectionName);
    database.setDatabaseName(databasePath);
    // A failed open only warns; every method later checks isOpen and returns its empty or failed
    // result.
    if (!database.open(QString(), RecoderManagement::databasePassword()))
        warn(QStringLiteral("open installHistory.db error \"%1\" %2").arg(databasePath, database.lastError().text()));

    {
        QMutexLocker locker(&statementLock);
        QSqlQuery query(database);
        // Pages, searches and figures go over the same rows again and again: keep them
        // decrypted in memory (up to 32 MB) rather than read and decrypt them each time.
        for (const char *statement : {"pragma cache_size = -32768", createTable, createTimeIndex, createRecordIndex,
                                      createFiguresIndex, createPhoneIndex}) {
            // Each statement runs only on an open database, and a failing statement warns while
            // the rest still run.
            if (database.isOpen() && !query.exec(QLatin1String(statement)))
                warn(QStringLiteral("create installHistory table failed! \"%1\" %2")
                         .arg(databasePath, errorText(query)));
        }
    }
    // Rows older than keepDays are removed each time an instance is built.
    purgeOlderThan(keepDays());
}

InstallHistory::~InstallHistory()
{
    QMutexLocker locker(&statementLock);
    const QString connectionName = database.connectionName();
    database.close();
    // The handle is dropped before removeDatabase, which expects no QSqlDatabase to still be using
    // the connection.
    database = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName);
}

bool InstallHistory::isOpen() const
{
    return database.isOpen();
}

int InstallHistory::keepDays()
{
    const QSettings settings(AppPaths::configFile(), QSettings::IniFormat);
    bool ok = false;
    const int days = settings.value(QLatin1String(keepDaysKey)).toInt(&ok);
    // A missing, non-numeric or out-of-range value (outside 1 to 3650 days) falls back to
    // defaultKeepDays.
    return ok && days >= 1 && days <= 3650 ? days : defaultKeepDays;
}

QString InstallHistory::errorText(const QSqlQuery &query) const
{
    // Without an open database the query has no error of its own, so the database's open error is
    // reported instead.
    if (!database.isOpen())
        return database.lastError().text();
    return query.lastError().text();
}

qint64 InstallHistory::addJob(const HistoryEntry &entry)
{
    const QList<qint64> ids = addJobs({entry});
    // Returns -1 when the insert failed.
    return ids.isEmpty() ? -1 : ids.first();
}

QList<qint64> InstallHistory::addJobs(const QList<HistoryEntry> &jobs)
{
    QList<qint64> ids;
    QString error;
    {
        QMutexLocker locker(&statementLock);
        // One transaction: a commit per entry would wait for the disk each time.
        const bool batch = jobs.size() > 1 && database.isOpen() && database.transaction();
        QSqlQuery query(database);
        bool ok = database.isOpen() && query.prepare(QLatin1String(insertSql));
        for (int i = 0; ok && i < jobs.size(); ++i) {
            const HistoryEntry &entry = jobs.at(i);
            // An entry without a valid finish time is stamped with the current time, and day is
            // derived from that same value so the two columns agree.
            const QDateTime finished = entry.finishedAt.isValid() ? entry.finishedAt : QDateTime::currentDateTime();
            query.bindValue(QStringLiteral(":finishedAt"), finished.toMSecsSinceEpoch());
            query.bindValue(QStringLiteral(":day"), finished.date().toJulianDay());
            query.bindValue(QStringLiteral(":vendor"), textValue(bounded(entry.vendor, vendorLength)));
            query.bindValue(QStringLiteral(":model"), textValue(bounded(entry.model, modelLength)));
            query.bindValue(QStringLiteral(":imei"), textValue(bounded(entry.imei, imeiLength)));
            query.bindValue(QStringLiteral(":comboId"), entry.comboId);
            query.bindValue(QStringLiteral(":packageName"), textValue(bounded(entry.packageName, packageNameLength)));
            query.bindValue(QStringLiteral(":succeededCount"), entry.succeededApps.size());
            query.bindValue(QStringLiteral(":failedCount"), entry.failedApps.size());
            query.bindValue(QStringLiteral(":succeededApps"), textValue(joinedApps(entry.succeededApps)));
            query.bindValue(QStringLiteral(":failedApps"), textValue(joinedFailures(entry.failedApps)));
            query.bindValue(QStringLiteral(":uploadState"), entry.uploadState);
            query.bindValue(QStringLiteral(":recordTime"), textValue(entry.recordTime.left(recordFieldLength)));
            query.bindValue(QStringLiteral(":recordAppIds"), textValue(entry.recordAppIds.left(recordFieldLength)));
            ok = query.exec();
            if (ok)
                ids.append(query.lastInsertId().toLongLong());
        }
        if (!ok)
            error = errorText(query);
        // A failed insert or a failed commit rolls the whole batch back. error keeps the insert's
        // message, or the commit's message when every insert went through.
        if (batch && !(ok && database.commit())) {
            if (ok)
                error = database.lastError().text();
            database.rollback();
            ok = false;
        }
        // Callers get either every id or none.
        if (!ok)
            ids.clear();
    }
    // The warning, the purge and the signals all run after the lock is released, since
    // purgeOlderThan takes statementLock itself.
    if (!error.isEmpty() || ids.size() != jobs.size()) {
        warn(QStringLiteral("installHistory insert error: ") + error);
        return {};
    }
    // Shops that never restart the program still lose old entries, about once an hour.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // 3600 * 1000 ms is one hour since the last purge started.
    if (now - lastPurgeMs > 3600 * 1000)
        purgeOlderThan(keepDays());
    for (qint64 id : qAsConst(ids))
        emit signalEntryAdded(id);
    return ids;
}

bool InstallHistory::setUploadState(qint64 id, int state)
{
    bool ok = false;
    QString error;
    {
        QMutexLocker locker(&statementLock);
        QSqlQuery query(database);
        // ok reflects whether the statement ran, not whether a row with that id existed.
        ok = database.isOpen() &&
             runBound(query, QStringLiteral("update installHistory set uploadState = ? where id = ?"), {state, id});
        if (!ok)
            error = errorText(query);
    }
    if (!ok) {
        warn(QStringLiteral("installHistory update error: ") + error);
        return false;
    }
    emit signalUploadStateChanged(id, state);
    return true;
}

void InstallHistory::slotRecordAccepted(const InstallRecord &record)
{
    qint64 id = -1;
    QString error;
    {
        QMutexLocker locker(&statementLock);
        QSqlQuery query(database);
        query.setForwardOnly(true);
        // The oldest job still waiting with this record's identity; a record stored before
        // this history existed finds none.
        const bool ok =
            database.isOpen() &&
            runBound(query,
                     QStringLiteral("select id from installHistory where recordTime = ? and imei = ? and "
                                    "recordAppIds = ? and comboId = ? and uploadState in (1, 3) order by id limit 1"),
                     {textValue(record.createTime.left(recordFieldLength)), textValue(bounded(record.imei, imeiLength)),
                      textValue(record.appSuccessIds.left(recordFieldLength)), record.comboId});
        if (!ok)
            error = errorText(query);
        else if (query.next())
            id = query.value(0).toLongLong();
    }
    if (!error.isEmpty())
        warn(QStringLiteral("installHistory select error: ") + error);
    // setUploadState takes the lock again, so it runs after the block.
    if (id >= 0)
        setUploadState(id, HistoryEntry::Uploaded);
}

int InstallHistory::purgeOlderThan(int days, const QDateTime &now)
{
    // This is set before the delete, so after a failing purge addJobs still waits an hour before
    // trying again.
    lastPurgeMs = QDateTime::currentMSecsSinceEpoch();
    int removed = -1;
    QString error;
    {
        QMutexLocker locker(&statementLock);
        QSqlQuery query(database);
        // For example, days 30 gives a cutoff 30 * 86,400,000 = 2,592,000,000 ms before now, and
        // rows finished earlier than that are deleted.
        const qint64 cutoff = now.toMSecsSinceEpoch() - qint64(days) * 24 * 3600 * 1000;
        if (database.isOpen() &&
            runBound(query, QStringLiteral("delete from installHistory where finishedAt < ?"), {cutoff}))
            removed = query.numRowsAffected();
        else
            error = errorText(query);
    }
    if (removed < 0)
        warn(QStringLiteral("installHistory purge error: ") + error);
    // The number of rows removed, or -1 on failure.
    return removed;
}

QList<HistoryEntry> InstallHistory::select(const HistoryFilter &filter, const QString &cursorClause,
                                           const QVariantList &cursor, bool ascending, int limit)
{
    QList<HistoryEntry> result;
    QVariantList values;
    // The value order follows the placeholders: filter values first, then cursor values, then the
    // limit.
    QString where = filterClause(filter, values);
    if (!cursorClause.isEmpty()) {
        where += where.isEmpty() ? cursorClause : QStringLiteral(" and ") + cursorClause;
        values += cursor;
    }
    QString sql = QLatin1String(selectColumns);
    if (!where.isEmpty())
        sql += QStringLiteral(" where ") + where;
    // id breaks ties between equal finish times, which makes the order total, so a cursor page
    // neither repeats nor skips a row.
    sql += ascending ? QStringLiteral(" order by finishedAt asc, id asc limit ?")
                     : QStringLiteral(" order by finishedAt desc, id desc limit ?");
    values.append(limit);

    QString error;
    {
        QMutexLocker locker(&statementLock);
        QSqlQuery query(database);
        query.setForwardOnly(true);
        if (database.isOpen() && runBound(query, sql, values)) {
            while (query.next())
                result.append(readEntry(query));
            // An error while stepping through the rows is reported, and the rows read up to that
            // point are still returned.
            if (query.lastError().isValid())
                error = query.lastError().text();
        } else {
            error = errorText(query);
        }
    }
    if (!error.isEmpty())
        warn(QStringLiteral("installHistory select error: ") + error);
    return result;
}

QList<HistoryEntry> InstallHistory::entries(const HistoryFilter &filter, int limit, const HistoryEntry *after)
{
    if (!after)
        return select(filter, QString(), {}, false, limit);
    // Returns the rows strictly after `after` in newest-first order. With after at finishedAt 1000
    // and id 7, rows at 999 qualify, and rows at 1000 only with ids below 7.
    return select(filter, QStringLiteral("(finishedAt < ? or (finishedAt = ? and id < ?))"),
                  {after->finishedAt.toMSecsSinceEpoch(), after->finishedAt.toMSecsSinceEpoch(), after->id}, false,
                  limit);
}

QList<HistoryEntry> InstallHistory::newerEntries(const HistoryFilter &filter, const HistoryEntry &than, int limit)
{
    // Ascending order with the limit picks the rows closest above than, and reversing returns them
    // newest first. With newer ids 8, 9, 10 and a limit of 2, the query yields 8 and 9 and the
    // result is 9, 8.
    QList<HistoryEntry> result =
        select(filter, QStringLiteral("(finishedAt > ? or (finishedAt = ? and id > ?))"),
               {than.finishedAt.toMSecsSinceEpoch(), than.finishedAt.toMSecsSinceEpoch(), than.id}, true, limit);
    std::reverse(result.begin(), result.end());
    return result;
}

QVector<qint64> InstallHistory::matchingIds(const HistoryFilter &filter)
{
    QVector<qint64> ids;
    QVariantList values;
    QString sql;
    const bool search = hasSearchText(filter);
    if (search) {
        // A text search reads every row: in the table's own order, sorted here afterwards,
        // rather than row by row through the time index.
        sql = QStringLiteral("select id, finishedAt from installHistory where ") +
              filterClause(filter, values, QStringLiteral("+finishedAt"));
    } else {
        const QString where = filterClause(filter, values);
        sql = QStringLiteral("select id, finishedAt from installHistory") +
              (where.isEmpty() ? QString() : QStringLiteral(" where ") + where) +
              QStringLiteral(" order by finishedAt desc, id desc");
    }
    // finishedAt comes first in each pair so that pairs sort by time, then by id.
    QVector<QPair<qint64, qint64>> found; // finishedAt, id
    QString error;
    {
        QMutexLocker locker(&statementLock);
        QSqlQuery query(database);
        query.setForwardOnly(true);
        if (database.isOpen() && runBound(query, sql, values)) {
            while (query.next())
                found.append({query.value(1).toLongLong(), query.value(0).toLongLong()});
            if (query.lastError().isValid())
                error = query.lastError().text();
        } else {
            error = errorText(query);
        }
    }
    if (!error.isEmpty())
        warn(QStringLiteral("installHistory select error: ") + error);
    if (search)
        std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a > b; });
    ids.reserve(found.size());
    for (const auto &pair : qAsConst(found))
        ids.append(pair.second);
    return ids;
}

QList<HistoryEntry> InstallHistory::entriesByIds(const QVector<qint64> &ids)
{
    QList<HistoryEntry> result;
    if (ids.isEmpty())
        return result;
    QStringList marks;
    QVariantList values;
    // One placeholder per id, all in a single statement.
    for (qint64 id : ids) {
        marks.append(QStringLiteral("?"));
        values.append(id);
    }
    const QString sql = QLatin1String(selectColumns) + QStringLiteral(" where id in (") + marks.join(QLatin1Char(',')) +
                        QLatin1Char(')');
    QHash<qint64, HistoryEntry> byId;
    QString error;
    {
        QMutexLocker locker(&statementLock);
        QSqlQuery query(database);
        query.setForwardOnly(true);
        if (database.isOpen() && runBound(query, sql, values)) {
            while (query.next()) {
                const HistoryEntry entry = readEntry(query);
                byId.insert(entry.id, entry);
            }
        } else {
            error = errorText(query);
        }
    }
    if (!error.isEmpty())
        warn(QStringLiteral("installHistory select error: ") + error);
    // In the order asked for; an entry purged meanwhile is left out.
    for (qint64 id : ids) {
        // A repeated id yields its entry once for each time it appears.
        const auto it = byId.constFind(id);
        if (it != byId.constEnd())
            result.append(it.value());
    }
    return result;
}

int InstallHistory::count(const HistoryFilter &filter)
{
    QVariantList values;
    const QString where = filterClause(filter, values);
    QString sql = QStringLiteral("select count(*) from installHistory");
    if (!where.isEmpty())
        sql += QStringLiteral(" where ") + where;
    int result = 0;
    QString error;
    {
        QMutexLocker locker(&statementLock);
        QSqlQuery query(database);
        query.setForwardOnly(true);
        // The result is 0 on any error, after a warning.
        if (database.isOpen() && runBound(query, sql, values) && query.next())
            result = query.value(0).toInt();
        else
            error = errorText(query);
    }
    if (!error.isEmpty())
        warn(QStringLiteral("installHistory count error: ") + error);
    return result;
}

HistoryFigures InstallHistory::figures(const QDate &from, const QDate &to)
{
    HistoryFigures result;
    QVariantList values;
    const QString range = filterClause({from, to, QString()}, values);
    // Jobs without a known IMEI count one phone each; the others one per IMEI.
    const QString sums = QStringLiteral("select coalesce(sum(imei = ''), 0), coalesce(sum(succeededCount), 0), "
                                        "coalesce(sum(failedCount), 0), coalesce(sum(uploadState in (1, 3)), 0) "
                                        "from installHistory") +
                         (range.isEmpty() ? QString() : QStringLiteral(" where ") + range);
    // imei > '' skips empty IMEIs, and this extra condition has no placeholder, so both statements
    // share values. Example: jobs with IMEIs A, A, A, B plus two jobs without an IMEI give 2 + 2 =
    // 4 phones.
    const QString phones = QStringLiteral("select count(*) from (select imei from installHistory where imei > ''") +
                           (range.isEmpty() ? QString() : QStringLiteral(" and ") + range) +
                           QStringLiteral(" group by imei)");
    QString error;
    {
        QMutexLocker locker(&statementLock);
        QSqlQuery query(database);
        query.setForwardOnly(true);
        if (database.isOpen() && runBound(query, sums, values) && query.next()) {
            result.phones = query.value(0).toInt();
            result.appsInstalled = query.value(1).toInt();
            result.appsFailed = query.value(2).toInt();
            result.notUploaded = query.value(3).toInt();
            // The phone count runs only after the sums succeeded, on the same query object.
            if (runBound(query, phones, values) && query.next())
                result.phones += query.value(0).toInt();
            else
                error = errorText(query);
        } else {
            error = errorText(query);
        }
    }
    if (!error.isEmpty())
        warn(QStringLiteral("installHistory figures error: ") + error);
    return result;
}

QVector<int> InstallHistory::installsPerDay(const QDate &from, const QDate &to)
{
    QVector<int> perDay;
    // An invalid or reversed range gives an empty vector; otherwise there is one zeroed slot per
    // day, both ends included.
    if (!from.isValid() || !to.isValid() || to < from)
        return perDay;
    perDay.fill(0, int(from.daysTo(to)) + 1);
    QVariantList values;
    // Both dates are valid at this point, so filterClause always returns a condition to follow
    // where.
    const QString sql = QStringLiteral("select day, sum(succeededCount) from installHistory where ") +
                        filterClause({from, to, QString()}, values) + QStringLiteral(" group by day");
    QString error;
    {
        QMutexLocker locker(&statementLock);
        QSqlQuery query(database);
        query.setForwardOnly(true);
        if (database.isOpen() && runBound(query, sql, values)) {
            while (query.next()) {
                // The row's Julian day minus from's gives its slot: with from on Julian day J, a
                // row of day J + 5 adds to slot 5. Days outside the vector are ignored.
                const qint64 index = query.value(0).toLongLong() - from.toJulianDay();
                if (index >= 0 && index < perDay.size())
                    perDay[int(index)] += query.value(1).toInt();
            }
        } else {
            error = errorText(query);
        }
    }
    if (!error.isEmpty())
        warn(QStringLiteral("installHistory per day error: ") + error);
    return perDay;
}

namespace
{
// historyLock guards creating and destroying theHistory.
QBasicMutex historyLock;
InstallHistory *theHistory = nullptr;

// Registered as a post routine, so it runs while QCoreApplication is being torn down.
void destroyInstallHistory()
{
    QMutexLocker locker(&historyLock);
    // The store marks accepted records from its worker; none may be under way. The store
    // goes after the history (it was set up first).
    if (theHistory)
        recordStore()->waitForWorker();
    delete theHistory;
    theHistory = nullptr;
}
} // namespace

InstallHistory *installHistory()
{
    QMutexLocker locker(&historyLock);
    if (!theHistory) {
        // The record store is fetched first, so it exists before the history does.
        RecoderManagement *store = recordStore();
        theHistory = new InstallHistory(AppPaths::dataFile(QStringLiteral("installHistory.db")));
        if (QCoreApplication *app = QCoreApplication::instance()) {
            // A history first asked for from another thread is moved, together with its driver, to
            // the application's thread.
            if (theHistory->thread() != app->thread()) {
                theHistory->moveToThread(app->thread());
                theHistory->database.driver()->moveToThread(app->thread());
            }
            // Without an application object, no post routine is registered.
            qAddPostRoutine(destroyInstallHistory);
        }
        // With DirectConnection, slotRecordAccepted runs in the emitting thread, and statementLock
        // serialises its statements with the rest.
        QObject::connect(store, &RecoderManagement::signalRecordAccepted, theHistory,
                         &InstallHistory::slotRecordAccepted, Qt::DirectConnection);
    }
    return theHistory;
}
