#ifndef TOOLFUN_H
#define TOOLFUN_H

#include "catalogue/package.h"

#include <QCoreApplication>
#include <QList>
#include <QString>

// Static helpers that interpret adb results and format figures for the user.
class ToolFun
{
    Q_DECLARE_TR_FUNCTIONS(ToolFun)
public:
    ToolFun() = delete;

    // The Chinese reason for an install failure with what to do next; "安装失败（CODE）" for a
    // code without a text, never the tool's own words.
    static QString installErrorText(const QString &output);
    // The same for an uninstall: "卸载失败（CODE）" or a plain failure.
    static QString uninstallErrorText(const QString &output);
    // 999 -> "999.0B", 1000 -> "1.0KB", 1572864 -> "1.5MB".
    static QString formatFileSize(qint64 bytes);
    // The applications of all packages in order, each resourceId only at its first place.
    static QList<Apk> distinctApks(const QList<Package> &packages);
};

#endif
