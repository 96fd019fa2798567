#include "sqlitetools.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace SqliteTools
{

namespace
{
Run runTool(const QString &tool, const QString &path, const QString &input)
{
    Run run;
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty()) {
        run.output = tool + QStringLiteral(": not installed");
        return run;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, {QStringLiteral("-batch"), path});
    if (!process.waitForStarted(10000))
        return run;
    run.started = true;
    process.write(input.toUtf8());
    process.closeWriteChannel();
    process.waitForFinished(30000);
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = QString::fromUtf8(process.readAll());
    return run;
}
} // namespace

bool hasPlainHeader(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.read(16) == QByteArray("SQLite format 3\0", 16);
}

bool fileContains(const QString &path, const QString &text)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(text.toUtf8());
}

Run plainSqlite(const QString &path, const QString &sql)
{
    return runTool(QStringLiteral("sqlite3"), path, sql + QLatin1Char('\n'));
}

Run sqlcipher(const QString &path, const QString &password, const QString &sql)
{
    QString key = password;
    key.replace(QLatin1Char('\''), QLatin1String("''"));
    return runTool(QStringLiteral("sqlcipher"), path, QStringLiteral("PRAGMA key = '%1';\n%2\n").arg(key, sql));
}

} // namespace SqliteTools
