#ifndef PATHS_H
#define PATHS_H

#include <QString>

// Where the program keeps its files. The data directory follows the platform's per-user
// data location, so XDG_DATA_HOME (or the toolkit's test mode) moves it.
namespace AppPaths
{
QString dataDir();                     // native separators, created on demand
QString dataFile(const QString &name); // a file inside dataDir(), native separators
QString appDir();                      // directory of the running executable
QString appFile(const QString &name);  // a file beside the executable, native separators
// config.ini beside the executable; QUORVEL_CONFIG names another file (tests, the demo).
QString configFile();
} // namespace AppPaths

#endif
