#ifndef SINGLEINSTANCE_H
#define SINGLEINSTANCE_H

#include <QLockFile>
#include <QObject>
#include <QScopedPointer>

class QLocalServer;

// One running instance per installation and user: the first start holds a lock file and
// listens on a local socket; a later start hands its text over that socket and leaves.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(const QString &key = defaultKey(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // Derived from the executable's path and the data directory.
    static QString defaultKey();

    // True when another instance holds the installation; otherwise this one takes it.
    bool isRunning();
    bool sendMessage(const QString &message, int timeoutMs);

signals:
    void messageReceived(const QString &message);

private:
    void listen();

    QString serverName;
    QScopedPointer<QLockFile> lock;
    QLocalServer *server = nullptr;
    bool primary = false;
};

#endif
