/*
 * Builds the program's paths, all with native separators: per-user data files under a quorvel
 * folder made on demand, files beside the executable, and a configuration file the QUORVEL_CONFIG
 * variable can replace.
 */
#include "app/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace AppPaths
{

QString dataDir()
{
    const QString dir =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/quorvel");
    QDir().mkpath(dir);
    return QDir::toNativeSeparators(dir);
}

QString dataFile(const QString &name)
{
    return QDir::toNativeSeparators(dataDir() + QLatin1Char('/') + name);
}

QString appDir()
{
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
}

QString appFile(const QString &name)
{
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + QLatin1Char('/') + name);
}

QString configFile()
{
    const QString chosen = qEnvironmentVariable("QUORVEL_CONFIG");
    // An unset and an empty variable both fall back to config.ini.
    return chosen.isEmpty() ? appFile(QStringLiteral("config.ini")) : QDir::toNativeSeparators(chosen);
}

} // namespace AppPaths
