#ifndef RECODERMANAGEMENT_H
#define RECODERMANAGEMENT_H

#include "records/installrecord.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <atomic>

class QSqlError;
class QSqlQuery;

// The encrypted install record database (installLog.db): install records waiting for upload
// and the last successful online login, for the offline login. Also sends the records.
//
// Shared by the phone sessions' threads and the GUI thread: every operation holds
// statementLock for all of its statements, so the one connection never runs two at once.
//
// A record is never dropped: one that cannot go into the database (held by another program,
// full disk) waits in a second encrypted file beside it, or in memory, and moves into the
// database as soon as it can. A damaged database is moved aside, never deleted, and a new
// one takes its place with whatever could still be read from the old one.
class RecoderManagement : public QObject
{
    Q_OBJECT
public:
    explicit RecoderManagement(const QString &databasePath, QObject *parent = 0);
    ~RecoderManagement() override;

    // True once the record is on disk (in the database or the waiting file). Emits
    // signalStartUpload when it went into the database.
    bool insertRecord(const InstallRecord &record);
    bool firstRecord(InstallRecord &record); // oldest stored record
    bool deleteRecord(int id);
    int recordCount();                            // also updates isEmpty() and storedCount()
    bool isEmpty();                               // as of the last recordCount, no query
    int storedCount() const { return lastCount; } // as of the last recordCount, no query
    void startUpload(int delayMs);
    // Returns once the statements the store runs in the background have ended.
    void waitForWorker() { worker.waitForDone(); }
    // Replaces the stored login in one transaction: on failure the previous one stays.
    bool saveOnlineLogin(const QString &username, const QString &password);
    // 0: stored with this password; -1: stored with another password; -2: not stored.
    int checkOfflineLogin(const QString &username, const QString &password);

    // Records kept outside the database for now (waiting file and memory).
    int waitingCount() const { return waitingTotal; }
    // Stored records the service refused and that are held back for a while.
    int refusedCount() const { return refusedTotal; }
    // What the user should know about the store (a damaged file moved aside); empty if all is well.
    QString storeNotice();

    // A refused record is held back for firstMs, then twice as long after each further refusal,
    // at most maxMs.
    void setRefusalBackoff(qint64 firstMs, qint64 maxMs);

    // The file beside the database where records wait that could not go into it.
    static QString waitingFilePath(const QString &databasePath);
    // The database key: config.ini [InstallRecords] databasePassword, else the built-in one.
    static QString databasePassword();

    // The answer to a record may come late; a shorter wait would send again a record that the
    // service has already taken.
    static constexpr int uploadTimeoutMs = 60000;
    // Between attempts to move waiting records into the database.
    static constexpr int waitingRetryMs = 30000;

signals:
    void signalRecordUploadResult(bool, int);
    void signalStartUpload();
    void signalUploadStatusChanged(bool);
    // The service accepted this record (it is deleted here; the install history keeps the job).
    // Emitted from the store's worker thread.
    void signalRecordAccepted(InstallRecord record);
    // A new storeNotice(); emitted once per event.
    void signalStoreNotice(QString text);

public slots:
    void slotPostLogFinished(bool result, QString msg, QString response);
    void slotUploadInstallRecord();

private:
    friend RecoderManagement *recordStore();

    struct Hold {
        int refusals = 0;
        QDeadlineTimer until;
    };

    // All below with statementLock held.
    QString errorText(const QSqlQuery &query) const;
    bool openDatabase();
    bool insertInto(QSqlDatabase &db, const InstallRecord &record, QString &error, int &code);
    // Moves a damaged database aside and starts a new one; false if that was impossible.
    bool replaceDamaged(const QString &reason);
    bool keepWaiting(const InstallRecord &record);
    int moveWaitingIntoDatabase();
    bool nextToSend(InstallRecord &record);
    void countWaiting();

    void sendRecord(bool found, const InstallRecord &record);
    void scheduleWaitingRetry();
    void retryWaiting();
    void setNotice(const QString &text);

    QSqlDatabase database;
    QString databasePath;
    QMutex statementLock;
    bool uploading;                  // a record upload is outstanding (GUI thread only)
    bool triggeredWhileBusy = false; // asked to upload meanwhile (GUI thread only)
    InstallRecord currentRecord;     // the record being uploaded (GUI thread only)
    std::atomic<int> lastCount{0};   // what the last recordCount found

    QList<InstallRecord> waitingInMemory; // not even the waiting file could take them
    std::atomic<int> waitingTotal{0};
    QHash<int, Hold> refused;         // by database id
    std::atomic<int> refusedTotal{0}; // refused.size(), read without the lock
    QSet<int> acceptedNotDeleted;     // taken by the service; never sent again
    qint64 refusalFirstMs = 180000;
    qint64 refusalMaxMs = 3600000;
    QMutex noticeLock;
    QString notice;

    QTimer waitingTimer; // in the store's thread
    QThreadPool worker;  // keeps the GUI thread out of the database's waits
};

// The process-wide store on installLog.db in the data directory, created on first use from
// any thread; it belongs to the GUI thread and is destroyed when the application object goes.
RecoderManagement *recordStore();

#endif
