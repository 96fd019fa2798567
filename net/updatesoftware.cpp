/*
 * Runs the program-update cycle. checkUpdate asks the update service. slotUpdataInfoFinish then
 * either reports the version as current (committing it to the version service until one commit
 * succeeds) or downloads the offered file into a private folder. slotDownloadSoftFinished hands
 * the file to an UpdateCheckJob. Only a file whose salted MD5 matches, and whose signature
 * verifies when a key is configured, is renamed to the updater name; its SHA-256 is kept so that
 * checkedUpdater can withhold a file changed afterwards. busy is set when a check starts and
 * cleared on each status that ends the cycle. A NetManager is made for each request and deleted by
 * its finishing slot.
 */
#include "net/updatesoftware.h"

#include "app/paths.h"
#include "catalogue/apkpaths.h"
#include "net/jsonhelper.h"
#include "net/netmanager.h"
#include "net/serviceconfig.h"
#include "net/updatesignature.h"

#include <QCryptographicHash>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSettings>

namespace
{
const char updaterName[] = "veruze.exe";
}

UpdateSoftware *UpdateSoftware::instance()
{
    // Created on the first call with no parent and never deleted.
    static UpdateSoftware *const updater = new UpdateSoftware;
    return updater;
}

UpdateSoftware::UpdateSoftware(QObject *parent) : QObject(parent)
{
    // Registration lets the status enum travel through queued connections.
    qRegisterMetaType<UpdateSoftWareStatus>("UpdateSoftWareStatus");
}

namespace
{
// The data directory's tmpPath, owner-only: the shared temporary directory lets anyone
// place a file under the updater's name.
QString updateFolder()
{
    const QString folder = AppPaths::dataFile(QStringLiteral("tmpPath"));
    QDir().mkpath(folder);
    // Permissions are reset on every call, so a folder that was created earlier with wider rights
    // is narrowed too.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return QDir::fromNativeSeparators(folder);
}
} // namespace

QString UpdateSoftware::updaterPath()
{
    // The updater keeps this fixed name in updateFolder(), whatever name the download had.
    return QDir::toNativeSeparators(updateFolder() + QLatin1Char('/') + QLatin1String(updaterName));
}

QString UpdateSoftware::checkedUpdater() const
{
    // An empty pin means no update passed the checks in this process, or its rename failed, so no
    // updater is offered.
    if (checkedPin.isEmpty())
        return QString();
    const QString path = updaterPath();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The whole file is hashed again at call time; any byte changed since the check gives a
    // different SHA-256, and the path is withheld.
    if (!hash.addData(&file) || hash.result() != checkedPin) {
        qWarning() << "checkedUpdater: the updater changed since it was checked; not started";
        return QString();
    }
    return path;
}

QString UpdateSoftware::publicKey() const
{
    const QString key = ServiceConfig::instance()->updatePublicKey.trimmed();
    if (key.isEmpty()) {
        // The static flag makes the warning appear once per process, however many checks run.
        static bool warned = false;
        if (!warned) {
            warned = true;
            qWarning() << "update signature not checked: config.ini names no updatePublicKey";
        }
    }
    return key;
}

QString UpdateSoftware::currentVersion()
{
    const QSettings settings(AppPaths::appFile(QStringLiteral("version.ini")), QSettings::IniFormat);
    // A missing file or key gives "0.0.0", and the service is then told that version.
    const QString version = settings.value(QStringLiteral("Version"), QStringLiteral("0.0.0")).toString();
    qDebug() << "SoftVersion:" << version;
    return version;
}

QString UpdateSoftware::downloadPath() const
{
    // The name comes from the server: one that could leave the temporary directory is refused.
    const QString name = urlFileName(updateUrl);
    // A name equal to the updater's is refused as well: such a download would land on
    // updaterPath() before being checked.
    if (name.isEmpty() || name == QLatin1String(updaterName))
        return QString();
    return QDir::toNativeSeparators(updateFolder() + QLatin1Char('/') + name);
}

void UpdateSoftware::checkUpdate()
{
    if (busy)
        return;
    busy = true;
    // A new cycle first drops the old pin and deletes any updater left in the private folder or
    // the shared temporary directory. Until this cycle succeeds, checkedUpdater() therefore
    // returns empty.
    checkedPin.clear();
    QFile::remove(updaterPath());
    QFile::remove(QDir::tempPath() + QLatin1Char('/') + QLatin1String(updaterName));

    auto *manager = new NetManager(this);
    // The queued connection defers the slot to the event loop, so it runs after getRequest has
    // returned.
    connect(manager, &NetManager::signalRequestFinished, this, &UpdateSoftware::slotUpdataInfoFinish,
            Qt::QueuedConnection);
    // The running version goes in the vn parameter; version 1.2.3 gives
    // "...getUpdateProcedure.jsp?cg=pc&vn=1.2.3".
    manager->getRequest(ServiceConfig::instance()->updataSoftWareUrl + QStringLiteral("?cg=pc&vn=") + currentVersion());
    emit signalUpdateProgress(Checking, 0);
}

void UpdateSoftware::slotUpdataInfoFinish(bool, QString, QString data)
{
    qDebug() << "slotUpdataInfoFinish" << data;
    // sender() is this request's NetManager; deleteLater lets its own emit return before the
    // manager goes.
    if (QObject *manager = sender())
        manager->deleteLater();

    const UpdateOffer offer = parseUpdateReply(data);
    if (offer.latest) {
        qDebug() << "software is  latest";
        // The version is committed until one commit has succeeded. After that, a "latest" reply
        // instead removes the .exe files left in the data folder's tmpPath.
        if (!readCommitResult()) {
            commitVersion();
        } else {
            QDir old(AppPaths::dataFile(QStringLiteral("tmpPath")));
            const QStringList installers = old.entryList({QStringLiteral("*.exe")}, QDir::Files);
            for (const QString &name : installers) {
                const QString path = QDir::toNativeSeparators(old.filePath(name));
                qDebug() << path;
                QFile::remove(path);
            }
        }
        // busy clears before the commit reply arrives, so the commit's outcome is not part of the
        // cycle.
        busy = false;
        emit signalUpdateProgress(SoftwareIsLatest, 0);
        return;
    }

    updateSign = offer.sign;
    updateUrl = offer.url;
    newVersion = offer.version;
    updateSignature = offer.signature;
    const QString path = downloadPath();
    // sign, url, version and a usable download path are all required; if any is missing, the cycle
    // ends with UpdateInfoError.
    if (updateSign.isEmpty() || updateUrl.isEmpty() || newVersion.isEmpty() || path.isEmpty()) {
        qDebug() << "return error!";
        busy = false;
        emit signalUpdateProgress(UpdateInfoError, 0);
        return;
    }
    const QString key = publicKey();
    // A configured key that does not decode to 32 bytes refuses the update before anything is
    // downloaded.
    if (!key.isEmpty() && updatePublicKeyBytes(key).isEmpty()) {
        rejectUpdate(QStringLiteral("updatePublicKey in config.ini is not an Ed25519 public key"));
        return;
    }
    // Unsigned: nothing to download, it could never be accepted.
    if (!key.isEmpty() && updateSignature.isEmpty()) {
        rejectUpdate(QStringLiteral("the update is not signed"));
        return;
    }

    auto *manager = new NetManager(this);
    connect(manager, &NetManager::signalRequestFinished, this, &UpdateSoftware::slotDownloadSoftFinished,
            Qt::QueuedConnection);
    connect(manager, &NetManager::signalRequestProgress, this, &UpdateSoftware::slotDownloadSoftProgress);
    // The reply is capped at maxUpdateBytes, which is 1073741824 bytes.
    manager->setReplyLimits(maxUpdateBytes, 0);
    manager->downloadFileRequest(updateUrl, path);
    emit signalUpdateProgress(DownloadingUpdate, 0);
}

UpdateOffer UpdateSoftware::parseUpdateReply(const QString &data)
{
    UpdateOffer offer;
    // Only the word is looked for: even {"islatest": false} means "nothing to download".
    if (data.contains(QLatin1String("islatest"))) {
        offer.latest = true;
        return offer;
    }
    // A field that is absent from the map gives an empty string, which slotUpdataInfoFinish
    // reports as UpdateInfoError.
    const QVariantMap reply = fromJson(data);
    offer.sign = reply.value(QStringLiteral("sign")).toString();
    offer.url = reply.value(QStringLiteral("url")).toString();
    offer.version = reply.value(QStringLiteral("vn")).toString();
    offer.signature = reply.value(QStringLiteral("signature")).toString();
    return offer;
}

void UpdateSoftware::slotDownloadSoftProgress(int percent)
{
    emit signalUpdateProgress(DownloadingUpdate, percent);
}

void UpdateSoftware::slotDownloadSoftFinished(bool result, QString msg, QString)
{
    qDebug() << "slotDownloadSoftFinished";
    if (QObject *manager = sender())
        manager->deleteLater();
    if (!result) {
        // A failed download still goes through finishDownload, so any partial file is removed.
        finishDownload(false, msg);
        return;
    }
    // The update runs to hundreds of megabytes: its digests are taken off the GUI thread.
    const QString key = publicKey();
    // downloadPath() is worked out again from updateUrl, which still holds this cycle's URL
    // because busy blocks a new check.
    auto *job = new UpdateCheckJob(downloadPath(), key, updateSignature);
    connect(
        job, &UpdateCheckJob::finished, this,
        [this, msg, key](const QString &md5Sign, UpdateSignature verdict, const QByteArray &pin) {
            // The salted MD5 is compared first: a mismatch gives DownloadFailed even if the
            // signature would have verified.
            if (md5Sign != updateSign) {
                finishDownload(false, msg);
            } else if (!key.isEmpty() && verdict != UpdateSignature::Valid) {
                // A file refused for its signature is deleted here, because rejectUpdate leaves
                // files alone.
                QFile::remove(downloadPath());
                rejectUpdate(verdict == UpdateSignature::Missing ? QStringLiteral("the signature is not readable")
                                                                 : QStringLiteral("the signature does not match"));
            } else {
                // The pin is stored before the rename; finishDownload clears it again if the
                // rename fails.
                checkedPin = pin;
                finishDownload(true, msg);
            }
        },
        Qt::QueuedConnection);
    job->start();
}

void UpdateSoftware::rejectUpdate(const QString &why)
{
    qWarning() << "update refused:" << why << updateUrl;
    busy = false;
    emit signalUpdateProgress(UpdateRejected, 0);
}

void UpdateSoftware::finishDownload(bool matched, const QString &msg)
{
    const QString path = downloadPath();
    if (matched) {
        // Only the file just checked may become the updater; a rename that fails leaves none.
        QFile::remove(updaterPath());
        // The rename stays inside one folder and keeps the bytes the job hashed, so the pin still
        // matches the updater.
        if (QFile::rename(path, updaterPath())) {
            busy = false;
            emit signalUpdateProgress(DownloadFinished, 0);
            return;
        }
        checkedPin.clear();
        qDebug() << "check update file failed!"
                 << "rename failed";
        QFile::remove(path);
        busy = false;
        emit signalUpdateProgress(DownloadFailed, 0);
        return;
    }
    qDebug() << "check update file failed!" << msg;
    QFile::remove(path);
    busy = false;
    emit signalUpdateProgress(DownloadFailed, 0);
}

void UpdateSoftware::commitVersion()
{
    QVariantMap body;
    body.insert(QStringLiteral("category"), QStringLiteral("pc"));
    // The channel ids come from this object's own User, loaded from user.ini when UpdateSoftware
    // was constructed.
    body.insert(QStringLiteral("channelId"), user.channelId);
    body.insert(QStringLiteral("fatherChannelId"), user.fatherChannelId);
    // The version gets a "v" prefix: 1.2.3 is sent as "v1.2.3".
    body.insert(QStringLiteral("versionName"), QStringLiteral("v") + currentVersion());
    const QString json = toJson(body);
    qDebug() << "post data = " << json;

    auto *manager = new NetManager(this);
    connect(manager, &NetManager::signalRequestFinished, this, &UpdateSoftware::slotCommitVersionFinish,
            Qt::QueuedConnection);
    manager->postRequest(ServiceConfig::instance()->commitVersionUrl, json, false);
}

void UpdateSoftware::slotCommitVersionFinish(bool, QString, QString data)
{
    qDebug() << "slotCommitVersionFinish" << data;
    const QVariantMap reply = fromJson(data);
    if (reply.isEmpty())
        qDebug() << "commit version return errer!";
    else if (reply.value(QStringLiteral("success")).toString().contains(QLatin1String("true")))
        writeCommitResult(true);
    else
        qDebug() << "commit version failed!:" << reply.value(QStringLiteral("msg")).toString();
    if (QObject *manager = sender())
        manager->deleteLater();
}

bool UpdateSoftware::readCommitResult()
{
    const QSettings settings(AppPaths::dataFile(QStringLiteral("versionCommit.ini")), QSettings::IniFormat);
    // A missing file or key reads as false, so each "latest" reply commits again until a success
    // is written.
    return settings.value(QStringLiteral("CommitResult"), false).toBool();
}

void UpdateSoftware::writeCommitResult(bool result)
{
    QSettings settings(AppPaths::dataFile(QStringLiteral("versionCommit.ini")), QSettings::IniFormat);
    // The value reaches the disk when settings is destroyed at the end of this function.
    settings.setValue(QStringLiteral("CommitResult"), result);
}
