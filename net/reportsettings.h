#ifndef REPORTSETTINGS_H
#define REPORTSETTINGS_H

#include <QString>

// Where error reports go and where the settlement pages are, from config.ini
// (AppPaths::configFile()); an absent key takes its default. The FTP password is a
// secret: it is never logged.
struct ReportSettings {
    QString ftpHost;
    quint16 ftpPort = 21;
    QString ftpUser;
    QString ftpPassword;
    QString settlementUrl;

    static ReportSettings load();
    static ReportSettings fromFile(const QString &iniPath);
};

#endif
