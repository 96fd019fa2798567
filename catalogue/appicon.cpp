/*
 * Resolves an application's icon to a path or a pixmap. It uses the icon file at logoFilePath(apk)
 * when that loads as an image, through the pixmap cache; otherwise it falls back to the default
 * resource icon and, when requestMissing is set, asks DownLoadIcon for the file.
 */
#include "catalogue/appicon.h"

#include "catalogue/apkpaths.h"
#include "catalogue/downloadicon.h"

#include <QDir>
#include <QPixmapCache>

namespace AppIcon
{

namespace
{
bool loadCached(const QString &path, QPixmap *pixmap)
{
    if (path.isEmpty())
        return false;
    // The prefix keeps these entries apart from the default icon, which icon() caches under its
    // bare resource path.
    const QString key = QStringLiteral("appicon:") + path;
    if (QPixmapCache::find(key, pixmap))
        return true;
    // A file that is missing or does not decode is not cached, so a later call tries it again once
    // the download has written it.
    if (!pixmap->load(path))
        return false;
    QPixmapCache::insert(key, *pixmap);
    return true;
}
} // namespace

QString defaultIconPath()
{
    return QStringLiteral(":/pictures/res/logo_mini.png");
}

QString iconPath(const Apk &apk, bool requestMissing)
{
    const QString path = logoFilePath(apk);
    QPixmap pixmap;
    if (loadCached(path, &pixmap))
        return QDir::fromNativeSeparators(path);
    if (requestMissing)
        DownLoadIcon::instance()->request(apk);
    return defaultIconPath();
}

QPixmap icon(const Apk &apk, bool requestMissing)
{
    QPixmap pixmap;
    if (loadCached(logoFilePath(apk), &pixmap))
        return pixmap;
    if (requestMissing)
        DownLoadIcon::instance()->request(apk);
    // The default icon is cached under its own path, so the resource is decoded only on the first
    // miss.
    if (!QPixmapCache::find(defaultIconPath(), &pixmap)) {
        pixmap.load(defaultIconPath());
        QPixmapCache::insert(defaultIconPath(), pixmap);
    }
    return pixmap;
}

} // namespace AppIcon
