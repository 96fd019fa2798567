/*
 * Checks that the installRecordFields() field list, the fixed RecordSql statements, the
 * RecoderManagement store and installRecordUploadMap agree on every InstallRecord member. The
 * local `members` table restates each member independently, and the helpers build a record in
 * which one member holds a value no other member holds. statementsAreTheStoredFormat pins each SQL
 * text letter for letter. fieldListAgreesWithStatements parses those texts and compares their
 * columns, order and types with the field list. eachFieldTravels then stores, reads back, reads
 * raw and uploads a one-member record for each row, checking that nothing else moved.
 */
#include "net/jsonhelper.h"
#include "records/installrecord.h"
#include "records/recodermanagement.h"
#include "records/recordsql.h"
#include "records/sqlcipherdriver.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace
{
// The record's members as the stored table and the service know them, written out here
// independently of the product's own field list, which this test checks.
struct Member {
    // Column name exactly as in the create statement; it also names the data row of
    // eachFieldTravels and the side query's select list.
    const char *column;
    const char *uploadKey; // nullptr: not sent
    // Exactly one of number and text is non-null in every entry; the helpers choose the integer or
    // text branch by testing text.
    qint32 InstallRecord::*number;
    QString InstallRecord::*text;
};

// The order here differs from the table's column order on purpose: the checks find entries by
// name, so order never matters. Only id has no upload key, and only comboId is sent under a key
// other than its column name.
const Member members[] = {
    {"id", nullptr, &InstallRecord::id, nullptr},
    {"channelId", "channelId", &InstallRecord::channelId, nullptr},
    {"city", "city", nullptr, &InstallRecord::city},
    {"fatherChannelId", "fatherChannelId", &InstallRecord::fatherChannelId, nullptr},
    {"province", "province", nullptr, &InstallRecord::province},
    {"region", "region", nullptr, &InstallRecord::region},
    {"appFalseIds", "appFalseIds", nullptr, &InstallRecord::appFalseIds},
    {"appFalseNames", "appFalseNames", nullptr, &InstallRecord::appFalseNames},
    {"appSuccessIds", "appSuccessIds", nullptr, &InstallRecord::appSuccessIds},
    {"appSuccessNames", "appSuccessNames", nullptr, &InstallRecord::appSuccessNames},
    {"appSuccessNum", "appSuccessNum", &InstallRecord::appSuccessNum, nullptr},
    {"appFalseNum", "appFalseNum", &InstallRecord::appFalseNum, nullptr},
    {"createTime", "createTime", nullptr, &InstallRecord::createTime},
    {"errorMsg", "errorMsg", nullptr, &InstallRecord::errorMsg},
    {"imei", "imei", nullptr, &InstallRecord::imei},
    {"mac", "mac", nullptr, &InstallRecord::mac},
    {"phoneModel", "phoneModel", nullptr, &InstallRecord::phoneModel},
    {"phoneVendor", "phoneVendor", nullptr, &InstallRecord::phoneVendor},
    {"comboId", "combo_id", &InstallRecord::comboId, nullptr},
};

// A value for member `index` that no other member holds, so a value in the wrong place shows.
QVariant distinctValue(int index)
{
    // Worked values: index 2 (city) gives "city 值 2", and index 18 (comboId) gives -1018. The
    // non-ASCII character in texts makes a lossy text conversion show as a mismatch.
    const Member &member = members[index];
    if (member.text)
        return QStringLiteral("%1 值 %2").arg(QLatin1String(member.column)).arg(index);
    return -1000 - index; // negative like the package id "-1": no sign is lost on the way
}

InstallRecord recordWith(int index)
{
    // Starts from the default record, so every other member keeps its default and can be compared
    // against a blank record.
    InstallRecord record;
    const Member &member = members[index];
    if (member.text)
        record.*member.text = distinctValue(index).toString();
    else
        record.*member.number = distinctValue(index).toInt();
    return record;
}

QVariant valueOf(const InstallRecord &record, const Member &member)
{
    // Wraps either kind of member in a QVariant, so one comparison covers integer and text members
    // alike.
    return member.text ? QVariant(record.*member.text) : QVariant(record.*member.number);
}

// "a, b,c" -> {"a", "b", "c"}
QStringList listOf(const QString &text)
{
    // The statements mix "a, b" and "a,b" spacing, so each item is trimmed after splitting on bare
    // commas.
    QStringList items = text.split(QLatin1Char(','));
    for (QString &item : items)
        item = item.trimmed();
    return items;
}

QString between(const QString &text, const QString &open, const QString &close)
{
    // Takes the first occurrence of open and the first close after it. For example, ("values (
    // :a, :b)", "values (", ")") gives "  :a, :b", which listOf then trims.
    const int from = text.indexOf(open) + open.size();
    return text.mid(from, text.indexOf(close, from) - from);
}
} // namespace

// Data-driven test over the members table; the SQL statements and the field list are compared as
// texts, and the store is run against a fresh file per row.
class TestRecordFields : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void statementsAreTheStoredFormat_data();
    void statementsAreTheStoredFormat();
    void fieldListAgreesWithStatements();
    void eachFieldTravels_data();
    void eachFieldTravels();

private:
    // Lives for the whole test case; the config variable points at a file inside it that is never
    // written.
    QTemporaryDir dir;
};

void TestRecordFields::initTestCase()
{
    QVERIFY(dir.isValid());
    // Set before any store is built, so every store in this test reads the same unwritten config
    // path.
    qputenv("QUORVEL_CONFIG", QFile::encodeName(dir.filePath(QStringLiteral("no-config.ini"))));
    // Registers the driver behind the "SQLITECIPHER" connections; it must happen before any store
    // or side connection opens a file.
    SqlCipherDriver::registerDriver();
}

// Existing databases were written with these texts (the create statement is kept in the file
// itself), and the waiting file shares them: not a letter may change.
void TestRecordFields::statementsAreTheStoredFormat_data()
{
    // Each row pairs a statement constant with the exact text that existing files and the waiting
    // file depend on.
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("expected");
    QTest::newRow("create installPhoneLog")
        << QString::fromLatin1(RecordSql::createRecordTable)
        << QStringLiteral("create table IF NOT EXISTS installPhoneLog (id integer primary key, channelId integer, "
                          "city varchar(200), fatherChannelId integer, province varchar(200), region varchar(200), "
                          "phoneModel varchar(80), phoneVendor varchar(50), imei varchar(80), mac varchar(50), "
                          "comboId integer, appSuccessNum integer, appSuccessIds varchar(500), appSuccessNames "
                          "varchar(1000), appFalseNum integer, appFalseIds varchar(500), appFalseNames "
                          "varchar(1000), createTime varchar(30), errorMsg varchar(2000))");
    QTest::newRow("create userTable")
        << QString::fromLatin1(RecordSql::createUserTable)
        << QStringLiteral(
               "create table IF NOT EXISTS userTable (username varchar(50) primary key, password varchar(50))");
    QTest::newRow("insert record")
        << QString::fromLatin1(RecordSql::insertRecordSql)
        << QStringLiteral("insert into installPhoneLog (  channelId, city,fatherChannelId, province, region, "
                          "phoneModel, phoneVendor, imei, mac, comboId, appSuccessNum, appSuccessIds, "
                          "appSuccessNames, appFalseNum, appFalseIds,appFalseNames, createTime, errorMsg) values (  "
                          ":channelId, :city,:fatherChannelId, :province, :region, :phoneModel, :phoneVendor, :imei, "
                          ":mac, :comboId, :appSuccessNum, :appSuccessIds, :appSuccessNames, :appFalseNum, "
                          ":appFalseIds,:appFalseNames, :createTime, :errorMsg)");
    QTest::newRow("select records")
        << QString::fromLatin1(RecordSql::selectRecordSql)
        << QStringLiteral("select  id,channelId, city,fatherChannelId, province, region, phoneModel, phoneVendor, "
                          "imei, mac, comboId, appSuccessNum, appSuccessIds, appSuccessNames, appFalseNum, "
                          "appFalseIds,appFalseNames, createTime, errorMsg from installPhoneLog");
}

void TestRecordFields::statementsAreTheStoredFormat()
{
    QFETCH(QString, statement);
    QFETCH(QString, expected);
    // Plain string equality, so even the doubled spaces and the missing spaces after some commas
    // must match.
    QCOMPARE(statement, expected);
}

// Binding, reading and the upload follow the field list; the statements are fixed texts. Both
// must name the same columns in the same order, or values land in the wrong column.
void TestRecordFields::fieldListAgreesWithStatements()
{
    // all is every column in list order, written leaves out the database id, and types holds the
    // type word expected in the create statement.
    QStringList all;
    QStringList written;
    QStringList types;
    for (const InstallRecordField &field : installRecordFields()) {
        all << QLatin1String(field.column);
        if (!field.databaseId)
            written << QLatin1String(field.column);
        // Size suffixes are removed from the create statement below, so "varchar(200)" is compared
        // as "varchar".
        types << QLatin1String(field.databaseId ? "integer primary key" : field.isText() ? "varchar" : "integer");
    }

    const QString create = QString::fromLatin1(RecordSql::createRecordTable);
    // Keeps what lies between the first '(' and the last character. Splitting on ", " then gives
    // one definition per column, because the size parentheses of varchar come after the first '('.
    const QString definitions = create.mid(create.indexOf(QLatin1Char('(')) + 1).chopped(1);
    QStringList createColumns;
    QStringList createTypes;
    for (const QString &definition : definitions.split(QStringLiteral(", "))) {
        createColumns << definition.section(QLatin1Char(' '), 0, 0);
        // For example, "varchar(200)" becomes "varchar", while "integer primary key" has no digits
        // in parentheses and stays whole.
        createTypes << definition.section(QLatin1Char(' '), 1).remove(QRegularExpression(QStringLiteral("\\(\\d+\\)")));
    }
    // List comparison, so a column in another position fails even if the set of columns matches.
    QCOMPARE(createColumns, all);
    QCOMPARE(createTypes, types);

    const QString insert = QString::fromLatin1(RecordSql::insertRecordSql);
    // The column list of the insert holds no parenthesis, so the first ')' after it closes the
    // list. The database id is left out because the database assigns it.
    QCOMPARE(listOf(between(insert, QStringLiteral("installPhoneLog ("), QStringLiteral(")"))), written);
    QStringList placeholders;
    for (const QString &column : qAsConst(written))
        placeholders << QLatin1Char(':') + column;
    // Each placeholder must be ':' plus its column, in the same order, since binding follows the
    // field list.
    QCOMPARE(listOf(between(insert, QStringLiteral("values ("), QStringLiteral(")"))), placeholders);

    const QString select = QString::fromLatin1(RecordSql::selectRecordSql);
    // The select list, trimmed by listOf, must include id and follow the field list order, because
    // reading takes values by position.
    QCOMPARE(listOf(between(select, QStringLiteral("select "), QStringLiteral(" from "))), all);

    // And the list is the record: every member once, with its upload key and type.
    QCOMPARE(int(installRecordFields().size()), int(std::size(members)));
    for (const Member &member : members) {
        const auto field =
            std::find_if(installRecordFields().begin(), installRecordFields().end(),
                         [&](const InstallRecordField &f) { return qstrcmp(f.column, member.column) == 0; });
        QVERIFY2(field != installRecordFields().end(), member.column);
        // Compares the pointer-to-member values themselves, so a column tied to the wrong member
        // fails even when both have the same type.
        QVERIFY2(field->number == member.number && field->text == member.text, member.column);
        QCOMPARE(QByteArray(field->uploadKey), QByteArray(member.uploadKey));
        // The database id is the only field without an upload key, and the field list must mark
        // exactly that one.
        QCOMPARE(field->databaseId, member.uploadKey == nullptr);
    }
}

void TestRecordFields::eachFieldTravels_data()
{
    QTest::addColumn<int>("index");
    // One row per member, named after its column, for example "comboId".
    for (int index = 0; index < int(std::size(members)); ++index)
        QTest::newRow(members[index].column) << index;
}

// One member set, all others at their defaults: it must arrive in its own column, come back in
// its own member and go out under its own key with its own JSON type, and nothing else may move.
void TestRecordFields::eachFieldTravels()
{
    QFETCH(int, index);
    const Member &member = members[index];
    const InstallRecord record = recordWith(index);
    const InstallRecord blank;
    // Guards the premise: if the distinct value equalled the default, the row could not tell where
    // the value went.
    QVERIFY(record != blank);

    // A fresh folder per row, so firstRecord can only return this row's record.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("installLog.db"));
    InstallRecord read;
    {
        RecoderManagement store(path);
        // Only the store here; the upload has tests of its own.
        QObject::disconnect(&store, &RecoderManagement::signalStartUpload, &store,
                            &RecoderManagement::slotUploadInstallRecord);
        QVERIFY(store.insertRecord(record));
        QVERIFY(store.firstRecord(read));
    }
    for (const Member &other : members) {
        // Read ids come from the database, so they are checked separately below.
        if (qstrcmp(other.column, "id") == 0)
            continue; // given by the database
        // The chosen member must carry its distinct value, and every other member must still hold
        // the blank record's default.
        const QVariant expected = &other == &member ? valueOf(record, other) : valueOf(blank, other);
        QCOMPARE(valueOf(read, other), expected);
    }
    QVERIFY(read.id > 0);
    // For the id row, record.id is -1000 while read.id is positive, showing that the id in the
    // record is never written to the table.
    if (member.uploadKey == nullptr)
        QVERIFY(read.id != record.id); // the database gives the id, it is never written

    // In the file, under the column of that name.
    {
        // A second, separately named connection on the same file, opened with the same key the
        // store uses.
        QSqlDatabase side = QSqlDatabase::addDatabase(QStringLiteral("SQLITECIPHER"), QStringLiteral("side"));
        side.setDatabaseName(path);
        QVERIFY(side.open(QString(), RecoderManagement::databasePassword()));
        QSqlQuery query(side);
        QVERIFY2(query.exec(QStringLiteral("select %1 from installPhoneLog").arg(QLatin1String(member.column))),
                 qPrintable(query.lastError().text()));
        QVERIFY(query.next());
        // For id there is no written value to compare; its raw column must still match what the
        // store read back.
        if (member.uploadKey)
            QCOMPARE(query.value(0).toString(), valueOf(record, member).toString());
        QCOMPARE(query.value(0).toString(), valueOf(read, member).toString());
    }
    // Runs after the scope, once side and query are gone; removing a connection that is still in
    // use draws a Qt warning.
    QSqlDatabase::removeDatabase(QStringLiteral("side"));

    const QVariantMap upload = installRecordUploadMap(record);
    // Going through the JSON text and back shows the types a receiver sees, not the types inside
    // the QVariantMap.
    const QJsonObject sent = QJsonDocument::fromJson(toJson(upload).toUtf8()).object();
    QStringList keys;
    for (const Member &other : members) {
        if (other.uploadKey)
            keys << QLatin1String(other.uploadKey);
    }
    // QJsonObject and QVariantMap both return their keys sorted, so the expected keys are sorted
    // to compare as lists.
    keys.sort();
    QCOMPARE(sent.keys(), keys);
    // Both checks together ensure no key is missing or extra, and that comboId goes out as
    // "combo_id".
    QCOMPARE(upload.keys(), keys);
    for (const Member &other : members) {
        if (!other.uploadKey)
            continue;
        const QJsonValue value = sent.value(QLatin1String(other.uploadKey));
        const InstallRecord &source = &other == &member ? record : blank;
        if (other.text) {
            QVERIFY2(value.isString(), other.uploadKey);
            QCOMPARE(value.toString(), source.*other.text);
        } else {
            // JSON has one number type, which QJsonValue reports through isDouble. The comboId
            // row, for example, must send -1018 under "combo_id".
            QVERIFY2(value.isDouble(), other.uploadKey);
            QCOMPARE(value.toInt(), source.*other.number);
        }
    }
}

// Runs under a QCoreApplication; no GUI is needed.
QTEST_GUILESS_MAIN(TestRecordFields)
#include "test_recordfields.moc"
