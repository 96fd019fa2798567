#ifndef PACKAGE_H
#define PACKAGE_H

#include "catalogue/apk.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

enum PackageType {
    SystemPackage = 0, // the server's combo list
    UserPackage = 1,   // made on this machine
    Category = 2,      // the server's category list
    AnyPackage = 3     // no package / "all" / type taken from the data
};

// A package, a category or a user package: a named list of applications.
struct Package {
    qint32 id = 0; // server id; 30000 and above for user packages; -1 for "not found"
    qint32 type = SystemPackage;
    QString description;
    QString icon; // icon URL
    QString name;
    QList<Apk> apks; // in server order
};

Q_DECLARE_METATYPE(Package)

// The package object of the catalogue files, "apks" holding apkToMap() of each application.
QVariantMap packageToMap(const Package &package);
// The root object of a catalogue file: {"combos": [...]}.
QVariantMap packagesToMap(const QList<Package> &packages);

#endif
