// Values from the server, the helper and user.ini put into the shell lines the phone runs:
// whatever they hold, the phone's shell must see exactly the words we meant.
#include "fuzztarget.h"

#include "phone/helperprotocol.h"

#include <QStringList>

namespace
{

// POSIX shell word splitting as the phone's sh does it for a simple command. Anything
// that would make the line more than one plain command (an unquoted operator, expansion,
// redirection or comment) is a failure, and so is an unterminated quote.
bool shellWords(const QString &line, QStringList *words)
{
    static const QString special = QStringLiteral(";&|<>()$`*?[#~{}=!");
    QString word;
    bool inWord = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == QLatin1Char('\'')) {
            const int end = line.indexOf(QLatin1Char('\''), i + 1);
            if (end < 0)
                return false;
            word += line.mid(i + 1, end - i - 1);
            inWord = true;
            i = end;
        } else if (c == QLatin1Char('\\')) {
            if (i + 1 >= line.size())
                return false;
            word += line.at(++i);
            inWord = true;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            if (inWord)
                words->append(word);
            word.clear();
            inWord = false;
        } else if (c == QLatin1Char('"') || special.contains(c)) {
            // Our lines never need these unquoted; '=' and '-' in words are checked below.
            if (c == QLatin1Char('=') || c == QLatin1Char('!'))
                word += c, inWord = true;
            else
                return false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words->append(word);
    return true;
}

// The line as it reaches the phone: adb hands it over as a C string, so a NUL ends it.
QString asSent(const QString &line)
{
    const int nul = line.indexOf(QChar(0));
    return nul < 0 ? line : line.left(nul);
}

void requireWords(const QString &line, const QStringList &expected, const char *what)
{
    QStringList words;
    const bool simple = shellWords(asSent(line), &words);
    if (line.contains(QChar(0))) {
        // Cut short, the line must fail to parse rather than run something else.
        fuzzRequire(!simple || words == expected, what);
        return;
    }
    fuzzRequire(simple && words == expected, what);
}

} // namespace

QUORVEL_FUZZ_TARGET(shellwords)
{
    QStringList fields = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size)).split(QChar(1));
    while (fields.size() < 7)
        fields.append(QString());
    const QString &channelId = fields.at(0), &fatherChannelId = fields.at(1), &installTime = fields.at(2),
                  &province = fields.at(3), &city = fields.at(4), &region = fields.at(5), &packageName = fields.at(6);
    const int number = int(size % 64) + 1;
    const qint32 resourceId = qint32(size * 7919u) - 1000;

    requireWords(
        HelperProtocol::startHelperLine(number, channelId, fatherChannelId, installTime, province, city, region),
        {QStringLiteral("am"), QStringLiteral("start"), QStringLiteral("-n"),
         QStringLiteral("ror.oraduza.vir.iz/.ui.TovuBoxActivity"), QStringLiteral("-e"), QStringLiteral("id"),
         QString::number(number), QStringLiteral("--ei"), QStringLiteral("channelId"),
         // "--ei" takes whole numbers: the channel ids go as numbers, text as 0.
         QString::number(channelId.toInt()), QStringLiteral("--ei"), QStringLiteral("fatherChannelId"),
         QString::number(fatherChannelId.toInt()), QStringLiteral("--es"), QStringLiteral("installTime"), installTime,
         QStringLiteral("--es"), QStringLiteral("location"), province + QLatin1Char(':') + city, QStringLiteral("--es"),
         QStringLiteral("region"), region},
        "a channel value changed the helper's start command");
    requireWords(HelperProtocol::appInstalledLine(resourceId, packageName),
                 {QStringLiteral("am"), QStringLiteral("broadcast"), QStringLiteral("-a"),
                  QStringLiteral("com.tovu.install"), QStringLiteral("-e"), QStringLiteral("appInfo"),
                  QString::number(resourceId) + QLatin1Char(':') + packageName},
                 "a package name changed the install broadcast");
    requireWords(HelperProtocol::shellQuote(packageName), {packageName}, "a quoted value is not one word");
    return 0;
}
