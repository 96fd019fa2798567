#include "net/user.h"

#include "app/paths.h"

#include <QFile>
#include <QSettings>
#include <QTextCodec>

namespace {

// Place names are stored in the system's own code page. Under the bare C locale that
// code page is ASCII, which would turn every Chinese name into question marks, so UTF-8
// stands in for it there.
QTextCodec *settingsCodec()
{
    QTextCodec *codec = QTextCodec::codecForLocale();
    if (!codec || !codec->canEncode(QStringLiteral("省市区")))
        codec = QTextCodec::codecForName("UTF-8");
    return codec;
}

} // namespace

User::User(QObject *parent) : QObject(parent)
{
    loadSettings();
}

QString User::settingsFile()
{
    return AppPaths::dataFile(QStringLiteral("user.ini"));
}

void User::loadSettings()
{
    QSettings settings(settingsFile(), QSettings::IniFormat);
    settings.setIniCodec(settingsCodec());
    rememberUser = settings.value(QStringLiteral("rememberUser"), true).toBool();
    rememberPwd = settings.value(QStringLiteral("rememberPwd"), false).toBool();
    showLoginWindow = settings.value(QStringLiteral("showLoginWindow"), true).toBool();
    channelId = settings.value(QStringLiteral("channelId")).toString();
    fatherChannelId = settings.value(QStringLiteral("fatherChannelId")).toString();
    city = settings.value(QStringLiteral("city")).toString();
    province = settings.value(QStringLiteral("province")).toString();
    region = settings.value(QStringLiteral("region")).toString();
    if (rememberPwd)
        password = settings.value(QStringLiteral("enPwd")).toString();
}

void User::saveSettings()
{
    QSettings settings(settingsFile(), QSettings::IniFormat);
    settings.setIniCodec(settingsCodec());
    settings.setValue(QStringLiteral("rememberUser"), rememberUser);
    settings.setValue(QStringLiteral("rememberPwd"), rememberPwd);
    settings.setValue(QStringLiteral("channelId"), channelId);
    settings.setValue(QStringLiteral("city"), city);
    settings.setValue(QStringLiteral("fatherChannelId"), fatherChannelId);
    settings.setValue(QStringLiteral("region"), region);
    settings.setValue(QStringLiteral("province"), province);
    if (rememberPwd)
        settings.setValue(QStringLiteral("enPwd"), password);
    settings.sync();
    // The stored digest is all the server asks for at login: keep it from other local users.
    QFile::setPermissions(settingsFile(), QFile::ReadOwner | QFile::WriteOwner);
}
