/*
 * Runs one SQLCipher statement per result object. prepare compiles the text and records each
 * column's name and declared type. exec binds the positional values and steps once, so the first
 * row, if any, is already read; for statements that return no columns it also fills in the
 * affected-row count and the new row id. fetchNext hands out that pre-read row and then steps
 * further; reading is forward only and the size is never known in advance. finalize drops the
 * statement, and the driver calls it when its connection closes.
 */
#include "records/sqlcipherresult.h"

#include "records/sqlcipherdriver.h"

#include <QCoreApplication>
#include <QSqlError>
#include <QSqlField>

// Same define as in the driver, so the header's declarations match.
#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

Q_DECLARE_OPAQUE_POINTER(sqlite3_stmt *)
Q_DECLARE_METATYPE(sqlite3_stmt *)

namespace
{
// Messages are translated under the context "SqlCipherResult".
QString translated(const char *text)
{
    return QCoreApplication::translate("SqlCipherResult", text);
}

// The declared column type decides the type of a NULL value; the storage class decides
// the type of every other value.
QVariant::Type declaredType(const QString &declaration)
{
    const QString type = declaration.toLower();
    if (type.isEmpty())
        return QVariant::Invalid;
    // The order of the checks decides: "integer" gives LongLong, "varchar(200)" gives String, and
    // any text containing "int", even "point", gives LongLong.
    if (type.contains(QLatin1String("int")))
        return QVariant::LongLong;
    if (type.contains(QLatin1String("char")) || type.contains(QLatin1String("clob")) ||
        type.contains(QLatin1String("text")))
        return QVariant::String;
    if (type.contains(QLatin1String("real")) || type.contains(QLatin1String("floa")) ||
        type.contains(QLatin1String("doub")))
        return QVariant::Double;
    if (type.contains(QLatin1String("blob")))
        return QVariant::ByteArray;
    if (type.contains(QLatin1String("bool")))
        return QVariant::Bool;
    // Declarations matching nothing above, such as "numeric", read as String.
    return QVariant::String;
}

int bindOne(sqlite3_stmt *statement, int index, const QVariant &value)
{
    // A null value of any type binds as SQL NULL, so a null QString is not stored as empty text.
    if (value.isNull())
        return sqlite3_bind_null(statement, index);
    switch (value.userType()) {
    case QMetaType::Bool:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        // Every integer kind, bool included, is bound as a 64-bit integer.
        return sqlite3_bind_int64(statement, index, value.toLongLong());
    case QMetaType::Float:
    case QMetaType::Double:
        return sqlite3_bind_double(statement, index, value.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, since this local array is gone once the
        // function returns.
        return sqlite3_bind_blob(statement, index, bytes.constData(), bytes.size(), SQLITE_TRANSIENT);
    }
    default: {
        const QString text = value.toString();
        // Any other type is bound as UTF-16 text from toString(); the length is in bytes, e.g.
        // "abc" gives 6.
        return sqlite3_bind_text16(statement, index, text.utf16(), text.size() * int(sizeof(QChar)), SQLITE_TRANSIENT);
    }
    }
}
} // namespace

SqlCipherResult::SqlCipherResult(const SqlCipherDriver *driver) : QSqlResult(driver), owner(driver)
{
    // Attaching lets the driver's close() finalise this statement before the handle goes.
    owner->attachResult(this);
}

SqlCipherResult::~SqlCipherResult()
{
    // The driver may be gone already (connection removed while a query object lived on);
    // it finalised our statement when it closed.
    if (driver())
        owner->detachResult(this);
    finalize();
}

QVariant SqlCipherResult::handle() const
{
    return QVariant::fromValue(statement);
}

sqlite3 *SqlCipherResult::connection() const
{
    // Checking driver() first means a result that outlives its driver sees no connection, instead
    // of reading through a dangling owner.
    return driver() ? owner->connection : nullptr;
}

void SqlCipherResult::setStatementError(const QString &driverText, int code)
{
    sqlite3 *db = connection();
    const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(code));
    setLastError(QSqlError(driverText, message, QSqlError::StatementError, QString::number(code)));
}

void SqlCipherResult::finalize()
{
    if (statement) {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
    columns.clear();
    currentRow.clear();
    rowPending = false;
    atEnd = true;
    setActive(false);
}

bool SqlCipherResult::prepare(const QString &query)
{
    // Each prepare starts from scratch: the old statement, columns, row, counts and id are all
    // dropped.
    finalize();
    prepareError = QSqlError();
    setSelect(false);
    affectedRows = -1;
    insertId = QVariant();

    if (!compile(query)) {
        // The error is kept apart so that execute can still report it later.
        prepareError = lastError();
        finalize();
        return false;
    }
    const int columnCount = sqlite3_column_count(statement);
    for (int i = 0; i < columnCount; ++i) {
        const QString name = QString::fromUtf16(static_cast<const ushort *>(sqlite3_column_name16(statement, i)));
        // The declared type is null for expressions such as count(*), which gives the field an
        // Invalid type.
        const auto *declaration = static_cast<const ushort *>(sqlite3_column_decltype16(statement, i));
        columns.append(QSqlField(name, declaredType(declaration ? QString::fromUtf16(declaration) : QString())));
    }
    return true;
}

bool SqlCipherResult::compile(const QString &query)
{
    const QString failure = translated("Unable to prepare statement");
    sqlite3 *db = connection();
    if (!db) {
        setLastError(QSqlError(failure, translated("Database not open"), QSqlError::ConnectionError));
        return false;
    }
    const void *tail = nullptr;
    // The byte count includes the terminator: a 10-character query passes 22 bytes.
    const int rc =
        sqlite3_prepare16_v2(db, query.constData(), int((query.size() + 1) * sizeof(QChar)), &statement, &tail);
    if (rc != SQLITE_OK) {
        setStatementError(failure, rc);
        return false;
    }
    // Text that is empty or holds only a comment compiles with SQLITE_OK but yields no statement.
    if (!statement) {
        setLastError(QSqlError(failure, translated("No statement in query"), QSqlError::StatementError));
        return false;
    }
    // One statement per query: text after the first one would silently be ignored.
    if (tail) {
        const QChar *rest = static_cast<const QChar *>(tail);
        // restLength counts the characters after the first statement: "select 1; " leaves only a
        // blank and is accepted, while "select 1; select 2" is rejected.
        const int restLength = int(query.constData() + query.size() - rest);
        if (restLength > 0 && !QString::fromRawData(rest, restLength).trimmed().isEmpty()) {
            setLastError(QSqlError(failure, translated("Unable to execute multiple statements at a time"),
                                   QSqlError::StatementError));
            return false;
        }
    }
    return true;
}

bool SqlCipherResult::reset(const QString &query)
{
    return prepare(query) && exec();
}

bool SqlCipherResult::exec()
{
    return execute(true);
}

bool SqlCipherResult::execute(bool bindValues)
{
    currentRow.clear();
    rowPending = false;
    atEnd = true;
    affectedRows = -1;
    insertId = QVariant();
    // Cleared before anything can fail, so a failed exec leaves an inactive result with no stale
    // row.
    setAt(QSql::BeforeFirstRow);
    setActive(false);

    sqlite3 *db = connection();
    if (!statement || !db) {
        // The SQL layer clears the error of a failed prepare before exec; keep telling why.
        setLastError(prepareError.isValid()
                         ? prepareError
                         : QSqlError(translated("Unable to execute statement"), translated("No prepared statement"),
                                     QSqlError::StatementError));
        return false;
    }
    // Rewinding and clearing the bindings lets the same prepared statement run again, even one
    // stopped halfway through its rows.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);

    const QVector<QVariant> values = bindValues ? boundValues() : QVector<QVariant>();
    // The number of values must match the statement exactly: insertRecordSql needs 18,
    // deleteRecordSql needs 1.
    if (values.size() != sqlite3_bind_parameter_count(statement)) {
        setLastError(QSqlError(translated("Unable to bind parameters"), translated("Parameter count mismatch"),
                               QSqlError::StatementError));
        return false;
    }
    for (int i = 0; i < values.size(); ++i) {
        // SQLite numbers its parameters from 1.
        const int rc = bindOne(statement, i + 1, values.at(i));
        if (rc != SQLITE_OK) {
            setStatementError(translated("Unable to bind parameters"), rc);
            return false;
        }
    }

    const sqlite3_int64 rowIdBefore = sqlite3_last_insert_rowid(db);
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
        // The first row is read here; rowPending tells fetchNext to hand it out without stepping
        // again.
        readCurrentRow();
        rowPending = true;
        atEnd = false;
    } else if (rc == SQLITE_DONE) {
        // Release the statement's locks at once; nothing more to read.
        sqlite3_reset(statement);
    } else {
        setStatementError(translated("Unable to execute statement"), rc);
        // Rewinding after an error leaves the statement ready to run again.
        sqlite3_reset(statement);
        return false;
    }

    // A statement that has columns counts as a select even when it returns no rows; for selects,
    // affectedRows stays -1.
    const bool select = sqlite3_column_count(statement) > 0;
    if (!select) {
        // For example, deleteRecordSql matching one id reports 1.
        affectedRows = sqlite3_changes(db);
        // The connection's last row id only moves when this statement inserted a row.
        const sqlite3_int64 rowIdAfter = sqlite3_last_insert_rowid(db);
        if (rowIdAfter != rowIdBefore)
            insertId = qlonglong(rowIdAfter);
    }
    setSelect(select);
    setActive(true);
    return true;
}

void SqlCipherResult::readCurrentRow()
{
    const int count = sqlite3_column_count(statement);
    currentRow.resize(count);
    const QSql::NumericalPrecisionPolicy policy = numericalPrecisionPolicy();
    for (int i = 0; i < count; ++i) {
        switch (sqlite3_column_type(statement, i)) {
        case SQLITE_INTEGER:
            // Whole numbers stay exact whatever the precision policy (its default would
            // turn them into doubles).
            currentRow[i] = qlonglong(sqlite3_column_int64(statement, i));
            break;
        case SQLITE_FLOAT: {
            const double value = sqlite3_column_double(statement, i);
            // Under the low-precision policies the value is truncated, e.g. 2.7 becomes 2.
            if (policy == QSql::LowPrecisionInt32)
                currentRow[i] = int(value);
            else if (policy == QSql::LowPrecisionInt64)
                currentRow[i] = qlonglong(value);
            else
                currentRow[i] = value;
            break;
        }
        case SQLITE_TEXT: {
            const auto *text = static_cast<const QChar *>(sqlite3_column_text16(statement, i));
            const int length = sqlite3_column_bytes16(statement, i) / int(sizeof(QChar));
            // An empty but non-null string keeps empty text distinct from NULL.
            currentRow[i] = text ? QString(text, length) : QString(QLatin1String(""));
            break;
        }
        case SQLITE_BLOB: {
            const auto *bytes = static_cast<const char *>(sqlite3_column_blob(statement, i));
            // The length is taken after the pointer, the order SQLite requires for a blob.
            currentRow[i] = QByteArray(bytes, sqlite3_column_bytes(statement, i));
            break;
        }
        default:
            // For NULL, a null QVariant of the column's declared type, e.g. a null LongLong for an
            // integer column.
            currentRow[i] = QVariant(i < columns.count() ? columns.field(i).type() : QVariant::Invalid);
            break;
        }
    }
}

bool SqlCipherResult::step()
{
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
        readCurrentRow();
        return true;
    }
    // The end and an error both finish the result; currentRow keeps the last row read, and the
    // reset releases the statement's locks.
    atEnd = true;
    if (rc != SQLITE_DONE)
        setStatementError(translated("Unable to fetch row"), rc);
    sqlite3_reset(statement);
    return false;
}

bool SqlCipherResult::fetchNext()
{
    // The first fetch after exec returns the row exec already read and places the result at row 0.
    if (rowPending) {
        rowPending = false;
        setAt(0);
        return true;
    }
    if (atEnd || !statement)
        return false;
    if (!step())
        return false;
    setAt(at() + 1);
    return true;
}

bool SqlCipherResult::fetchFirst()
{
    // Rows are forward only, so the first row is reachable only from before it, or when it is
    // already current.
    if (at() == QSql::BeforeFirstRow)
        return fetchNext();
    return at() == 0;
}

bool SqlCipherResult::fetch(int index)
{
    if (index < 0)
        return false;
    if (at() == index)
        return true;
    if (at() > index)
        return false; // forward only
    if (at() == QSql::AfterLastRow)
        return false;
    // Steps forward one row at a time: from row 0, fetch(3) calls fetchNext three times.
    while (at() < index) {
        if (!fetchNext())
            return false;
    }
    return true;
}

bool SqlCipherResult::fetchPrevious()
{
    return false;
}

bool SqlCipherResult::fetchLast()
{
    if (at() == QSql::AfterLastRow)
        return false;
    while (fetchNext()) {
    }
    // The last row read is still the current one.
    return at() >= 0 && !currentRow.isEmpty() && lastError().type() == QSqlError::NoError;
}

QVariant SqlCipherResult::data(int index)
{
    // Before the first row or after the last there is no current row, so an invalid value is
    // returned.
    if (index < 0 || index >= currentRow.size() || at() < 0)
        return QVariant();
    return currentRow.at(index);
}

bool SqlCipherResult::isNull(int index)
{
    return data(index).isNull();
}

int SqlCipherResult::size()
{
    // The row count is unknown until every row has been read, so -1 is returned, meaning "unknown"
    // to the SQL layer.
    return -1;
}

int SqlCipherResult::numRowsAffected()
{
    return affectedRows;
}

QVariant SqlCipherResult::lastInsertId() const
{
    return insertId;
}

QSqlRecord SqlCipherResult::record() const
{
    // Only selects expose their columns; other statements give an empty record.
    return isSelect() ? columns : QSqlRecord();
}

void SqlCipherResult::detachFromResultSet()
{
    // Rewinding frees the statement's read locks but keeps it compiled, so it can be run again;
    // further fetches return false.
    if (statement)
        sqlite3_reset(statement);
    rowPending = false;
    atEnd = true;
}
