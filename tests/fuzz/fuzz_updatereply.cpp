// The update service's check reply, and the file name its URL gives the download.
#include "fuzztarget.h"

#include "catalogue/apkpaths.h"
#include "net/updatesoftware.h"

QUORVEL_FUZZ_TARGET(updatereply)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    const UpdateOffer offer = UpdateSoftware::parseUpdateReply(text);
    fuzzRequire(offer.latest == text.contains(QLatin1String("islatest")), "\"islatest\" not decisive");
    if (offer.latest)
        fuzzRequire(offer.url.isEmpty() && offer.sign.isEmpty(), "a download offered with \"islatest\"");
    // The server's URL names the file in the temporary directory: it must stay a plain name.
    const QString name = urlFileName(offer.url);
    if (!name.isEmpty()) {
        fuzzRequire(!name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')),
                    "a file name with a separator");
        fuzzRequire(name != QLatin1String("..") && name != QLatin1String("."), "a file name that is a directory");
        fuzzRequire(!name.contains(QChar(0)), "a file name with a NUL");
    }
    return 0;
}
