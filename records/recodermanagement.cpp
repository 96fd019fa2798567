#include "records/recodermanagement.h"

#include "app/paths.h"
#include "app/pooljob.h"
#include "net/jsonhelper.h"
#include "net/netmanager.h"
#include "net/serviceconfig.h"
#include "records/recordsql.h"
#include "records/sqlcipherdriver.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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
using namespace RecordSql;

// Empty texts are stored as empty texts, not as NULL.
QVariant textValue(const QString &text)
{
    return text.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(text);
}

void bindRecord(QSqlQuery &query, const InstallRecord &record)
{
    for (const InstallRecordField &field : installRecordFields()) {
        if (field.databaseId)
            continue;
        query.bindValue(QLatin1Char(':') + QLatin1String(field.column),
                        field.isText() ? textValue(record.*field.text) : field.value(record));
    }
}

// One row of selectRecordSql, whose columns are those of installRecordFields() in order.
InstallRecord readRecord(const QSqlQuery &query)
{
    InstallRecord read;
    int column = 0;
    for (const InstallRecordField &field : installRecordFields())
        field.setValue(read, query.value(column++));
    return read;
}

void warn(const QString &line)
{
    qWarning("%s", qUtf8Printable(line));
}

// The library's primary result code of a failed statement or open.
int resultCode(const QSqlError &error)
{
    return error.nativeErrorCode().toInt() & 0xff;
}

// SQLITE_CORRUPT and SQLITE_NOTADB: the file itself is unusable (or under another key).
bool isDamage(int code)
{
    return code == 11 || code == 26;
}

// Created before the library opens it, so no other local user can read it even for a moment;
// an older install's file is narrowed too.
void makeOwnerOnly(const QString &path)
{
    if (!QFile::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.close();
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

// A free name beside `path` for a file moved aside: path.damaged-<time>[-n].
QString asideName(const QString &path)
{
    const QString base =
        path + QStringLiteral(".damaged-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString name = base;
    for (int n = 2; QFile::exists(name) || QFile::exists(name + QStringLiteral("-journal")); ++n)
        name = base + QLatin1Char('-') + QString::number(n);
    return name;
}

// Moves a file (and its journal) aside; never deletes it.
QString moveAside(const QString &path)
{
    const QString aside = asideName(path);
    if (!QFile::rename(path, aside))
        return QString();
    const QString journal = path + QStringLiteral("-journal");
    if (QFile::exists(journal))
        QFile::rename(journal, aside + QStringLiteral("-journal"));
    return aside;
}

// The waiting file, opened for one operation and closed again.
class WaitingFile
{
public:
    WaitingFile(const QString &path, const void *owner, bool create)
        : name(QStringLiteral("installLogWaiting-%1").arg(quintptr(owner), 0, 16))
    {
        if (!create && !QFile::exists(path))
            return;
        makeOwnerOnly(path);
        db = QSqlDatabase::addDatabase(QLatin1String(SqlCipherDriver::driverName), name);
        db.setDatabaseName(path);
        if (!db.open(QString(), RecoderManagement::databasePassword())) {
            error = db.lastError();
            return;
        }
        QSqlQuery query(db);
        if (!query.exec(QLatin1String(createRecordTable)))
            error = query.lastError();
    }
    ~WaitingFile()
    {
        if (!db.isValid())
            return;
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
    bool usable() const { return db.isOpen() && !error.isValid(); }

    QString name;
    QSqlDatabase db;
    QSqlError error;
};
} // namespace

RecoderManagement::RecoderManagement(const QString &databasePath, QObject *parent)
    : QObject(parent), databasePath(databasePath), uploading(false), waitingTimer(this)
{
    SqlCipherDriver::registerDriver();
    worker.setMaxThreadCount(1);
    waitingTimer.setSingleShot(true);
    connect(&waitingTimer, &QTimer::timeout, this, &RecoderManagement::retryWaiting);

    QString connectionName = QLatin1String(QSqlDatabase::defaultConnection);
    // A second live store (tests) must not take the first one's connection away.
    if (QSqlDatabase::contains(connectionName))
        connectionName = QStringLiteral("installLog-%1").arg(quintptr(this), 0, 16);
    database = QSqlDatabase::addDatabase(QLatin1String(SqlCipherDriver::driverName), connectionName);
    database.setDatabaseName(databasePath);

    {
        QMutexLocker locker(&statementLock);
        openDatabase();
        // Records that waited beside the database when the program last ran.
        moveWaitingIntoDatabase();
        countWaiting();
    }
    if (waitingTotal > 0)
        scheduleWaitingRetry();

    recordCount();
    connect(this, &RecoderManagement::signalStartUpload, this, &RecoderManagement::slotUploadInstallRecord);
    uploading = false;
    emit signalUploadStatusChanged(false);
}

RecoderManagement::~RecoderManagement()
{
    waitingTimer.stop();
    worker.waitForDone();
    QMutexLocker locker(&statementLock);
    // What still waits in memory goes to disk now, or it would be gone with the process.
    if (!waitingInMemory.isEmpty())
        moveWaitingIntoDatabase();
    if (!waitingInMemory.isEmpty()) {
        WaitingFile file(waitingFilePath(databasePath), this, true);
        int kept = 0;
        if (file.usable()) {
            for (const InstallRecord &record : qAsConst(waitingInMemory)) {
                QString error;
                int code = 0;
                if (insertInto(file.db, record, error, code))
                    ++kept;
            }
        }
        if (kept < waitingInMemory.size())
            warn(QStringLiteral("%1 install records could not be kept anywhere: \"%2\"")
                     .arg(waitingInMemory.size() - kept)
                     .arg(waitingFilePath(databasePath)));
    }
    const QString connectionName = database.connectionName();
    database.close();
    database = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName);
}

QString RecoderManagement::waitingFilePath(const QString &databasePath)
{
    const QFileInfo info(databasePath);
    return QDir::toNativeSeparators(info.dir().filePath(info.completeBaseName() + QStringLiteral("-waiting.db")));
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

bool RecoderManagement::openDatabase()
{
    if (database.isOpen())
        return true;
    makeOwnerOnly(databasePath);
    // Passed to open() only, so the connection object does not keep it.
    if (!database.open(QString(), databasePassword())) {
        const QSqlError error = database.lastError();
        warn(QStringLiteral("open install.db error \"%1\" %2").arg(databasePath, error.text()));
        return isDamage(resultCode(error)) && replaceDamaged(error.text());
    }
    QSqlQuery query(database);
    // A damaged page is found now, not by an insert that goes into it or an upload that reads it.
    if (query.exec(QStringLiteral("PRAGMA quick_check")) && query.next() &&
        query.value(0).toString() != QLatin1String("ok")) {
        const QString reason = query.value(0).toString();
        query.finish();
        return replaceDamaged(reason);
    }
    if (isDamage(resultCode(query.lastError())))
        return replaceDamaged(query.lastError().text());
    query.finish();
    for (const char *statement : {createRecordTable, createUserTable}) {
        if (!query.exec(QLatin1String(statement))) {
            warn(QStringLiteral("crate installPhoneLog table fialed! \"%1\" %2").arg(databasePath, errorText(query)));
            if (isDamage(resultCode(query.lastError())))
                return replaceDamaged(query.lastError().text());
        }
    }
    return true;
}

bool RecoderManagement::replaceDamaged(const QString &reason)
{
    static thread_local bool replacing = false;
    if (replacing)
        return false; // the new file failed as well: nothing more to try here
    replacing = true;

    // Whatever can still be read comes along; a record the service already took does not.
    QList<InstallRecord> salvaged;
    QString login;
    QString loginPassword;
    if (database.isOpen()) {
        QSqlQuery query(database);
        query.setForwardOnly(true);
        if (query.exec(QLatin1String(selectRecordSql))) {
            while (query.next()) {
                const InstallRecord record = readRecord(query);
                if (!acceptedNotDeleted.contains(record.id))
                    salvaged.append(record);
            }
        }
        QSqlQuery logins(database);
        logins.setForwardOnly(true);
        if (logins.exec(QLatin1String(selectLoginSql)) && logins.next()) {
            login = logins.value(0).toString();
            loginPassword = logins.value(1).toString();
        }
    }
    database.close();

    bool replaced = false;
    const QString aside = moveAside(databasePath);
    if (aside.isEmpty()) {
        warn(QStringLiteral("install.db is damaged (%1) and could not be moved aside: \"%2\"")
                 .arg(reason, databasePath));
    } else {
        warn(QStringLiteral("install.db is damaged (%1): moved to \"%2\", a new one takes its place")
                 .arg(reason, aside));
        refused.clear();
        refusedTotal = 0;
        acceptedNotDeleted.clear();
        replaced = openDatabase();
        int carried = 0;
        if (replaced) {
            for (const InstallRecord &record : qAsConst(salvaged)) {
                QString error;
                int code = 0;
                if (insertInto(database, record, error, code))
                    ++carried;
                else if (!keepWaiting(record))
                    warn(QStringLiteral("exec error: ") + error);
            }
            if (!login.isEmpty()) {
                QSqlQuery query(database);
                query.prepare(QLatin1String(insertLoginSql));
                query.bindValue(QStringLiteral(":username"), login);
                query.bindValue(QStringLiteral(":password"), loginPassword);
                query.exec();
            }
        }
        setNotice(tr("安装记录数据库已损坏，已另存为 %1 并新建数据库（找回 %2 条记录）。请将该文件交给技术支持。")
                      .arg(QDir::toNativeSeparators(aside))
                      .arg(carried));
    }
    replacing = false;
    return replaced;
}

bool RecoderManagement::insertInto(QSqlDatabase &db, const InstallRecord &record, QString &error, int &code)
{
    QSqlQuery query(db);
    if (db.isOpen() && query.prepare(QLatin1String(insertRecordSql))) {
        bindRecord(query, record);
        if (query.exec())
            return true;
    }
    const QSqlError failure = db.isOpen() ? query.lastError() : db.lastError();
    error = failure.text();
    code = resultCode(failure);
    return false;
}

bool RecoderManagement::keepWaiting(const InstallRecord &record)
{
    bool kept = false;
    {
        WaitingFile file(waitingFilePath(databasePath), this, true);
        QString error;
        int code = 0;
        kept = file.usable() && insertInto(file.db, record, error, code);
        if (!kept)
            warn(QStringLiteral("install record kept in memory only: \"%1\" %2")
                     .arg(waitingFilePath(databasePath), file.error.isValid() ? file.error.text() : error));
    }
    if (!kept)
        waitingInMemory.append(record);
    countWaiting();
    return kept;
}

int RecoderManagement::moveWaitingIntoDatabase()
{
    const QString path = waitingFilePath(databasePath);
    if (waitingInMemory.isEmpty() && !QFile::exists(path))
        return 0;
    if (!openDatabase())
        return 0;
    // The table may have been dropped under us; records must not wait for ever on that.
    QSqlQuery(database).exec(QLatin1String(createRecordTable));
    int moved = 0;
    QString error;
    int code = 0;
    while (!waitingInMemory.isEmpty() && insertInto(database, waitingInMemory.first(), error, code)) {
        waitingInMemory.removeFirst();
        ++moved;
    }
    bool fileEmpty = false;
    {
        WaitingFile file(path, this, false);
        if (file.db.isValid() && !file.usable()) {
            warn(QStringLiteral("open waiting install records error \"%1\" %2").arg(path, file.error.text()));
            if (isDamage(resultCode(file.error))) {
                file.db.close();
                const QString aside = moveAside(path);
                warn(QStringLiteral("waiting install records damaged: moved to \"%1\"").arg(aside));
            }
        } else if (file.usable()) {
            QSqlQuery rows(file.db);
            rows.setForwardOnly(true);
            QList<InstallRecord> records;
            bool readAll = rows.exec(QLatin1String(selectRecordSql));
            while (readAll && rows.next())
                records.append(readRecord(rows));
            readAll = readAll && !rows.lastError().isValid();
            rows.finish();
            int left = records.size();
            for (const InstallRecord &record : qAsConst(records)) {
                // Out of the waiting file only together with going into the database.
                if (!file.db.transaction())
                    break;
                QSqlQuery remove(file.db);
                remove.prepare(QLatin1String(deleteRecordSql));
                remove.bindValue(QStringLiteral(":id"), record.id);
                InstallRecord fresh = record;
                fresh.id = 0;
                if (!remove.exec() || !insertInto(database, fresh, error, code)) {
                    file.db.rollback();
                    break;
                }
                if (!file.db.commit()) {
                    warn(QStringLiteral("waiting install record could not be cleared: ") + file.db.lastError().text());
                    break;
                }
                --left;
                ++moved;
            }
            fileEmpty = left == 0 && readAll;
        }
    }
    if (fileEmpty)
        QFile::remove(path);
    if (moved > 0)
        qDebug() << "install records moved into the database:" << moved;
    countWaiting();
    return moved;
}

void RecoderManagement::countWaiting()
{
    int inFile = 0;
    {
        WaitingFile file(waitingFilePath(databasePath), this, false);
        if (file.usable()) {
            QSqlQuery query(file.db);
            if (query.exec(QLatin1String(countRecordsSql)) && query.next())
                inFile = query.value(0).toInt();
        }
    }
    waitingTotal = waitingInMemory.size() + inFile;
}

void RecoderManagement::scheduleWaitingRetry()
{
    // The timer belongs to the store's thread, whoever asks.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!waitingTimer.isActive())
                waitingTimer.start(waitingRetryMs);
        },
        Qt::QueuedConnection);
}

void RecoderManagement::retryWaiting()
{
    // A locked database keeps a statement waiting for seconds: not in the GUI thread.
    startPoolJob(worker, [this] {
        int moved = 0;
        bool still = false;
        {
            QMutexLocker locker(&statementLock);
            moved = moveWaitingIntoDatabase();
            still = waitingTotal > 0;
        }
        if (moved > 0)
            emit signalStartUpload();
        if (still)
            scheduleWaitingRetry();
    });
}

void RecoderManagement::setNotice(const QString &text)
{
    {
        QMutexLocker locker(&noticeLock);
        notice = text;
    }
    QMetaObject::invokeMethod(
        this, [this, text] { emit signalStoreNotice(text); }, Qt::QueuedConnection);
}

QString RecoderManagement::storeNotice()
{
    QMutexLocker locker(&noticeLock);
    return notice;
}

void RecoderManagement::setRefusalBackoff(qint64 firstMs, qint64 maxMs)
{
    // Never zero: a refused record sent again at once would go round and round.
    refusalFirstMs = qMax<qint64>(100, firstMs);
    refusalMaxMs = qMax(refusalFirstMs, maxMs);
}

bool RecoderManagement::insertRecord(const InstallRecord &record)
{
    bool inDatabase = false;
    bool onDisk = false;
    {
        QMutexLocker locker(&statementLock);
        // Older records that waited go in first.
        if (waitingTotal > 0)
            moveWaitingIntoDatabase();
        QString error;
        int code = 0;
        if (openDatabase()) {
            inDatabase = insertInto(database, record, error, code);
            if (!inDatabase && isDamage(code) && replaceDamaged(error))
                inDatabase = insertInto(database, record, error, code);
        } else {
            error = database.lastError().text();
        }
        if (!inDatabase) {
            warn(QStringLiteral("exec error: ") + error);
            onDisk = keepWaiting(record);
        }
    }
    if (!inDatabase) {
        scheduleWaitingRetry();
        return onDisk;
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
                record = readRecord(query);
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

bool RecoderManagement::nextToSend(InstallRecord &record)
{
    if (!openDatabase())
        return false;
    QSqlQuery query(database);
    query.setForwardOnly(true);
    if (!query.prepare(QLatin1String(selectRecordSql)) || !query.exec()) {
        warn(QStringLiteral("select error: ") + errorText(query));
        return false;
    }
    while (query.next()) {
        const int id = query.value(0).toInt();
        if (acceptedNotDeleted.contains(id))
            continue;
        const auto hold = refused.constFind(id);
        if (hold != refused.constEnd() && !hold->until.hasExpired())
            continue;
        record = readRecord(query);
        return true;
    }
    if (query.lastError().isValid())
        warn(QStringLiteral("select error: ") + errorText(query));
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
        if (failed) {
            error = errorText(query);
        } else {
            refused.remove(id);
            refusedTotal = refused.size();
            acceptedNotDeleted.remove(id);
        }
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
    lastCount = count;
    return count;
}

bool RecoderManagement::isEmpty()
{
    return lastCount < 1;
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
    QVariantMap body;
    body.insert(QStringLiteral("localPhoneLogs"), QVariantList{installRecordUploadMap(record)});
    body.insert(QStringLiteral("totalCnt"), 1);
    return toJson(body);
}
} // namespace

void RecoderManagement::slotUploadInstallRecord()
{
    // One request at a time; the next record follows the answer to this one.
    if (uploading) {
        triggeredWhileBusy = true;
        return;
    }
    uploading = true;
    triggeredWhileBusy = false;
    // Statements wait on the disk and on the sessions' inserts: not in the GUI thread.
    startPoolJob(worker, [this] {
        QList<int> undeleted;
        {
            QMutexLocker locker(&statementLock);
            undeleted = acceptedNotDeleted.values();
        }
        // Taken by the service already: only the delete is still due.
        for (int id : qAsConst(undeleted))
            deleteRecord(id);
        InstallRecord record;
        bool found = false;
        {
            QMutexLocker locker(&statementLock);
            found = nextToSend(record);
        }
        QMetaObject::invokeMethod(
            this, [this, found, record] { sendRecord(found, record); }, Qt::QueuedConnection);
    });
}

void RecoderManagement::sendRecord(bool found, const InstallRecord &record)
{
    if (!found) {
        uploading = false;
        // A record stored while the worker looked may have come too late for it.
        if (triggeredWhileBusy)
            slotUploadInstallRecord();
        return;
    }
    emit signalUploadStatusChanged(true);
    currentRecord = record;

    const QString json = uploadBody(record);
    qDebug() << "json = " << json;
    auto *manager = new NetManager(this);
    connect(manager, &NetManager::signalRequestFinished, this, &RecoderManagement::slotPostLogFinished,
            Qt::QueuedConnection);
    // One attempt: a repeat after a time-out could be the second copy of a record the
    // service took. A record without an answer goes again at the next trigger.
    manager->setRequestLimits(1, uploadTimeoutMs);
    manager->postRequest(ServiceConfig::instance()->postLogUrl, json, false);
}

void RecoderManagement::slotPostLogFinished(bool result, QString msg, QString response)
{
    Q_UNUSED(msg)
    qDebug() << "slotPostLogFinished" << response;
    if (QObject *manager = sender())
        manager->deleteLater();

    const QVariantMap reply = fromJson(response);
    const QString success = reply.value(QStringLiteral("success")).toString();
    const InstallRecord record = currentRecord;
    const int id = record.id;
    enum Answer { NoAnswer, Accepted, Refused, Unclear };
    Answer answer = Unclear;
    if (!result || response.isEmpty())
        answer = NoAnswer;
    else if (success == QLatin1String("true"))
        answer = Accepted;
    else if (success == QLatin1String("false"))
        answer = Refused;

    if (answer == Accepted) {
        qDebug() << "postLog succeed";
        // Never offered again, even before the delete below has run.
        QMutexLocker locker(&statementLock);
        refused.remove(id);
        refusedTotal = refused.size();
        acceptedNotDeleted.insert(id);
    } else if (answer == Refused) {
        qDebug() << "post record failed!" << reply.value(QStringLiteral("msg")).toString();
        QMutexLocker locker(&statementLock);
        Hold &hold = refused[id];
        refusedTotal = refused.size();
        ++hold.refusals;
        const int doublings = qMin(hold.refusals - 1, 30);
        hold.until = QDeadlineTimer(qMin(refusalFirstMs << doublings, refusalMaxMs));
    }

    // The delete and the count wait on the disk: in the worker, then back here. The upload
    // stays marked busy until then, so nothing is sent in between.
    startPoolJob(worker, [this, answer, id, record] {
        if (answer == Accepted) {
            deleteRecord(id);
            // The history is marked here too, away from the GUI thread.
            emit signalRecordAccepted(record);
        }
        const int count = recordCount();
        QMetaObject::invokeMethod(
            this,
            [this, answer, count] {
                uploading = false;
                emit signalUploadStatusChanged(false);
                if (answer == Unclear)
                    return;
                emit signalRecordUploadResult(answer == Accepted, count);
                // A refusal holds back this record only; the others go on.
                if (answer != NoAnswer)
                    emit signalStartUpload();
            },
            Qt::QueuedConnection);
    });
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
