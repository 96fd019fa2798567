#ifndef TEST_REFERENCESERVICE_H
#define TEST_REFERENCESERVICE_H

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVariantList>

// tools/refservice.py as a child process on a free loopback port, with its own data folder
// in the test's temporary directory and its /control/ requests switched on.
class ReferenceService
{
public:
    ReferenceService();
    ~ReferenceService();

    bool start(); // false when the service did not announce its port in time
    void stop();

    quint16 port() const { return servicePort; }
    QString url(const QString &path) const; // http://127.0.0.1:<port><path>
    QString dataDir() const { return folder.path(); }
    QString dataFile(const QString &relative) const;

    // Writes a config.ini whose six service URLs point here and makes it the program's
    // (QUORVEL_CONFIG). Must happen before the first use of ServiceConfig.
    QString useAsConfig() const;

    // Places a file into the data folder (apps/x.apk, helper/TovuBox.apk, update/...).
    bool putFile(const QString &relative, const QByteArray &content) const;
    // Places a fake APK of `package` there, one the simulated phones accept.
    bool putApk(const QString &relative, const QString &package, const QString &version = QStringLiteral("1.0"),
                const QString &label = QString(), qint64 size = 0) const;
    // Parsed JSON lines of records.jsonl or versions.jsonl.
    QVariantList jsonLines(const QString &relative) const;

    // Fault for the next `times` requests whose path starts with `path` (-1: until reset).
    // Modes: delay, stall (head, `leadMs`, half the body, `ms`, the rest), drop, hang (wait
    // `ms`), status (HTTP `status`), body, unsized (no length).
    bool addFault(const QString &path, const QString &mode, int times = 1, int ms = 0, int status = 0,
                  const QByteArray &body = QByteArray(), int leadMs = 0);
    // Until reset, install records whose request body contains `match` are refused
    // ("success" false) and not kept; the others are taken.
    bool refuseRecords(const QString &match);
    bool reset(); // clears faults and the request log
    // The requests seen so far (method, path, query, body as the service decoded it,
    // headers), optionally only those for one path.
    QVariantList requests(const QString &path = QString()) const;
    int requestCount(const QString &path) const { return requests(path).size(); }

    // The signature the service announces for a file of this content and name.
    static QString signature(const QByteArray &content, const QString &name);

    // Any fault, with keys beyond addFault's ("location", "size"): see tools/refservice.py.
    bool addFault(const QVariantMap &fault);
    // The public half of the key the service signs its update with (Base64 of 32 bytes).
    QString updatePublicKey() const;

private:
    QByteArray control(const QByteArray &method, const QString &path, const QByteArray &body) const;

    QTemporaryDir folder;
    QProcess process;
    quint16 servicePort = 0;
};

#endif
