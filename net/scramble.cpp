#include "net/scramble.h"

namespace
{
// Ten characters, but the index is masked to three bits, so only the first eight count.
const char scrambleKey[] = "kqwvnbtrze";
} // namespace

QByteArray xorScramble(const QByteArray &bytes)
{
    QByteArray out(bytes);
    for (int i = 0; i < out.size(); ++i)
        out[i] = char(out.at(i) ^ scrambleKey[i & 7]);
    return out;
}

QString base64Text(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

QByteArray scrambleText(const QString &text, bool base64)
{
    const QByteArray scrambled = xorScramble(text.toUtf8());
    return base64 ? base64Text(scrambled).toLatin1() : scrambled;
}
