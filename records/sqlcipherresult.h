#ifndef SQLCIPHERRESULT_H
#define SQLCIPHERRESULT_H

#include <QSqlError>
#include <QSqlRecord>
#include <QSqlResult>
#include <QVector>

struct sqlite3;
struct sqlite3_stmt;
class SqlCipherDriver;

// One statement of an SqlCipherDriver connection. Rows are read forward only; named
// placeholders reach it already rewritten to positional ones by the SQL layer.
class SqlCipherResult : public QSqlResult
{
public:
    explicit SqlCipherResult(const SqlCipherDriver *driver);
    ~SqlCipherResult() override;

    QVariant handle() const override;

protected:
    bool reset(const QString &query) override;
    bool prepare(const QString &query) override;
    bool exec() override;
    bool fetch(int index) override;
    bool fetchFirst() override;
    bool fetchNext() override;
    bool fetchPrevious() override;
    bool fetchLast() override;
    QVariant data(int index) override;
    bool isNull(int index) override;
    int size() override;
    int numRowsAffected() override;
    QVariant lastInsertId() const override;
    QSqlRecord record() const override;
    void detachFromResultSet() override;

private:
    friend class SqlCipherDriver;

    sqlite3 *connection() const;
    bool compile(const QString &query); // prepares the statement, or sets the error
    bool execute(bool bindValues);
    bool step(); // reads the next row into currentRow; false at the end or on error
    void readCurrentRow();
    void finalize(); // drops the statement; the result stays, inactive
    void setStatementError(const QString &driverText, int code);

    const SqlCipherDriver *owner;
    sqlite3_stmt *statement = nullptr;
    QSqlRecord columns;
    QVector<QVariant> currentRow;
    bool rowPending = false; // exec() already stepped onto the first row
    bool atEnd = true;
    int affectedRows = -1;
    QVariant insertId;
    QSqlError prepareError;
};

#endif
