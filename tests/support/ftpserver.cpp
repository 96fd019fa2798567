/*
 * Starts a Python FTP script as a child process, serving the temporary root to one user. It reads
 * the port from the first line the script prints on stdout. Failure text is kept in error, and the
 * destructor kills the child if it is still running.
 */
#include "support/ftpserver.h"

#include <QDir>

TestFtpServer::TestFtpServer(const QString &userName, const QString &userPassword)
    : user(userName), password(userPassword)
{
}

TestFtpServer::~TestFtpServer()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

bool TestFtpServer::start()
{
    // The script is found under the folder named by an environment variable. If that variable is
    // unset, the path starts at the filesystem root.
    const QString script = qEnvironmentVariable("QUORVEL_SOURCE_DIR") + QStringLiteral("/tests/support/ftpserver.py");
    // Debian's interpreter: pyftpdlib is installed for it, not for others on the PATH.
    process.setProgram(QStringLiteral("/usr/bin/python3"));
    process.setArguments({script, QStringLiteral("--root"), rootDir.path(), QStringLiteral("--user"), user,
                          QStringLiteral("--password"), password});
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start();
    if (!process.waitForStarted(10000)) {
        error = process.errorString();
        return false;
    }
    // Each wait lasts up to 10 s. On a time-out, the script's stderr becomes the error.
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(10000)) {
            error = QString::fromLocal8Bit(process.readAllStandardError());
            return false;
        }
    }
    // A first line that is not a number yields port 0, which counts as failure.
    serverPort = static_cast<quint16>(process.readLine().trimmed().toUInt());
    return serverPort != 0;
}
