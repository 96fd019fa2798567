#include "catalogue/apkpaths.h"

#include "app/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace
{

bool isSafeFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

// <base>/apps/<name> or <base>/others/<name> under the data directory.
QString storePathOfName(const QString &base, const QString &name)
{
    if (name.isEmpty())
        return QString();
    const bool isApk = QFileInfo(name).suffix().compare(QLatin1String("apk"), Qt::CaseInsensitive) == 0;
    QString dir = AppPaths::dataDir() + QLatin1Char('/');
    if (!base.isEmpty())
        dir += base + QLatin1Char('/');
    dir += isApk ? QLatin1String("apps") : QLatin1String("others");
    dir = QDir::fromNativeSeparators(dir);
    QDir().mkpath(dir);
    return QDir::toNativeSeparators(dir + QLatin1Char('/') + name);
}

QString storePath(const QString &base, const QString &url)
{
    return storePathOfName(base, urlFileName(url));
}

// Only names the catalogue made from a safe URL file name are used; anything else gives no path.
QString ownStorePath(const QString &base, const Apk &apk)
{
    return isSafeFileName(apk.storeName) ? storePathOfName(base, apk.storeName) : QString();
}

} // namespace

QString urlFileName(const QString &url)
{
    // Split while still encoded, so that an encoded separator stays inside the name and is
    // caught below instead of quietly choosing another component.
    const QString path = QUrl(url).path(QUrl::FullyEncoded);
    const QString encodedName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const QString name = QUrl::fromPercentEncoding(encodedName.toUtf8());
    return isSafeFileName(name) ? name : QString();
}

QString localFilePath(const QString &url)
{
    return storePath(QString(), url);
}

QString tempFilePath(const QString &url)
{
    return storePath(QStringLiteral("tmpPath"), url);
}

QString apkFilePath(const Apk &apk)
{
    if (apk.isHelperApp)
        return AppPaths::dataFile(QStringLiteral("TovuBox.apk"));
    if (!apk.storeName.isEmpty())
        return ownStorePath(QString(), apk);
    return localFilePath(apk.url);
}

QString apkTempPath(const Apk &apk)
{
    if (!apk.storeName.isEmpty() && !apk.isHelperApp)
        return ownStorePath(QStringLiteral("tmpPath"), apk);
    return tempFilePath(apk.url);
}

QString signatureName(const Apk &apk)
{
    return apk.storeName.isEmpty() || apk.isHelperApp ? QString() : urlFileName(apk.url);
}

QString logoFilePath(const Apk &apk)
{
    return localFilePath(apk.logo);
}
