#ifndef UPDATESIGNATURE_H
#define UPDATESIGNATURE_H

#include <QByteArray>
#include <QObject>
#include <QString>

// Authenticity of a downloaded program update. The operator signs the SHA-512 digest of the
// update file with an Ed25519 key kept offline; config.ini carries the public half
// ("updatePublicKey", Base64 of its 32 bytes), and the update check's answer carries the
// signature ("signature", Base64 of 64 bytes). The salted MD5 value that comes with the
// file only tells a damaged download; this tells a file the operator did not sign.
enum class UpdateSignature {
    Valid,      // the key verifies the signature over this file
    BadKey,     // the configured key is not an Ed25519 public key
    Missing,    // no signature was sent, or it is not Base64 of 64 bytes
    Invalid,    // the signature does not belong to this file and key
    Unreadable, // the file could not be read
};

// The 32 raw key bytes of a configured key, or empty when it is not one.
QByteArray updatePublicKeyBytes(const QString &base64);
// The SHA-512 digest of the file, read in pieces; empty when it cannot be read.
QByteArray updateFileDigest(const QString &path);
UpdateSignature verifyUpdateDigest(const QByteArray &digest, const QString &publicKeyBase64,
                                   const QString &signatureBase64);

// The checks of one downloaded update taken on the thread pool, since the file runs to
// hundreds of megabytes. Connect finished() and call start(); the job deletes itself.
class UpdateCheckJob : public QObject
{
    Q_OBJECT
public:
    // publicKey empty: the signature is not checked (verdict Valid).
    UpdateCheckJob(const QString &path, const QString &publicKey, const QString &signature);
    void start();

signals:
    // md5Sign: the salted MD5 value of the file (fileSignature); pin: its SHA-256, so that
    // the file started later can be told to be the one checked here.
    void finished(QString md5Sign, UpdateSignature verdict, QByteArray pin);

private:
    const QString path;
    const QString publicKey;
    const QString signature;
};

Q_DECLARE_METATYPE(UpdateSignature)

#endif
