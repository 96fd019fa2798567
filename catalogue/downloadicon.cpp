#include "catalogue/downloadicon.h"

#include "catalogue/apkpaths.h"
#include "catalogue/metatypes.h"
#include "net/netmanager.h"

#include <QDebug>

DownLoadIcon *DownLoadIcon::instance()
{
    static DownLoadIcon *downloader = new DownLoadIcon();
    return downloader;
}

DownLoadIcon::DownLoadIcon(QObject *parent) : QObject(parent)
{
    registerCatalogueMetaTypes();
}

void DownLoadIcon::request(const Apk &apk)
{
    // No usable file name in the logo URL: there is nowhere to keep the icon.
    if (logoFilePath(apk).isEmpty())
        return;
    for (const Apk &queued : qAsConst(iconQueue)) {
        if (queued.resourceId == apk.resourceId)
            return;
    }
    iconQueue.append(apk);
    if (!downloading) {
        downloading = true;
        slotStartDownLoad();
    }
}

void DownLoadIcon::slotStartDownLoad()
{
    if (iconQueue.isEmpty()) {
        downloading = false;
        return;
    }
    const Apk &head = iconQueue.first();
    auto *manager = new NetManager(this);
    connect(manager, &NetManager::signalRequestFinished, this, &DownLoadIcon::slotDownloadIconFinished,
            Qt::QueuedConnection);
    manager->downloadFileRequest(head.logo, logoFilePath(head));
}

void DownLoadIcon::slotDownloadIconFinished(bool result, QString msg, QString)
{
    if (iconQueue.isEmpty())
        return;
    const Apk head = iconQueue.takeFirst();
    if (!result)
        qDebug() << "slotDownloadIconFinished failed" << head.logo << msg;
    if (NetManager *finished = qobject_cast<NetManager *>(sender()))
        finished->deleteLater();
    emit signalDownloadedIcon(head, result);
    slotStartDownLoad();
}
