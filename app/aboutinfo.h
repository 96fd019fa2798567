#ifndef ABOUTINFO_H
#define ABOUTINFO_H

#include <QString>

// What the "关于" entry tells: the program's version, when it was built, and the service it
// talks to.
namespace AboutInfo
{
// "Version" of the INI file (version.ini beside the executable when empty), else "0.0.0".
QString programVersion(const QString &iniPath = QString());
// The day this build was made, "yyyy-MM-dd".
QString buildDate();
// The hosts and ports of the configured service URLs, each once, without any user name or
// password a URL may carry.
QString serviceAddresses();
// The whole text, one fact a line.
QString text();
} // namespace AboutInfo

#endif
