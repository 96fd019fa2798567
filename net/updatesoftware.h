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
    DownloadFailed = 5,    // download failed or the signature differed; the file is gone
    UpdateRejected = 6     // a key is configured and the update is unsigned or wrongly signed
};
Q_DECLARE_METATYPE(UpdateSoftWareStatus)

// What the update service's check reply says; kept apart from the slot so that any reply
// text can be tried on it.
struct UpdateOffer {
    bool latest = false; // the running version is current
    QString sign;        // expected signature of the file ("sign")
    QString url;         // where the file is ("url"); its last path component names it
    QString version;     // the version offered ("vn")
    QString signature;   // Ed25519 signature of the file's SHA-512 digest ("signature", Base64)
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
    static constexpr qint64 maxUpdateBytes = qint64(1024) * 1024 * 1024;

    // Where a checked update waits for the main window to start it: a folder of the
    // program's own, not the shared temporary directory.
    static QString updaterPath();
    // The updater this process downloaded and checked, if the file there is still that one;
    // otherwise empty (a stale or planted file is never started).
    QString checkedUpdater() const;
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
    void rejectUpdate(const QString &why);
    // config.ini's key, or empty (then the signature is not checked, as before keys existed).
    QString publicKey() const;

    User user;
    QString updateSign;
    QString updateUrl;
    QString newVersion;
    QString updateSignature;
    QByteArray checkedPin; // SHA-256 of the updater as it was checked
    bool busy = false;
};

#endif
