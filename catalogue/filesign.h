#ifndef FILESIGN_H
#define FILESIGN_H

#include "catalogue/apk.h"

#include <QString>

// The signature the server sends with every file: MD5 over the hex MD5 of the content
// followed by the file's name and decimal size, as 32 lower-case hex digits. The name and
// size are salt, so a renamed or truncated file fails even with the right content.
// Stateless; safe to call from any thread.

// The signature of the file at path; name stands in for the file's own name when not
// empty. The empty text when the file cannot be opened or holds nothing.
QString fileSignature(const QString &path, const QString &name);
// fileSignature() with the value written to the debug log.
QString calcSign(const QString &path, const QString &name);

// verify false: whether apkFilePath(apk) exists.
// verify true: whether the stored file's signature equals apk.sign exactly; a file that
// fails is deleted, so that it is fetched again instead of installed.
bool checkApkFile(const Apk &apk, bool verify);

#endif
