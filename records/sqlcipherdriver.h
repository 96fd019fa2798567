#ifndef SQLCIPHERDRIVER_H
#define SQLCIPHERDRIVER_H

#include <QList>
#include <QMutex>
#include <QSqlDriver>

struct sqlite3;
class SqlCipherResult;

// SQL layer driver over SQLCipher: an SQLite database whose whole file is encrypted with
// the connection's password. Registered under the name "SQLITECIPHER".
//
// One connection must not run statements from two threads at the same time; callers that
// share a connection across threads serialise their statements themselves.
class SqlCipherDriver : public QSqlDriver
{
    Q_OBJECT
public:
    static const char *const driverName; // "SQLITECIPHER"

    // Makes the driver known to the SQL layer; safe to call any number of times.
    static void registerDriver();

    explicit SqlCipherDriver(QObject *parent = nullptr);
    ~SqlCipherDriver() override;

    bool hasFeature(DriverFeature feature) const override;
    // The database name is the file; a non-empty password is the encryption key.
    bool open(const QString &db, const QString &user, const QString &password, const QString &host, int port,
              const QString &connectOptions) override;
    void close() override;
    QSqlResult *createResult() const override;
    bool beginTransaction() override;
    bool commitTransaction() override;
    bool rollbackTransaction() override;
    QStringList tables(QSql::TableType type) const override;
    QVariant handle() const override;

private:
    friend class SqlCipherResult;

    bool runSimple(const char *sql, const QString &failureText);
    void attachResult(SqlCipherResult *result) const;
    void detachResult(SqlCipherResult *result) const;

    sqlite3 *connection = nullptr;
    // Live results, so that close() can finalise their statements before the handle goes.
    mutable QMutex resultsLock;
    mutable QList<SqlCipherResult *> results;
};

#endif
