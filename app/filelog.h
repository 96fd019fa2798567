#ifndef FILELOG_H
#define FILELOG_H

#include <QString>
#include <QtGlobal>

namespace FileLog
{
constexpr qint64 trimThreshold = 20971520; // bytes; a larger log is cut at start-up
constexpr int keptCharacters = 5242880;    // characters kept from the end

// The line written for one message: "Debug: %1" and so on.
QString formatLine(QtMsgType type, const QString &message);
// Routes every diagnostic of every thread into log.log in the data directory.
void install();
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
// Cuts an oversized log.log down to its tail.
void trimLogFile();
QString logFilePath();

// The line with phone identifiers (IMEI, MEID, MAC) masked but for their last 4 characters:
// the log leaves the shop in error reports.
QString maskDeviceIds(const QString &line);

// For the error report: copies log.log as it is now to `target` (owner-only) and returns the
// number of bytes copied, -1 on failure. dropUploaded then removes exactly those bytes from
// the front of log.log; lines written meanwhile stay.
qint64 copyForUpload(const QString &target);
void dropUploaded(qint64 bytes);
} // namespace FileLog

#endif
