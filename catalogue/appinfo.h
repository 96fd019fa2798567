#ifndef APPINFO_H
#define APPINFO_H

#include <QImage>
#include <QList>
#include <QMetaType>
#include <QString>

// An application found installed on a phone, as the phone-side helper reports it.
struct AppInfo {
    QString packageName;        // "package" in the helper's list
    bool onStorageCard = false; // from the details reply, not the list
    QString name;
    QImage icon;
    QString versionName;
    qint64 size = 0;    // bytes, from the details reply
    bool stale = false; // set by the session while it refreshes its list

    // The helper itself is never shown or uninstalled as an ordinary application.
    static bool isHelperPackage(const QString &packageName);
};

Q_DECLARE_METATYPE(AppInfo)

#endif
