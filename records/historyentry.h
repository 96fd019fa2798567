#ifndef HISTORYENTRY_H
#define HISTORYENTRY_H

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// One finished install job as the shop's own history keeps it on this computer.
struct HistoryEntry {
    // Whether the job's install record has reached the service.
    enum UploadState {
        NoRecord = 0,  // nothing was installed, so there is no record to send
        Waiting = 1,   // stored, not yet accepted by the service
        Uploaded = 2,  // accepted by the service
        NotStored = 3, // the record could not be stored
    };

    struct FailedApp {
        QString name;
        QString reason;
        bool operator==(const FailedApp &other) const { return name == other.name && reason == other.reason; }
    };

    qint64 id = 0; // set when stored or read back
    QDateTime finishedAt;
    QString vendor;
    QString model;
    QString imei;
    qint32 comboId = -1;
    QString packageName; // empty for a hand-picked list of applications
    QStringList succeededApps;
    QList<FailedApp> failedApps;
    qint32 uploadState = NoRecord;
    // The job's install record as uploaded: its createTime and appSuccessIds, with imei and
    // comboId they find this entry again when the service accepts the record.
    QString recordTime;
    QString recordAppIds;

    bool operator==(const HistoryEntry &other) const;
    bool operator!=(const HistoryEntry &other) const { return !(*this == other); }
};

// Which entries a view or an export wants: finished within the days from..to (local dates,
// both included; an invalid date leaves that end open), and matching the search text when
// there is one: the IMEI's tail, maker, model, package or an application's name.
struct HistoryFilter {
    QDate from;
    QDate to;
    QString text;
};

// The day figures of a range of days.
struct HistoryFigures {
    int phones = 0;        // phones served; a phone without a known IMEI counts per job
    int appsInstalled = 0; // applications installed
    int appsFailed = 0;    // applications that failed
    int notUploaded = 0;   // jobs whose record has not reached the service
    bool operator==(const HistoryFigures &other) const
    {
        return phones == other.phones && appsInstalled == other.appsInstalled && appsFailed == other.appsFailed &&
               notUploaded == other.notUploaded;
    }
};

Q_DECLARE_METATYPE(HistoryEntry)

#endif
