/*
 * Checks an update file with OpenSSL's Ed25519: the signature must cover the SHA-512 digest of the
 * file. verifyUpdateDigest tests the key, then the signature, then the digest, so the first bad
 * input decides the verdict. UpdateCheckJob runs that check on the global thread pool, together
 * with the file's salted MD5 value and a SHA-256 pin. It emits finished once from the pool thread
 * and then schedules its own deletion.
 */
#include "net/updatesignature.h"

#include "app/pooljob.h"
#include "catalogue/filesign.h"

#include <QCryptographicHash>
#include <QFile>
#include <QThreadPool>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

namespace
{
constexpr int keyBytes = 32;
constexpr int signatureBytes = 64;

// Strict Base64: a key or signature with stray characters is not quietly shortened.
QByteArray strictBase64(const QString &text)
{
    // trimmed drops surrounding whitespace, such as a trailing newline from the config file,
    // before the text is decoded.
    const QByteArray ascii = text.trimmed().toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    // A decoding error gives an empty array, which the callers reject by its size.
    return decoded ? decoded.decoded : QByteArray();
}

QByteArray fileHash(const QString &path, QCryptographicHash::Algorithm algorithm)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(algorithm);
    // addData reads the device in pieces, so the whole file is never held in memory. A read error
    // gives an empty result rather than a hash of part of the file.
    if (!hash.addData(&file))
        return QByteArray();
    return hash.result();
}
} // namespace

QByteArray updatePublicKeyBytes(const QString &base64)
{
    const QByteArray raw = strictBase64(base64);
    // Only exactly 32 decoded bytes count as a key: Base64 of 31 or 33 bytes gives an empty
    // result.
    return raw.size() == keyBytes ? raw : QByteArray();
}

QByteArray updateFileDigest(const QString &path)
{
    return fileHash(path, QCryptographicHash::Sha512);
}

UpdateSignature verifyUpdateDigest(const QByteArray &digest, const QString &publicKeyBase64,
                                   const QString &signatureBase64)
{
    const QByteArray key = updatePublicKeyBytes(publicKeyBase64);
    if (key.isEmpty())
        return UpdateSignature::BadKey;
    const QByteArray signature = strictBase64(signatureBase64);
    // A wrong length, an empty signature string included, is reported as Missing rather than
    // Invalid.
    if (signature.size() != signatureBytes)
        return UpdateSignature::Missing;
    // An empty digest means the file could not be read, so no verification is tried.
    if (digest.isEmpty())
        return UpdateSignature::Unreadable;

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                                    size_t(key.size())),
        &EVP_PKEY_free);
    if (!pkey)
        return UpdateSignature::BadKey;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 hashes internally: no message digest is named.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return UpdateSignature::Invalid;
    // The signed message is the 64-byte digest itself, not the file contents.
    const int verified = EVP_DigestVerify(
        context.get(), reinterpret_cast<const unsigned char *>(signature.constData()), size_t(signature.size()),
        reinterpret_cast<const unsigned char *>(digest.constData()), size_t(digest.size()));
    // Only a return of 1 means a match: 0 and negative error codes both give Invalid.
    return verified == 1 ? UpdateSignature::Valid : UpdateSignature::Invalid;
}

UpdateCheckJob::UpdateCheckJob(const QString &path, const QString &publicKey, const QString &signature)
    : path(path), publicKey(publicKey), signature(signature)
{
    // Registering the type by name lets the verdict pass through a queued connection to a receiver
    // on another thread.
    qRegisterMetaType<UpdateSignature>("UpdateSignature");
}

void UpdateCheckJob::start()
{
    // The task captures this, so the job must stay alive until the task ends. It calls deleteLater
    // as its last step, and the deletion happens later in the thread that owns the object.
    startPoolJob(*QThreadPool::globalInstance(), [this] {
        const QString md5Sign = fileSignature(path, QString());
        UpdateSignature verdict = UpdateSignature::Valid;
        if (!publicKey.isEmpty()) {
            verdict = verifyUpdateDigest(updateFileDigest(path), publicKey, signature);
            // The pool's threads are not ours: the library's state for this one goes now,
            // not in a thread-exit handler that may still run while the program ends.
            OPENSSL_thread_stop();
        }
        // The pin is hashed in a separate pass, after the checks above.
        const QByteArray pin = fileHash(path, QCryptographicHash::Sha256);
        emit finished(md5Sign, verdict, pin);
        deleteLater();
    });
}
