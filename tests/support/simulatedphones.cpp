#include "support/simulatedphones.h"

#include "support/adbserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>

namespace
{

QString python()
{
    const QString found = QStandardPaths::findExecutable(QStringLiteral("python3"));
    return found.isEmpty() ? QStringLiteral("python3") : found;
}

} // namespace

SimulatedPhones::SimulatedPhones(TestAdbServer &server) : adbServer(server) {}

SimulatedPhones::~SimulatedPhones()
{
    stop();
}

QString SimulatedPhones::script()
{
    QString root = qEnvironmentVariable("QUORVEL_SOURCE_DIR");
#ifdef QUORVEL_SOURCE_ROOT
    if (root.isEmpty())
        root = QStringLiteral(QUORVEL_SOURCE_ROOT);
#endif
    return QDir(root).filePath(QStringLiteral("tools/phonesim.py"));
}

bool SimulatedPhones::makeApk(const QString &path, const QString &package, const QString &version, const QString &label,
                              qint64 size)
{
    QStringList arguments{
        script(), QStringLiteral("make-apk"), QStringLiteral("--package"), package, QStringLiteral("--version"),
        version,  QStringLiteral("--size"),   QString::number(size)};
    if (!label.isEmpty())
        arguments << QStringLiteral("--label") << label;
    arguments << path;
    QProcess maker;
    maker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    maker.start(python(), arguments);
    return maker.waitForFinished(60000) && maker.exitStatus() == QProcess::NormalExit && maker.exitCode() == 0 &&
           QFileInfo(path).size() > 0;
}

bool SimulatedPhones::start(const QJsonArray &profiles, int timeoutMs)
{
    stop();
    error.clear();
    QDeadlineTimer deadline(timeoutMs);
    if (!QFileInfo::exists(script())) {
        error = QStringLiteral("simulator script not found: ") + script();
        return false;
    }
    QStringList arguments{script(), QStringLiteral("--adb-port"), QString::number(adbServer.port()),
                          QStringLiteral("--watch-stdin")};
    if (qEnvironmentVariableIsSet("QUORVEL_PHONESIM_VERBOSE"))
        arguments << QStringLiteral("-v");
    arguments << QString::fromUtf8(QJsonDocument(profiles).toJson(QJsonDocument::Compact));
    // Its standard input stays open: when this process dies, the simulator ends too.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(python(), arguments);
    if (!process.waitForStarted(10000)) {
        error = QStringLiteral("could not start the simulator: ") + process.errorString();
        return false;
    }
    while (!process.canReadLine()) {
        if (process.state() != QProcess::Running || deadline.hasExpired() ||
            !process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
            if (!process.canReadLine()) {
                error = QStringLiteral("the simulator did not report ready");
                stop();
                return false;
            }
        }
    }
    const QJsonObject ready = QJsonDocument::fromJson(process.readLine()).object();
    controlPort = quint16(ready.value(QStringLiteral("control")).toInt());
    for (const QJsonValue &phone : ready.value(QStringLiteral("phones")).toArray())
        rememberPhone(phone.toObject());

    // Wait until the server lists every plugged phone in the state its profile implies.
    QHash<QString, QString> expected;
    for (int i = 0; i < profiles.size() && i < phoneOrder.size(); ++i) {
        const QJsonObject profile = profiles.at(i).toObject();
        if (!profile.value(QStringLiteral("plugged")).toBool(true))
            continue;
        expected.insert(phoneOrder.at(i), profile.value(QStringLiteral("authorized")).toBool(true)
                                              ? QStringLiteral("device")
                                              : QStringLiteral("unauthorized"));
    }
    while (true) {
        const QHash<QString, QString> listed = listedStates();
        bool all = true;
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            all = all && listed.value(serial(it.key())) == it.value();
        if (all)
            return true;
        if (deadline.hasExpired() || process.state() != QProcess::Running) {
            error = QStringLiteral("the adb server did not list every simulated phone");
            return false;
        }
        QThread::msleep(50);
    }
}

void SimulatedPhones::stop()
{
    if (controlSocket) {
        if (process.state() == QProcess::Running)
            control(QJsonObject{{QStringLiteral("cmd"), QStringLiteral("quit")}});
        delete controlSocket;
        controlSocket = nullptr;
    }
    if (process.state() != QProcess::NotRunning) {
        process.closeWriteChannel();
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
    serials.clear();
    phoneOrder.clear();
    controlPort = 0;
}

void SimulatedPhones::rememberPhone(const QJsonObject &phone)
{
    const QString name = phone.value(QStringLiteral("name")).toString();
    if (name.isEmpty())
        return;
    if (!serials.contains(name))
        phoneOrder.append(name);
    serials.insert(name, phone.value(QStringLiteral("serial")).toString());
}

QString SimulatedPhones::serial(const QString &name) const
{
    return serials.value(name);
}

QJsonObject SimulatedPhones::control(const QJsonObject &request)
{
    auto failure = [](const QString &text) {
        return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), text}};
    };
    if (!controlPort)
        return failure(QStringLiteral("simulator not running"));
    if (!controlSocket || controlSocket->state() != QAbstractSocket::ConnectedState) {
        delete controlSocket;
        controlSocket = new QTcpSocket;
        controlSocket->connectToHost(QHostAddress::LocalHost, controlPort);
        if (!controlSocket->waitForConnected(5000))
            return failure(QStringLiteral("no control connection: ") + controlSocket->errorString());
    }
    controlSocket->write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    if (!controlSocket->waitForBytesWritten(5000))
        return failure(QStringLiteral("control request not sent"));
    QDeadlineTimer deadline(30000);
    while (!controlSocket->canReadLine()) {
        if (deadline.hasExpired() || !controlSocket->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            return failure(QStringLiteral("no control reply"));
    }
    return QJsonDocument::fromJson(controlSocket->readLine()).object();
}

bool SimulatedPhones::simpleCommand(const QString &command, const QString &name, const QJsonObject &extra)
{
    QJsonObject request = extra;
    request.insert(QStringLiteral("cmd"), command);
    request.insert(QStringLiteral("phone"), name);
    const QJsonObject reply = control(request);
    if (!reply.value(QStringLiteral("ok")).toBool()) {
        error = reply.value(QStringLiteral("error")).toString();
        return false;
    }
    return true;
}

QJsonObject SimulatedPhones::state(const QString &name)
{
    const QJsonObject reply =
        control(QJsonObject{{QStringLiteral("cmd"), QStringLiteral("state")}, {QStringLiteral("phone"), name}});
    return reply.value(QStringLiteral("state")).toObject();
}

int SimulatedPhones::installsStarted(const QString &name)
{
    int count = 0;
    for (const QJsonValue &command : state(name).value(QStringLiteral("commands")).toArray()) {
        const QString line = command.toObject().value(QStringLiteral("line")).toString();
        // The helper hears of installs through am broadcasts, which name them too.
        count += line.contains(QLatin1String("install")) && !line.startsWith(QLatin1String("am "));
    }
    return count;
}

bool SimulatedPhones::add(const QJsonObject &profile)
{
    const QJsonObject reply =
        control(QJsonObject{{QStringLiteral("cmd"), QStringLiteral("add")}, {QStringLiteral("profile"), profile}});
    if (!reply.value(QStringLiteral("ok")).toBool()) {
        error = reply.value(QStringLiteral("error")).toString();
        return false;
    }
    rememberPhone(reply.value(QStringLiteral("phone")).toObject());
    return true;
}

bool SimulatedPhones::unplug(const QString &name)
{
    return simpleCommand(QStringLiteral("unplug"), name);
}

bool SimulatedPhones::plug(const QString &name)
{
    return simpleCommand(QStringLiteral("plug"), name);
}

bool SimulatedPhones::authorize(const QString &name)
{
    return simpleCommand(QStringLiteral("authorize"), name);
}

bool SimulatedPhones::set(const QString &name, const QString &key, const QJsonValue &value)
{
    return simpleCommand(QStringLiteral("set"), name,
                         QJsonObject{{QStringLiteral("key"), key}, {QStringLiteral("value"), value}});
}

bool SimulatedPhones::setInstallResult(const QString &name, const QString &package, const QString &result)
{
    return simpleCommand(QStringLiteral("install_result"), name,
                         QJsonObject{{QStringLiteral("package"), package}, {QStringLiteral("result"), result}});
}

bool SimulatedPhones::setHelperBehaviour(const QString &name, const QJsonObject &behaviour)
{
    return simpleCommand(QStringLiteral("helper"), name, QJsonObject{{QStringLiteral("behaviour"), behaviour}});
}

bool SimulatedPhones::clearRecords(const QString &name)
{
    return simpleCommand(QStringLiteral("clear"), name);
}

QHash<QString, QString> SimulatedPhones::listedStates() const
{
    QHash<QString, QString> states;
    const QString listing = adbServer.adb({QStringLiteral("devices")});
    for (const QString &line : listing.split(QLatin1Char('\n'))) {
        const QStringList fields = line.trimmed().split(QLatin1Char('\t'));
        if (fields.size() == 2)
            states.insert(fields.at(0), fields.at(1));
    }
    return states;
}

QString SimulatedPhones::adbState(const QString &name) const
{
    return listedStates().value(serial(name));
}

bool SimulatedPhones::waitForAdbState(const QString &name, const QString &state, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (true) {
        if (adbState(name) == state)
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
}
