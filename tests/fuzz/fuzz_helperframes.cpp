// The phone-side helper's reply stream: frames cut into pieces the way TCP may deliver
// them, read by the frame reader, and the three bodies the session takes from them.
#include "fuzztarget.h"

#include "adb/helperframereader.h"
#include "app/paths.h"
#include "phone/helperprotocol.h"
#include "phone/phone.h"

#include <QDir>
#include <QSet>

namespace
{

struct Frame {
    int code;
    QByteArray body;
    bool operator==(const Frame &o) const { return code == o.code && body == o.body; }
};

// The stream through a frame reader; cut > 0 feeds it in pieces of 1 to cut bytes. Every
// frame is then handed to the session as the reply it waits for.
QList<Frame> readStream(Phone &phone, const QByteArray &stream, int cut, HelperFrameReader::Status *status)
{
    QList<Frame> frames;
    const QMetaObject::Connection taking =
        QObject::connect(&phone, &Phone::pluginSocketReadFinished, &phone,
                         [&](int code, QByteArray &body) { phone.slotHandPluginData(code, body); });
    HelperFrameReader reader;
    quint32 seed = quint32(stream.size()) * 2654435761u;
    int at = 0;
    while (at < stream.size()) {
        seed = seed * 1103515245u + 12345u;
        const int piece = cut > 0 ? 1 + int((seed >> 16) % quint32(cut)) : stream.size();
        for (const HelperFrame &frame : reader.feed(stream.mid(at, piece))) {
            fuzzRequire(frame.body.size() <= HelperFrameReader::maxBodySize(frame.code), "a body past its cap");
            fuzzRequire(frame.badLength() ? frame.body.isEmpty() : frame.body.size() == frame.declaredLength,
                        "a body of another length than declared");
            frames.append({frame.code, frame.body});
            phone.replyCode = frame.code;
            phone.takePluginReply(frame);
        }
        at += piece;
    }
    *status = reader.status();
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
    HelperFrameReader::Status wholeStatus, piecesStatus;
    const QList<Frame> expected = readStream(whole, stream, 0, &wholeStatus);
    Phone pieces(QStringLiteral("fuzz-2"), 2);
    const QList<Frame> got = readStream(pieces, stream, 23, &piecesStatus);

    // However the stream is cut, the same frames come out, and a failed stream fails both ways.
    fuzzRequire(got == expected, "the same stream cut differently gives different frames");
    fuzzRequire(wholeStatus == piecesStatus, "the same stream fails only when cut one way");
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
