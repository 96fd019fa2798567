#ifndef APKFILEWATCH_H
#define APKFILEWATCH_H

#include "catalogue/apk.h"

#include <QObject>

// Tells the views that an application's stored file is gone: a session's signature check
// deletes a file that fails, in the session's thread, and the grid must not keep offering
// that application as selected and ready.
class ApkFileWatch : public QObject
{
    Q_OBJECT
public:
    // The process-wide one, created on first use from any thread; it belongs to the GUI
    // thread. Connect to it queued when the emitter may be a session.
    static ApkFileWatch *instance();

    void notifyRemoved(const Apk &apk) { emit signalApkFileRemoved(apk); }

signals:
    void signalApkFileRemoved(Apk apk);

private:
    ApkFileWatch() = default;
};

#endif
