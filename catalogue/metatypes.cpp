/*
 * Registers each catalogue record and its list under a string name, so queued connections can
 * carry them between threads.
 */
#include "catalogue/metatypes.h"

#include "catalogue/appinfo.h"
#include "catalogue/package.h"

void registerCatalogueMetaTypes()
{
    qRegisterMetaType<Apk>("Apk");
    qRegisterMetaType<QList<Apk>>("QList<Apk>");
    qRegisterMetaType<Package>("Package");
    qRegisterMetaType<QList<Package>>("QList<Package>");
    qRegisterMetaType<AppInfo>("AppInfo");
    qRegisterMetaType<QList<AppInfo>>("QList<AppInfo>");
}
