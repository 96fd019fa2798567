#ifndef SECRETMASK_H
#define SECRETMASK_H

#include <QString>

// The text with the value of every JSON member whose name suggests a password (the login
// digest among them) replaced by a placeholder, for log lines.
QString maskSecrets(const QString &text);

#endif
