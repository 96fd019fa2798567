/*
 * Holds the record database locked by running the sqlcipher shell as a child process. An exclusive
 * transaction stays open on its stdin until release() commits and quits.
 */
#include "support/lockholder.h"

#include "records/recodermanagement.h"

#include <QRegularExpression>

int LockHolder::lock(const QString &path)
{
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral("sqlcipher"), {QStringLiteral("-batch"), path});
    if (!tool.waitForStarted(5000))
        return -1;
    QString key = RecoderManagement::databasePassword();
    // Single quotes are doubled so that the key stays one SQL string literal.
    key.replace(QLatin1Char('\''), QLatin1String("''"));
    // The SELECT runs after BEGIN EXCLUSIVE, so its reply, such as "3 held", appears only once the
    // transaction has begun.
    tool.write(
        QStringLiteral("PRAGMA key = '%1';\nBEGIN EXCLUSIVE;\nSELECT count(*) || ' held' FROM installPhoneLog;\n")
            .arg(key)
            .toUtf8());
    QByteArray out;
    // Reads until the marker appears or 5 s pass with no output. Shell errors are merged into out
    // but do not match the pattern, which gives -1.
    while (!out.contains(" held") && tool.waitForReadyRead(5000))
        out += tool.readAll();
    const QRegularExpressionMatch held =
        QRegularExpression(QStringLiteral("(\\d+) held")).match(QString::fromUtf8(out));
    return held.hasMatch() ? held.captured(1).toInt() : -1;
}

void LockHolder::release()
{
    if (tool.state() == QProcess::NotRunning)
        return;
    tool.write("COMMIT;\n.quit\n");
    tool.closeWriteChannel();
    tool.waitForFinished(5000);
}
