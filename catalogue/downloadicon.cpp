#include "catalogue/downloadicon.h"

#include "catalogue/apkpaths.h"
#include "catalogue/metatypes.h"
#include "net/netmanager.h"

#include <QDebug>
#include <QFile>
#include <QImage>
#include <QImageReader>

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
    // The views ask at every paint: a failed icon must not be fetched again and again.
    if (failedLogos.contains(apk.logo))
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
    manager->setReplyLimits(maxIconBytes, iconDeadlineMs);
    manager->downloadFileRequest(head.logo, logoFilePath(head));
}

void DownLoadIcon::forgetFailures()
{
    failedLogos.clear();
}

bool DownLoadIcon::decodes(const QString &path)
{
    QImageReader reader(path);
    const QSize size = reader.size();
    // The header is read first, so a huge declared picture is refused before it is decoded.
    if (!size.isValid() || size.width() > maxIconSide || size.height() > maxIconSide)
        return false;
    return !reader.read().isNull();
}

void DownLoadIcon::slotDownloadIconFinished(bool result, QString msg, QString)
{
    if (iconQueue.isEmpty())
        return;
    const Apk head = iconQueue.takeFirst();
    // An answer that is no picture (an error page with status 200) counts as a failed
    // download and is not kept, so the default icon shows until the next synchronisation.
    if (result && !decodes(logoFilePath(head))) {
        QFile::remove(logoFilePath(head));
        result = false;
        msg = QStringLiteral("not an image");
    }
    if (!result) {
        qDebug() << "slotDownloadIconFinished failed" << head.logo << msg;
        failedLogos.insert(head.logo);
    }
    if (NetManager *finished = qobject_cast<NetManager *>(sender()))
        finished->deleteLater();
    emit signalDownloadedIcon(head, result);
    slotStartDownLoad();
}
