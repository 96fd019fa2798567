#ifndef INSTALLHISTORY_H
#define INSTALLHISTORY_H

#include "records/historyentry.h"
#include "records/installrecord.h"

#include <QMutex>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QVector>
#include <atomic>

class QSqlQuery;

// The shop's own install history (installHistory.db beside installLog.db, encrypted with the
// same key): every finished install job, kept for keepDays() days whether or not its record
// has been uploaded. The upload table deletes what the service has accepted; this one keeps it.
//
// Sessions add jobs from their threads while the GUI thread reads pages and figures: every
// operation holds statementLock for all of its statements.
class InstallHistory : public QObject
{
    Q_OBJECT
public:
    static constexpr int defaultKeepDays = 90;

    explicit InstallHistory(const QString &databasePath, QObject *parent = nullptr);
    ~InstallHistory() override;

    bool isOpen() const;

    // Stores a finished job (texts from the phone and the catalogue are cut to bounded
    // lengths); the new id, or -1. Also drops entries past keepDays() now and then.
    qint64 addJob(const HistoryEntry &entry);
    // Several at once, in one transaction: all ids in order, or none.
    QList<qint64> addJobs(const QList<HistoryEntry> &entries);
    bool setUploadState(qint64 id, int state);
    // Drops entries finished more than days days before now; how many, or -1 on failure.
    int purgeOlderThan(int days, const QDateTime &now = QDateTime::currentDateTime());

    // Up to limit matching entries, newest first: from the newest, or after the entry
    // `after` of an earlier page.
    QList<HistoryEntry> entries(const HistoryFilter &filter, int limit, const HistoryEntry *after = nullptr);
    // Up to limit matching entries newer than `than`, newest first.
    QList<HistoryEntry> newerEntries(const HistoryFilter &filter, const HistoryEntry &than, int limit);
    // The ids of every matching entry, newest first: one pass over the table.
    QVector<qint64> matchingIds(const HistoryFilter &filter);
    // These entries, in this order (at most 999 ids at a time).
    QList<HistoryEntry> entriesByIds(const QVector<qint64> &ids);
    int count(const HistoryFilter &filter);
    HistoryFigures figures(const QDate &from, const QDate &to);
    // Applications installed on each day from..to, one value per day.
    QVector<int> installsPerDay(const QDate &from, const QDate &to);

    // config.ini [InstallHistory] keepDays (1 to 3650), else defaultKeepDays.
    static int keepDays();

signals:
    // Emitted from the thread that added the entry or changed it: connect queued.
    void signalEntryAdded(qint64 id);
    void signalUploadStateChanged(qint64 id, int state);

public slots:
    // The service accepted this install record: its job counts as uploaded.
    void slotRecordAccepted(const InstallRecord &record);

private:
    QString errorText(const QSqlQuery &query) const;
    QList<HistoryEntry> select(const HistoryFilter &filter, const QString &cursorClause, const QVariantList &cursor,
                               bool ascending, int limit);

    QSqlDatabase database;
    QString databasePath;
    QMutex statementLock;
    std::atomic<qint64> lastPurgeMs{0};

    friend InstallHistory *installHistory();
};

// The process-wide history in the data directory, created on first use from any thread; it
// belongs to the GUI thread and follows the record store's accepted uploads.
InstallHistory *installHistory();

#endif
