/*
 * Turns the text printed by adb and the package manager into short Chinese messages for the user,
 * formats byte counts, and merges the applications of several packages. installErrorText tries a
 * fixed table of known codes first, then any failure code found in the text, then adb's own
 * complaints about the phone, and finally a generic message. uninstallErrorText follows the same
 * path but has no table. Both share failureCode and deviceTrouble, which only read the output
 * string.
 */
#include "adb/toolfun.h"

#include <QRegularExpression>
#include <QSet>

namespace
{

// One table row: up to two codes share one message, and an unused slot holds nullptr, which the
// lookup skips.
struct Reason {
    const char *codes[2];
    const char *text;
};

// What adb itself says when the phone is not there for the command.
QString deviceTrouble(const QString &output)
{
    // Returns an empty string when nothing matches, so callers fall through to their own generic
    // text.
    if (output.contains(QLatin1String("device unauthorized")))
        return ToolFun::tr("手机未允许USB调试，请解锁手机并在“允许USB调试吗？”提示上点“允许”");
    // These are plain substring tests, so any output containing "not found" anywhere is reported
    // as a lost connection.
    if (output.contains(QLatin1String("device offline")) || output.contains(QLatin1String("not found")) ||
        output.contains(QLatin1String("no devices/emulators found")))
        return ToolFun::tr("手机已断开连接，请重新插好数据线");
    return QString();
}

// The first failure code in a package manager's answer: INSTALL_..., DELETE_FAILED_...
QString failureCode(const QString &output)
{
    // Static, so the pattern is compiled once. The leading \b stops a match in the middle of a
    // word. "Failure [INSTALL_FAILED_OLDER_SDK: ...]" yields INSTALL_FAILED_OLDER_SDK.
    // INSTALL_PARSE_FAILED_... and INSTALL_CANCELED_... also fit the pattern. With no match,
    // captured(1) is empty.
    static const QRegularExpression code(QStringLiteral("\\b((?:INSTALL|DELETE_FAILED)_[A-Z0-9_]+)"));
    return code.match(output).captured(1);
}

} // namespace

// A table code wins over a bare code, and any code wins over a device complaint. Output holding
// both a code and "not found" therefore reports the code.
QString ToolFun::installErrorText(const QString &output)
{
    // First match wins, so the order matters. The refusals a shop meets every day come with
    // the step that gets past them.
    static const Reason rows[] = {
        {{"INSTALL_FAILED_INSUFFICIENT_STORAGE", "INSTALL_FAILED_MEDIA_UNAVAILABLE"}, QT_TR_NOOP("没有足够的存储空间")},
        {{"INSTALL_FAILED_DUPLICATE_PACKAGE", nullptr}, QT_TR_NOOP("已存在同名程序")},
        {{"INSTALL_FAILED_UPDATE_INCOMPATIBLE", nullptr}, QT_TR_NOOP("版本不能共存，请先卸载手机上的旧版本再安装")},
        {{"INSTALL_FAILED_SHARED_USER_INCOMPATIBLE", nullptr}, QT_TR_NOOP("需求的共享用户签名错误")},
        {{"INSTALL_FAILED_OLDER_SDK", nullptr}, QT_TR_NOOP("系统版本过旧")},
        {{"INSTALL_FAILED_NEWER_SDK", nullptr}, QT_TR_NOOP("系统版本过新")},
        {{"INSTALL_FAILED_INVALID_INSTALL_LOCATION", nullptr}, QT_TR_NOOP("无效的安装路径")},
        {{"INSTALL_FAILED_INTERNAL_ERROR", nullptr}, QT_TR_NOOP("系统问题导致安装失败")},
        {{"INSTALL_FAILED_DEXOPT", nullptr}, QT_TR_NOOP("dex优化验证失败")},
        {{"INSTALL_FAILED_ALREADY_EXISTS", nullptr}, QT_TR_NOOP("程序已经存在")},
        {{"INSTALL_FAILED_INVALID_APK", "INSTALL_PARSE_FAILED_NO_CERTIFICATES"},
         QT_TR_NOOP("无效的APK，安装文件已损坏，请联网刷新资源后重试")},
        {{"INSTALL_FAILED_NO_SHARED_USER", nullptr}, QT_TR_NOOP("要求的共享用户不存在")},
        {{"INSTALL_FAILED_REPLACE_COULDNT_DELETE", nullptr}, QT_TR_NOOP("需求的共享库无效")},
        {{"INSTALL_FAILED_CONTAINER_ERROR", nullptr}, QT_TR_NOOP("SD卡访问失败")},
        {{"INSTALL_FAILED_USER_RESTRICTED", nullptr},
         QT_TR_NOOP("手机禁止了USB安装，请在手机的开发者选项中打开“USB安装”后重试")},
        {{"INSTALL_FAILED_ABORTED", "INSTALL_CANCELED_BY_USER"},
         QT_TR_NOOP("安装在手机上被取消，请重试并在手机上点“继续安装”")},
        {{"INSTALL_FAILED_VERIFICATION_FAILURE", "INSTALL_FAILED_VERIFICATION_TIMEOUT"},
         QT_TR_NOOP("手机安全验证未通过，请在开发者选项中关闭“通过USB验证应用”后重试")},
        {{"INSTALL_PARSE_FAILED_INCONSISTENT_CERTIFICATES", nullptr},
         QT_TR_NOOP("签名与手机上已装的版本不同，请先卸载手机上的旧版本再安装")},
        {{"INSTALL_FAILED_VERSION_DOWNGRADE", nullptr}, QT_TR_NOOP("手机上已有更新的版本，请先卸载手机上的版本再安装")},
        {{"INSTALL_FAILED_DUPLICATE_PERMISSION", nullptr},
         QT_TR_NOOP("与手机上已装的应用权限冲突，请先卸载冲突的应用再安装")},
        {{"INSTALL_FAILED_TEST_ONLY", nullptr}, QT_TR_NOOP("这是测试版安装包，手机不允许安装，请联系管理员更换")},
        {{"INSTALL_FAILED_NO_MATCHING_ABIS", "INSTALL_FAILED_CPU_ABI_INCOMPATIBLE"},
         QT_TR_NOOP("此应用不支持这台手机的处理器")},
    };
    // Rows are tried in table order, each with both of its slots. The first row with a contained
    // code decides, wherever that code sits in the output.
    for (const Reason &row : rows) {
        for (const char *code : row.codes) {
            if (code && output.contains(QLatin1String(code)))
                return tr(row.text);
        }
    }
    // Never adb's English sentence or a path of this computer: a code the table does not
    // know is shown as it is, anything else as a plain failure.
    const QString code = failureCode(output);
    // An unknown code such as INSTALL_FAILED_FOO is shown as "安装失败（INSTALL_FAILED_FOO）".
    if (!code.isEmpty())
        return tr("安装失败（%1）").arg(code);
    const QString trouble = deviceTrouble(output);
    if (!trouble.isEmpty())
        return trouble;
    // Reached when the output has neither a code nor a device complaint, including when it is
    // empty.
    return tr("安装失败，请重新插拔手机后重试");
}

// No table here, so every uninstall code is shown as it stands inside the message.
QString ToolFun::uninstallErrorText(const QString &output)
{
    const QString code = failureCode(output);
    if (!code.isEmpty())
        return tr("卸载失败（%1）").arg(code);
    const QString trouble = deviceTrouble(output);
    if (!trouble.isEmpty())
        return trouble;
    return tr("卸载失败，请重新插拔手机后重试");
}

// Steps up one unit while the value is at least 999.9, dividing by 1024 each time. 1572864 becomes
// 1536 KB, then 1.5 MB, giving "1.5MB". Past TB the loop ends and the value stays in TB. Negative
// sizes stay in B.
QString ToolFun::formatFileSize(qint64 bytes)
{
    static const char *const units[] = {"KB", "MB", "GB", "TB"};
    float value = float(bytes);
    QString unit = QStringLiteral("B");
    for (const char *next : units) {
        if (!(value >= 999.9f))
            break;
        unit = QLatin1String(next);
        // 0.0009765625 is exactly 1/1024, so the multiply adds no rounding of its own.
        value *= 0.0009765625f;
    }
    return QString::number(double(value), 'f', 1) + unit;
}

// Keeps the packages' order and drops every later Apk whose resourceId was already taken, even if
// its other fields differ.
QList<Apk> ToolFun::distinctApks(const QList<Package> &packages)
{
    QList<Apk> result;
    QSet<qint32> seen;
    for (const Package &package : packages) {
        for (const Apk &apk : package.apks) {
            if (!seen.contains(apk.resourceId)) {
                seen.insert(apk.resourceId);
                result.append(apk);
            }
        }
    }
    return result;
}
