/*
 * Implements an SQL layer driver over SQLCipher: it registers once under its name, opens a keyed
 * SQLite handle and proves the key at once, runs transaction statements straight on the handle,
 * and lists tables from sqlite_master. Statements are SqlCipherResult objects, which attach to the
 * driver when created and detach when destroyed. close() finalises every attached statement before
 * closing the handle, because SQLite will not close a connection that still has live statements.
 */
#include "records/sqlcipherdriver.h"

#include "records/sqlcipherresult.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QStringList>
#include <mutex>

// Defining SQLITE_HAS_CODEC before the header makes sqlite3_key visible.
#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

// Lets the raw handle travel inside the QVariant that handle() returns.
Q_DECLARE_OPAQUE_POINTER(sqlite3 *)
Q_DECLARE_METATYPE(sqlite3 *)

const char *const SqlCipherDriver::driverName = "SQLITECIPHER";

namespace
{
// Another process (or a stale journal being rolled back) may hold the file for a moment.
constexpr int busyTimeoutMs = 5000;

// Uses the connection's own message when a handle exists, else the generic text for the code; the
// code itself becomes the native error code, e.g. "5" for SQLITE_BUSY.
QSqlError libraryError(sqlite3 *db, const QString &driverText, QSqlError::ErrorType type, int code)
{
    const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(code));
    return QSqlError(driverText, message, type, QString::number(code));
}
} // namespace

void SqlCipherDriver::registerDriver()
{
    // call_once makes concurrent first calls register exactly one creator.
    static std::once_flag once;
    std::call_once(once, [] {
        QSqlDatabase::registerSqlDriver(QLatin1String(driverName), new QSqlDriverCreator<SqlCipherDriver>);
    });
}

SqlCipherDriver::SqlCipherDriver(QObject *parent) : QSqlDriver(parent) {}

SqlCipherDriver::~SqlCipherDriver()
{
    close();
}

bool SqlCipherDriver::hasFeature(DriverFeature feature) const
{
    switch (feature) {
    case Transactions:
    case PreparedQueries:
    case PositionalPlaceholders:
    case LastInsertId:
    case BLOB:
    case Unicode:
    case FinishQuery:
    case SimpleLocking:
    case LowPrecisionNumbers:
        return true;
    default:
        // Named placeholders are rewritten to positional ones by the SQL layer, which also
        // handles a name used twice and ":" inside quoted text.
        return false;
    }
}

bool SqlCipherDriver::open(const QString &db, const QString &, const QString &password, const QString &, int,
                           const QString &)
{
    // Reopening first releases the earlier handle and its statements.
    if (isOpen())
        close();

    sqlite3 *handle = nullptr;
    const QByteArray fileName = db.toUtf8();
    // FULLMUTEX puts SQLite's own locking on the handle; CREATE turns a missing file into a new,
    // empty database.
    int rc = sqlite3_open_v2(fileName.constData(), &handle,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    // An empty password opens the file without any key, i.e. as plain SQLite.
    if (rc == SQLITE_OK && !password.isEmpty()) {
        QByteArray key = password.toUtf8();
        rc = sqlite3_key(handle, key.constData(), key.size());
        // Overwrites the local copy of the key once SQLite has it.
        key.fill('\0');
    }
    // The key is only tried when the file is first read; read now so that a wrong key or a
    // plain SQLite file fails here and not at some later statement.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(handle, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        setLastError(libraryError(handle, tr("Error opening database"), QSqlError::ConnectionError, rc));
        // sqlite3_open_v2 can hand back a handle even when it fails, so it is closed here; closing
        // a null handle does nothing.
        sqlite3_close(handle);
        setOpenError(true);
        return false;
    }
    // A statement meeting a lock waits up to 5 s before failing with SQLITE_BUSY.
    sqlite3_busy_timeout(handle, busyTimeoutMs);
    // Extended codes distinguish subtypes such as the kinds of I/O error, and these are the
    // numbers that reach QSqlError.
    sqlite3_extended_result_codes(handle, 1);

    connection = handle;
    setOpen(true);
    setOpenError(false);
    return true;
}

void SqlCipherDriver::close()
{
    if (!connection)
        return;
    {
        // Results attach and detach from other threads, so the list is walked under its lock.
        QMutexLocker locker(&resultsLock);
        for (SqlCipherResult *result : qAsConst(results))
            result->finalize();
    }
    // The error is recorded, but the driver is marked closed in any case.
    if (sqlite3_close(connection) != SQLITE_OK)
        setLastError(libraryError(connection, tr("Error closing database"), QSqlError::ConnectionError,
                                  sqlite3_errcode(connection)));
    connection = nullptr;
    setOpen(false);
    setOpenError(false);
}

QSqlResult *SqlCipherDriver::createResult() const
{
    return new SqlCipherResult(this);
}

bool SqlCipherDriver::runSimple(const char *sql, const QString &failureText)
{
    if (!isOpen() || isOpenError())
        return false;
    const int rc = sqlite3_exec(connection, sql, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        return true;
    setLastError(libraryError(connection, failureText, QSqlError::TransactionError, rc));
    return false;
}

bool SqlCipherDriver::beginTransaction()
{
    // A plain BEGIN is deferred: SQLite takes its locks at the first read or write.
    return runSimple("BEGIN", tr("Unable to begin transaction"));
}

bool SqlCipherDriver::commitTransaction()
{
    return runSimple("COMMIT", tr("Unable to commit transaction"));
}

bool SqlCipherDriver::rollbackTransaction()
{
    return runSimple("ROLLBACK", tr("Unable to rollback transaction"));
}

QStringList SqlCipherDriver::tables(QSql::TableType type) const
{
    QStringList names;
    if (!isOpen())
        return names;
    QString sql;
    if (type & QSql::Tables)
        sql = QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'");
    if (type & QSql::Views)
        sql += QString(sql.isEmpty() ? QString() : QStringLiteral(" UNION ALL ")) +
               QStringLiteral("SELECT name FROM sqlite_master WHERE type='view'");
    if (type & QSql::SystemTables)
        sql += QString(sql.isEmpty() ? QString() : QStringLiteral(" UNION ALL ")) +
               QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'sqlite_%'");
    if (sql.isEmpty())
        return names;

    sqlite3_stmt *statement = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v2(connection, utf8.constData(), utf8.size(), &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW)
            names << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
    }
    // Finalising a null statement is harmless, so a failed prepare just yields an empty list with
    // no error set.
    sqlite3_finalize(statement);
    return names;
}

QVariant SqlCipherDriver::handle() const
{
    return QVariant::fromValue(connection);
}

void SqlCipherDriver::attachResult(SqlCipherResult *result) const
{
    QMutexLocker locker(&resultsLock);
    results.append(result);
}

void SqlCipherDriver::detachResult(SqlCipherResult *result) const
{
    QMutexLocker locker(&resultsLock);
    results.removeOne(result);
}
