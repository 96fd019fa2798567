// The phone-side helper's reply stream: frames cut into pieces the way TCP may deliver
// them, read by the session's own reader, and the three bodies it hands on.
#include "fuzztarget.h"

#include "app/paths.h"
#include "phone/helperprotocol.h"
#include "phone/phone.h"
#include "tests/support/arrivals.h"

#include <QDir>
#include <QSet>

#include <algorithm>

namespace
{

struct Frame {
    int code;
    QByteArray body;
    bool operator==(const Frame &o) const { return code == o.code && body == o.body; }
};

// A session fed with the stream; cut > 0 feeds it in pieces of 1 to cut bytes.
QList<Frame> readStream(Phone &phone, const QByteArray &stream, int cut)
{
    QList<Frame> frames;
    const QMetaObject::Connection taking =
        QObject::connect(&phone, &Phone::pluginSocketReadFinished, &phone, [&](int code, QByteArray &body) {
            frames.append({code, body});
            phone.slotHandPluginData(code, body);
        });
    Arrivals source;
    quint32 seed = quint32(stream.size()) * 2654435761u;
    int at = 0;
    while (at < stream.size()) {
        seed = seed * 1103515245u + 12345u;
        const int piece = cut > 0 ? 1 + int((seed >> 16) % quint32(cut)) : stream.size();
        source.arrive(stream.mid(at, piece));
        phone.readPluginReplies(source);
        at += piece;
    }
    QObject::disconnect(taking);
    return frames;
}

void requireSoundList(const QList<AppInfo> &apps)
{
    QSet<QString> seen;
    for (const AppInfo &app : apps) {
        fuzzRequire(!AppInfo::isHelperPackage(app.packageName), "the helper itself listed as an installed app");
        fuzzRequire(!seen.contains(app.packageName), "an app listed twice");
        seen.insert(app.packageName);
        // The icon file is named after a value from the phone: it must stay a plain name.
        const QString icon = Phone::iconFilePath(app.packageName);
        if (!icon.isEmpty()) {
            const QString folder = QDir::cleanPath(QDir::fromNativeSeparators(AppPaths::dataDir())) + "/image/";
            fuzzRequire(QDir::cleanPath(QDir::fromNativeSeparators(icon)).startsWith(folder),
                        "an icon file outside the icon folder");
        }
    }
}

} // namespace

QUORVEL_FUZZ_TARGET(helperframes)
{
    const QByteArray stream(reinterpret_cast<const char *>(data), int(size));

    Phone whole(QStringLiteral("fuzz-1"), 1);
    const QList<Frame> expected = readStream(whole, stream, 0);
    Phone pieces(QStringLiteral("fuzz-2"), 2);
    const QList<Frame> got = readStream(pieces, stream, 23);

    for (const Frame &frame : expected)
        fuzzRequire(!frame.body.isEmpty(), "a frame handed on without a body");
    // A details reply for an app not in the list is skipped when it spans reads, by design;
    // every other frame comes out the same however the stream is cut.
    auto withoutDetails = [](QList<Frame> frames) {
        frames.erase(std::remove_if(frames.begin(), frames.end(),
                                    [](const Frame &f) { return f.code == Phone::RequestAppDetails; }),
                     frames.end());
        return frames;
    };
    fuzzRequire(withoutDetails(got) == withoutDetails(expected),
                "the same stream cut differently gives different frames");
    requireSoundList(whole.installedApps());
    requireSoundList(pieces.installedApps());

    // The bodies themselves, whatever frame they would come in.
    const HelperProtocol::PhoneInfo info = HelperProtocol::parsePhoneInfo(stream);
    Q_UNUSED(info);
    int listed = 0;
    const QList<AppInfo> apps = HelperProtocol::parseAppList(stream, &listed);
    fuzzRequire(apps.size() <= listed, "more apps than the reply listed");
    HelperProtocol::AppDetails parsed;
    const bool split = HelperProtocol::parseAppDetails(stream, parsed);
    fuzzRequire(split == (stream.size() >= HelperProtocol::detailsHeaderSize), "a details body split past its end");
    if (split) {
        fuzzRequire(parsed.image == stream.mid(HelperProtocol::detailsHeaderSize),
                    "the icon is not the rest of the body");
        // An app known to the session takes the details, icon file and all.
        whole.updateInstalledApps(QByteArrayLiteral("{\"appList\":[{\"package\":\"com.example.app\"}]}"));
        whole.storeAppDetails(QStringLiteral("com.example.app"), parsed.size, parsed.onStorageCard, parsed.image);
        const AppInfo *app = whole.findInstalledApp(QStringLiteral("com.example.app"));
        fuzzRequire(app && app->size == parsed.size, "details not stored on their app");
    }
    return 0;
}
