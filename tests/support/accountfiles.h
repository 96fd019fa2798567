#ifndef TEST_ACCOUNTFILES_H
#define TEST_ACCOUNTFILES_H

#include <QString>
#include <QVariantMap>

class ReferenceService;

// The files in the data folder that an earlier run of the program leaves for the next one.

// Adds these keys to user.ini.
bool writeUserSettings(const QVariantMap &values);
// "记住密码" was ticked at an earlier login: user.ini holds the account and its password
// digest, plus the keys in `more` (showLoginWindow false: the next start logs in by itself).
bool rememberAccount(const QString &channelId, const QString &passwordDigest, const QVariantMap &more = {});
// The terms were accepted at an earlier start.
bool markTermsAccepted();

// The reference service started and made the program's, and user.ini holding `account` as
// a login against it leaves it.
bool startLoggedIn(ReferenceService &service,
                   const QVariantMap &account = {{QStringLiteral("channelId"), QStringLiteral("demo")}});

#endif
