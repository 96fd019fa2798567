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
// Sessions installing one package on many phones check the same files at about the same
// time: a file that has not changed since its signature was taken is not read again, and
// callers that arrive while it is being read wait for that read. A file counts as
// unchanged while its size, modification and status-change times are those seen when it
// was read; files changed less than two seconds before that read are always read again, as
// a change within the file system's time resolution would not show.
bool checkApkFile(const Apk &apk, bool verify);

// How many times checkApkFile(apk, true) has read a whole file, for tests and benchmarks.
qint64 checkedFileReads();
// Replaces the two seconds above, so that tests need not wait for files to settle (0: every
// file counts as settled) nor race against them (a large value: none does).
void setFileSettleMs(qint64 ms);

#endif
