#ifndef APKPATHS_H
#define APKPATHS_H

#include "catalogue/apk.h"

#include <QString>

// Where downloaded files live in the data directory: APK files under apps/, everything
// else (icons) under others/, files still downloading under tmpPath/. The functions are
// stateless and are also called from the phone sessions' threads.
//
// The file name comes from the server (the URL's last path component). A name that could
// leave its folder or is not a plain name at all (empty, ".", "..", a path separator or a
// control character once decoded) gives no path: the empty text. Callers treat such a file
// as not downloaded and never download it.

// The decoded last path component of the URL (query and fragment ignored), or the empty
// text when it is not a safe file name.
QString urlFileName(const QString &url);

// <data>/apps/<name> or <data>/others/<name>, native separators; creates the folder.
QString localFilePath(const QString &url);
// The same under <data>/tmpPath/.
QString tempFilePath(const QString &url);

// TovuBox.apk in the data directory for the helper, else localFilePath(url).
QString apkFilePath(const Apk &apk);
QString apkTempPath(const Apk &apk);
// The name the file's signature is salted with: the URL's file name, also when the file is
// stored under a name of its own; empty when that is the stored file's name anyway.
QString signatureName(const Apk &apk);
QString logoFilePath(const Apk &apk);

#endif
