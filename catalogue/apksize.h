#ifndef APKSIZE_H
#define APKSIZE_H

#include "catalogue/apk.h"

#include <QList>

// The size of a set of applications: the sum of their fileSize.
qint64 totalFileSize(const QList<Apk> &apks);

#endif
