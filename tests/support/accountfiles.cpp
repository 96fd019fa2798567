/*
 * Sets up in the data directory the state an earlier run leaves: keys in user.ini, a remembered
 * account, the terms marker, and a started reference service used as the configuration.
 * rememberAccount and startLoggedIn both end in writeUserSettings, which adds or overwrites the
 * given keys in user.ini and leaves its other keys in place.
 */
#include "support/accountfiles.h"

#include "app/paths.h"
#include "net/user.h"
#include "support/referenceservice.h"

#include <QFile>
#include <QSettings>

bool writeUserSettings(const QVariantMap &values)
{
    QSettings settings(User::settingsFile(), QSettings::IniFormat);
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        settings.setValue(it.key(), it.value());
    // Syncs before reading the status, so that a failed write is reported as false.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

bool rememberAccount(const QString &channelId, const QString &passwordDigest, const QVariantMap &more)
{
    QVariantMap values = more;
    // These keys are inserted after copying `more`, so they override the same keys in it.
    values.insert(QStringLiteral("rememberPwd"), true);
    values.insert(QStringLiteral("channelId"), channelId);
    values.insert(QStringLiteral("enPwd"), passwordDigest);
    return writeUserSettings(values);
}

bool markTermsAccepted()
{
    QFile marker(AppPaths::dataFile(QStringLiteral("agreefile.b")));
    // Opening for writing creates the file empty; nothing is written into it.
    return marker.open(QIODevice::WriteOnly);
}

bool startLoggedIn(ReferenceService &service, const QVariantMap &account)
{
    // If the service fails to start, user.ini is left untouched.
    if (!service.start())
        return false;
    service.useAsConfig();
    return writeUserSettings(account);
}
