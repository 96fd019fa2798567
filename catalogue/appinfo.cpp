/*
 * An exact match against the helper's two package names.
 */
#include "catalogue/appinfo.h"

bool AppInfo::isHelperPackage(const QString &packageName)
{
    return packageName == QLatin1String("ror.oraduza.vir.iz") || packageName == QLatin1String("com.android.box");
}
