#ifndef TEST_CATALOGUEITEMS_H
#define TEST_CATALOGUEITEMS_H

#include "catalogue/apk.h"
#include "catalogue/package.h"

#include <QList>
#include <QString>

// Catalogue records as the service lists them, and application files in the store.

// Application `id` with no file behind it: its display fields follow from the id, its
// download address is on a closed port.
Apk catalogueApk(int id, const QString &name, qint64 size = 1000);
Package cataloguePackage(int id, int type, const QString &name, const QList<Apk> &apks = {});

QList<int> idsOf(const QList<Package> &packages);
QList<int> idsOf(const QList<Apk> &apks);

// Application `id` whose file, a fake APK of `package` that the simulated phones accept,
// lies in the store as `fileName`, and whose record carries that file's signature. The
// signature is empty when the file could not be written.
Apk storedApk(int id, const QString &name, const QString &package, const QString &fileName, qint64 size = 0);

// The helper's APK in the data folder, where a phone session installs it from.
bool storeHelperApk(const QString &version = QStringLiteral("3.1"), qint64 size = 20000);

#endif
