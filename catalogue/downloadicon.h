#ifndef DOWNLOADICON_H
#define DOWNLOADICON_H

#include "catalogue/apk.h"

#include <QList>
#include <QObject>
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

    // Queues the icon of apk unless the same application is queued already.
    void request(const Apk &apk);

    bool isDownloading() const { return downloading; }
    int queuedCount() const { return iconQueue.size(); }

signals:
    void signalDownloadedIcon(Apk apk, bool result);

public slots:
    void slotDownloadIconFinished(bool result, QString msg, QString data);
    void slotStartDownLoad();

private:
    QList<Apk> iconQueue;
    bool downloading = false;
};

#endif
