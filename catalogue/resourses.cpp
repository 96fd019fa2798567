#include "catalogue/resourses.h"

#include "adb/toolfun.h"
#include "app/paths.h"
#include "catalogue/metatypes.h"
#include "net/jsonhelper.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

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
    saveUserPackages();
    return package.id;
}

int Resourses::editUserPackage(int id, const QString &name, const QList<Apk> &apks)
{
    for (Package &package : userPackages) {
        if (package.type == UserPackage && package.id == id) {
            package.name = name;
            package.apks = apks;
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
