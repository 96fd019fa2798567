// user.ini in the data directory, as the account settings load it.
#include "fuzztarget.h"

#include "net/user.h"

namespace
{

// Text that survives UTF-16 -> UTF-8 -> UTF-16; a lone surrogate cannot be stored by any codec.
bool storable(const QString &text)
{
    // A lone surrogate such as U+D800 does not come back unchanged through UTF-8, so text holding
    // one counts as not storable.
    return QString::fromUtf8(text.toUtf8()) == text;
}

// Text that no codec can store is not compared, because saving it would change it anyway.
void requireSame(const QString &before, const QString &after, const char *what)
{
    if (storable(before))
        fuzzRequire(before == after, what);
}

} // namespace

QUORVEL_FUZZ_TARGET(userini)
{
    // The order is the test. `loaded` reads the fuzz file, saveSettings rewrites it, and `again`
    // reads the rewritten file.
    writeFuzzFile(QStringLiteral("user.ini"), QByteArray(reinterpret_cast<const char *>(data), int(size)));
    User loaded;
    loaded.saveSettings();
    User again;
    requireSame(loaded.channelId, again.channelId, "channelId changes when saved and loaded");
    requireSame(loaded.fatherChannelId, again.fatherChannelId, "fatherChannelId changes when saved and loaded");
    requireSame(loaded.province, again.province, "province changes when saved and loaded");
    requireSame(loaded.city, again.city, "city changes when saved and loaded");
    requireSame(loaded.region, again.region, "region changes when saved and loaded");
    requireSame(loaded.password, again.password, "the password digest changes when saved and loaded");
    // The flags are compared on every input, since a bool always survives being stored.
    fuzzRequire(loaded.rememberUser == again.rememberUser, "rememberUser changes when saved and loaded");
    fuzzRequire(loaded.rememberPwd == again.rememberPwd, "rememberPwd changes when saved and loaded");
    fuzzRequire(loaded.showLoginWindow == again.showLoginWindow, "showLoginWindow changes when the file is saved");
    return 0;
}
