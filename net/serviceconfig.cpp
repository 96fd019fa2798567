/*
 * Builds a ServiceConfig from an INI file, giving each missing service URL key a loopback URL with
 * a fixed port and path. instance() reads the program's config file on its first call and keeps
 * that result for the rest of the process.
 */
#include "net/serviceconfig.h"

#include "app/paths.h"

#include <QSettings>

const char *ServiceConfig::defaultHost = "127.0.0.1";

namespace
{
QString defaultUrl(int port, const char *path)
{
    return QStringLiteral("http://%1:%2%3")
        .arg(QLatin1String(ServiceConfig::defaultHost))
        .arg(port)
        .arg(QLatin1String(path));
}
} // namespace

ServiceConfig ServiceConfig::fromFile(const QString &iniPath)
{
    // Read only: defaults are never written back and a missing file is not created.
    const QSettings settings(iniPath, QSettings::IniFormat);
    ServiceConfig config;
    config.loginUrl =
        settings.value(QStringLiteral("loginUrl"), defaultUrl(9210, "/rs/pclogin/authenticate")).toString();
    config.resourceUrl =
        settings.value(QStringLiteral("resourceUrl"), defaultUrl(9210, "/rs/pc/adm/getcombo")).toString();
    config.categoryUrl =
        settings.value(QStringLiteral("categoryUrl"), defaultUrl(9210, "/rs/pc/adm/getcategory")).toString();
    config.postLogUrl =
        settings.value(QStringLiteral("postLogUrl"), defaultUrl(9210, "/rs/pc/log/localPhoneLogs")).toString();
    config.commitVersionUrl =
        settings.value(QStringLiteral("commitVersionUrl"), defaultUrl(8082, "/rs/box/boxProcedureLog")).toString();
    config.updataSoftWareUrl =
        settings.value(QStringLiteral("updataSoftWareUrl"), defaultUrl(8081, "/interface/getUpdateProcedure.jsp"))
            .toString();
    config.putUser = settings.value(QStringLiteral("putUser"), QStringLiteral("wnuser")).toString();
    config.putPassword = settings.value(QStringLiteral("putPassword"), QStringLiteral("wnwn482*")).toString();
    // An absent key yields an empty string here, which leaves update signatures unchecked.
    config.updatePublicKey = settings.value(QStringLiteral("updatePublicKey")).toString();
    return config;
}

ServiceConfig *ServiceConfig::instance()
{
    // The function-local static is initialised once, by the first caller, and never deleted, so
    // the pointer stays valid until the process ends.
    static ServiceConfig *config = new ServiceConfig(fromFile(AppPaths::configFile()));
    return config;
}
