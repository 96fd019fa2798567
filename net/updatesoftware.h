#ifndef UPDATESOFTWARE_H
#define UPDATESOFTWARE_H

#include "net/user.h"

#include <QMetaType>
#include <QObject>
#include <QString>

enum UpdateSoftWareStatus {
    SoftwareIsLatest = 0,  // the running version is current; the check is over
    DownloadingUpdate = 1, // value: percentage of the update file
    DownloadFinished = 2,  // the checked update lies in the temporary directory as veruze.exe
    Checking = 3,          // the check request has been sent
    UpdateInfoError = 4,   // the service named no usable file (or did not answer)
    DownloadFailed = 5     // download failed or the signature differed; the file is gone
};
Q_DECLARE_METATYPE(UpdateSoftWareStatus)

// What the update service's check reply says; kept apart from the slot so that any reply
// text can be tried on it.
struct UpdateOffer {
    bool latest = false; // the running version is current
    QString sign;        // expected signature of the file ("sign")
    QString url;         // where the file is ("url"); its last path component names it
    QString version;     // the version offered ("vn")
};

// Asks the update service whether a newer version exists, downloads and checks it, and
// reports the running version once to the version commit service. GUI thread only.
class UpdateSoftware : public QObject
{
    Q_OBJECT
public:
    // The process-wide instance, created on first use.
    static UpdateSoftware *instance();
    explicit UpdateSoftware(QObject *parent = nullptr);

    void checkUpdate();       // ignored while a check or its download runs
    QString currentVersion(); // "Version" of version.ini beside the executable, or 0.0.0
    void commitVersion();
    bool readCommitResult();
    void writeCommitResult(bool result);

    static UpdateOffer parseUpdateReply(const QString &data);

    // Where a checked update waits for the main window to start it.
    static QString updaterPath();
    bool isBusy() const { return busy; }

signals:
    void signalUpdateProgress(UpdateSoftWareStatus status, int value);

private slots:
    void slotUpdataInfoFinish(bool result, QString msg, QString data);
    void slotDownloadSoftFinished(bool result, QString msg, QString data);
    void slotDownloadSoftProgress(int percent);
    void slotCommitVersionFinish(bool result, QString msg, QString data);

private:
    // The download's place: the temporary directory and the URL's file name; empty when
    // the server's URL does not end in a plain file name.
    QString downloadPath() const;
    void finishDownload(bool matched, const QString &msg);

    User user;
    QString updateSign;
    QString updateUrl;
    QString newVersion;
    bool busy = false;
};

#endif
