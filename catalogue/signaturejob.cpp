/*
 * Takes one file signature on the global thread pool and emits it through finished.
 */
#include "catalogue/signaturejob.h"

#include "app/pooljob.h"
#include "catalogue/filesign.h"

#include <QThreadPool>

SignatureJob::SignatureJob(const QString &path, const QString &name, bool logged)
    : path(path), name(name), logged(logged)
{
}

void SignatureJob::start()
{
    startPoolJob(*QThreadPool::globalInstance(), [this] {
        const QString signature = logged ? calcSign(path, name) : fileSignature(path, name);
        emit finished(signature);
        // deleteLater still deletes the job in its own thread.
        deleteLater();
    });
}
