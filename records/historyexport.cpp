/*
 * Exports the filtered history rows to a CSV file through QSaveFile, so a file appears at the path
 * only when commit succeeds. start opens the file, counts the rows, writes the byte order mark and
 * the header row, and schedules writeChunk on the event loop. Each writeChunk fetches up to
 * chunkSize entries older than the last one written, appends them and schedules itself again,
 * until a short chunk ends the run. finish and cancel both drop the file and emit signalFinished
 * once per run; isRunning stays true while file is set.
 */
#include "records/historyexport.h"

#include "records/installhistory.h"
#include "records/installhistorymodel.h"

#include <QDebug>
#include <QTimer>

#include <algorithm>

HistoryExport::HistoryExport(InstallHistory *history, QObject *parent) : QObject(parent), history(history) {}

HistoryExport::~HistoryExport()
{
    // A running export's partial file is discarded rather than committed when the object goes
    // away.
    if (file)
        file->cancelWriting();
}

QStringList HistoryExport::headers()
{
    return {tr("完成时间"),   tr("厂商"),   tr("型号"),
            tr("IMEI"),       tr("套餐"),   tr("成功数"),
            tr("成功的应用"), tr("失败数"), tr("失败的应用及原因"),
            tr("上传状态")};
}

QStringList HistoryExport::fields(const HistoryEntry &entry)
{
    return {entry.finishedAt.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")),
            entry.vendor,
            entry.model,
            entry.imei,
            InstallHistoryModel::packageText(entry),
            QString::number(entry.succeededApps.size()),
            InstallHistoryModel::succeededText(entry),
            QString::number(entry.failedApps.size()),
            InstallHistoryModel::failedText(entry),
            InstallHistoryModel::uploadStateText(entry.uploadState)};
}

QString HistoryExport::csvLine(const QStringList &fields)
{
    QStringList quoted;
    for (QString field : fields) {
        // Names come from phones and the catalogue: "=..." must not become a formula.
        if (!field.isEmpty() && QStringLiteral("=+-@\t\r").contains(field.at(0)))
            field.prepend(QLatin1Char('\''));
        if (field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"')) || field.contains(QLatin1Char('\n')) ||
            field.contains(QLatin1Char('\r'))) {
            // Quotes are doubled and the whole field is wrapped, so a,"b" becomes "a,""b""".
            field.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            field = QLatin1Char('"') + field + QLatin1Char('"');
        }
        quoted.append(field);
    }
    return quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n");
}

bool HistoryExport::start(const HistoryFilter &wanted, const QString &path)
{
    // Only one run at a time: a second start while file is set returns false without emitting
    // signalFinished.
    if (file)
        return false;
    filter = wanted;
    written = 0;
    started = false;
    file.reset(new QSaveFile(path));
    if (!file->open(QIODevice::WriteOnly)) {
        qWarning() << "history export: cannot open" << path << file->errorString();
        finish(false, tr("导出失败：无法写入所选文件，请换一个保存位置再试。"));
        return false;
    }
    // total is counted once, before any row is written, and is used only for the progress signal.
    total = history->count(filter);
    file->write("\xEF\xBB\xBF");
    file->write(csvLine(headers()).toUtf8());
    emit signalProgress(0, total);
    // The first chunk runs on a later turn of the event loop, after start has returned.
    QTimer::singleShot(0, this, &HistoryExport::writeChunk);
    return true;
}

void HistoryExport::cancel()
{
    if (!file)
        return;
    file->cancelWriting();
    file.reset();
    emit signalFinished(false, written, tr("导出已取消。"));
}

void HistoryExport::writeChunk()
{
    if (!file)
        return; // cancelled meanwhile
    // The first call reads the newest rows. Later calls continue strictly after the last entry
    // written, so each row is fetched once even though the filter runs again for every chunk.
    const QList<HistoryEntry> chunk = history->entries(filter, chunkSize, started ? &last : nullptr);
    started = true;
    QByteArray bytes;
    for (const HistoryEntry &entry : chunk)
        bytes += csvLine(fields(entry)).toUtf8();
    // A short write ends the run as a failure and discards the partial file.
    if (file->write(bytes) != bytes.size()) {
        finish(false, tr("导出失败：写入文件出错（磁盘已满或无权写入），请换一个保存位置再试。"));
        return;
    }
    written += chunk.size();
    if (!chunk.isEmpty())
        last = chunk.last();
    // Jobs finished during the export are newer than its first row and not part of it.
    emit signalProgress(written, std::max(total, written));
    // A chunk shorter than chunkSize is the last one. 4500 rows give chunks of 2000, 2000 and 500,
    // while exactly 4000 rows need a third, empty chunk to end.
    if (chunk.size() < chunkSize) {
        finish(true, QString());
        return;
    }
    QTimer::singleShot(0, this, &HistoryExport::writeChunk);
}

void HistoryExport::finish(bool ok, const QString &message)
{
    // Only a committed QSaveFile creates the file at the path; a failed commit turns the run into
    // a failure.
    if (ok && !file->commit()) {
        ok = false;
        qWarning() << "history export: commit failed" << file->fileName() << file->errorString();
    }
    if (!ok && file)
        file->cancelWriting();
    file.reset();
    // A failure without its own message, such as a failed commit, gets the general could-not-save
    // text; a success passes the empty message on.
    emit signalFinished(ok, written,
                        ok || !message.isEmpty() ? message : tr("导出失败：无法保存文件，请换一个保存位置再试。"));
}
