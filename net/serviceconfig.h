#ifndef SERVICECONFIG_H
#define SERVICECONFIG_H

#include <QString>

// The service URLs, read once per process from config.ini (AppPaths::configFile()); a key
// that is absent takes its default, a key present but empty stays empty.
class ServiceConfig
{
public:
    // The process-wide instance, loaded on first use (GUI thread).
    static ServiceConfig *instance();
    // What a given file yields; instance() uses the program's config.ini.
    static ServiceConfig fromFile(const QString &iniPath);

    static const char *defaultHost;

    QString loginUrl;
    QString resourceUrl;
    QString categoryUrl;
    QString postLogUrl;
    QString commitVersionUrl;
    QString updataSoftWareUrl;

    // Credentials the network layer answers an HTTP authentication challenge of a PUT with.
    // Secrets: never logged.
    QString putUser;
    QString putPassword;

private:
    ServiceConfig() = default;
};

#endif
