/*
 * Keeps every SQL text used on installLog.db as a compile-time constant in one namespace. Two
 * statements create the record table and the login table; the rest insert, read, count and delete
 * rows in them.
 */
#ifndef RECORDSQL_H
#define RECORDSQL_H

// The statements of installLog.db. Their texts are part of the stored format and stay as they
// are, spacing included; the column lists follow installRecordFields() (tests check both).
namespace RecordSql
{
// id is an integer primary key, so SQLite assigns it when insertRecordSql leaves it out;
// selectRecordSql reads it back as its first column so a record can later be removed through
// deleteRecordSql.
inline constexpr const char *createRecordTable =
    "create table IF NOT EXISTS installPhoneLog (id integer primary key, channelId integer, city varchar(200), "
    "fatherChannelId integer, province varchar(200), region varchar(200), phoneModel varchar(80), phoneVendor "
    "varchar(50), imei varchar(80), mac varchar(50), comboId integer, appSuccessNum integer, appSuccessIds "
    "varchar(500), appSuccessNames varchar(1000), appFalseNum integer, appFalseIds varchar(500), appFalseNames "
    "varchar(1000), createTime varchar(30), errorMsg varchar(2000))";
inline constexpr const char *createUserTable =
    "create table IF NOT EXISTS userTable (username varchar(50) primary key, password varchar(50))";
// Named placeholders; SqlCipherDriver reports no named-placeholder support, so the SQL layer
// rewrites these 18 names to positional ones, and exec must then bind exactly 18 values.
inline constexpr const char *insertRecordSql =
    "insert into installPhoneLog (  channelId, city,fatherChannelId, province, region, phoneModel, phoneVendor, "
    "imei, mac, comboId, appSuccessNum, appSuccessIds, appSuccessNames, appFalseNum, appFalseIds,appFalseNames, "
    "createTime, errorMsg) values (  :channelId, :city,:fatherChannelId, :province, :region, :phoneModel, "
    ":phoneVendor, :imei, :mac, :comboId, :appSuccessNum, :appSuccessIds, :appSuccessNames, :appFalseNum, "
    ":appFalseIds,:appFalseNames, :createTime, :errorMsg)";
// There is no ORDER BY or LIMIT, so every row comes back in whatever order SQLite yields.
inline constexpr const char *selectRecordSql =
    "select  id,channelId, city,fatherChannelId, province, region, phoneModel, phoneVendor, imei, mac, comboId, "
    "appSuccessNum, appSuccessIds, appSuccessNames, appFalseNum, appFalseIds,appFalseNames, createTime, errorMsg "
    "from installPhoneLog";
inline constexpr const char *deleteRecordSql = "delete from installPhoneLog where id=:id";
inline constexpr const char *countRecordsSql = "select count(*) from installPhoneLog";
// username is the primary key, so inserting a name already present would fail; clearing the table
// first leaves room for the new login.
inline constexpr const char *clearLoginSql = "delete from userTable";
inline constexpr const char *insertLoginSql =
    "insert into userTable (  username, password ) values ( :username, :password)";
inline constexpr const char *selectLoginSql = "select  username,password from userTable";
} // namespace RecordSql

#endif
