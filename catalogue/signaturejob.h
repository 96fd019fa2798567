#ifndef SIGNATUREJOB_H
#define SIGNATUREJOB_H

#include <QObject>
#include <QString>

// One file signature taken on the thread pool: downloaded files run to hundreds of
// megabytes, and digesting them on the GUI thread would freeze the window.
//
// Connect finished() (it arrives queued in the receiver's thread), then start(). The job
// deletes itself after finishing; a receiver destroyed meanwhile simply gets nothing.
class SignatureJob : public QObject
{
    Q_OBJECT
public:
    // logged: calcSign (with its log line) rather than plain fileSignature.
    SignatureJob(const QString &path, const QString &name, bool logged);
    void start();

signals:
    void finished(QString signature);

private:
    const QString path;
    const QString name;
    const bool logged;
};

#endif
