#ifndef USER_H
#define USER_H

#include <QObject>
#include <QString>

// What a reply of the login service says; kept apart from the slot so that any reply text
// can be tried on it.
struct LoginReply {
    enum Outcome {
        Accepted,   // "success" true: the channel fields below are the server's
        Refused,    // wrong account or password (also any reply that is not a JSON object)
        Maintenance // "success" not true but a "msg": the offline check decides
    };
    Outcome outcome = Refused;
    QString channelId;
    QString fatherChannelId;
    QString province;
    QString city;
    QString region;
};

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

    // Takes the stored digest out of user.ini at once (the box "记住密码" was unticked).
    static void forgetStoredPassword();

    // user.ini in the data directory, native separators.
    static QString settingsFile();

    // The login service's reply text (not empty: an empty reply is no answer at all).
    static LoginReply parseLoginReply(const QString &data);

    // The channel id as the install records carry it: a 32-bit number. False (and 0) for any
    // other text, which the records cannot carry.
    static bool channelNumber(const QString &text, qint32 &number);
    // The warning shown while the account's channel id cannot go into the records.
    static QString channelWarning(const QString &channel);

    // Lower-case hex MD5 of the password's UTF-8 bytes, as the login service expects it.
    static QString hashPassword(const QString &typed);
    // Time the login service gets before the offline check decides.
    static constexpr int loginTimeoutMs = 6000;

    QString channelId; // the account name; after an online login the server's channel id
    QString password;  // lower-case hex MD5 of the password
    QString fatherChannelId;
    QString province;
    QString city;
    QString region;
    bool rememberUser = true;
    bool rememberPwd = false;
    bool showLoginWindow = true; // only read: false logs in at once with the stored values

signals:
    // The outcome of a login: empty on success, else the message to show.
    void loginResult(QString message);
    // A notice that follows a successful offline login (why it went offline).
    void signalLoginNotice(QString message);

public slots:
    void slotLogin();
    void slotLoginFinish(bool result, QString msg, QString data);

private:
    void checkOffline(const QString &succeeded, const QString &failed);
};

#endif
