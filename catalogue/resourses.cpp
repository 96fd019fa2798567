#include "catalogue/resourses.h"

#include "adb/toolfun.h"
#include "app/paths.h"
#include "catalogue/apkpaths.h"
#include "catalogue/downloadicon.h"
#include "catalogue/filesign.h"
#include "catalogue/metatypes.h"
#include "catalogue/signaturejob.h"
#include "net/jsonhelper.h"
#include "net/netmanager.h"
#include "net/serviceconfig.h"
#include "net/user.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace
{

const char systemFileName[] = "res.json";
const char userFileName[] = "userRes.json";

// The packages a catalogue file gives, or none when it is missing, unreadable or not JSON.
QVariantMap readCatalogueFile(const QString &path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return QVariantMap();
    return fromJson(QString::fromUtf8(file.readAll()));
}

// A list answer is only taken when it is a JSON object carrying its list: an error page or a
// cut answer must not pass for an empty catalogue and replace the one the shop has.
bool isListAnswer(const QVariantMap &answer, const QString &listKey)
{
    return answer.value(listKey).type() == QVariant::List;
}

// Puts the checked download in the store's place in one step where the system allows it,
// so a phone session never finds the store file missing halfway.
bool replaceFile(const QString &from, const QString &to)
{
#ifndef Q_OS_WIN
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#else
    QFile::remove(to);
    return QFile::rename(from, to);
#endif
}

} // namespace

Resourses *Resourses::instance()
{
    // Kept until the process ends, like the other process-wide objects.
    static Resourses *const catalogue = new Resourses;
    return catalogue;
}

Resourses::Resourses(QObject *parent) : QObject(parent)
{
    registerCatalogueMetaTypes();
    qRegisterMetaType<ResoursesUpdateStatus>("ResoursesUpdateStatus");
    // Each step of a run starts from the event loop, after the previous slot has returned.
    connect(this, &Resourses::signalStartCategory, this, &Resourses::slotStartGetCategory, Qt::QueuedConnection);
    connect(this, &Resourses::signalStartDownloadApks, this, &Resourses::slotStartDownloadApks, Qt::QueuedConnection);
    loadPackages();
}

QList<Package> Resourses::parsePackages(const QVariantMap &root, int mode)
{
    const bool categories = mode == Category;
    const QString listKey = categories ? QStringLiteral("categorys") : QStringLiteral("combos");
    const QString ownerKey = categories ? QStringLiteral("category_id") : QStringLiteral("combo_id");
    if (!categories) {
        helperSign = root.value(QStringLiteral("pluginSign")).toString();
        helperUrl = root.value(QStringLiteral("pluginUrl")).toString();
    }

    QList<Package> packages;
    const QVariantList list = root.value(listKey).toList();
    for (const QVariant &element : list) {
        const QVariantMap map = element.toMap();
        Package package;
        package.description = map.value(QStringLiteral("description")).toString();
        package.icon = map.value(QStringLiteral("icon")).toString();
        package.name = map.value(QStringLiteral("name")).toString();
        package.type = mode == AnyPackage ? map.value(QStringLiteral("type")).toInt() : mode;
        package.id = map.value(QStringLiteral("id")).toInt();
        const QVariantList apks = map.value(QStringLiteral("apks")).toList();
        for (const QVariant &apk : apks)
            package.apks.append(apkFromMap(apk.toMap(), ownerKey));
        packages.append(package);
    }
    return packages;
}

void Resourses::loadPackages()
{
    const QList<Package> system =
        parsePackages(readCatalogueFile(AppPaths::dataFile(QLatin1String(systemFileName))), AnyPackage);
    if (!system.isEmpty())
        systemPackages.append(system);

    const QList<Package> user =
        parsePackages(readCatalogueFile(AppPaths::dataFile(QLatin1String(userFileName))), UserPackage);
    if (!user.isEmpty())
        userPackages = user;
    assignStoreNames();
}

void Resourses::assignStoreNames()
{
    // Two applications whose URLs end in the same file name would share one stored file and
    // overwrite each other. The lowest resourceId keeps the URL's name, so the file older
    // installs hold stays in use; each other one is stored as <name>_<resourceId>.<suffix>.
    // Letter case is ignored, as Windows file names do.
    QHash<QString, QSet<qint32>> owners;
    const QList<Package> all = packagesOfType(AnyPackage);
    for (const Package &package : all) {
        for (const Apk &apk : package.apks) {
            const QString name = urlFileName(apk.url).toLower();
            if (!name.isEmpty())
                owners[name].insert(apk.resourceId);
        }
    }
    const auto nameFor = [&owners](const Apk &apk) {
        const QString name = urlFileName(apk.url);
        const QSet<qint32> ids = owners.value(name.toLower());
        if (ids.size() < 2 || apk.resourceId == *std::min_element(ids.cbegin(), ids.cend()))
            return QString();
        const QFileInfo info(name);
        const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
        return info.completeBaseName() + QLatin1Char('_') + QString::number(apk.resourceId) + suffix;
    };
    for (QList<Package> *list : {&systemPackages, &userPackages}) {
        for (Package &package : *list) {
            for (Apk &apk : package.apks)
                apk.storeName = nameFor(apk);
        }
    }
}

bool Resourses::writeCatalogueFile(const QString &fileName, const QList<Package> &packages)
{
    // Written beside the old file and swapped in at the end: a full disk or a crash halfway
    // must not cost the user the packages they made.
    const QString path = AppPaths::dataFile(fileName);
    if (QFileInfo(path).exists() && !QFileInfo(path).isFile())
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = toJson(packagesToMap(packages)).toUtf8();
    // commit() alone does not notice a failed final flush and would swap in a cut file.
    if (file.write(bytes) != bytes.size() || !file.flush() || !file.commit()) {
        file.cancelWriting();
        qDebug() << "wirte error";
        return false;
    }
    return true;
}

void Resourses::saveSystemPackages()
{
    if (systemPackages.isEmpty())
        return;
    writeCatalogueFile(QLatin1String(systemFileName), systemPackages);
}

void Resourses::saveUserPackages()
{
    QList<Package> own;
    for (const Package &package : qAsConst(userPackages)) {
        if (package.type == UserPackage)
            own.append(package);
    }
    writeCatalogueFile(QLatin1String(userFileName), own);
}

QList<Package> Resourses::packagesOfType(int type) const
{
    switch (type) {
    case SystemPackage:
    case Category: {
        QList<Package> result;
        for (const Package &package : systemPackages) {
            if (package.type == type)
                result.append(package);
        }
        return result;
    }
    case UserPackage:
        return userPackages;
    default:
        return systemPackages + userPackages;
    }
}

Package Resourses::packageById(int id, int type) const
{
    // A category may carry the id of a package: the caller says which of the two it means.
    for (const Package &package : packagesOfType(type)) {
        if (package.id == id)
            return package;
    }
    Package none;
    none.id = -1;
    return none;
}

Package Resourses::packageById(int id) const
{
    const QList<Package> all = packagesOfType(AnyPackage);
    for (const Package &package : all) {
        if (package.id == id)
            return package;
    }
    Package none;
    none.id = -1;
    return none;
}

int Resourses::packageType(int id) const
{
    for (const Package &package : systemPackages) {
        if (package.id == id)
            return package.type;
    }
    for (const Package &package : userPackages) {
        if (package.id == id)
            return UserPackage;
    }
    return AnyPackage;
}

QList<Apk> Resourses::allApks() const
{
    QList<Apk> result;
    QSet<qint32> seen;
    const QList<Package> all = packagesOfType(AnyPackage);
    for (const Package &package : all) {
        for (const Apk &apk : package.apks) {
            qDebug() << "allApks" << apk.resourceId;
            if (seen.contains(apk.resourceId))
                continue;
            seen.insert(apk.resourceId);
            result.append(apk);
        }
    }
    return result;
}

QList<Apk> Resourses::searchApks(const QString &text) const
{
    QList<Apk> result;
    const QList<Apk> all = allApks();
    for (const Apk &apk : all) {
        if (apk.resourceName.contains(text, Qt::CaseInsensitive))
            result.append(apk);
    }
    return result;
}

int Resourses::addUserPackage(const QString &name, const QList<Apk> &apks)
{
    if (userPackages.size() >= maxUserPackages)
        return -1;
    qint64 id = firstUserPackageId;
    for (const Package &package : qAsConst(userPackages)) {
        if (package.id >= id)
            id = qint64(package.id) + 1;
    }
    // A hand-edited file could hold the largest id there is; no room above it.
    if (id > std::numeric_limits<qint32>::max())
        return -1;

    Package package;
    package.id = qint32(id);
    package.type = UserPackage;
    package.name = name;
    package.apks = apks;
    userPackages.append(package);
    assignStoreNames();
    saveUserPackages();
    return package.id;
}

int Resourses::editUserPackage(int id, const QString &name, const QList<Apk> &apks)
{
    for (Package &package : userPackages) {
        if (package.type == UserPackage && package.id == id) {
            package.name = name;
            package.apks = apks;
            assignStoreNames();
            saveUserPackages();
            return id;
        }
    }
    return -1;
}

int Resourses::deleteUserPackage(int id)
{
    for (int i = 0; i < userPackages.size(); ++i) {
        if (userPackages.at(i).id == id) {
            userPackages.removeAt(i);
            saveUserPackages();
            return id;
        }
    }
    return -1;
}

// --- Synchronisation ---

void Resourses::syncAll()
{
    if (syncing) {
        qDebug() << "syncAll";
        emit signalSyncBusy(tr("同步资源正在进行,请稍等!"));
        return;
    }
    syncing = true;
    qDebug() << "start syncAll";
    requestPackageList();
}

Apk Resourses::helperRecord() const
{
    Apk helper;
    helper.sign = helperSign;
    helper.url = helperUrl;
    helper.isHelperApp = true;
    return helper;
}

void Resourses::postChannelRequest(const QString &url, void (Resourses::*finishSlot)(bool, QString, QString))
{
    const User user;
    QVariantMap body;
    body.insert(QStringLiteral("channelId"), user.channelId);
    auto *manager = new NetManager(this);
    connect(manager, &NetManager::signalRequestFinished, this, finishSlot, Qt::QueuedConnection);
    // A catalogue of thousands of applications runs to a few megabytes; far more is no list.
    manager->setReplyLimits(listReplyBytes, 0);
    manager->postRequest(url, toJson(body), false);
}

void Resourses::requestPackageList()
{
    downloadQueue.clear();
    failedApks.clear();
    succeededApks.clear();
    newPackages.clear();
    postChannelRequest(ServiceConfig::instance()->resourceUrl, &Resourses::slotGetPackageList);
    emit signalSyncFinished(SyncStarted, 0, 0, 0);
}

void Resourses::endRun(ResoursesUpdateStatus status, int succeeded, int failed)
{
    syncing = false;
    emit signalSyncFinished(status, succeeded, failed, 0);
}

void Resourses::slotGetPackageList(bool result, QString msg, QString data)
{
    qDebug() << "slotGetPackageList";
    if (QObject *manager = sender())
        manager->deleteLater();
    if (!result || data.isEmpty()) {
        qDebug() << QStringLiteral("Get Package list failed! error:") + msg;
        endRun(SyncFailed);
        return;
    }
    qDebug() << data;
    const QVariantMap map = fromJson(data);
    if (!isListAnswer(map, QStringLiteral("combos"))) {
        qDebug() << QStringLiteral("Get Package list failed! error:") + QStringLiteral("not a package list");
        endRun(SyncFailed);
        return;
    }
    newPackages.append(parsePackages(map, SystemPackage));
    emit signalStartCategory();
}

void Resourses::slotStartGetCategory()
{
    postChannelRequest(ServiceConfig::instance()->categoryUrl, &Resourses::slotGetCategoryList);
}

void Resourses::slotGetCategoryList(bool result, QString msg, QString data)
{
    Q_UNUSED(msg)
    qDebug() << "slotGetCategoryList";
    if (QObject *manager = sender())
        manager->deleteLater();
    if (!result || data.isEmpty()) {
        qDebug() << "Sync failed!:get categorylist failed";
        endRun(SyncFailed);
        return;
    }
    qDebug() << data;
    const QVariantMap map = fromJson(data);
    if (!isListAnswer(map, QStringLiteral("categorys"))) {
        qDebug() << "Sync failed!:get categorylist failed";
        endRun(SyncFailed);
        return;
    }
    newPackages.append(parsePackages(map, Category));
    if (newPackages.isEmpty()) {
        qDebug() << "Sync failed!:SystemPackagelist is empty";
        endRun(SyncFailed);
        return;
    }

    // A stored file whose record changed its signature is the old version: fetch it again
    // (it is replaced only once the new one passed its check).
    QHash<qint32, QString> oldSigns;
    for (const Apk &apk : ToolFun::distinctApks(systemPackages))
        oldSigns.insert(apk.resourceId, apk.sign);
    systemPackages = newPackages;
    saveSystemPackages();
    refreshUserPackages();
    assignStoreNames();
    downloadQueue = ToolFun::distinctApks(systemPackages);
    outdatedIds.clear();
    for (const Apk &apk : qAsConst(downloadQueue)) {
        const auto old = oldSigns.constFind(apk.resourceId);
        if (old != oldSigns.constEnd() && old.value() != apk.sign)
            outdatedIds.insert(apk.resourceId);
    }

    // A server that names no helper leaves the one on disk alone: there is nothing to fetch
    // in its place, and deleting it would end every run with a failed helper download.
    if (helperUrl.isEmpty() && QFile::exists(apkFilePath(helperRecord()))) {
        startDownloads();
        return;
    }
    const Apk helper = helperRecord();
    auto *job = new SignatureJob(apkFilePath(helper), urlFileName(helperUrl), true);
    connect(
        job, &SignatureJob::finished, this,
        [this, helper](const QString &signature) {
            // The helper on disk stays until its successor is downloaded and checked: phones
            // attached meanwhile, or after a failed download, still get one.
            if (signature != helper.sign)
                downloadQueue.prepend(helper);
            startDownloads();
        },
        Qt::QueuedConnection);
    job->start();
}

void Resourses::refreshUserPackages()
{
    // User packages hold copies of application records; after a server update they must
    // name the new file and signature, or an install would check the fresh file against the
    // old value and delete it. Applications the server no longer lists keep their record.
    QHash<qint32, Apk> fresh;
    for (const Apk &apk : ToolFun::distinctApks(systemPackages))
        fresh.insert(apk.resourceId, apk);
    bool changed = false;
    for (Package &package : userPackages) {
        for (Apk &apk : package.apks) {
            const auto found = fresh.constFind(apk.resourceId);
            if (found == fresh.constEnd())
                continue;
            const Apk updated = found.value();
            if (apkToMap(updated) != apkToMap(apk)) {
                apk = updated;
                changed = true;
            }
        }
    }
    if (changed)
        saveUserPackages();
}

void Resourses::startDownloads()
{
    DownLoadIcon::instance()->forgetFailures();
    emit signalSyncFinished(ListsUpdated, 0, 0, 0);
    emit signalStartDownloadApks();
}

void Resourses::slotStartDownloadApks()
{
    if (!failedApks.isEmpty() && failedApks.last().isHelperApp) {
        qDebug() << "Sync Failed!: Plugin download failed!";
        endRun(HelperDownloadFailed);
        return;
    }
    while (!downloadQueue.isEmpty()) {
        const Apk head = downloadQueue.first();
        // The helper is only queued when the file on disk is out of date.
        if (!head.isHelperApp && !outdatedIds.contains(head.resourceId) && checkApkFile(head, false)) {
            downloadQueue.removeFirst();
            continue;
        }
        qDebug() << head.url;
        auto *manager = new NetManager(this);
        connect(manager, &NetManager::signalRequestFinished, this, &Resourses::slotDownloadOneApkFinished,
                Qt::QueuedConnection);
        connect(manager, &NetManager::signalRequestProgress, this, &Resourses::slotDownloadOneApkProgress);
        // A file name from the server that is not a plain name gives no path; the manager then
        // refuses at once and the application counts as failed without a request.
        manager->downloadFileRequest(head.url, apkTempPath(head));
        emit signalSyncFinished(Downloading, succeededApks.size(), failedApks.size(), downloadQueue.size());
        return;
    }
    qDebug() << QStringLiteral("Sync Finished!:%1:%2").arg(succeededApks.size()).arg(failedApks.size());
    endRun(SyncFinished, succeededApks.size(), failedApks.size());
}

void Resourses::slotDownloadOneApkFinished(bool result, QString msg, QString data)
{
    Q_UNUSED(msg)
    Q_UNUSED(data)
    qDebug() << "slotDownloadOneApkFinished";
    if (QObject *manager = sender())
        manager->deleteLater();
    if (downloadQueue.isEmpty())
        return;
    const Apk apk = downloadQueue.first();
    if (!result) {
        finishOneApk(apk, false);
        return;
    }
    // APK files run to hundreds of megabytes: the digest is taken off the GUI thread, and the
    // run waits for it before it goes on.
    auto *job = new SignatureJob(apkTempPath(apk), signatureName(apk), true);
    connect(
        job, &SignatureJob::finished, this,
        [this, apk](const QString &signature) {
            bool accepted = false;
            if (signature == apk.sign) {
                const QString temp = apkTempPath(apk);
                const QString store = apkFilePath(apk);
                // Same data directory: a rename is instant; copy when it is not possible. A store
                // file that could not be written is a failure, not a success.
                accepted = replaceFile(temp, store);
                if (!accepted) {
                    QFile::remove(store);
                    accepted = QFile::copy(temp, store);
                    if (accepted)
                        QFile::remove(temp);
                }
            }
            finishOneApk(apk, accepted);
        },
        Qt::QueuedConnection);
    job->start();
}

void Resourses::finishOneApk(const Apk &apk, bool accepted)
{
    if (accepted) {
        succeededApks.append(apk);
        qDebug() << "download  apk success!" << apk.url;
    } else {
        failedApks.append(apk);
        qDebug() << "download  apk failed!" << apk.url;
    }
    emit signalDownloadOneApkFinished(apk, accepted);
    if (!downloadQueue.isEmpty())
        downloadQueue.removeFirst();
    emit signalStartDownloadApks();
}

void Resourses::slotDownloadOneApkProgress(int percent)
{
    if (!downloadQueue.isEmpty())
        emit signalDownloadOneApkProgress(downloadQueue.first(), percent);
}
