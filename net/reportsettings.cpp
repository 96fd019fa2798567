/*
 * Reads the error-report and settlement settings from an INI file, using the service's default
 * host and fixed values for keys that are absent, while load reads the program's own config file.
 */
#include "net/reportsettings.h"

#include "app/paths.h"
#include "net/serviceconfig.h"

#include <QSettings>

ReportSettings ReportSettings::load()
{
    return fromFile(AppPaths::configFile());
}

ReportSettings ReportSettings::fromFile(const QString &iniPath)
{
    const QSettings settings(iniPath, QSettings::IniFormat);
    const QString host = QLatin1String(ServiceConfig::defaultHost);
    ReportSettings result;
    result.ftpHost = settings.value(QStringLiteral("ftpHost"), host).toString();
    const uint port = settings.value(QStringLiteral("ftpPort"), 21).toUInt();
    // A port outside 1 to 65535, such as 0 or 70000, falls back to 21, and so does text that is
    // not a number, because it reads as 0.
    result.ftpPort = (port > 0 && port <= 65535) ? static_cast<quint16>(port) : 21;
    result.ftpUser = settings.value(QStringLiteral("ftpUser"), QStringLiteral("wnuser")).toString();
    result.ftpPassword = settings.value(QStringLiteral("ftpPassword"), QStringLiteral("wnwn482*")).toString();
    result.settlementUrl =
        settings.value(QStringLiteral("settlementUrl"), QStringLiteral("http://%1/settlement/").arg(host)).toString();
    return result;
}
