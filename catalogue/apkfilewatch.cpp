/*
 * Creates the single watch lazily, registering the catalogue meta types first so that Apk can
 * travel through queued signals.
 */
#include "catalogue/apkfilewatch.h"

#include "catalogue/metatypes.h"

#include <QCoreApplication>

ApkFileWatch *ApkFileWatch::instance()
{
    static ApkFileWatch *watch = [] {
        registerCatalogueMetaTypes();
        auto *created = new ApkFileWatch;
        if (QCoreApplication *app = QCoreApplication::instance())
            created->moveToThread(app->thread());
        return created;
    }();
    return watch;
}
