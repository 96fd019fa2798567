/*
 * Checks how User keeps its fields in an INI file at User::settingsFile(). The tests cover the
 * defaults when no file exists, a save followed by a newly built User reading the same values
 * back, and which keys saveSettings leaves out of the file. Because init removes the file first,
 * no test sees data from another. Every reload is a fresh User, so the tests rely on the
 * constructor reading the file and on saveSettings putting data on disk before the next object is
 * built.
 */
#include "net/user.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QtTest>

class TestUser : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void defaultsWithoutFile();
    void roundTrip_data();
    void roundTrip();
    void passwordOnlyWhenRemembered();
    void showLoginWindowIsReadNotWritten();
    void hostileValuesStayValues();
};

void TestUser::init()
{
    // Runs before every test function; QFile::remove just returns false when there is no file.
    QFile::remove(User::settingsFile());
}

void TestUser::defaultsWithoutFile()
{
    const User user;
    QVERIFY(user.settingsFile().endsWith(QStringLiteral("/quorvel/user.ini")));
    QCOMPARE(user.channelId, QString());
    QCOMPARE(user.password, QString());
    QCOMPARE(user.fatherChannelId, QString());
    QCOMPARE(user.province, QString());
    QCOMPARE(user.city, QString());
    QCOMPARE(user.region, QString());
    // With no file these are the constructor's fallbacks: remembering the account and showing the
    // login window are on, and remembering the password is off.
    QCOMPARE(user.rememberUser, true);
    QCOMPARE(user.rememberPwd, false);
    QCOMPARE(user.showLoginWindow, true);
}

void TestUser::roundTrip_data()
{
    QTest::addColumn<QString>("channelId");
    QTest::addColumn<QString>("province");
    QTest::addColumn<QString>("city");
    QTest::addColumn<QString>("region");
    QTest::addColumn<bool>("rememberUser");
    // The rows cover non-ASCII text, a false rememberUser, and values with blanks, quotes and
    // commas, which must all read back unchanged through the INI encoding.
    QTest::newRow("Chinese place names") << "shop-0571"
                                         << "浙江省"
                                         << "杭州市"
                                         << "西湖区" << true;
    QTest::newRow("ASCII, account not remembered") << "c1"
                                                   << "Zhejiang"
                                                   << "Hangzhou"
                                                   << "Xihu" << false;
    QTest::newRow("blanks, quotes, commas") << "a b"
                                            << " 广东 省 "
                                            << "\"深圳\""
                                            << "南山, 福田" << true;
}

void TestUser::roundTrip()
{
    QFETCH(QString, channelId);
    QFETCH(QString, province);
    QFETCH(QString, city);
    QFETCH(QString, region);
    QFETCH(bool, rememberUser);
    {
        // The inner block destroys this User before the reload, so the checks below can only pass
        // through what reached the file.
        User user;
        user.channelId = channelId;
        user.fatherChannelId = QStringLiteral("父渠道");
        user.province = province;
        user.city = city;
        user.region = region;
        user.rememberUser = rememberUser;
        user.saveSettings();
    }
    const User again;
    QCOMPARE(again.channelId, channelId);
    QCOMPARE(again.fatherChannelId, QStringLiteral("父渠道"));
    QCOMPARE(again.province, province);
    QCOMPARE(again.city, city);
    QCOMPARE(again.region, region);
    QCOMPARE(again.rememberUser, rememberUser);
    // rememberPwd was never set, so it must read back as its default false.
    QCOMPARE(again.rememberPwd, false);

    // The stored account is for this local user only.
    QCOMPARE(QFileInfo(User::settingsFile()).permissions() & (QFile::ReadGroup | QFile::ReadOther),
             QFile::Permissions());
}

void TestUser::passwordOnlyWhenRemembered()
{
    // Any fixed string would do, since the test only checks that it is stored and restored exactly
    // as given.
    const QString digest = QStringLiteral("e10adc3949ba59abbe56e057f20f883e");
    {
        User user;
        user.rememberPwd = true;
        user.password = digest;
        user.saveSettings();
    }
    // A temporary User reloads the file with rememberPwd on, so the digest comes back.
    QCOMPARE(User().password, digest);

    // Not remembered any more: the old digest leaves the file too.
    {
        User user;
        user.rememberPwd = false;
        user.password = QStringLiteral("ffffffffffffffffffffffffffffffff");
        // With the option off, saving must remove the earlier enPwd key and not merely skip
        // writing a new value; the raw QSettings check below looks for that key.
        user.saveSettings();
    }
    QVERIFY(!QSettings(User::settingsFile(), QSettings::IniFormat).contains(QStringLiteral("enPwd")));
    const User forgotten;
    QCOMPARE(forgotten.rememberPwd, false);
    QCOMPARE(forgotten.password, QString());

    // A fresh file without the option never gets the key at all.
    QFile::remove(User::settingsFile());
    {
        // rememberPwd keeps its default false here, so a password set on the object still must not
        // reach the file.
        User user;
        user.password = digest;
        user.saveSettings();
    }
    QVERIFY(!QSettings(User::settingsFile(), QSettings::IniFormat).contains(QStringLiteral("enPwd")));
}

void TestUser::showLoginWindowIsReadNotWritten()
{
    {
        // Written through QSettings directly, because User is expected to read this key but not
        // write it; the QSettings destructor flushes the value before User reads it.
        QSettings settings(User::settingsFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("showLoginWindow"), false);
    }
    User user;
    QCOMPARE(user.showLoginWindow, false);

    // Saving with no file and a false value must not create the key, so a new User falls back to
    // true.
    QFile::remove(User::settingsFile());
    user.showLoginWindow = false;
    user.saveSettings();
    QVERIFY(!QSettings(User::settingsFile(), QSettings::IniFormat).contains(QStringLiteral("showLoginWindow")));
    QCOMPARE(User().showLoginWindow, true);
}

void TestUser::hostileValuesStayValues()
{
    // A name carrying INI syntax must not turn into keys or sections of its own.
    {
        User user;
        // Newlines, a section header and key=value text sit inside one value. On reload they must
        // stay one string, and rememberPwd and password must keep their defaults.
        user.channelId = QStringLiteral("x\nrememberPwd=true\n[General]\nenPwd=0");
        user.region = QStringLiteral("=;#%");
        user.saveSettings();
    }
    const User again;
    QCOMPARE(again.channelId, QStringLiteral("x\nrememberPwd=true\n[General]\nenPwd=0"));
    QCOMPARE(again.region, QStringLiteral("=;#%"));
    QCOMPARE(again.rememberPwd, false);
    QCOMPARE(again.password, QString());
}

// Runs the test slots under a QCoreApplication, with no widgets created.
QTEST_GUILESS_MAIN(TestUser)
#include "test_user.moc"
