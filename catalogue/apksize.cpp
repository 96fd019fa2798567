/*
 * Sums fileSize over the list; an empty list gives 0.
 */
#include "catalogue/apksize.h"

qint64 totalFileSize(const QList<Apk> &apks)
{
    qint64 total = 0;
    for (const Apk &apk : apks)
        total += apk.fileSize;
    return total;
}
