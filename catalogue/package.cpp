/*
 * Converts packages to the QVariantMap form of the catalogue files. Each application goes through
 * apkToMap, and each remaining Package field is stored under its own name.
 */
#include "catalogue/package.h"

QVariantMap packageToMap(const Package &package)
{
    QVariantList apks;
    apks.reserve(package.apks.size());
    for (const Apk &apk : package.apks)
        apks.append(apkToMap(apk));

    QVariantMap map;
    map.insert(QStringLiteral("apks"), apks);
    map.insert(QStringLiteral("description"), package.description);
    map.insert(QStringLiteral("icon"), package.icon);
    map.insert(QStringLiteral("id"), package.id);
    map.insert(QStringLiteral("name"), package.name);
    map.insert(QStringLiteral("type"), package.type);
    return map;
}

QVariantMap packagesToMap(const QList<Package> &packages)
{
    QVariantList combos;
    combos.reserve(packages.size());
    for (const Package &package : packages)
        combos.append(packageToMap(package));
    QVariantMap map;
    // Every package goes under "combos" whatever its type, in list order.
    map.insert(QStringLiteral("combos"), combos);
    return map;
}
