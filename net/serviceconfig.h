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

    // The public half of the operator's update signing key (Base64 of the 32 Ed25519 key
    // bytes); empty: updates are not signature-checked. No default: the private half of a
    // built-in key would have to live somewhere it could leak from.
    QString updatePublicKey;

private:
    ServiceConfig() = default;
};

#endif
