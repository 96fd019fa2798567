#include "records/recodermanagement.h"

#include "app/paths.h"
#include "net/jsonhelper.h"
#include "net/netmanager.h"
#include "net/serviceconfig.h"
#include "records/sqlcipherdriver.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutexLocker>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>
#include <QVariant>

namespace
{
const char *const passwordKey = "InstallRecords/databasePassword";
const char *const builtInPassword = "hakrez507*";

const char *const createRecordTable =
    "create table IF NOT EXISTS installPhoneLog (id integer primary key, channelId integer, city varchar(200), "
    "fatherChannelId integer, province varchar(200), region varchar(200), phoneModel varchar(80), phoneVendor "
    "varchar(50), imei varchar(80), mac varchar(50), comboId integer, appSuccessNum integer, appSuccessIds "
    "varchar(500), appSuccessNames varchar(1000), appFalseNum integer, appFalseIds varchar(500), appFalseNames "
    "varchar(1000), createTime varchar(30), errorMsg varchar(2000))";
const char *const createUserTable =
    "create table IF NOT EXISTS userTable (username varchar(50) primary key, password varchar(50))";
const char *const insertRecordSql =
    "insert into installPhoneLog (  channelId, city,fatherChannelId, province, region, phoneModel, phoneVendor, "
    "imei, mac, comboId, appSuccessNum, appSuccessIds, appSuccessNames, appFalseNum, appFalseIds,appFalseNames, "
    "createTime, errorMsg) values (  :channelId, :city,:fatherChannelId, :province, :region, :phoneModel, "
    ":phoneVendor, :imei, :mac, :comboId, :appSuccessNum, :appSuccessIds, :appSuccessNames, :appFalseNum, "
    ":appFalseIds,:appFalseNames, :createTime, :errorMsg)";
const char *const selectRecordSql =
    "select  id,channelId, city,fatherChannelId, province, region, phoneModel, phoneVendor, imei, mac, comboId, "
    "appSuccessNum, appSuccessIds, appSuccessNames, appFalseNum, appFalseIds,appFalseNames, createTime, errorMsg "
    "from installPhoneLog";
const char *const deleteRecordSql = "delete from installPhoneLog where id=:id";
const char *const countRecordsSql = "select count(*) from installPhoneLog";
const char *const clearLoginSql = "delete from userTable";
const char *const insertLoginSql = "insert into userTable (  username, password ) values ( :username, :password)";
const char *const selectLoginSql = "select  username,password from userTable";

// Empty texts are stored as empty texts, not as NULL.
QVariant textValue(const QString &text)
{
    return text.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(text);
}

void warn(const QString &line)
{
    qWarning("%s", qUtf8Printable(line));
}
} // namespace

RecoderManagement::RecoderManagement(const QString &databasePath, QObject *parent)
    : QObject(parent), databasePath(databasePath), uploading(false), noRecords(true)
{
    SqlCipherDriver::registerDriver();

    QString connectionName = QLatin1String(QSqlDatabase::defaultConnection);
    // A second live store (tests) must not take the first one's connection away.
    if (QSqlDatabase::contains(connectionName))
        connectionName = QStringLiteral("installLog-%1").arg(quintptr(this), 0, 16);
    database = QSqlDatabase::addDatabase(QLatin1String(SqlCipherDriver::driverName), connectionName);
    database.setDatabaseName(databasePath);
    // Passed to open() only, so the connection object does not keep it.
    if (!database.open(QString(), databasePassword()))
        warn(QStringLiteral("open install.db error \"%1\" %2").arg(databasePath, database.lastError().text()));

    {
        QMutexLocker locker(&statementLock);
        QSqlQuery query(database);
        for (const char *statement : {createRecordTable, createUserTable}) {
            if (!query.exec(QLatin1String(statement)))
                warn(QStringLiteral("crate installPhoneLog table fialed! \"%1\" %2")
                         .arg(databasePath, errorText(query)));
        }
    }

    noRecords = true;
    connect(this, &RecoderManagement::signalStartUpload, this, &RecoderManagement::slotUploadInstallRecord);
    uploading = false;
    emit signalUploadStatusChanged(false);
}

RecoderManagement::~RecoderManagement()
{
    QMutexLocker locker(&statementLock);
    const QString connectionName = database.connectionName();
    database.close();
    database = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName);
}

QString RecoderManagement::databasePassword()
{
    const QSettings settings(AppPaths::configFile(), QSettings::IniFormat);
    const QVariant value = settings.value(QLatin1String(passwordKey));
    // An unquoted value with commas comes back as a list; the commas belong to the password.
    const QString password =
        value.type() == QVariant::StringList ? value.toStringList().join(QLatin1Char(',')) : value.toString();
    // An empty key would leave the file unencrypted.
    return password.isEmpty() ? QString::fromLatin1(builtInPassword) : password;
}

QString RecoderManagement::errorText(const QSqlQuery &query) const
{
    // Without an open connection the query never ran; the reason is the open failure.
    if (!database.isOpen())
        return database.lastError().text();
    return query.lastError().text();
}

bool RecoderManagement::insertRecord(const InstallRecord &record)
{
    bool failed = false;
    QString error;
    {
        QMutexLocker locker(&statementLock);
        QSqlQuery query(database);
        bool ok = database.isOpen() && query.prepare(QLatin1String(insertRecordSql));
        if (ok) {
            query.bindValue(QStringLiteral(":channelId"), record.channelId);
            query.bindValue(QStringLiteral(":city"), textValue(record.city));
            query.bindValue(QStringLiteral(":fatherChannelId"), record.fatherChannelId);
            query.bindValue(QStringLiteral(":province"), textValue(record.province));
            query.bindValue(QStringLiteral(":region"), textValue(record.region));
            query.bindValue(QStringLiteral(":phoneModel"), textValue(record.phoneModel));
            query.bindValue(QStringLiteral(":phoneVendor"), textValue(record.phoneVendor));
            query.bindValue(QStringLiteral(":imei"), textValue(record.imei));
            query.bindValue(QStringLiteral(":mac"), textValue(record.mac));
            query.bindValue(QStringLiteral(":comboId"), record.comboId);
            query.bindValue(QStringLiteral(":appSuccessNum"), record.appSuccessNum);
            query.bindValue(QStringLiteral(":appSuccessIds"), textValue(record.appSuccessIds));
            query.bindValue(QStringLiteral(":appSuccessNames"), textValue(record.appSuccessNames));
            query.bindValue(QStringLiteral(":appFalseNum"), record.appFalseNum);
            query.bindValue(QStringLiteral(":appFalseIds"), textValue(record.appFalseIds));
            query.bindValue(QStringLiteral(":appFalseNames"), textValue(record.appFalseNames));
            query.bindValue(QStringLiteral(":createTime"), textValue(record.createTime));
            query.bindValue(QStringLiteral(":errorMsg"), textValue(record.errorMsg));
            ok = query.exec();
        }
        failed = !ok;
        if (failed)
            error = errorText(query);
    }
    if (failed) {
        warn(QStringLiteral("exec error: ") + error);
        return false;
    }
    // Outside the lock: a direct connection may come straight back into the store.
    emit signalStartUpload();
    return true;
}

bool RecoderManagement::firstRecord(InstallRecord &record)
{
    bool failed = false;
    QString error;
    {
        QMutexLocker locker(&statementLock);
        QSqlQuery query(database);
        query.setForwardOnly(true);
        if (database.isOpen() && query.prepare(QLatin1String(selectRecordSql)) && query.exec()) {
            if (query.next()) {
                InstallRecord read;
                read.id = query.value(0).toInt();
                read.channelId = query.value(1).toInt();
                read.city = query.value(2).toString();
                read.fatherChannelId = query.value(3).toInt();
                read.province = query.value(4).toString();
                read.region = query.value(5).toString();
                read.phoneModel = query.value(6).toString();
                read.phoneVendor = query.value(7).toString();
                read.imei = query.value(8).toString();
                read.mac = query.value(9).toString();
                read.comboId = query.value(10).toInt();
                read.appSuccessNum = query.value(11).toInt();
                read.appSuccessIds = query.value(12).toString();
                read.appSuccessNames = query.value(13).toString();
                read.appFalseNum = query.value(14).toInt();
                read.appFalseIds = query.value(15).toString();
                read.appFalseNames = query.value(16).toString();
                read.createTime = query.value(17).toString();
                read.errorMsg = query.value(18).toString();
                record = read;
                return true;
            }
            failed = query.lastError().isValid(); // a row that could not be read
        } else {
            failed = true;
        }
        if (failed)
            error = errorText(query);
    }
    if (failed)
        warn(QStringLiteral("select error: ") + error);
    return false;
}

bool RecoderManagement::deleteRecord(int id)
{
    bool failed = false;
    QString error;
    {
        QMutexLocker locker(&statementLock);
        QSqlQuery query(database);
        bool ok = database.isOpen() && query.prepare(QLatin1String(deleteRecordSql));
        if (ok) {
            query.bindValue(QStringLiteral(":id"), id);
            ok = query.exec();
        }
        failed = !ok;
        if (failed)
            error = errorText(query);
    }
    if (failed) {
        warn(QStringLiteral("delete error: ") + error);
        return false;
    }
    return true;
}

int RecoderManagement::recordCount()
{
    int count = 0;
    bool failed = false;
    QString error;
    {
        QMutexLocker locker(&statementLock);
        QSqlQuery query(database);
        query.setForwardOnly(true);
        failed = !(database.isOpen() && query.prepare(QLatin1String(countRecordsSql)) && query.exec() && query.next());
        if (failed)
            error = errorText(query);
        else
            count = query.value(0).toInt();
    }
    if (failed)
        warn(QStringLiteral("count error: ") + error);
    noRecords = count < 1;
    return count;
}

bool RecoderManagement::isEmpty()
{
    return noRecords;
}

void RecoderManagement::startUpload(int delayMs)
{
    // The timer must run in the store's own thread, whoever asks.
    QMetaObject::invokeMethod(
        this, [this, delayMs] { QTimer::singleShot(delayMs, this, &RecoderManagement::signalStartUpload); },
        QThread::currentThread() == thread() ? Qt::DirectConnection : Qt::QueuedConnection);
}

bool RecoderManagement::saveOnlineLogin(const QString &username, const QString &password)
{
    bool ok = false;
    QString error;
    {
        QMutexLocker locker(&statementLock);
        if (!database.isOpen() || !database.transaction()) {
            error = database.lastError().text();
        } else {
            QSqlQuery query(database);
            ok = query.exec(QLatin1String(clearLoginSql)) && query.prepare(QLatin1String(insertLoginSql));
            if (ok) {
                query.bindValue(QStringLiteral(":username"), textValue(username));
                query.bindValue(QStringLiteral(":password"), textValue(password));
                ok = query.exec();
            }
            if (!ok) {
                error = errorText(query);
            } else if (!database.commit()) {
                ok = false;
                error = database.lastError().text();
            }
            // Nothing of a failed save may stick: the previous login stays usable offline.
            if (!ok)
                database.rollback();
        }
    }
    if (!ok) {
        warn(QStringLiteral("exec error: ") + error);
        return false;
    }
    return true;
}

int RecoderManagement::checkOfflineLogin(const QString &username, const QString &password)
{
    int answer = -2;
    bool failed = false;
    QString error;
    {
        QMutexLocker locker(&statementLock);
        QSqlQuery query(database);
        query.setForwardOnly(true);
        if (database.isOpen() && query.prepare(QLatin1String(selectLoginSql)) && query.exec()) {
            while (query.next()) {
                if (query.value(0).toString() == username)
                    answer = query.value(1).toString() == password ? 0 : -1;
            }
            failed = query.lastError().isValid();
        } else {
            failed = true;
        }
        if (failed)
            error = errorText(query);
    }
    if (failed)
        warn(QStringLiteral("select error: ") + error);
    return answer;
}

namespace
{
// The request body: one record under "localPhoneLogs" and "totalCnt" 1. The database id stays
// here; the package id travels as "combo_id".
QString uploadBody(const InstallRecord &record)
{
    QVariantMap log;
    log.insert(QStringLiteral("channelId"), record.channelId);
    log.insert(QStringLiteral("city"), record.city);
    log.insert(QStringLiteral("fatherChannelId"), record.fatherChannelId);
    log.insert(QStringLiteral("province"), record.province);
    log.insert(QStringLiteral("region"), record.region);
    log.insert(QStringLiteral("appFalseNum"), record.appFalseNum);
    log.insert(QStringLiteral("appFalseIds"), record.appFalseIds);
    log.insert(QStringLiteral("appFalseNames"), record.appFalseNames);
    log.insert(QStringLiteral("appSuccessIds"), record.appSuccessIds);
    log.insert(QStringLiteral("appSuccessNames"), record.appSuccessNames);
    log.insert(QStringLiteral("appSuccessNum"), record.appSuccessNum);
    log.insert(QStringLiteral("createTime"), record.createTime);
    log.insert(QStringLiteral("errorMsg"), record.errorMsg);
    log.insert(QStringLiteral("imei"), record.imei);
    log.insert(QStringLiteral("mac"), record.mac);
    log.insert(QStringLiteral("phoneModel"), record.phoneModel);
    log.insert(QStringLiteral("phoneVendor"), record.phoneVendor);
    log.insert(QStringLiteral("combo_id"), record.comboId);
    QVariantMap body;
    body.insert(QStringLiteral("localPhoneLogs"), QVariantList{log});
    body.insert(QStringLiteral("totalCnt"), 1);
    return toJson(body);
}
} // namespace

void RecoderManagement::slotUploadInstallRecord()
{
    // One request at a time; the next record follows the acceptance of this one.
    if (uploading)
        return;
    InstallRecord record;
    if (!firstRecord(record))
        return;
    uploading = true;
    emit signalUploadStatusChanged(true);
    currentRecord = record;

    const QString json = uploadBody(record);
    qDebug() << "json = " << json;
    auto *manager = new NetManager(this);
    connect(manager, &NetManager::signalRequestFinished, this, &RecoderManagement::slotPostLogFinished,
            Qt::QueuedConnection);
    manager->postRequest(ServiceConfig::instance()->postLogUrl, json, false);
}

void RecoderManagement::slotPostLogFinished(bool result, QString msg, QString response)
{
    Q_UNUSED(msg)
    qDebug() << "slotPostLogFinished" << response;
    uploading = false;
    emit signalUploadStatusChanged(false);

    const QVariantMap reply = fromJson(response);
    const QString success = reply.value(QStringLiteral("success")).toString();
    if (!result || response.isEmpty()) {
        emit signalRecordUploadResult(false, recordCount());
    } else if (success == QLatin1String("true")) {
        qDebug() << "postLog succeed";
        const bool deleted = deleteRecord(currentRecord.id);
        emit signalRecordAccepted(currentRecord);
        emit signalRecordUploadResult(true, recordCount());
        // A record that could not be deleted would be sent again at once, over and over; it
        // waits for the next trigger instead.
        if (deleted)
            emit signalStartUpload();
    } else if (success == QLatin1String("false")) {
        qDebug() << "post record failed!" << reply.value(QStringLiteral("msg")).toString();
        emit signalRecordUploadResult(false, recordCount());
    }
    if (QObject *manager = sender())
        manager->deleteLater();
}

namespace
{
QBasicMutex storeLock;
RecoderManagement *theStore = nullptr;

void destroyRecordStore()
{
    QMutexLocker locker(&storeLock);
    delete theStore;
    theStore = nullptr;
}
} // namespace

RecoderManagement *recordStore()
{
    QMutexLocker locker(&storeLock);
    if (!theStore) {
        theStore = new RecoderManagement(AppPaths::dataFile(QStringLiteral("installLog.db")));
        // Its slots and timers belong to the GUI thread even when a session asked first.
        if (QCoreApplication *app = QCoreApplication::instance()) {
            if (theStore->thread() != app->thread()) {
                theStore->moveToThread(app->thread());
                theStore->database.driver()->moveToThread(app->thread());
            }
            qAddPostRoutine(destroyRecordStore);
        }
    }
    return theStore;
}
