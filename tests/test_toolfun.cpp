#include "adb/toolfun.h"

#include <QtTest>

class TestToolFun : public QObject
{
    Q_OBJECT
private slots:
    void installErrorText_data();
    void installErrorText();
    void formatFileSize_data();
    void formatFileSize();
};

void TestToolFun::installErrorText_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("expected");
    QTest::newRow("storage") << "Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]"
                             << "没有足够的存储空间";
    QTest::newRow("media unavailable only") << "Failure [INSTALL_FAILED_MEDIA_UNAVAILABLE]"
                                            << "没有足够的存储空间";
    QTest::newRow("duplicate") << "Failure [INSTALL_FAILED_DUPLICATE_PACKAGE]"
                               << "已存在同名程序";
    QTest::newRow("update incompatible") << "Failure [INSTALL_FAILED_UPDATE_INCOMPATIBLE: sig]"
                                         << "版本不能共存";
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
                                 << "无效的APK";
    QTest::newRow("no shared user") << "Failure [INSTALL_FAILED_NO_SHARED_USER]"
                                    << "要求的共享用户不存在";
    QTest::newRow("couldnt delete") << "Failure [INSTALL_FAILED_REPLACE_COULDNT_DELETE]"
                                    << "需求的共享库无效";
    QTest::newRow("container") << "Failure [INSTALL_FAILED_CONTAINER_ERROR]"
                               << "SD卡访问失败";
    QTest::newRow("first listed code wins over later one") << "INSTALL_FAILED_CONTAINER_ERROR INSTALL_FAILED_OLDER_SDK"
                                                           << "系统版本过旧";
    QTest::newRow("unknown code unchanged") << "Failure [INSTALL_FAILED_USER_RESTRICTED]"
                                            << "Failure [INSTALL_FAILED_USER_RESTRICTED]";
    QTest::newRow("codes are case-sensitive") << "install_failed_older_sdk"
                                              << "install_failed_older_sdk";
    QTest::newRow("empty") << ""
                           << "";
}

void TestToolFun::installErrorText()
{
    QFETCH(QString, output);
    QFETCH(QString, expected);
    QCOMPARE(ToolFun::installErrorText(output), expected);
}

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
    QTest::newRow("beyond TB keeps growing") << qint64(2048) * 1024 * 1024 * 1024 * 1024 << "2048.0TB";
}

void TestToolFun::formatFileSize()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, expected);
    QCOMPARE(ToolFun::formatFileSize(bytes), expected);
}

QTEST_GUILESS_MAIN(TestToolFun)
#include "test_toolfun.moc"
