#ifndef SCRAMBLE_H
#define SCRAMBLE_H

#include <QByteArray>
#include <QString>

// Request bodies travel XORed with a short fixed key (and Base64 on top for the login);
// the service undoes the same steps. Replies are plain.
QByteArray xorScramble(const QByteArray &bytes);
QString base64Text(const QByteArray &bytes);
QByteArray scrambleText(const QString &text, bool base64);

#endif
