#include "catalogue/filesign.h"

#include "catalogue/apkpaths.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

namespace
{
// Large reads keep the digest the bottleneck; the memory used stays the same whatever the
// file's size (APK files and program updates run to hundreds of megabytes).
constexpr qint64 chunkSize = 1 << 20;
} // namespace

QString fileSignature(const QString &path, const QString &name)
{
    const QFileInfo info(path);
    const QString absolutePath = info.absoluteFilePath();
    QFile file(absolutePath);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        qDebug() << "open failed:" << absolutePath;
        return QString();
    }

    QCryptographicHash content(QCryptographicHash::Md5);
    QByteArray buffer(int(chunkSize), Qt::Uninitialized);
    qint64 total = 0;
    bool failed = false;
    for (;;) {
        const qint64 got = file.read(buffer.data(), chunkSize);
        if (got < 0) {
            failed = true;
            break;
        }
        if (got == 0)
            break;
        content.addData(buffer.constData(), int(got));
        total += got;
    }
    file.close();
    if (failed || total == 0) {
        qDebug() << "can not read :" << absolutePath;
        return QString();
    }

    const QString saltName = name.isEmpty() ? info.fileName() : name;
    const QByteArray salted = content.result().toHex() + saltName.toUtf8() + QByteArray::number(total);
    return QString::fromLatin1(QCryptographicHash::hash(salted, QCryptographicHash::Md5).toHex());
}

QString calcSign(const QString &path, const QString &name)
{
    const QString sign = fileSignature(path, name);
    qDebug() << "calcSign" << sign;
    return sign;
}

bool checkApkFile(const Apk &apk, bool verify)
{
    const QString path = apkFilePath(apk);
    if (path.isEmpty())
        return false;
    if (!verify)
        return QFile::exists(path);
    const QString sign = fileSignature(path, QString());
    // An unreadable file signs as the empty text; it must not pass against a record whose
    // expected value happens to be empty too.
    if (!sign.isEmpty() && sign == apk.sign)
        return true;
    QFile::remove(path);
    return false;
}
