// The login service's reply text.
#include "fuzztarget.h"

#include "net/jsonhelper.h"
#include "net/user.h"

QUORVEL_FUZZ_TARGET(loginreply)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    const LoginReply reply = User::parseLoginReply(text);
    const QVariantMap map = fromJson(text);
    const QVariant success = map.value(QStringLiteral("success"));
    // Only a JSON true logs in; a text "true", 1 or a reply that is no object never does.
    fuzzRequire((reply.outcome == LoginReply::Accepted) == (success.userType() == QMetaType::Bool && success.toBool()),
                "a login accepted without \"success\": true, or refused with it");
    if (reply.outcome != LoginReply::Accepted)
        fuzzRequire(reply.channelId.isEmpty() && reply.city.isEmpty(), "channel fields taken from a refusal");
    if (map.isEmpty())
        fuzzRequire(reply.outcome == LoginReply::Refused, "a reply that is no JSON object is not a refusal");
    return 0;
}
