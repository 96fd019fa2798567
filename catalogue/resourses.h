#ifndef RESOURSES_H
#define RESOURSES_H

#include "catalogue/apk.h"
#include "catalogue/package.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantMap>

// The progress of a synchronisation run (first argument of signalSyncFinished).
enum ResoursesUpdateStatus {
    SyncStarted = 0,          // the package list request has been sent
    SyncFailed = 1,           // a list request failed or gave no packages
    ListsUpdated = 2,         // the new catalogue is in place and saved; downloads begin
    HelperDownloadFailed = 3, // the helper application could not be fetched; the run stops
    Downloading = 4,          // one application download has been started
    SyncFinished = 5          // the download queue is empty; the run is over
};
Q_DECLARE_METATYPE(ResoursesUpdateStatus)

// The catalogue: the server's packages and categories (res.json) and the user's own
// packages (userRes.json), with the operations the views and sessions use, and the
// synchronisation with the server that replaces the system part.
// Lives on the GUI thread; its lists are read and changed there only, so no locking.
class Resourses : public QObject
{
    Q_OBJECT
public:
    // The process-wide catalogue, loaded from the data directory when first used.
    static Resourses *instance();

    // Loads res.json and userRes.json. The program uses instance(); a separate object is
    // only for looking at what another load of the same files gives.
    explicit Resourses(QObject *parent = nullptr);

    // Packages of a server reply or catalogue file. mode: 0 server package list,
    // 1 userRes.json, 2 server category list, 3 res.json. Except in mode 2 it also takes
    // "pluginSign" and "pluginUrl" of the root into helperSign and helperUrl.
    QList<Package> parsePackages(const QVariantMap &root, int mode);

    void loadPackages();
    // Gives applications whose URLs end in the same file name stored names of their own.
    void assignStoreNames();
    void saveSystemPackages();
    void saveUserPackages();

    // 0 or 2: the system packages of that type; 1: the user packages; else all of them.
    QList<Package> packagesOfType(int type) const;
    // The first package with that id; id -1 when there is none.
    Package packageById(int id) const;
    // The same among the packages of one type (packagesOfType).
    Package packageById(int id, int type) const;
    // The type of the package with that id, AnyPackage when there is none.
    int packageType(int id) const;
    // Every application of every package, once per resourceId, in catalogue order.
    QList<Apk> allApks() const;
    // Applications whose name contains text, ignoring letter case.
    QList<Apk> searchApks(const QString &text) const;

    // The new package's id (30000 and up), or -1 when ten user packages exist already.
    int addUserPackage(const QString &name, const QList<Apk> &apks);
    // The id, or -1 when there is no such user package.
    int editUserPackage(int id, const QString &name, const QList<Apk> &apks);
    int deleteUserPackage(int id);

    static constexpr int maxUserPackages = 10;
    static constexpr int firstUserPackageId = 30000;
    static constexpr qint64 listReplyBytes = 64 * 1024 * 1024;

    // --- Catalogue state (GUI thread only) ---
    QList<Package> systemPackages; // server packages (type 0) then categories (type 2)
    QList<Package> userPackages;   // type 1, at most maxUserPackages

    // --- Synchronisation state: the run's lists go here ---
    QList<Package> newPackages; // the lists received during the current run
    QList<Apk> downloadQueue;   // applications still to fetch; the head is in progress
    QList<Apk> failedApks;      // download or check failed in this run
    QList<Apk> succeededApks;   // downloaded and accepted in this run

    QString helperSign; // "pluginSign" of the last parsed reply or file
    QString helperUrl;  // "pluginUrl" of the last parsed reply or file
    bool syncing = false;

    // --- Synchronisation: the run's signals, slots and helpers go below ---

    // Starts a run: both lists, then every missing application file one at a time, and the
    // helper application when its file is missing or out of date. During a run it only
    // emits signalSyncBusy.
    void syncAll();
    // The record that stands for the phone-side helper application (stored as TovuBox.apk).
    Apk helperRecord() const;

signals:
    void signalStartCategory();
    void signalStartDownloadApks();
    // The integers: succeeded, failed and remaining downloads of the run.
    void signalSyncFinished(ResoursesUpdateStatus status, int succeeded, int failed, int remaining);
    void signalDownloadOneApkProgress(Apk apk, int percent);
    void signalDownloadOneApkFinished(Apk apk, bool accepted);
    // syncAll() while a run is in progress: the notice for the user. The catalogue links no
    // widgets, so the widget layer shows it (SyncNotice).
    void signalSyncBusy(QString message);

private slots:
    void slotGetPackageList(bool result, QString msg, QString data);
    void slotStartGetCategory();
    void slotGetCategoryList(bool result, QString msg, QString data);
    void slotStartDownloadApks();
    void slotDownloadOneApkFinished(bool result, QString msg, QString data);
    void slotDownloadOneApkProgress(int percent);

private:
    QSet<qint32> outdatedIds; // this run: stored files older than their new record

    bool writeCatalogueFile(const QString &fileName, const QList<Package> &packages);

    void requestPackageList();
    void postChannelRequest(const QString &url, void (Resourses::*finishSlot)(bool, QString, QString));
    void endRun(ResoursesUpdateStatus status, int succeeded = 0, int failed = 0);
    void refreshUserPackages();
    void startDownloads();
    void finishOneApk(const Apk &apk, bool accepted);
};

#endif
