#ifndef RECODERMANAGEMENT_H
#define RECODERMANAGEMENT_H

#include "records/installrecord.h"

#include <QMutex>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <atomic>

class QSqlQuery;

// The encrypted install record database (installLog.db): install records waiting for upload
// and the last successful online login, for the offline login. Also sends the records.
//
// Shared by the phone sessions' threads and the GUI thread: every operation holds
// statementLock for all of its statements, so the one connection never runs two at once.
class RecoderManagement : public QObject
{
    Q_OBJECT
public:
    explicit RecoderManagement(const QString &databasePath, QObject *parent = 0);
    ~RecoderManagement() override;

    bool insertRecord(const InstallRecord &record); // emits signalStartUpload on success
    bool firstRecord(InstallRecord &record);        // oldest stored record
    bool deleteRecord(int id);
    int recordCount(); // also updates isEmpty()
    bool isEmpty();    // as of the last recordCount, no query
    void startUpload(int delayMs);
    // Replaces the stored login in one transaction: on failure the previous one stays.
    bool saveOnlineLogin(const QString &username, const QString &password);
    // 0: stored with this password; -1: stored with another password; -2: not stored.
    int checkOfflineLogin(const QString &username, const QString &password);

    // The database key: config.ini [InstallRecords] databasePassword, else the built-in one.
    static QString databasePassword();

signals:
    void signalRecordUploadResult(bool, int);
    void signalStartUpload();
    void signalUploadStatusChanged(bool);
    // The service accepted this record (it is deleted here; the install history keeps the job).
    void signalRecordAccepted(InstallRecord record);

public slots:
    void slotPostLogFinished(bool result, QString msg, QString response);
    void slotUploadInstallRecord();

private:
    friend RecoderManagement *recordStore();

    QString errorText(const QSqlQuery &query) const;

    QSqlDatabase database;
    QString databasePath;
    QMutex statementLock;
    bool uploading;              // a record upload is outstanding (GUI thread only)
    InstallRecord currentRecord; // the record being uploaded (GUI thread only)
    std::atomic<bool> noRecords; // the last recordCount found none
};

// The process-wide store on installLog.db in the data directory, created on first use from
// any thread; it belongs to the GUI thread and is destroyed when the application object goes.
RecoderManagement *recordStore();

#endif
