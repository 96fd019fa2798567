/*
 * Converts application records to and from the variant maps that catalogue files and server
 * replies are parsed into. apkToMap writes every JSON field of Apk, with the rating under "stars".
 * apkFromMap reads them back, accepting either rating key and taking the owner id from whichever
 * key the caller names. description is written but never read back, and isHelperApp and storeName
 * travel in neither direction.
 */
#include "catalogue/apk.h"

// The owner id is always written as "combo_id", even when it was read from "category_id", so a
// reloaded category record must be read with "combo_id" as its owner key.
QVariantMap apkToMap(const Apk &apk)
{
    QVariantMap map;
    map.insert(QStringLiteral("brief"), apk.brief);
    map.insert(QStringLiteral("combo_id"), apk.combo_id);
    map.insert(QStringLiteral("cpId"), apk.cpId);
    map.insert(QStringLiteral("cpName"), apk.cpName);
    map.insert(QStringLiteral("createTime"), apk.createTime);
    map.insert(QStringLiteral("description"), apk.description);
    map.insert(QStringLiteral("fileSize"), apk.fileSize);
    map.insert(QStringLiteral("free"), apk.free);
    map.insert(QStringLiteral("logo"), apk.logo);
    map.insert(QStringLiteral("needToPay"), apk.needToPay);
    map.insert(QStringLiteral("packageName"), apk.packageName);
    map.insert(QStringLiteral("resourceId"), apk.resourceId);
    map.insert(QStringLiteral("resourceName"), apk.resourceName);
    map.insert(QStringLiteral("sign"), apk.sign);
    map.insert(QStringLiteral("stars"), apk.stars);
    map.insert(QStringLiteral("tags"), apk.tags);
    map.insert(QStringLiteral("url"), apk.url);
    map.insert(QStringLiteral("versionName"), apk.versionName);
    return map;
}

// A missing key yields the QVariant conversion default (an empty string, 0 or false), so a partial
// object still gives a usable record. One reader serves both package and category objects because
// the owner key is a parameter.
Apk apkFromMap(const QVariantMap &map, const QString &ownerKey)
{
    Apk apk;
    apk.brief = map.value(QStringLiteral("brief")).toString();
    apk.resourceId = map.value(QStringLiteral("resourceId")).toInt();
    apk.sign = map.value(QStringLiteral("sign")).toString();
    apk.url = map.value(QStringLiteral("url")).toString();
    apk.cpId = map.value(QStringLiteral("cpId")).toInt();
    apk.cpName = map.value(QStringLiteral("cpName")).toString();
    apk.createTime = map.value(QStringLiteral("createTime")).toString();
    apk.free = map.value(QStringLiteral("free")).toString();
    apk.logo = map.value(QStringLiteral("logo")).toString();
    apk.packageName = map.value(QStringLiteral("packageName")).toString();
    apk.resourceName = map.value(QStringLiteral("resourceName")).toString();
    // The server spells the rating "starts"; our own files keep it as "stars". Taking
    // either means a rating survives a save and reload.
    const QVariant rating = map.contains(QStringLiteral("starts")) ? map.value(QStringLiteral("starts"))
                                                                   : map.value(QStringLiteral("stars"));
    apk.stars = rating.toInt();
    apk.tags = map.value(QStringLiteral("tags")).toString();
    apk.versionName = map.value(QStringLiteral("versionName")).toString();
    // Read as 64-bit so that sizes beyond the int range are kept.
    apk.fileSize = map.value(QStringLiteral("fileSize")).toLongLong();
    apk.needToPay = map.value(QStringLiteral("needToPay")).toBool();
    // An absent owner key leaves combo_id at 0.
    apk.combo_id = map.value(ownerKey).toInt();
    return apk;
}
