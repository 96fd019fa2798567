#ifndef APPICON_H
#define APPICON_H

#include "catalogue/apk.h"

#include <QPixmap>
#include <QString>

// The icon the views draw for an application: its icon file when that loads as an image,
// otherwise the default icon, in which case the file is asked of DownLoadIcon (when
// requestMissing is set). Loaded icons are cached by path.
namespace AppIcon
{
QString defaultIconPath();
// The file to draw from: the icon file, or the default icon's resource path.
QString iconPath(const Apk &apk, bool requestMissing);
QPixmap icon(const Apk &apk, bool requestMissing);
} // namespace AppIcon

#endif
