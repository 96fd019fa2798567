// Install and uninstall jobs of a session: one application after another in the session's
// thread, each outcome reported to the panel, installs told to the helper and recorded.
#include "phone/phone.h"

#include "catalogue/apkpaths.h"
#include "catalogue/filesign.h"
#include "records/installhistory.h"
#include "records/recodermanagement.h"

#include <QDateTime>
#include <QDebug>
#include <algorithm>

namespace
{

// Linear scan by package name. Against the job's successes so far, it makes a package listed twice
// install once if its first try succeeded, and get tried again if that try failed.
bool containsPackage(const QList<Apk> &apks, const QString &packageName)
{
    for (const Apk &apk : apks) {
        if (apk.packageName == packageName)
            return true;
    }
    return false;
}

// Sorts its own copy, stably, so apps with the same resource id keep their input order. Ids and
// names built from one sorted list line up entry for entry, e.g. ids 7,3 become "3,7".
QList<Apk> sortedById(QList<Apk> apks)
{
    std::stable_sort(apks.begin(), apks.end(), [](const Apk &a, const Apk &b) { return a.resourceId < b.resourceId; });
    return apks;
}

// Comma-separated, no spaces; an empty list gives an empty string.
QString joinedIds(const QList<Apk> &apks)
{
    QStringList ids;
    for (const Apk &apk : apks)
        ids.append(QString::number(apk.resourceId));
    return ids.join(QLatin1Char(','));
}

QString joinedNames(const QList<Apk> &apks)
{
    QStringList names;
    for (const Apk &apk : apks)
        names.append(apk.resourceName);
    return names.join(QLatin1Char(','));
}

// The job as the shop's history keeps it, with the identity of its install record.
HistoryEntry historyEntry(const Phone &phone, int comboId, const QString &packageName,
                          const QList<HistoryEntry::FailedApp> &failures)
{
    HistoryEntry entry;
    entry.finishedAt = QDateTime::currentDateTime();
    entry.vendor = phone.manufacturer;
    entry.model = phone.model;
    entry.imei = phone.imei;
    entry.comboId = comboId;
    entry.packageName = packageName;
    for (const Apk &apk : phone.succeededApks)
        entry.succeededApps.append(apk.resourceName);
    entry.failedApps = failures;
    // A job with no success gets no record from recordInstallJob, so its entry is NoRecord; any
    // other waits for its record.
    entry.uploadState = phone.succeededApks.isEmpty() ? HistoryEntry::NoRecord : HistoryEntry::Waiting;
    entry.recordTime = phone.installTime;
    // Built the same way as the record's createTime and appSuccessIds (same installTime text, same
    // sorted ids), which ties the entry to its record; successes with ids 12 and 5 give "5,12" in
    // both.
    entry.recordAppIds = joinedIds(sortedById(phone.succeededApks));
    return entry;
}

} // namespace

void Phone::slotInstallPackage(Package p)
{
    // Only the server's packages have an id the server knows.
    installApks(p.apks, p.type == SystemPackage ? p.id : -1, p.name);
}

void Phone::slotInstallApks(QList<Apk> list)
{
    installApks(list, -1);
}

// Runs in the session's thread and blocks until the whole list is done. succeededApks and
// failedApks start empty because every job clears them at its end, after historyEntry and
// recordInstallJob have read them.
void Phone::installApks(const QList<Apk> &list, int comboId, const QString &packageName)
{
    qDebug() << "installApks" << serialNumber << list.size();
    // One timestamp for the whole job, later shared by the record and the history entry.
    installTime = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    jobApks = list;
    QList<HistoryEntry::FailedApp> failures;
    const int total = jobApks.size();
    for (int i = 0; i < total; ++i) {
        const Apk apk = jobApks.at(i);
        // 1-based, and total counts skipped entries too, so the panel can index its own copy of
        // the list with position - 1.
        const int position = i + 1;
        // A skipped duplicate emits nothing for its position.
        if (containsPackage(succeededApks, apk.packageName))
            continue;
        emit signalAppStarted(position, total, apk.resourceName);
        // A file that fails its check never reaches the installer and fails with a fixed reason.
        if (!checkApkFile(apk, true)) {
            failedApks.append(apk);
            const QString reason = tr("应用校验失败,请联网刷新资源!");
            failures.append({apk.resourceName, reason});
            emit signalAppChanged(InstallFailed, position, total, systemAvailSize, sdcardAvailSize,
                                  tr("安装 ") + apk.resourceName + tr(" 失败:") + reason);
            emit signalAppResult(InstallFailed, position, apk.packageName, reason);
            continue;
        }
        QString failureText;
        if (installApkFile(apkFilePath(apk), installLocation, failureText)) {
            succeededApks.append(apk);
            emit signalAppChanged(InstallSucceeded, position, total, systemAvailSize, sdcardAvailSize,
                                  tr("安装") + apk.resourceName + tr(" 成功"));
            emit signalAppResult(InstallSucceeded, position, apk.packageName, QString());
            // The helper gets the 0-based index, not the 1-based position sent to the panel.
            notifyHelper(AppInstalled, i, -1);
        } else {
            failedApks.append(apk);
            failures.append({apk.resourceName, failureText});
            emit signalAppChanged(InstallFailed, position, total, systemAvailSize, sdcardAvailSize,
                                  tr("安装 ") + apk.resourceName + tr(" 失败:") + failureText);
            emit signalAppResult(InstallFailed, position, apk.packageName, failureText);
        }
    }
    // Counted from the lists, so a package that failed twice counts twice.
    emit signalWorkFinished(InstallWork, succeededApks.size(), failedApks.size());
    notifyHelper(JobFinished, -1, -1);
    // The history first: an accepted upload of the record looks for this entry.
    InstallHistory *history = installHistory();
    const qint64 historyId = history->addJob(historyEntry(*this, comboId, packageName, failures));
    // Also false when nothing succeeded; then only the warning is printed and the entry keeps
    // NoRecord, since the state change is limited to jobs with successes.
    if (!recordInstallJob(succeededApks, failedApks, comboId)) {
        qWarning() << "post log failed!!";
        if (historyId >= 0 && !succeededApks.isEmpty())
            history->setUploadState(historyId, HistoryEntry::NotStored);
    }
    // Only a job that changed the phone asks for its info again.
    if (!succeededApks.isEmpty())
        sendPluginRequest(RequestPhoneInfo, QString());
    // Cleared last, so the next job's duplicate check sees no stale successes.
    jobApks.clear();
    succeededApks.clear();
    failedApks.clear();
}

// Returns false without storing or emitting anything when the job had no success.
bool Phone::recordInstallJob(const QList<Apk> &succeeded, const QList<Apk> &failed, int comboId)
{
    if (succeeded.isEmpty())
        return false;
    const QList<Apk> installed = sortedById(succeeded);
    const QList<Apk> refused = sortedById(failed);

    InstallRecord record;
    record.appFalseIds = joinedIds(refused);
    record.appFalseNames = joinedNames(refused);
    record.appSuccessIds = joinedIds(installed);
    record.appSuccessNames = joinedNames(installed);
    // The records carry numbers; another channel id cannot be sent, and must not vanish quietly.
    if (!User::channelNumber(userSettings.channelId, record.channelId))
        qWarning() << "recordInstallJob channel id is not a number, the record carries 0:" << userSettings.channelId;
    // The parent id may be empty: only a non-empty one that is not a number is warned about.
    if (!User::channelNumber(userSettings.fatherChannelId, record.fatherChannelId) &&
        !userSettings.fatherChannelId.isEmpty())
        qWarning() << "recordInstallJob parent channel id is not a number, the record carries 0:"
                   << userSettings.fatherChannelId;
    record.province = userSettings.province;
    record.city = userSettings.city;
    record.region = userSettings.region;
    record.appSuccessNum = installed.size();
    record.appFalseNum = refused.size();
    record.comboId = comboId;
    record.createTime = installTime;
    record.imei = imei;
    record.mac = mac;
    record.phoneModel = model;
    record.phoneVendor = manufacturer;
    record.errorMsg = QString();

    const bool stored = recordStore()->insertRecord(record);
    // Success emits an empty string, which the panel's log drops, so only a failed insert shows
    // there.
    emit signalPostLogResult(stored ? QString() : tr("添加到数据库失败!"));
    return stored;
}

void Phone::slotUninstallSelectApps(QList<AppInfo> packagesNames)
{
    qDebug() << "slotUninstallSelectApps" << packagesNames.size();
    uninstallList(packagesNames);
}

void Phone::slotUninstallApps()
{
    qDebug() << "slotUninstallApps";
    uninstallApps();
}

int Phone::uninstallApps()
{
    qDebug() << "uninstallApps";
    // A copy: each success takes its application out of the installed list at once.
    const QList<AppInfo> apps = installedAppList;
    return uninstallList(apps);
}

// Unlike installs, writes no history entry and no record. An empty list still sends the info
// request and finishes with 0 and 0.
int Phone::uninstallList(const QList<AppInfo> &list)
{
    const int total = list.size();
    int succeeded = 0;
    int failed = 0;
    for (int i = 0; i < total; ++i) {
        const AppInfo &app = list.at(i);
        emit signalAppStarted(i + 1, total, app.name);
        QString failureText;
        if (uninstallPackage(app.packageName, failureText)) {
            ++succeeded;
            emit signalAppChanged(UninstallSucceeded, i + 1, total, systemAvailSize, sdcardAvailSize,
                                  tr("卸载 ") + app.name + tr(" 成功"));
            emit signalAppResult(UninstallSucceeded, i + 1, app.packageName, QString());
        } else {
            ++failed;
            emit signalAppChanged(UninstallFailed, i + 1, total, systemAvailSize, sdcardAvailSize,
                                  tr("卸载 ") + app.name + tr(" 失败: ") + failureText);
            emit signalAppResult(UninstallFailed, i + 1, app.packageName, failureText);
        }
    }
    // Sent after every uninstall job, whatever its result, before the finished signal.
    sendPluginRequest(RequestPhoneInfo, QString());
    emit signalWorkFinished(UninstallWork, succeeded, failed);
    return succeeded;
}
