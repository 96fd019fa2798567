/*
 * Builds the About text from three sources: the Version key of an INI file, the compiler's
 * __DATE__, and the service URLs of ServiceConfig cut down to host and port. Each part falls back
 * instead of failing: "0.0.0", the raw __DATE__, or a skipped URL.
 */
#include "app/aboutinfo.h"

#include "app/paths.h"
#include "net/serviceconfig.h"

#include <QCoreApplication>
#include <QDate>
#include <QSettings>
#include <QStringList>
#include <QUrl>

namespace AboutInfo
{

QString programVersion(const QString &iniPath)
{
    // A missing file or a missing key yields the default, "0.0.0".
    const QSettings settings(iniPath.isEmpty() ? AppPaths::appFile(QStringLiteral("version.ini")) : iniPath,
                             QSettings::IniFormat);
    return settings.value(QStringLiteral("Version"), QStringLiteral("0.0.0")).toString();
}

QString buildDate()
{
    // __DATE__ reads "Mmm dd yyyy" in English whatever the locale.
    static const QStringList months{QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"),
                                    QStringLiteral("Apr"), QStringLiteral("May"), QStringLiteral("Jun"),
                                    QStringLiteral("Jul"), QStringLiteral("Aug"), QStringLiteral("Sep"),
                                    QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
    // __DATE__ pads a day below 10 with a space, giving a double space. simplified() collapses it
    // so that the split gives exactly three parts.
    const QStringList parts = QString::fromLatin1(__DATE__).simplified().split(QLatin1Char(' '));
    if (parts.size() != 3)
        return QString::fromLatin1(__DATE__);
    // An unknown month name gives indexOf -1, plus 1 is month 0. That date is invalid, so the raw
    // __DATE__ is returned.
    const QDate date(parts.at(2).toInt(), int(months.indexOf(parts.at(0))) + 1, parts.at(1).toInt());
    return date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd")) : QString::fromLatin1(__DATE__);
}

QString serviceAddresses()
{
    const ServiceConfig *config = ServiceConfig::instance();
    QStringList addresses;
    for (const QString &text : {config->loginUrl, config->resourceUrl, config->categoryUrl, config->postLogUrl,
                                config->commitVersionUrl, config->updataSoftWareUrl}) {
        const QUrl url(text);
        if (!url.isValid() || url.host().isEmpty())
            continue;
        // port() is -1 without an explicit port, so only explicit ports are shown. host() carries
        // no user name or password.
        const QString address = url.port() > 0 ? QStringLiteral("%1:%2").arg(url.host()).arg(url.port()) : url.host();
        if (!addresses.contains(address))
            addresses.append(address);
    }
    return addresses.join(QCoreApplication::translate("AboutInfo", "、"));
}

QString text()
{
    // The default INI path is used, so the version comes from version.ini beside the executable.
    return QCoreApplication::translate("AboutInfo", "途沃助手\n版本：%1\n构建日期：%2\n服务地址：%3")
        .arg(programVersion(), buildDate(), serviceAddresses());
}

} // namespace AboutInfo
