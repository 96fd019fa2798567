/*
 * Builds catalogue records for tests. catalogueApk and cataloguePackage derive every field from
 * their arguments, and idsOf reduces lists to ids for comparisons. storedApk and storeHelperApk
 * write fake APK files through SimulatedPhones::makeApk.
 */
#include "support/catalogueitems.h"

#include "app/paths.h"
#include "catalogue/apkpaths.h"
#include "catalogue/filesign.h"
#include "support/simulatedphones.h"

Apk catalogueApk(int id, const QString &name, qint64 size)
{
    Apk apk;
    apk.resourceId = id;
    apk.resourceName = name;
    // Nothing listens on port 9 of loopback, so a download of this record fails. For example, id 7
    // gives app7.apk and versionName 1.7.
    apk.url = QStringLiteral("http://127.0.0.1:9/files/apps/app%1.apk").arg(id);
    apk.fileSize = size;
    apk.versionName = QStringLiteral("1.%1").arg(id);
    apk.brief = QStringLiteral("brief %1").arg(id);
    apk.createTime = QStringLiteral("2015-03-02T10:20:30+08:00");
    return apk;
}

Package cataloguePackage(int id, int type, const QString &name, const QList<Apk> &apks)
{
    Package package;
    package.id = id;
    package.type = type;
    package.name = name;
    package.apks = apks;
    return package;
}

QList<int> idsOf(const QList<Package> &packages)
{
    QList<int> ids;
    for (const Package &package : packages)
        ids.append(package.id);
    return ids;
}

QList<int> idsOf(const QList<Apk> &apks)
{
    QList<int> ids;
    for (const Apk &apk : apks)
        ids.append(apk.resourceId);
    return ids;
}

Apk storedApk(int id, const QString &name, const QString &package, const QString &fileName, qint64 size)
{
    Apk apk;
    apk.resourceId = id;
    apk.resourceName = name;
    apk.packageName = package;
    apk.url = QStringLiteral("http://127.0.0.1:9/files/apps/") + fileName;
    // Computed only after url and packageName are set, because apkFilePath derives the path from
    // the record.
    const QString path = apkFilePath(apk);
    // The signature is filled only when the file was written; otherwise sign keeps its default.
    if (SimulatedPhones::makeApk(path, package, QStringLiteral("1.0"), name, size))
        apk.sign = fileSignature(path, QString());
    return apk;
}

bool storeHelperApk(const QString &version, qint64 size)
{
    // Written to the data folder under a fixed file name, package name and label; only the version
    // and size vary.
    return SimulatedPhones::makeApk(AppPaths::dataFile(QStringLiteral("TovuBox.apk")),
                                    QStringLiteral("ror.oraduza.vir.iz"), version, QStringLiteral("TovuBox"), size);
}
