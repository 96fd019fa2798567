#include "net/secretmask.h"

#include <QRegularExpression>

QString maskSecrets(const QString &text)
{
    // Works on any text, JSON object or not, so a malformed body cannot slip through.
    static const QRegularExpression member(QStringLiteral("(\"[^\"]*(?:password|passwd|pwd|secret)[^\"]*\"\\s*:\\s*)"
                                                          "(\"(?:[^\"\\\\]|\\\\.)*\"|[^,}\\]\\s]+)"),
                                           QRegularExpression::CaseInsensitiveOption);
    QString masked = text;
    masked.replace(member, QStringLiteral("\\1\"***\""));
    return masked;
}
