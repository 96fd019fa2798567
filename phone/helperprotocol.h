#ifndef HELPERPROTOCOL_H
#define HELPERPROTOCOL_H

#include "catalogue/appinfo.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

// What travels between a session and the phone-side helper: the requests written to the
// forwarded socket, the reply frames and bodies, and the shell lines of the activity and
// broadcast commands. Pure functions of bytes and texts; the session owns the socket.
namespace HelperProtocol
{

constexpr quint16 helperPort = 10086;  // the helper's end of the forward
constexpr int channelPortBase = 12580; // local end: this plus the phone number
constexpr int frameHeaderSize = 12;    // code (int32 LE) and body length (int64 BE)
constexpr int detailsHeaderSize = 12;  // size (int64 BE) and storage card flag (int32 LE)

// The bytes of one request; empty for a code the helper does not know.
QByteArray requestBytes(int request, const QString &data);

// Code and body length of a frame header; false when fewer than 12 bytes are given.
bool decodeFrameHeader(const QByteArray &header, qint32 &code, qint64 &length);

// A JSON body as text: UTF-8 up to the first zero byte.
QString jsonText(const QByteArray &body);

struct PhoneInfo {
    qint64 systemSize = 0;
    qint64 systemAvailSize = 0;
    qint64 sdcardSize = 0;
    qint64 sdcardAvailSize = 0;
    bool otherChannelInstalled = false;
    QString channelId;
};
// The storage reply; a body that does not parse gives zeros and an empty channel id.
PhoneInfo parsePhoneInfo(const QByteArray &body);

// The applications of a list reply, in the helper's order, without the helper itself.
// listed receives the length of the reply's array, the helper's own entry included.
QList<AppInfo> parseAppList(const QByteArray &body, int *listed = nullptr);

struct AppDetails {
    qint64 size = 0;
    bool onStorageCard = false;
    QByteArray image;
};
// Splits a details reply; false (and nothing read) when it is too short to hold its header.
bool parseAppDetails(const QByteArray &body, AppDetails &details);

// An icon from a details reply, decoded no larger than iconSize; a null image for bytes that
// are no image or declare more than maxIconSide pixels a side (a few hundred bytes of PNG can
// declare a picture of gigabytes).
constexpr int iconSize = 64;
constexpr int maxIconSide = 2048;
QImage decodeIcon(const QByteArray &bytes);

// One word for the phone's shell (single quotes): the program behind it receives exactly
// this text, whatever blanks, quotes or shell characters it holds.
QString shellQuote(const QString &value);

// Shell lines (what follows "adb shell") of the three helper commands. The channel ids are
// whole-number extras: text that is not a number goes as 0.
QString startHelperLine(int phoneNumber, const QString &channelId, const QString &fatherChannelId,
                        const QString &installTime, const QString &province, const QString &city,
                        const QString &region);
QString appInstalledLine(qint32 resourceId, const QString &packageName);
QString jobFinishedLine(int succeeded, int failed, int failedReason);

} // namespace HelperProtocol

#endif
