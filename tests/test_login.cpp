// The login dialog against the reference service: online, offline fallback, maintenance,
// refusals, and the remembered digest.
#include "net/jsonhelper.h"
#include "net/logindialog.h"
#include "net/user.h"
#include "records/recodermanagement.h"
#include "support/accountfiles.h"
#include "support/logcapture.h"
#include "support/modalwatcher.h"
#include "support/referenceservice.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace
{
const QString demoDigest = QStringLiteral("fe01ce2a7fbac8fafaed7c982a04e229"); // MD5 of "demo"
// A well-formed reply with success set to false; loginOutcomes expects the dialog to treat it as
// maintenance, not as a refused password.
const QByteArray maintenanceReply = QByteArrayLiteral("{\"success\":false,\"msg\":\"系统升级\"}");
} // namespace

// Each test builds its own loginDialog against a local reference service. ModalWatcher collects
// the texts of the message boxes the dialog raises, so each outcome can be compared as plain text.
class TestLogin : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void digestIsLowerHexMd5();
    void emptyFieldsAreRefused_data();
    void emptyFieldsAreRefused();
    void onlineLoginTakesTheServersIdentity();
    void loginOutcomes_data();
    void loginOutcomes();
    void rememberedDigestIsSentUnchanged();
    void untickingRememberPasswordForgetsTheDigest();
    void withoutLoginWindowTheStoredAccountLogsInAtOnce();
    void onlyTheLastOnlineLoginIsKept();

private:
    // One press of OK: whether the dialog accepted, the message texts that appeared, and the
    // button text read straight after the click.
    struct Attempt {
        bool accepted = false;
        QStringList messages;
        QString pendingText; // the OK button's text while the login runs
    };
    // Types the account, presses OK and waits for the outcome.
    Attempt attempt(const QString &account, const QString &password);

    // Started once for the whole run; init resets it before each test.
    ReferenceService service;
};

// Writes the accounts the service checks against. Passwords are stored as the digest the dialog
// sends, so a login gets through only when the typed password hashes to that value. Only shop7 has
// a numeric channelId and location fields, which lets a test check how they come back.
void TestLogin::initTestCase()
{
    QVERIFY(service.start());
    service.useAsConfig();
    const auto digest = [](const char *password) { return User::hashPassword(QString::fromLatin1(password)); };
    QFile accounts(service.dataFile(QStringLiteral("accounts.json")));
    QVERIFY(accounts.open(QIODevice::WriteOnly | QIODevice::Truncate));
    accounts.write(
        QStringLiteral("[{\"accout\": \"demo\", \"password\": \"%1\", \"channelId\": \"demo\"},"
                       " {\"accout\": \"shop7\", \"password\": \"%2\", \"channelId\": 7007,"
                       " \"fatherChannelId\": 70, \"province\": \"广东\", \"city\": \"深圳\", \"region\": \"南山\"},"
                       " {\"accout\": \"first\", \"password\": \"%3\", \"channelId\": \"first\"},"
                       " {\"accout\": \"second\", \"password\": \"%4\", \"channelId\": \"second\"}]")
            .arg(demoDigest, digest("s3cret"), digest("one"), digest("two"))
            .toUtf8());
}

// Removing the settings file means no test starts with a remembered account or settings left by an
// earlier one.
void TestLogin::init()
{
    QVERIFY(service.reset());
    QFile::remove(User::settingsFile());
}

// Builds a fresh dialog for every call, so the state left by an earlier attempt is only what lives
// outside the dialog: the settings file and the record store.
TestLogin::Attempt TestLogin::attempt(const QString &account, const QString &password)
{
    Attempt result;
    ModalWatcher watcher;
    loginDialog dialog;
    dialog.show();
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    dialog.findChild<QLineEdit *>(QStringLiteral("le_user"))->setText(account);
    dialog.findChild<QLineEdit *>(QStringLiteral("le_pwd"))->setText(password);
    auto *ok = dialog.findChild<QPushButton *>(QStringLiteral("b_ok"));
    ok->click();
    // One wording while it runs and after: "登录中..." then "登录" again.
    if (!account.isEmpty() && !password.isEmpty())
        result.pendingText = ok->text();
    // Done when the dialog closed, or when it is idle again after a message.
    QTest::qWaitFor([&] { return !accepted.isEmpty() || (ok->isEnabled() && !watcher.texts().isEmpty()); }, 20000);
    // The short pause gives a message box raised just after the wait ends a chance to be recorded.
    QTest::qWait(50);
    result.accepted = !accepted.isEmpty();
    result.messages = watcher.texts();
    if (!result.accepted) {
        // A failed attempt leaves the dialog ready for the next one.
        [&] {
            QVERIFY(dialog.isVisible());
            QVERIFY(ok->isEnabled());
            QCOMPARE(ok->text(), QStringLiteral("登录"));
        }();
    }
    return result;
}

void TestLogin::digestIsLowerHexMd5()
{
    // Compared with a known constant, so the test fails if the digest changes case or format.
    QCOMPARE(User::hashPassword(QStringLiteral("demo")), demoDigest);
    // Non-ASCII passwords hash their UTF-8 bytes.
    QCOMPARE(User::hashPassword(QStringLiteral("密码")),
             QString::fromLatin1(QCryptographicHash::hash("密码", QCryptographicHash::Md5).toHex()));
}

void TestLogin::emptyFieldsAreRefused_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");
    // Names the field that must hold keyboard focus after the message, so the user can type the
    // missing value at once.
    QTest::addColumn<QString>("focus");
    QTest::newRow("no account") << ""
                                << "demo"
                                << "请输入用户名!"
                                << "le_user";
    QTest::newRow("no password") << "demo"
                                 << ""
                                 << "请输入密码!"
                                 << "le_pwd";
}

void TestLogin::emptyFieldsAreRefused()
{
    QFETCH(QString, account);
    QFETCH(QString, password);
    QFETCH(QString, message);
    QFETCH(QString, focus);
    ModalWatcher watcher;
    loginDialog dialog;
    dialog.show();
    // Without an active window, focusWidget would not report the field the dialog moved focus to.
    QApplication::setActiveWindow(&dialog);
    dialog.findChild<QLineEdit *>(QStringLiteral("le_user"))->setText(account);
    dialog.findChild<QLineEdit *>(QStringLiteral("le_pwd"))->setText(password);
    dialog.findChild<QPushButton *>(QStringLiteral("b_ok"))->click();
    QVERIFY(watcher.waitForTexts(1));
    QCOMPARE(watcher.texts(), QStringList{message});
    QCOMPARE(dialog.focusWidget(), dialog.findChild<QWidget *>(focus));
    QVERIFY(dialog.isVisible());
    // Gives any request that was sent by mistake time to reach the service before the count is
    // taken.
    QTest::qWait(200);
    QCOMPARE(service.requestCount(QStringLiteral("/rs/pclogin/authenticate")), 0);
}

void TestLogin::onlineLoginTakesTheServersIdentity()
{
    // Held by pointer so capture can end, through reset, as soon as the log text has been read.
    auto log = std::make_unique<LogCapture>();
    const Attempt result = attempt(QStringLiteral("shop7"), QStringLiteral("s3cret"));
    const QString all = log->text();
    log.reset();
    QVERIFY(result.accepted);
    QVERIFY(result.messages.isEmpty());
    QCOMPARE(result.pendingText, QStringLiteral("登录中..."));

    const QVariantList sent = service.requests(QStringLiteral("/rs/pclogin/authenticate"));
    QCOMPARE(sent.size(), 1);
    const QVariantMap body = fromJson(sent.first().toMap().value(QStringLiteral("body")).toString());
    QCOMPARE(body.value(QStringLiteral("accout")).toString(), QStringLiteral("shop7"));
    // The service sees the digest of the password, never the typed text.
    QCOMPARE(body.value(QStringLiteral("password")).toString(), User::hashPassword(QStringLiteral("s3cret")));

    // The server's numbers come back as texts, and its channel id replaces the typed name.
    User saved;
    QCOMPARE(saved.channelId, QStringLiteral("7007"));
    QCOMPARE(saved.fatherChannelId, QStringLiteral("70"));
    QCOMPARE(saved.province, QStringLiteral("广东"));
    QCOMPARE(saved.city, QStringLiteral("深圳"));
    QCOMPARE(saved.region, QStringLiteral("南山"));
    // ... and is the name the offline login is kept under.
    QCOMPARE(recordStore()->checkOfflineLogin(QStringLiteral("7007"), User::hashPassword(QStringLiteral("s3cret"))), 0);
    QCOMPARE(recordStore()->checkOfflineLogin(QStringLiteral("shop7"), User::hashPassword(QStringLiteral("s3cret"))),
             -2);

    // The request went to the log, but not the digest, which is all the service asks for.
    QVERIFY2(all.contains(QStringLiteral("post data = ")), qPrintable(all));
    QVERIFY(!all.contains(User::hashPassword(QStringLiteral("s3cret"))));
}

void TestLogin::loginOutcomes_data()
{
    QTest::addColumn<QString>("fault");  // how the login service misbehaves, if at all
    QTest::addColumn<QString>("stored"); // digest kept from an earlier online login of "demo"
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("message");

    // A digest of a different password, used to show that an offline login needs the stored digest
    // to match the one typed now.
    const QString other = User::hashPassword(QStringLiteral("old"));
    QTest::newRow("wrong password") << "" << demoDigest << "nope" << false << "登录失败: 用户名或密码错误！";
    // An answer that is not JSON is reported with the same wording as a wrong password.
    QTest::newRow("not json") << "garbage" << demoDigest << "demo" << false << "登录失败: 用户名或密码错误！";
    QTest::newRow("offline after online") << "drop" << demoDigest << "demo" << true << "由于网络问题，将使用离线登陆!";
    QTest::newRow("offline, other digest") << "drop" << other << "demo" << false << "登录失败：请检测网络是否连接。";
    QTest::newRow("offline, never online") << "drop"
                                           << ""
                                           << "demo" << false << "登录失败：请检测网络是否连接。";
    // A 502 and an answer later than the login time-out both fall back to offline login, as a
    // dropped connection does.
    QTest::newRow("server error") << "status" << demoDigest << "demo" << true << "由于网络问题，将使用离线登陆!";
    QTest::newRow("answer too late") << "hang" << demoDigest << "demo" << true << "由于网络问题，将使用离线登陆!";
    QTest::newRow("maintenance, offline")
        << "maintenance" << demoDigest << "demo" << true << "服务器维护中，将使用离线登陆!";
    QTest::newRow("maintenance, other digest")
        << "maintenance" << other << "demo" << false << "登录失败：服务器维护中!";
}

void TestLogin::loginOutcomes()
{
    QFETCH(QString, fault);
    QFETCH(QString, stored);
    QFETCH(QString, password);
    QFETCH(bool, accepted);
    QFETCH(QString, message);

    // With nothing stored for "demo", an entry is still saved under another account, so the
    // offline store is not empty but holds nothing that matches.
    if (stored.isEmpty())
        QVERIFY(recordStore()->saveOnlineLogin(QStringLiteral("someone"), demoDigest));
    else
        QVERIFY(recordStore()->saveOnlineLogin(QStringLiteral("demo"), stored));
    const QString path = QStringLiteral("/rs/pclogin/authenticate");
    if (fault == QLatin1String("drop"))
        QVERIFY(service.addFault(path, QStringLiteral("drop"), -1));
    else if (fault == QLatin1String("status"))
        QVERIFY(service.addFault(path, QStringLiteral("status"), 1, 0, 502));
    else if (fault == QLatin1String("hang"))
        QVERIFY(service.addFault(path, QStringLiteral("delay"), 1, User::loginTimeoutMs + 1500));
    else if (fault == QLatin1String("maintenance"))
        QVERIFY(service.addFault(path, QStringLiteral("body"), 1, 0, 0, maintenanceReply));
    else if (fault == QLatin1String("garbage"))
        QVERIFY(service.addFault(path, QStringLiteral("body"), 1, 0, 0, QByteArrayLiteral("<html>oops</html>")));

    const Attempt result = attempt(QStringLiteral("demo"), password);
    QCOMPARE(result.accepted, accepted);
    QCOMPARE(result.messages, QStringList{message});
    // One attempt only: a late answer is not waited for again. (A dropped connection may be
    // resent by the network stack itself, so only the time-out is counted.)
    if (fault == QLatin1String("hang"))
        QCOMPARE(service.requestCount(path), 1);
    // user.ini is written only by a login that got through.
    QCOMPARE(QFile::exists(User::settingsFile()), accepted);
}

void TestLogin::rememberedDigestIsSentUnchanged()
{
    // The password field is filled with the stored digest itself, so the body check below compares
    // against demoDigest as it is; a digest of the digest would fail.
    QVERIFY(rememberAccount(QStringLiteral("demo"), demoDigest, {{QStringLiteral("rememberUser"), true}}));
    ModalWatcher watcher;
    loginDialog dialog;
    dialog.show();
    auto *pwd = dialog.findChild<QLineEdit *>(QStringLiteral("le_pwd"));
    QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("le_user"))->text(), QStringLiteral("demo"));
    QCOMPARE(pwd->text(), demoDigest);
    QCOMPARE(pwd->echoMode(), QLineEdit::Password);
    QVERIFY(dialog.findChild<QCheckBox *>(QStringLiteral("cb_rememberPwd"))->isChecked());

    QSignalSpy accepted(&dialog, &QDialog::accepted);
    dialog.findChild<QPushButton *>(QStringLiteral("b_ok"))->click();
    QVERIFY(accepted.wait(10000));
    const QVariantMap body = fromJson(service.requests(QStringLiteral("/rs/pclogin/authenticate"))
                                          .first()
                                          .toMap()
                                          .value(QStringLiteral("body"))
                                          .toString());
    QCOMPARE(body.value(QStringLiteral("password")).toString(), demoDigest);
    QVERIFY(watcher.texts().isEmpty());
}

void TestLogin::untickingRememberPasswordForgetsTheDigest()
{
    QVERIFY(rememberAccount(QStringLiteral("demo"), demoDigest));
    loginDialog dialog;
    dialog.show();
    auto *remember = dialog.findChild<QCheckBox *>(QStringLiteral("cb_rememberPwd"));
    QVERIFY(remember->isChecked());
    // Gone from the file at once, even if this login is never completed.
    remember->click();
    // Read straight after the click, with no login in progress, to show the setting is written
    // when the box changes.
    QSettings ini(User::settingsFile(), QSettings::IniFormat);
    QVERIFY(!ini.contains(QStringLiteral("enPwd")));
    QCOMPARE(ini.value(QStringLiteral("rememberPwd")).toBool(), false);
    // Only the password is forgotten; the account and the other settings stay.
    QCOMPARE(ini.value(QStringLiteral("channelId")).toString(), QStringLiteral("demo"));
    dialog.reject();
}

void TestLogin::withoutLoginWindowTheStoredAccountLogsInAtOnce()
{
    // With showLoginWindow false the dialog logs in on its own without being shown. The spy is
    // attached after construction, so the test counts on acceptance arriving later from the event
    // loop.
    QVERIFY(rememberAccount(QStringLiteral("demo"), demoDigest, {{QStringLiteral("showLoginWindow"), false}}));
    {
        loginDialog dialog;
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        QVERIFY(accepted.wait(10000));
        QCOMPARE(service.requestCount(QStringLiteral("/rs/pclogin/authenticate")), 1);
    }
    // With nothing stored, the usual message comes up instead.
    QFile::remove(User::settingsFile());
    // Only the window flag is written, so there is no account for the automatic login to use.
    QVERIFY(writeUserSettings({{QStringLiteral("showLoginWindow"), false}}));
    ModalWatcher watcher;
    loginDialog dialog;
    dialog.show();
    QVERIFY(watcher.waitForTexts(1));
    QCOMPARE(watcher.texts(), QStringList{QStringLiteral("请输入用户名!")});
    QVERIFY(dialog.isVisible());
}

// Two accounts log in online in turn, then the network is dropped. Only the second can still log
// in offline, which shows that a new online login replaces the stored one instead of adding to it.
void TestLogin::onlyTheLastOnlineLoginIsKept()
{
    QVERIFY(attempt(QStringLiteral("first"), QStringLiteral("one")).accepted);
    QVERIFY(attempt(QStringLiteral("second"), QStringLiteral("two")).accepted);

    const QString path = QStringLiteral("/rs/pclogin/authenticate");
    QVERIFY(service.addFault(path, QStringLiteral("drop"), -1));
    // The first account, which did log in online earlier, is now refused with the network message
    // because its digest is no longer stored.
    const Attempt first = attempt(QStringLiteral("first"), QStringLiteral("one"));
    QVERIFY(!first.accepted);
    QCOMPARE(first.messages, QStringList{QStringLiteral("登录失败：请检测网络是否连接。")});
    QVERIFY(attempt(QStringLiteral("second"), QStringLiteral("two")).accepted);
}

QTEST_MAIN(TestLogin)
#include "test_login.moc"
