/*
 * Keeps the login account in user.ini and carries out the login. slotLogin posts the account and
 * the password digest. slotLoginFinish sorts the reply with parseLoginReply; on acceptance it
 * copies the server's channel fields and stores the login for offline use. A network failure, an
 * empty reply or a maintenance reply falls back to checkOffline, which asks the record store about
 * the same credentials; a refusal does not fall back. Each read and write of user.ini sets the
 * same codec, and each write limits the file to its owner.
 */
#include "net/user.h"

#include "app/paths.h"
#include "net/jsonhelper.h"
#include "net/netmanager.h"
#include "net/secretmask.h"
#include "net/serviceconfig.h"
#include "records/recodermanagement.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QSettings>
#include <QTextCodec>

namespace
{

// Place names are stored in the system's own code page. Where that code page cannot
// hold Chinese at all (a Latin-1 locale), UTF-8 stands in rather than storing question marks.
QTextCodec *settingsCodec()
{
    QTextCodec *codec = QTextCodec::codecForLocale();
    // If the locale codec cannot encode the sample place name, UTF-8 is used instead. Reading and
    // writing make the same choice, so stored names decode as they were written.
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
    // When user.ini or a key is missing, the defaults apply: remember the user, not the password,
    // and show the login window.
    rememberUser = settings.value(QStringLiteral("rememberUser"), true).toBool();
    rememberPwd = settings.value(QStringLiteral("rememberPwd"), false).toBool();
    showLoginWindow = settings.value(QStringLiteral("showLoginWindow"), true).toBool();
    channelId = settings.value(QStringLiteral("channelId")).toString();
    fatherChannelId = settings.value(QStringLiteral("fatherChannelId")).toString();
    city = settings.value(QStringLiteral("city")).toString();
    province = settings.value(QStringLiteral("province")).toString();
    region = settings.value(QStringLiteral("region")).toString();
    // The digest is loaded only while rememberPwd is set, so a leftover enPwd is ignored.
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
    else
        settings.remove(QStringLiteral("enPwd")); // a digest no one asked to keep stays nowhere
    // sync writes the file before setPermissions runs, so on a first save the file exists when its
    // permissions are changed.
    settings.sync();
    // The stored digest is all the server asks for at login: keep it from other local users.
    QFile::setPermissions(settingsFile(), QFile::ReadOwner | QFile::WriteOwner);
}

bool User::channelNumber(const QString &text, qint32 &number)
{
    bool ok = false;
    // toInt accepts only values that fit in 32 bits: " 1024 " gives 1024 and true, while "A12" or
    // "3000000000" give 0 and false.
    number = text.trimmed().toInt(&ok);
    if (!ok)
        number = 0;
    return ok;
}

QString User::channelWarning(const QString &channel)
{
    // left(32) keeps a very long channel id from stretching the message.
    return tr("渠道号“%1”不是数字，安装记录将无法计入该渠道，请联系管理员核对账号").arg(channel.left(32));
}

void User::forgetStoredPassword()
{
    QSettings settings(settingsFile(), QSettings::IniFormat);
    settings.setIniCodec(settingsCodec());
    // With nothing to forget the function returns at once, so it does not write to user.ini.
    if (!settings.contains(QStringLiteral("enPwd")) && !settings.value(QStringLiteral("rememberPwd")).toBool())
        return;
    settings.setValue(QStringLiteral("rememberPwd"), false);
    settings.remove(QStringLiteral("enPwd"));
    settings.sync();
    QFile::setPermissions(settingsFile(), QFile::ReadOwner | QFile::WriteOwner);
}

QString User::hashPassword(const QString &typed)
{
    // toHex gives lower-case hex, so the digest is always 32 characters from 0-9 and a-f.
    return QString::fromLatin1(QCryptographicHash::hash(typed.toUtf8(), QCryptographicHash::Md5).toHex());
}

void User::slotLogin()
{
    QVariantMap request;
    request.insert(QStringLiteral("accout"), channelId);
    request.insert(QStringLiteral("password"), password);
    const QString body = toJson(request);
    // The digest is all the service asks for, so it stays out of the log.
    qDebug() << "post data = " << maskSecrets(body);

    auto *manager = new NetManager(this);
    connect(manager, &NetManager::signalRequestFinished, this, &User::slotLoginFinish, Qt::QueuedConnection);
    manager->setRequestLimits(1, loginTimeoutMs);
    manager->postRequest(ServiceConfig::instance()->loginUrl, body, true);
}

void User::slotLoginFinish(bool result, QString msg, QString data)
{
    qDebug() << "slotLoginFinish" << data;
    if (QObject *manager = sender())
        manager->deleteLater();

    // A failed request or an empty body is treated as a network problem, and the offline login is
    // tried.
    if (!result || data.isEmpty()) {
        qDebug() << "slotLoginFinish" << msg;
        checkOffline(tr("由于网络问题，将使用离线登陆!"), tr("登录失败：请检测网络是否连接。"));
        return;
    }
    const LoginReply reply = parseLoginReply(data);
    if (reply.outcome == LoginReply::Accepted) {
        qDebug() << "login succeed" << data;
        fatherChannelId = reply.fatherChannelId;
        channelId = reply.channelId;
        city = reply.city;
        province = reply.province;
        region = reply.region;
        qint32 number = 0;
        // A non-numeric channel id only produces a warning; the login still succeeds.
        if (!channelNumber(channelId, number))
            qWarning() << "slotLoginFinish"
                       << "channel id is not a number, install records will carry 0:" << channelId;
        // If the login cannot be kept for offline use, the online login is not failed.
        if (!recordStore()->saveOnlineLogin(channelId, password))
            qWarning() << "slotLoginFinish"
                       << "the login could not be kept for offline use";
        emit loginResult(QString());
        return;
    }
    // Refused also covers any reply that parseLoginReply could not classify.
    if (reply.outcome == LoginReply::Refused) {
        emit loginResult(tr("登录失败: 用户名或密码错误！"));
        return;
    }
    // Only Maintenance is left here, so the offline check decides.
    checkOffline(tr("服务器维护中，将使用离线登陆!"), tr("登录失败：服务器维护中!"));
}

LoginReply User::parseLoginReply(const QString &data)
{
    LoginReply parsed;
    const QVariantMap reply = fromJson(data);
    const QVariant success = reply.value(QStringLiteral("success"));
    // success must be a real boolean: a string "true" or a number 1 is not accepted.
    if (success.userType() == QMetaType::Bool && success.toBool()) {
        parsed.outcome = LoginReply::Accepted;
        parsed.fatherChannelId = reply.value(QStringLiteral("fatherChannelId")).toString();
        parsed.channelId = reply.value(QStringLiteral("channelId")).toString();
        parsed.city = reply.value(QStringLiteral("city")).toString();
        parsed.province = reply.value(QStringLiteral("province")).toString();
        parsed.region = reply.value(QStringLiteral("region")).toString();
    } else if (!reply.value(QStringLiteral("msg")).toString().isEmpty()) {
        // A refusal with a message means the service is under maintenance.
        parsed.outcome = LoginReply::Maintenance;
    }
    return parsed;
}

void User::checkOffline(const QString &succeeded, const QString &failed)
{
    // Only a return of 0 counts as a passed offline login; loginResult is then emitted before the
    // notice.
    if (recordStore()->checkOfflineLogin(channelId, password) == 0) {
        emit loginResult(QString());
        emit signalLoginNotice(succeeded);
    } else {
        emit loginResult(failed);
    }
}
