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
} // namespace FileLog

#endif
