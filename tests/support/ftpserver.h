#ifndef TEST_FTPSERVER_H
#define TEST_FTPSERVER_H

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A real FTP server (Debian's pyftpdlib) on a free loopback port, serving a temporary
// root folder to one user. Stopped by the destructor.
class TestFtpServer
{
public:
    TestFtpServer(const QString &user, const QString &password);
    ~TestFtpServer();

    bool start(); // false when the server did not come up
    quint16 port() const { return serverPort; }
    QString root() const { return rootDir.path(); }
    QString lastError() const { return error; }

private:
    QString user;
    QString password;
    QTemporaryDir rootDir;
    QProcess process;
    quint16 serverPort = 0;
    QString error;
};

#endif
