// config.ini beside the executable, as the service configuration loads it.
#include "fuzztarget.h"

#include "net/serviceconfig.h"

#include <QSettings>

QUORVEL_FUZZ_TARGET(configini)
{
    const QString path =
        writeFuzzFile(QStringLiteral("config.ini"), QByteArray(reinterpret_cast<const char *>(data), int(size)));
    const ServiceConfig config = ServiceConfig::fromFile(path);
    // Each URL is the file's value when the key is there, and a default http URL otherwise.
    const QSettings settings(path, QSettings::IniFormat);
    const QList<QPair<const char *, QString>> urls = {
        {"loginUrl", config.loginUrl},
        {"resourceUrl", config.resourceUrl},
        {"categoryUrl", config.categoryUrl},
        {"postLogUrl", config.postLogUrl},
        {"commitVersionUrl", config.commitVersionUrl},
        {"updataSoftWareUrl", config.updataSoftWareUrl},
    };
    for (const auto &url : urls) {
        const QString key = QString::fromLatin1(url.first);
        if (settings.contains(key))
            fuzzRequire(url.second == settings.value(key).toString(), "a URL that is not the file's value");
        else
            fuzzRequire(url.second.startsWith(QLatin1String("http://")), "a missing key without its default");
    }
    return 0;
}
