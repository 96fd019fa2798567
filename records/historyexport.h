#ifndef HISTORYEXPORT_H
#define HISTORYEXPORT_H

#include "records/historyentry.h"

#include <QObject>
#include <QSaveFile>
#include <QStringList>
#include <memory>

class InstallHistory;

// Writes the entries of a filter to a CSV file, newest first: UTF-8 with a byte order mark
// and CRLF line ends, which spreadsheet programs on Chinese Windows open as they should.
// The rows go out a chunk per turn of the event loop, so the window stays responsive and
// shows the progress; the file appears only once complete.
class HistoryExport : public QObject
{
    Q_OBJECT
public:
    static constexpr int chunkSize = 2000;

    explicit HistoryExport(InstallHistory *history, QObject *parent = nullptr);
    ~HistoryExport() override;

    // False (with signalFinished) when the file cannot be opened for writing.
    bool start(const HistoryFilter &filter, const QString &path);
    void cancel();
    bool isRunning() const { return file != nullptr; }

    static QStringList headers();
    static QStringList fields(const HistoryEntry &entry);
    // One CSV line with its CRLF: fields with a comma, quote or line break are quoted, and a
    // field that a spreadsheet would run as a formula is kept as text.
    static QString csvLine(const QStringList &fields);

signals:
    void signalProgress(int written, int total);
    // ok false: message says why, in words for the user.
    void signalFinished(bool ok, int written, QString message);

private slots:
    void writeChunk();

private:
    void finish(bool ok, const QString &message);

    InstallHistory *history;
    HistoryFilter filter;
    std::unique_ptr<QSaveFile> file;
    HistoryEntry last;
    bool started = false;
    int written = 0;
    int total = 0;
};

#endif
