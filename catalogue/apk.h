#ifndef APK_H
#define APK_H

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

// One application of the catalogue. Two records with the same resourceId are the same
// application, whichever package they came in.
struct Apk {
    QString brief;
    qint32 combo_id = 0; // package or category the record came in
    qint32 cpId = 0;
    QString cpName;
    QString createTime;
    QString description; // written to the files, never read back
    QString free;
    QString logo; // icon URL
    QString packageName;
    qint32 resourceId = 0;
    QString resourceName;
    QString sign; // expected file signature, 32 lower-case hex digits
    qint32 stars = 0;
    QString tags;
    QString url; // download URL; its last path component names the local file
    QString versionName;
    bool needToPay = false;
    qint64 fileSize = 0;
    bool isHelperApp = false; // the phone-side helper; never in JSON
    // The stored file's name when another application's URL ends in the same file name
    // (Resourses::assignStoreNames); empty: the URL's. Never in JSON.
    QString storeName;
};

Q_DECLARE_METATYPE(Apk)

// The application object as the catalogue files carry it (rating under "stars").
QVariantMap apkToMap(const Apk &apk);
// An application object of a reply or a catalogue file; ownerKey is "combo_id" or "category_id".
Apk apkFromMap(const QVariantMap &map, const QString &ownerKey);

#endif
