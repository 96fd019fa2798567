#ifndef DOWNLOADICON_H
#define DOWNLOADICON_H

#include "catalogue/apk.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

// Fetches missing application icons for the views, one at a time, each icon once however
// many views ask for it while it is queued or on its way.
class DownLoadIcon : public QObject
{
    Q_OBJECT
public:
    // The process-wide downloader, created on first use (GUI thread).
    static DownLoadIcon *instance();
    explicit DownLoadIcon(QObject *parent = nullptr);

    // Queues the icon of apk unless the same application is queued already, or its icon
    // address failed since the last forgetFailures().
    void request(const Apk &apk);
    // A new catalogue: icons that failed may be asked for once more.
    void forgetFailures();
    bool hasFailed(const QString &logoUrl) const { return failedLogos.contains(logoUrl); }

    static constexpr qint64 maxIconBytes = 2 * 1024 * 1024;
    static constexpr int iconDeadlineMs = 30 * 1000;
    static constexpr int maxIconSide = 4096;

    bool isDownloading() const { return downloading; }
    int queuedCount() const { return iconQueue.size(); }

signals:
    void signalDownloadedIcon(Apk apk, bool result);

public slots:
    void slotDownloadIconFinished(bool result, QString msg, QString data);
    void slotStartDownLoad();

private:
    // Whether the downloaded file is an image the views can draw.
    static bool decodes(const QString &path);

    QList<Apk> iconQueue;
    QSet<QString> failedLogos;
    bool downloading = false;
};

#endif
