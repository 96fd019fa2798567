#include "catalogue/filesign.h"

#include "catalogue/apkfilewatch.h"
#include "catalogue/apkpaths.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QWaitCondition>

#include <atomic>

namespace
{
// Large reads keep the digest the bottleneck; the memory used stays the same whatever the
// file's size (APK files and program updates run to hundreds of megabytes).
constexpr qint64 chunkSize = 1 << 20;

// A change this close to a read might share its time stamp with the state that was read.
std::atomic<qint64> settledMs{2000};

struct FileState {
    qint64 size = -1;
    QDateTime modified;
    QDateTime changed; // status change: also moves on a rename into place and on touch

    static FileState of(const QString &path)
    {
        const QFileInfo info(path);
        FileState state;
        if (info.exists()) {
            state.size = info.size();
            state.modified = info.lastModified();
            state.changed = info.metadataChangeTime();
        }
        return state;
    }
    bool valid() const { return size > 0 && modified.isValid() && changed.isValid(); }
    bool settledBefore(const QDateTime &moment) const
    {
        return qMax(modified, changed).msecsTo(moment) >= settledMs.load();
    }
    bool operator==(const FileState &other) const
    {
        return size == other.size && modified == other.modified && changed == other.changed;
    }
};

struct KnownSignature {
    FileState state;
    QString signature;
};

// Signatures of stored files, shared by every session thread (and the GUI thread).
struct SignatureMemo {
    QMutex lock;
    QWaitCondition readDone;
    QHash<QString, KnownSignature> known;
    QSet<QString> reading;
    std::atomic<qint64> reads{0};
};

SignatureMemo &signatureMemo()
{
    static SignatureMemo memo;
    return memo;
}

QString storedFileSignature(const QString &path, const QString &name)
{
    SignatureMemo &memo = signatureMemo();
    QMutexLocker locker(&memo.lock);
    while (memo.reading.contains(path))
        memo.readDone.wait(&memo.lock);
    const FileState before = FileState::of(path);
    const auto found = memo.known.constFind(path);
    if (found != memo.known.cend() && before.valid() && found->state == before)
        return found->signature;
    memo.known.remove(path);
    // A file too new to be kept is read by every caller at once, as without the memo;
    // making them wait for each other would only line the reads up.
    const QDateTime readStart = QDateTime::currentDateTime();
    const bool keep = before.valid() && before.settledBefore(readStart);
    if (keep)
        memo.reading.insert(path);
    locker.unlock();

    const QString signature = fileSignature(path, name);
    ++memo.reads;
    if (!keep)
        return signature;
    const FileState after = FileState::of(path);

    locker.relock();
    memo.reading.remove(path);
    if (!signature.isEmpty() && after == before)
        memo.known.insert(path, {before, signature});
    memo.readDone.wakeAll();
    return signature;
}

void forgetStoredFile(const QString &path)
{
    SignatureMemo &memo = signatureMemo();
    QMutexLocker locker(&memo.lock);
    memo.known.remove(path);
}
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
    const QString sign = storedFileSignature(path, signatureName(apk));
    // An unreadable file signs as the empty text; it must not pass against a record whose
    // expected value happens to be empty too.
    if (!sign.isEmpty() && sign == apk.sign)
        return true;
    forgetStoredFile(path);
    if (QFile::remove(path))
        ApkFileWatch::instance()->notifyRemoved(apk);
    return false;
}

void setFileSettleMs(qint64 ms)
{
    settledMs.store(ms);
}

qint64 checkedFileReads()
{
    return signatureMemo().reads;
}
