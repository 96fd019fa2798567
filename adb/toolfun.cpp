#include "adb/toolfun.h"

#include <QSet>

QString ToolFun::installErrorText(const QString &output)
{
    struct Row {
        const char *codes[2];
        const char *text;
    };
    // First match wins, so the order matters.
    static const Row rows[] = {
        {{"INSTALL_FAILED_INSUFFICIENT_STORAGE", "INSTALL_FAILED_MEDIA_UNAVAILABLE"}, QT_TR_NOOP("没有足够的存储空间")},
        {{"INSTALL_FAILED_DUPLICATE_PACKAGE", nullptr}, QT_TR_NOOP("已存在同名程序")},
        {{"INSTALL_FAILED_UPDATE_INCOMPATIBLE", nullptr}, QT_TR_NOOP("版本不能共存")},
        {{"INSTALL_FAILED_SHARED_USER_INCOMPATIBLE", nullptr}, QT_TR_NOOP("需求的共享用户签名错误")},
        {{"INSTALL_FAILED_OLDER_SDK", nullptr}, QT_TR_NOOP("系统版本过旧")},
        {{"INSTALL_FAILED_NEWER_SDK", nullptr}, QT_TR_NOOP("系统版本过新")},
        {{"INSTALL_FAILED_INVALID_INSTALL_LOCATION", nullptr}, QT_TR_NOOP("无效的安装路径")},
        {{"INSTALL_FAILED_INTERNAL_ERROR", nullptr}, QT_TR_NOOP("系统问题导致安装失败")},
        {{"INSTALL_FAILED_DEXOPT", nullptr}, QT_TR_NOOP("dex优化验证失败")},
        {{"INSTALL_FAILED_ALREADY_EXISTS", nullptr}, QT_TR_NOOP("程序已经存在")},
        {{"INSTALL_FAILED_INVALID_APK", nullptr}, QT_TR_NOOP("无效的APK")},
        {{"INSTALL_FAILED_NO_SHARED_USER", nullptr}, QT_TR_NOOP("要求的共享用户不存在")},
        {{"INSTALL_FAILED_REPLACE_COULDNT_DELETE", nullptr}, QT_TR_NOOP("需求的共享库无效")},
        {{"INSTALL_FAILED_CONTAINER_ERROR", nullptr}, QT_TR_NOOP("SD卡访问失败")},
    };
    for (const Row &row : rows) {
        for (const char *code : row.codes) {
            if (code && output.contains(QLatin1String(code)))
                return tr(row.text);
        }
    }
    return output;
}

QString ToolFun::formatFileSize(qint64 bytes)
{
    static const char *const units[] = {"KB", "MB", "GB", "TB"};
    float value = float(bytes);
    QString unit = QStringLiteral("B");
    for (const char *next : units) {
        if (!(value >= 999.9f))
            break;
        unit = QLatin1String(next);
        value *= 0.0009765625f;
    }
    return QString::number(double(value), 'f', 1) + unit;
}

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
