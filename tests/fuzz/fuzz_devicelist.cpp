// The adb server's "host:track-devices" stream, cut into pieces the way TCP may deliver it.
#include "fuzztarget.h"

#include "adb/devicelistparser.h"

#include <algorithm>

namespace
{

using Lists = QList<QList<AdbDeviceEntry>>;

// Piece lengths of 1 to 16 bytes, drawn from the input itself so that a saved input
// replays the same cuts.
Lists feedInPieces(DeviceListParser &parser, const QByteArray &stream)
{
    quint32 seed = 2166136261u;
    for (char c : stream)
        seed = (seed ^ quint8(c)) * 16777619u;
    Lists lists;
    int at = 0;
    while (at < stream.size()) {
        seed = seed * 1103515245u + 12345u;
        const int piece = 1 + int((seed >> 16) % 16);
        lists += parser.feed(stream.mid(at, piece));
        at += piece;
    }
    return lists;
}

} // namespace

QUORVEL_FUZZ_TARGET(devicelist)
{
    const QByteArray stream(reinterpret_cast<const char *>(data), int(size));

    DeviceListParser whole;
    const Lists expected = whole.feed(stream);

    DeviceListParser pieces;
    const Lists got = feedInPieces(pieces, stream);

    fuzzRequire(got == expected, "the same stream cut differently gives different device lists");
    fuzzRequire(pieces.status() == whole.status(), "the same stream cut differently ends in a different state");
    fuzzRequire(pieces.subscribed() == whole.subscribed(), "the same stream cut differently is subscribed differently");

    for (const QList<AdbDeviceEntry> &list : expected) {
        for (const AdbDeviceEntry &entry : list) {
            fuzzRequire(!entry.serial.isEmpty(), "a device without a serial");
            fuzzRequire(!entry.state.isEmpty(), "a device without a state");
            const bool control = std::any_of(entry.serial.cbegin(), entry.serial.cend(),
                                             [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
            fuzzRequire(!control, "a serial with a control character (a line, a field or a NUL inside it)");
        }
    }

    // After a failure nothing more may come out, whatever follows.
    if (whole.status() == DeviceListParser::Failed)
        fuzzRequire(whole.feed(QByteArrayLiteral("00101234\tdevice\n")).isEmpty(), "lists after a failure");
    return 0;
}
