/*
 * Table-driven checks of ToolFun's three text helpers: installErrorText and uninstallErrorText
 * turn raw adb output into the message shown to the user, and formatFileSize writes a byte count
 * with one decimal and a unit. Each _data slot fills rows that Qt Test passes, one at a time, to
 * the slot of the same name without the suffix. That slot fetches the two columns and compares the
 * helper's result with the expected text. The rows fix which codes are recognised, which one wins
 * when several appear, and when the generic fallback text is used.
 */
#include "adb/toolfun.h"

#include <QtTest>

class TestToolFun : public QObject
{
    Q_OBJECT
private slots:
    void installErrorText_data();
    void installErrorText();
    void uninstallErrorText_data();
    void uninstallErrorText();
    void formatFileSize_data();
    void formatFileSize();
};

// Known codes are found wherever they sit in the output, including after a path or a "Performing
// Streamed Install" line. The square brackets and any detail after a colon do not affect the
// match.
void TestToolFun::installErrorText_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("expected");
    QTest::newRow("storage") << "Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]"
                             << "没有足够的存储空间";
    // MEDIA_UNAVAILABLE on its own, with no storage code beside it, still gives the storage
    // message.
    QTest::newRow("media unavailable only") << "Failure [INSTALL_FAILED_MEDIA_UNAVAILABLE]"
                                            << "没有足够的存储空间";
    QTest::newRow("duplicate") << "Failure [INSTALL_FAILED_DUPLICATE_PACKAGE]"
                               << "已存在同名程序";
    QTest::newRow("update incompatible") << "Failure [INSTALL_FAILED_UPDATE_INCOMPATIBLE: sig]"
                                         << "版本不能共存，请先卸载手机上的旧版本再安装";
    // The bare code, without the "Failure [" frame around it, is enough to be matched.
    QTest::newRow("shared user incompatible") << "INSTALL_FAILED_SHARED_USER_INCOMPATIBLE"
                                              << "需求的共享用户签名错误";
    QTest::newRow("older sdk, modern adb stderr")
        << "Performing Streamed Install\nadb: failed to install a b.apk: Failure [INSTALL_FAILED_OLDER_SDK]\n"
        << "系统版本过旧";
    QTest::newRow("newer sdk") << "Failure [INSTALL_FAILED_NEWER_SDK]"
                               << "系统版本过新";
    QTest::newRow("location") << "Failure [INSTALL_FAILED_INVALID_INSTALL_LOCATION]"
                              << "无效的安装路径";
    QTest::newRow("internal") << "Failure [INSTALL_FAILED_INTERNAL_ERROR]"
                              << "系统问题导致安装失败";
    QTest::newRow("dexopt") << "Failure [INSTALL_FAILED_DEXOPT]"
                            << "dex优化验证失败";
    QTest::newRow("exists") << "Failure [INSTALL_FAILED_ALREADY_EXISTS]"
                            << "程序已经存在";
    QTest::newRow("invalid apk") << "Failure [INSTALL_FAILED_INVALID_APK]"
                                 << "无效的APK，安装文件已损坏，请联网刷新资源后重试";
    // PARSE_FAILED_NO_CERTIFICATES shares the invalid-APK message with INSTALL_FAILED_INVALID_APK.
    QTest::newRow("no certificates")
        << "Failure [INSTALL_PARSE_FAILED_NO_CERTIFICATES: Package /data/app/vmdl1.tmp/base.apk has no certificates]"
        << "无效的APK，安装文件已损坏，请联网刷新资源后重试";
    QTest::newRow("no shared user") << "Failure [INSTALL_FAILED_NO_SHARED_USER]"
                                    << "要求的共享用户不存在";
    QTest::newRow("couldnt delete") << "Failure [INSTALL_FAILED_REPLACE_COULDNT_DELETE]"
                                    << "需求的共享库无效";
    QTest::newRow("container") << "Failure [INSTALL_FAILED_CONTAINER_ERROR]"
                               << "SD卡访问失败";
    // Position in the output does not decide. CONTAINER_ERROR comes first in the text, yet the
    // older-SDK message is expected, so the code that installErrorText checks first wins.
    QTest::newRow("first listed code wins over later one") << "INSTALL_FAILED_CONTAINER_ERROR INSTALL_FAILED_OLDER_SDK"
                                                           << "系统版本过旧";
    QTest::newRow("usb install off") << "adb: failed to install /home/shop/apps/a.apk: Failure "
                                        "[INSTALL_FAILED_USER_RESTRICTED: Install canceled by user]"
                                     << "手机禁止了USB安装，请在手机的开发者选项中打开“USB安装”后重试";
    QTest::newRow("aborted") << "Failure [INSTALL_FAILED_ABORTED: User rejected permissions]"
                             << "安装在手机上被取消，请重试并在手机上点“继续安装”";
    QTest::newRow("verification") << "Failure [INSTALL_FAILED_VERIFICATION_FAILURE]"
                                  << "手机安全验证未通过，请在开发者选项中关闭“通过USB验证应用”后重试";
    QTest::newRow("duplicate permission") << "Failure [INSTALL_FAILED_DUPLICATE_PERMISSION: perm x]"
                                          << "与手机上已装的应用权限冲突，请先卸载冲突的应用再安装";
    QTest::newRow("test only") << "Failure [INSTALL_FAILED_TEST_ONLY: installPackageLI]"
                               << "这是测试版安装包，手机不允许安装，请联系管理员更换";
    QTest::newRow("downgrade") << "Failure [INSTALL_FAILED_VERSION_DOWNGRADE]"
                               << "手机上已有更新的版本，请先卸载手机上的版本再安装";
    // An unknown INSTALL_FAILED_ code is kept and wrapped in the generic failure text. The file
    // path and the English detail after the colon are not shown.
    QTest::newRow("unknown code, path and English dropped")
        << "adb: failed to install /home/shop/.local/share/quorvel/apps/x.apk: Failure "
           "[INSTALL_FAILED_SESSION_INVALID: "
           "Session was abandoned]"
        << "安装失败（INSTALL_FAILED_SESSION_INVALID）";
    // Unknown INSTALL_PARSE_FAILED_ codes are kept in the same way.
    QTest::newRow("unknown parse code") << "Failure [INSTALL_PARSE_FAILED_MANIFEST_MALFORMED]"
                                        << "安装失败（INSTALL_PARSE_FAILED_MANIFEST_MALFORMED）";
    // A lost or unauthorised device gets its own message instead of the generic one.
    QTest::newRow("phone gone") << "adb: device 'emulator-5554' not found"
                                << "手机已断开连接，请重新插好数据线";
    QTest::newRow("phone not allowed") << "error: device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set"
                                       << "手机未允许USB调试，请解锁手机并在“允许USB调试吗？”提示上点“允许”";
    // Codes are only matched in capitals. This lower-case text therefore falls through to the
    // generic retry message, the same result as empty output.
    QTest::newRow("codes are case-sensitive") << "install_failed_older_sdk /tmp/x.apk"
                                              << "安装失败，请重新插拔手机后重试";
    QTest::newRow("empty") << ""
                           << "安装失败，请重新插拔手机后重试";
}

void TestToolFun::installErrorText()
{
    QFETCH(QString, output);
    QFETCH(QString, expected);
    QCOMPARE(ToolFun::installErrorText(output), expected);
}

// Uninstall uses the DELETE_FAILED_ codes. A code is wrapped in the generic uninstall failure
// text, a device gone offline gets the shared disconnected message, and any other English sentence
// falls back to the retry text.
void TestToolFun::uninstallErrorText_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("expected");
    QTest::newRow("code") << "Failure [DELETE_FAILED_INTERNAL_ERROR]"
                          << "卸载失败（DELETE_FAILED_INTERNAL_ERROR）";
    QTest::newRow("phone gone") << "error: device offline"
                                << "手机已断开连接，请重新插好数据线";
    QTest::newRow("english sentence dropped") << "Exception occurred while executing 'uninstall':"
                                              << "卸载失败，请重新插拔手机后重试";
}

void TestToolFun::uninstallErrorText()
{
    QFETCH(QString, output);
    QFETCH(QString, expected);
    QCOMPARE(ToolFun::uninstallErrorText(output), expected);
}

// Units step by 1024, and a value stays in a unit up to 999. For example, 999 B gives 999.0B,
// while 1000 B becomes 1000/1024 ≈ 0.98 and is shown as 1.0KB. In the same way, 1023 KB becomes
// 0.999 MB, shown as 1.0MB.
void TestToolFun::formatFileSize_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zero") << qint64(0) << "0.0B";
    QTest::newRow("999") << qint64(999) << "999.0B";
    QTest::newRow("1000 crosses 999.9") << qint64(1000) << "1.0KB";
    QTest::newRow("1023") << qint64(1023) << "1.0KB";
    QTest::newRow("1.5 MB") << qint64(1572864) << "1.5MB";
    QTest::newRow("999 KB stays KB") << qint64(999 * 1024) << "999.0KB";
    QTest::newRow("1023 KB moves to MB") << qint64(1023 * 1024) << "1.0MB";
    QTest::newRow("GB") << qint64(3) * 1024 * 1024 * 1024 << "3.0GB";
    // TB is the last unit, so 2048 TB is not carried into a larger one.
    QTest::newRow("beyond TB keeps growing") << qint64(2048) * 1024 * 1024 * 1024 * 1024 << "2048.0TB";
}

void TestToolFun::formatFileSize()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, expected);
    QCOMPARE(ToolFun::formatFileSize(bytes), expected);
}

// Only a QCoreApplication is created, because the helpers work on strings and numbers alone.
QTEST_GUILESS_MAIN(TestToolFun)
#include "test_toolfun.moc"
