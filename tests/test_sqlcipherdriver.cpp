/*
 * Exercises the SQLCIPHER Qt SQL driver against a real encrypted database file in a fresh
 * temporary folder for every test. open() adds a named connection and opens it with the shared
 * password, and createSample() fills table t with three rows through the connection named sample,
 * which most tests then fetch again with QSqlDatabase::database. The tests cover registration,
 * encryption of the whole file as seen by external sqlite and sqlcipher tools, keys, binding,
 * forward-only reading, rerunning prepared statements, insert ids, transactions, error texts and
 * closing with live queries. cleanup() removes every connection after each test so the same names
 * can be added again.
 */
#include "records/sqlcipherdriver.h"
#include "support/sqlitetools.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

namespace
{
// The key holds a blank and an asterisk; the wrong-key row differs from it only in its last
// character.
const QString password = QStringLiteral("k3y-for tests*");
}

class TestSqlCipherDriver : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void registeredUnderItsName();
    void fileIsEncryptedWholly();
    void openNeedsTheRightKey_data();
    void openNeedsTheRightKey();
    void binding_data();
    void binding();
    void forwardReading();
    void preparedStatementRunsAgain();
    void lastInsertIdAndAffectedRows();
    void transactions();
    void errorsCarryLibraryText_data();
    void errorsCarryLibraryText();
    void closingWithLiveQueries();

private:
    // Returns the connection whether or not it opened; callers check isOpen or lastError.
    QSqlDatabase open(const QString &connection, const QString &key = password);
    void createSample();

    // Recreated in init, so every test gets an empty folder and the previous one is removed on
    // reset.
    QScopedPointer<QTemporaryDir> dir;
    QString dbPath;
};

QSqlDatabase TestSqlCipherDriver::open(const QString &connection, const QString &key)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("SQLITECIPHER"), connection);
    db.setDatabaseName(dbPath);
    // The key travels as open's password argument, with an empty user name.
    db.open(QString(), key);
    return db;
}

void TestSqlCipherDriver::createSample()
{
    QSqlDatabase db = open(QStringLiteral("sample"));
    QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
    QSqlQuery query(db);
    QVERIFY(query.exec(QStringLiteral("create table t (id integer primary key, name varchar(20), n integer)")));
    QVERIFY(query.exec(QStringLiteral("insert into t (name, n) values ('one', 1), ('two', 2), ('three', 3)")));
}

void TestSqlCipherDriver::initTestCase()
{
    // Registers once for the whole run; registeredUnderItsName calls it again to show that a
    // repeat adds no second entry.
    SqlCipherDriver::registerDriver();
}

void TestSqlCipherDriver::init()
{
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    // Blanks and Chinese characters in the path are ordinary.
    const QString folder = dir->path() + QStringLiteral("/数据 目录");
    QVERIFY(QDir().mkpath(folder));
    dbPath = folder + QStringLiteral("/test.db");
}

void TestSqlCipherDriver::cleanup()
{
    // Runs after each test function has returned, so the test's own QSqlDatabase handles are gone;
    // removing every name lets the next test add sample, reader and the rest again.
    for (const QString &name : QSqlDatabase::connectionNames())
        QSqlDatabase::removeDatabase(name);
}

void TestSqlCipherDriver::registeredUnderItsName()
{
    SqlCipherDriver::registerDriver(); // a second call changes nothing
    QVERIFY(QSqlDatabase::isDriverAvailable(QStringLiteral("SQLITECIPHER")));
    // The name must appear exactly once in the driver list after the repeated registration.
    QCOMPARE(QSqlDatabase::drivers().count(QStringLiteral("SQLITECIPHER")), 1);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("SQLITECIPHER"), QStringLiteral("probe"));
    QVERIFY(db.isValid());
    QVERIFY(db.driver()->hasFeature(QSqlDriver::Transactions));
    QVERIFY(db.driver()->hasFeature(QSqlDriver::PreparedQueries));
    QVERIFY(db.driver()->hasFeature(QSqlDriver::LastInsertId));
}

void TestSqlCipherDriver::fileIsEncryptedWholly()
{
    const QString marker = QStringLiteral("marker-text-4711");
    {
        QSqlDatabase db = open(QStringLiteral("writer"));
        QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("create table secretTable (v varchar(50))")));
        QVERIFY(query.prepare(QStringLiteral("insert into secretTable (v) values (:v)")));
        query.bindValue(QStringLiteral(":v"), marker);
        QVERIFY(query.exec());
        // Closed before the file is inspected from outside.
        db.close();
    }

    // Neither the marker text nor the table name may appear in the file bytes, and the header is
    // not the plain SQLite one.
    QVERIFY(QFileInfo(dbPath).size() > 0);
    QVERIFY(!SqliteTools::hasPlainHeader(dbPath));
    QVERIFY(!SqliteTools::fileContains(dbPath, marker));
    QVERIFY(!SqliteTools::fileContains(dbPath, QStringLiteral("secretTable")));

    const SqliteTools::Run plain = SqliteTools::plainSqlite(dbPath, QStringLiteral("select v from secretTable;"));
    // started guards against a tool that never ran: its non-zero exit code would otherwise pass
    // the checks below.
    QVERIFY2(plain.started, qPrintable(plain.output));
    QVERIFY(plain.exitCode != 0);
    QVERIFY2(plain.output.contains(QLatin1String("not a database")), qPrintable(plain.output));

    const SqliteTools::Run wrong =
        SqliteTools::sqlcipher(dbPath, QStringLiteral("wrong"), QStringLiteral("select v from secretTable;"));
    QVERIFY2(wrong.started, qPrintable(wrong.output));
    QVERIFY(wrong.exitCode != 0);
    // Even on failure the output must not contain the stored text.
    QVERIFY(!wrong.output.contains(marker));

    // The stock tool reads what our driver wrote: a standard SQLCipher file.
    const SqliteTools::Run right =
        SqliteTools::sqlcipher(dbPath, password, QStringLiteral("select v from secretTable;"));
    QCOMPARE(right.exitCode, 0);
    QCOMPARE(right.output.trimmed(), marker);
}

void TestSqlCipherDriver::openNeedsTheRightKey_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("opens");
    QTest::newRow("right key") << password << true;
    QTest::newRow("wrong key") << QStringLiteral("k3y-for tests+") << false;
    // An empty key is refused as well.
    QTest::newRow("no key") << QString() << false;
}

void TestSqlCipherDriver::openNeedsTheRightKey()
{
    QFETCH(QString, key);
    QFETCH(bool, opens);
    createSample();
    // Drops the sample connection so the file is opened only through the reader connection with
    // the key under test.
    QSqlDatabase::removeDatabase(QStringLiteral("sample"));

    QSqlDatabase db = open(QStringLiteral("reader"), key);
    QCOMPARE(db.isOpen(), opens);
    if (opens) {
        QCOMPARE(db.tables(), QStringList{QStringLiteral("t")});
        QSqlQuery query(QStringLiteral("select count(*) from t"), db);
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toInt(), 3);
    } else {
        // A refused key shows as a connection error whose library text says not a database and
        // which carries a native code; the connection stays closed and lists no tables.
        QVERIFY(db.isOpenError());
        QCOMPARE(db.lastError().type(), QSqlError::ConnectionError);
        QVERIFY2(db.lastError().databaseText().contains(QLatin1String("not a database")),
                 qPrintable(db.lastError().text()));
        QVERIFY(!db.lastError().nativeErrorCode().isEmpty());
        QVERIFY(db.tables().isEmpty());
        QSqlQuery query(db);
        // Qt warns when exec runs on a closed connection; the warning is registered so it is
        // expected rather than printed.
        QTest::ignoreMessage(QtWarningMsg, "QSqlQuery::exec: database not open");
        QVERIFY(!query.exec(QStringLiteral("select count(*) from t")));
    }
}

void TestSqlCipherDriver::binding_data()
{
    // Each row: a select of placeholders, the values bound (by name, or by position when
    // names is empty), and the row that comes back.
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<QVariantList>("expected");

    QTest::newRow("named, integer and text")
        << "select :n, :t" << QStringList{":n", ":t"} << QVariantList{7, "seven"} << QVariantList{7, "seven"};
    // Bound by name in reverse order, the values still land by name: :first gets 1.
    QTest::newRow("bound out of order") << "select :first, :second" << QStringList{":second", ":first"}
                                        << QVariantList{2, 1} << QVariantList{1, 2};
    // A name bound once fills both places: 4 * 10 + 4 = 44.
    QTest::newRow("one name used twice") << "select :a * 10 + :a" << QStringList{":a"} << QVariantList{4}
                                         << QVariantList{44};
    QTest::newRow("colon inside quoted text is not a placeholder")
        << "select ':notaname', :a" << QStringList{":a"} << QVariantList{"x"} << QVariantList{":notaname", "x"};
    QTest::newRow("positional") << "select ?, ?" << QStringList{} << QVariantList{"p", 3} << QVariantList{"p", 3};
    QTest::newRow("chinese text") << "select :t" << QStringList{":t"} << QVariantList{"正在安装应用..."}
                                  << QVariantList{"正在安装应用..."};
    // The quote and semicolon come back as text and no statement runs from them.
    QTest::newRow("quote and semicolon stay data")
        << "select :t" << QStringList{":t"} << QVariantList{"a'; drop table t; --"}
        << QVariantList{"a'; drop table t; --"};
    // 9007199254740993 is 2^53 + 1, which a double can't hold, so a match shows the value travels
    // as a 64-bit integer.
    QTest::newRow("64-bit integer") << "select :i" << QStringList{":i"} << QVariantList{qlonglong(9007199254740993LL)}
                                    << QVariantList{qlonglong(9007199254740993LL)};
    QTest::newRow("negative integer") << "select :i" << QStringList{":i"} << QVariantList{-1} << QVariantList{-1};
    QTest::newRow("double") << "select :d" << QStringList{":d"} << QVariantList{2.5} << QVariantList{2.5};
    QTest::newRow("bytes with zeros") << "select :b" << QStringList{":b"} << QVariantList{QByteArray("\0\1\xff", 3)}
                                      << QVariantList{QByteArray("\0\1\xff", 3)};
    // An empty string binds as text, not NULL: the second column, :t is null, gives 0.
    QTest::newRow("empty text is not null")
        << "select :t, :t is null" << QStringList{":t"} << QVariantList{QString("")} << QVariantList{"", 0};
    // A null QVariant of string type binds as NULL, so the test gives 1.
    QTest::newRow("null") << "select :t is null" << QStringList{":t"} << QVariantList{QVariant(QVariant::String)}
                          << QVariantList{1};
}

void TestSqlCipherDriver::binding()
{
    QFETCH(QString, sql);
    QFETCH(QStringList, names);
    QFETCH(QVariantList, values);
    QFETCH(QVariantList, expected);

    QSqlDatabase db = open(QStringLiteral("binding"));
    QVERIFY(db.isOpen());
    QSqlQuery query(db);
    QVERIFY2(query.prepare(sql), qPrintable(query.lastError().text()));
    // With no names the values go in by position through addBindValue.
    for (int i = 0; i < values.size(); ++i) {
        if (names.isEmpty())
            query.addBindValue(values.at(i));
        else
            query.bindValue(names.at(i), values.at(i));
    }
    QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
    QVERIFY(query.next());
    QCOMPARE(query.record().count(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const QVariant value = query.value(i);
        // Compared through the expected value's type, since the driver returns its own variant
        // types; anything not text, bytes or double is compared as a 64-bit integer.
        if (expected.at(i).userType() == QMetaType::QString)
            QCOMPARE(value.toString(), expected.at(i).toString());
        else if (expected.at(i).userType() == QMetaType::QByteArray)
            QCOMPARE(value.toByteArray(), expected.at(i).toByteArray());
        else if (expected.at(i).userType() == QMetaType::Double)
            QCOMPARE(value.toDouble(), expected.at(i).toDouble());
        else
            QCOMPARE(value.toLongLong(), expected.at(i).toLongLong());
    }
    // Each select yields exactly one row.
    QVERIFY(!query.next());
}

void TestSqlCipherDriver::forwardReading()
{
    createSample();
    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("sample"));
    QSqlQuery query(db);
    // Set before exec, so the result is read front to back.
    query.setForwardOnly(true);
    QVERIFY(query.exec(QStringLiteral("select id, name, n from t order by id")));
    QVERIFY(query.isSelect());
    // Before the first next(), at() reports BeforeFirstRow.
    QCOMPARE(query.at(), int(QSql::BeforeFirstRow));

    const QSqlRecord columns = query.record();
    QCOMPARE(columns.count(), 3);
    QCOMPARE(columns.fieldName(1), QStringLiteral("name"));
    // A varchar column reports String and an integer column LongLong.
    QCOMPARE(columns.field(1).type(), QVariant::String);
    QCOMPARE(columns.field(2).type(), QVariant::LongLong);

    const QStringList names{"one", "two", "three"};
    for (int row = 0; row < names.size(); ++row) {
        QVERIFY(query.next());
        QCOMPARE(query.at(), row);
        QCOMPARE(query.value(QStringLiteral("name")).toString(), names.at(row));
        QCOMPARE(query.value(2).toInt(), row + 1);
    }
    // Past the last row the query is invalid and further next() calls keep returning false.
    QVERIFY(!query.next());
    QVERIFY(!query.isValid());
    QVERIFY(!query.next());

    // A select without rows still describes its columns.
    QVERIFY(query.exec(QStringLiteral("select name from t where n > 10")));
    QCOMPARE(query.record().fieldName(0), QStringLiteral("name"));
    QVERIFY(!query.next());

    // Skipping forward works, going back does not.
    QVERIFY(query.exec(QStringLiteral("select n from t order by n")));
    // seek(1) lands on n = 2 and last() on 3, both moving forward from where the query stands.
    QVERIFY(query.seek(1));
    QCOMPARE(query.value(0).toInt(), 2);
    QVERIFY(query.last());
    QCOMPARE(query.value(0).toInt(), 3);
}

void TestSqlCipherDriver::preparedStatementRunsAgain()
{
    createSample();
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("sample")));
    QVERIFY(query.prepare(QStringLiteral("select name from t where n >= :min order by n")));

    // Each run rebinds :min on the same prepared statement: 9 gives no rows, 1 gives all three.
    const QList<QPair<int, QStringList>> runs{
        {2, {"two", "three"}}, {3, {"three"}}, {9, {}}, {1, {"one", "two", "three"}}};
    for (const auto &run : runs) {
        query.bindValue(QStringLiteral(":min"), run.first);
        QVERIFY(query.exec());
        QStringList got;
        while (query.next())
            got << query.value(0).toString();
        QCOMPARE(got, run.second);
    }
    // Stopped in the middle of a result, the next run starts from the top again.
    query.bindValue(QStringLiteral(":min"), 1);
    QVERIFY(query.exec());
    QVERIFY(query.next());
    // The rerun resets the result, so the first row is one again, not two.
    QVERIFY(query.exec());
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toString(), QStringLiteral("one"));
}

void TestSqlCipherDriver::lastInsertIdAndAffectedRows()
{
    createSample();
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("sample")));
    QVERIFY(query.prepare(QStringLiteral("insert into t (name, n) values (:name, 4)")));
    query.bindValue(QStringLiteral(":name"), QStringLiteral("four"));
    QVERIFY(query.exec());
    // A single inserted row counts as one affected.
    QCOMPARE(query.numRowsAffected(), 1);
    const QVariant id = query.lastInsertId();
    QVERIFY(id.isValid());

    QSqlQuery check(QSqlDatabase::database(QStringLiteral("sample")));
    QVERIFY(check.exec(QStringLiteral("select id from t where name = 'four'")));
    QVERIFY(check.next());
    QCOMPARE(id.toLongLong(), check.value(0).toLongLong());

    // The sample's 3 and the new 4 match n >= 3, so 2 rows change.
    QVERIFY(query.exec(QStringLiteral("update t set n = n + 1 where n >= 3")));
    QCOMPARE(query.numRowsAffected(), 2);
    // Statements other than inserts leave lastInsertId invalid.
    QVERIFY(!query.lastInsertId().isValid());

    QVERIFY(query.exec(QStringLiteral("delete from t where n > 100")));
    QCOMPARE(query.numRowsAffected(), 0);
    QVERIFY(!query.lastInsertId().isValid());
}

void TestSqlCipherDriver::transactions()
{
    createSample();
    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("sample"));
    QSqlQuery query(db);

    QVERIFY(db.transaction());
    QVERIFY(query.exec(QStringLiteral("insert into t (name, n) values ('dropped', 10)")));
    // The rolled-back row with n = 10 must not reach the file.
    QVERIFY(db.rollback());

    QVERIFY(db.transaction());
    QVERIFY(query.exec(QStringLiteral("insert into t (name, n) values ('kept', 11)")));
    // A transaction inside a transaction is refused with the library's reason.
    QVERIFY(!db.transaction());
    // A refused begin reports a transaction error with the library's reason.
    QCOMPARE(db.lastError().type(), QSqlError::TransactionError);
    QVERIFY2(db.lastError().databaseText().contains(QLatin1String("within a transaction")),
             qPrintable(db.lastError().text()));
    QVERIFY(db.commit());
    // A commit with no open transaction fails with the library's text.
    QVERIFY(!db.commit());
    QVERIFY2(db.lastError().databaseText().contains(QLatin1String("no transaction is active")),
             qPrintable(db.lastError().text()));
    // The query is cleared and the connection closed before a second connection reads the file.
    query.clear();
    db.close();

    // What a second connection sees is what reached the file.
    QSqlDatabase other = open(QStringLiteral("other"));
    // Only kept, with n = 11, shows; dropped was rolled back.
    QSqlQuery names(QStringLiteral("select name from t where n >= 10"), other);
    QStringList got;
    while (names.next())
        got << names.value(0).toString();
    QCOMPARE(got, QStringList{QStringLiteral("kept")});
}

void TestSqlCipherDriver::errorsCarryLibraryText_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("preparedFine");
    QTest::addColumn<QString>("libraryText");
    // The first three statements already fail at prepare; the unique row prepares fine and fails
    // at exec, because id 1 exists in the sample.
    QTest::newRow("syntax") << "selec name from t" << false << "syntax error";
    QTest::newRow("unknown table") << "select * from nope" << false << "no such table: nope";
    // Two statements in one string are refused.
    QTest::newRow("two statements") << "select 1; select 2" << false << "multiple statements";
    QTest::newRow("unique id") << "insert into t (id, name) values (1, 'again')" << true
                               << "UNIQUE constraint failed: t.id";
}

void TestSqlCipherDriver::errorsCarryLibraryText()
{
    QFETCH(QString, sql);
    QFETCH(bool, preparedFine);
    QFETCH(QString, libraryText);
    createSample();
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("sample")));

    // prepare must fail exactly for the rows marked so.
    QCOMPARE(query.prepare(sql), preparedFine);
    // exec() after a failed prepare still says why.
    QVERIFY(!query.exec());
    QCOMPARE(query.lastError().type(), QSqlError::StatementError);
    QVERIFY2(query.lastError().databaseText().contains(libraryText), qPrintable(query.lastError().text()));

    // Direct execution fails the same way.
    QVERIFY(!query.exec(sql));
    QVERIFY2(query.lastError().databaseText().contains(libraryText), qPrintable(query.lastError().text()));

    // Nothing was changed by the failed statement.
    QVERIFY(query.exec(QStringLiteral("select count(*) from t")));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toInt(), 3);
}

void TestSqlCipherDriver::closingWithLiveQueries()
{
    createSample();
    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("sample"));
    QSqlQuery reading(db);
    QVERIFY(reading.exec(QStringLiteral("select name from t")));
    QVERIFY(reading.next());
    QSqlQuery prepared(db);
    QVERIFY(prepared.prepare(QStringLiteral("select :a")));

    // The file is closed for real (not left busy by the two statements)...
    db.close();
    QVERIFY(!db.isOpen());
    // The reading query is no longer active and can't step on.
    QVERIFY(!reading.isActive());
    QVERIFY(!reading.next());
    // A statement prepared before the close can't run afterwards.
    QVERIFY(!prepared.exec());

    // ...so it can be reopened and written at once.
    QVERIFY(db.open(QString(), password));
    QSqlQuery write(db);
    QVERIFY2(write.exec(QStringLiteral("insert into t (name, n) values ('after', 4)")),
             qPrintable(write.lastError().text()));

    // The connection may go away before the query objects do.
    db = QSqlDatabase();
    write = QSqlQuery();
    // The connection is removed while reading still exists; next() on it then simply returns
    // false.
    QSqlDatabase::removeDatabase(QStringLiteral("sample"));
    QVERIFY(!reading.next());
}

// Runs the tests with a core application object and no GUI.
QTEST_GUILESS_MAIN(TestSqlCipherDriver)
#include "test_sqlcipherdriver.moc"
