#ifndef CATALOGUE_METATYPES_H
#define CATALOGUE_METATYPES_H

// Registers the catalogue records under the names queued connections look them up by:
// "Apk", "QList<Apk>", "Package", "QList<Package>", "AppInfo", "QList<AppInfo>".
// Safe to call any number of times, from any thread.
void registerCatalogueMetaTypes();

#endif
