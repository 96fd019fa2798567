/*
 * Runs a Python reference service as a child process for tests. start() launches the script with a
 * temporary data folder on a port the script picks, and waits for its READY line; stop() kills it.
 * Tests point the product at it through useAsConfig and place files with putFile and putApk. They
 * steer and inspect it over plain HTTP through control(), which addFault, refuseRecords, reset and
 * requests all use. signature computes a salted hash of file content.
 */
#include "support/referenceservice.h"

#include "support/simulatedphones.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTcpSocket>

ReferenceService::ReferenceService() = default;

ReferenceService::~ReferenceService()
{
    stop();
}

bool ReferenceService::start()
{
    const QString script = qEnvironmentVariable("QUORVEL_SOURCE_DIR") + QStringLiteral("/tools/refservice.py");
    // Prefers the interpreter at /usr/bin when it exists, otherwise python3 from the PATH.
    const QString python = QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                                 : QStringLiteral("python3");
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setReadChannel(QProcess::StandardOutput);
    // Port 0 lets the service choose, and it reports its choice on stdout.
    process.start(python, {script, QStringLiteral("--data"), folder.path(), QStringLiteral("--port"),
                           QStringLiteral("0"), QStringLiteral("--control"), QStringLiteral("--sign-updates")});
    if (!process.waitForStarted(10000))
        return false;
    QByteArray seen;
    // Up to 100 rounds with a 100 ms wait, about 10 s. The loop ends early once a port is read or
    // the process has exited.
    for (int i = 0; i < 100 && servicePort == 0; ++i) {
        if (!process.canReadLine() && !process.waitForReadyRead(100)) {
            if (process.state() != QProcess::Running)
                break;
            continue;
        }
        while (process.canReadLine()) {
            const QByteArray line = process.readLine().trimmed();
            // For example, "READY 41234" sets the port to 41234; all other lines are ignored.
            if (line.startsWith("READY "))
                servicePort = quint16(line.mid(6).toUInt());
        }
    }
    if (servicePort == 0) {
        qWarning("reference service did not start: %s", process.readAllStandardError().constData());
        // Kills a process that is still running, so a failed start leaves no child behind.
        stop();
    }
    return servicePort != 0;
}

void ReferenceService::stop()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
    // Port 0 marks the service as not running for url() and control().
    servicePort = 0;
}

QString ReferenceService::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(servicePort).arg(path);
}

QString ReferenceService::dataFile(const QString &relative) const
{
    return folder.filePath(relative);
}

QString ReferenceService::useAsConfig() const
{
    const QString ini = folder.filePath(QStringLiteral("config.ini"));
    QSettings settings(ini, QSettings::IniFormat);
    // Every endpoint in the config is built from the current port, so start() must have succeeded
    // first.
    settings.setValue(QStringLiteral("loginUrl"), url(QStringLiteral("/rs/pclogin/authenticate")));
    settings.setValue(QStringLiteral("resourceUrl"), url(QStringLiteral("/rs/pc/adm/getcombo")));
    settings.setValue(QStringLiteral("categoryUrl"), url(QStringLiteral("/rs/pc/adm/getcategory")));
    settings.setValue(QStringLiteral("postLogUrl"), url(QStringLiteral("/rs/pc/log/localPhoneLogs")));
    settings.setValue(QStringLiteral("commitVersionUrl"), url(QStringLiteral("/rs/box/boxProcedureLog")));
    settings.setValue(QStringLiteral("updataSoftWareUrl"), url(QStringLiteral("/interface/getUpdateProcedure.jsp")));
    settings.sync();
    // Exported in this process, so code that reads this variable afterwards, including children
    // started later, uses the file.
    qputenv("QUORVEL_CONFIG", QFile::encodeName(ini));
    return ini;
}

bool ReferenceService::putFile(const QString &relative, const QByteArray &content) const
{
    const QString path = folder.filePath(relative);
    // Creates missing parent folders, so a relative path such as "a/b/c.apk" works.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Success requires the whole content to be written; a short write returns false.
    const bool written = file.write(content) == content.size();
    file.close();
    return written;
}

bool ReferenceService::putApk(const QString &relative, const QString &package, const QString &version,
                              const QString &label, qint64 size) const
{
    const QString path = folder.filePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    return SimulatedPhones::makeApk(path, package, version, label, size);
}

QVariantList ReferenceService::jsonLines(const QString &relative) const
{
    QVariantList lines;
    QFile file(folder.filePath(relative));
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    while (!file.atEnd()) {
        // Reads one JSON object per non-empty line. A line that is not an object adds an empty
        // map.
        const QByteArray line = file.readLine().trimmed();
        if (!line.isEmpty())
            lines << QJsonDocument::fromJson(line).object().toVariantMap();
    }
    return lines;
}

QByteArray ReferenceService::control(const QByteArray &method, const QString &path, const QByteArray &body) const
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, servicePort);
    if (!socket.waitForConnected(5000))
        return QByteArray();
    // HTTP/1.0 with Connection: close lets the loop below read until the service closes the
    // socket.
    QByteArray request = method + ' ' + path.toUtf8() +
                         " HTTP/1.0\r\nHost: 127.0.0.1\r\n"
                         "Connection: close\r\nContent-Length: " +
                         QByteArray::number(body.size()) + "\r\n\r\n" + body;
    socket.write(request);
    socket.waitForBytesWritten(5000);
    QByteArray answer;
    // Reads until the peer closes or 5 s pass with no data, then takes whatever is left in the
    // buffer.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        answer += socket.readAll();
    answer += socket.readAll();
    const int split = answer.indexOf("\r\n\r\n");
    // Characters 9 to 11 of the status line hold the code. Anything but 200, or a reply with no
    // header end, gives an empty result. The callers below also read a 200 with an empty body as
    // failure.
    if (!answer.startsWith("HTTP/1.") || answer.mid(9, 3) != "200" || split < 0)
        return QByteArray();
    return answer.mid(split + 4);
}

bool ReferenceService::addFault(const QString &path, const QString &mode, int times, int ms, int status,
                                const QByteArray &body, int leadMs)
{
    // The body travels as base64, so any bytes survive inside the JSON text.
    QJsonObject fault{{QStringLiteral("path"), path},
                      {QStringLiteral("mode"), mode},
                      {QStringLiteral("times"), times},
                      {QStringLiteral("ms"), ms},
                      {QStringLiteral("status"), status},
                      {QStringLiteral("lead"), leadMs},
                      {QStringLiteral("body"), QString::fromLatin1(body.toBase64())}};
    return !control("POST", QStringLiteral("/control/fault"), QJsonDocument(fault).toJson(QJsonDocument::Compact))
                .isEmpty();
}

bool ReferenceService::refuseRecords(const QString &match)
{
    // Uses the same fault endpoint as addFault, but sends a match field in place of the delay,
    // status and body.
    const QJsonObject fault{{QStringLiteral("path"), QStringLiteral("/rs/pc/log/localPhoneLogs")},
                            {QStringLiteral("mode"), QStringLiteral("refuse")},
                            {QStringLiteral("times"), -1},
                            {QStringLiteral("match"), match}};
    return !control("POST", QStringLiteral("/control/fault"), QJsonDocument(fault).toJson(QJsonDocument::Compact))
                .isEmpty();
}

bool ReferenceService::reset()
{
    return !control("POST", QStringLiteral("/control/reset"), QByteArray()).isEmpty();
}

QVariantList ReferenceService::requests(const QString &path) const
{
    // An unreachable service or an unparsable reply gives an empty array, and so an empty list.
    const QVariantList all = QJsonDocument::fromJson(control("GET", QStringLiteral("/control/requests"), QByteArray()))
                                 .array()
                                 .toVariantList();
    if (path.isEmpty())
        return all;
    QVariantList matching;
    for (const QVariant &entry : all) {
        // Filters locally by exact equality of the path.
        if (entry.toMap().value(QStringLiteral("path")).toString() == path)
            matching << entry;
    }
    return matching;
}

QString ReferenceService::signature(const QByteArray &content, const QString &name)
{
    if (content.isEmpty())
        return QString();
    // Takes the hex MD5 of the content, then hashes that digest followed by the name and the
    // decimal size. For example, 5 bytes named a.apk hash digest + "a.apk" + "5". Empty content
    // gives an empty signature.
    const QByteArray digest = QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex();
    const QByteArray salted = digest + name.toUtf8() + QByteArray::number(content.size());
    return QString::fromLatin1(QCryptographicHash::hash(salted, QCryptographicHash::Md5).toHex());
}

bool ReferenceService::addFault(const QVariantMap &fault)
{
    // Passes any fields through, for faults that the fixed fields of the other overload cannot
    // express.
    const QJsonObject object = QJsonObject::fromVariantMap(fault);
    return !control("POST", QStringLiteral("/control/fault"), QJsonDocument(object).toJson(QJsonDocument::Compact))
                .isEmpty();
}

QString ReferenceService::updatePublicKey() const
{
    QFile file(folder.filePath(QStringLiteral("update-key.pub")));
    // Empty when the file cannot be opened; trimming drops a trailing newline.
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().trimmed()) : QString();
}
