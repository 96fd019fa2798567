#ifndef USER_H
#define USER_H

#include <QObject>
#include <QString>

// The logged-in account and its channel identity, as kept in user.ini in the data
// directory. Each User is a snapshot of the file taken when it is constructed; the login
// dialog fills one from the server and saves it.
class User : public QObject
{
    Q_OBJECT
public:
    explicit User(QObject *parent = nullptr);

    void loadSettings();
    void saveSettings();

    // user.ini in the data directory, native separators.
    static QString settingsFile();

    QString channelId;       // the account name; after an online login the server's channel id
    QString password;        // lower-case hex MD5 of the password
    QString fatherChannelId;
    QString province;
    QString city;
    QString region;
    bool rememberUser = true;
    bool rememberPwd = false;
    bool showLoginWindow = true; // only read: false logs in at once with the stored values
};

#endif
