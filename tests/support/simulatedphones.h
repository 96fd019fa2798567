#ifndef TEST_SIMULATEDPHONES_H
#define TEST_SIMULATEDPHONES_H

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

class QTcpSocket;
class TestAdbServer;

// Simulated phones (tools/phonesim.py) attached to a private real adb server. Each phone is
// described by a JSON profile (keys documented at the top of the script), for example
// {"name": "a", "kind": "old"} or {"name": "b", "kind": "modern", "imeiSource": "ril"}.
// All calls block the calling thread briefly and must come from the thread that made the
// object.
class SimulatedPhones
{
public:
    explicit SimulatedPhones(TestAdbServer &server);
    ~SimulatedPhones();

    // Starts the simulator; true once the adb server lists every plugged phone (as
    // "device", or "unauthorized" for a phone with "authorized": false).
    bool start(const QJsonArray &profiles, int timeoutMs = 20000);
    void stop();
    QString errorString() const { return error; }

    QString serial(const QString &name) const; // "emulator-N", as the adb server names it
    QStringList names() const { return phoneOrder; }

    // One raw control request; the reply, or {"ok": false, "error": ...} when the
    // simulator could not be reached.
    QJsonObject control(const QJsonObject &request);
    // Everything the phone received and holds now (commands, am, installs, ...).
    QJsonObject state(const QString &name);
    // How many installs the phone's package manager has begun (streamed, or through pm after
    // a push), finished or not.
    int installsStarted(const QString &name);

    bool add(const QJsonObject &profile); // a new phone, attached at once
    bool unplug(const QString &name);
    bool plug(const QString &name);
    bool authorize(const QString &name); // the user taps Allow
    bool set(const QString &name, const QString &key, const QJsonValue &value);
    // An empty result makes the phone answer Success again.
    bool setInstallResult(const QString &name, const QString &package, const QString &result);
    bool setHelperBehaviour(const QString &name, const QJsonObject &behaviour);
    bool clearRecords(const QString &name);

    // The state the adb server lists the phone in now ("" when not listed).
    QString adbState(const QString &name) const;
    // Waits until the server lists the phone in that state ("" waits until it is gone).
    bool waitForAdbState(const QString &name, const QString &state, int timeoutMs = 10000) const;

    // Path of the simulator script.
    static QString script();
    // Writes a fake APK file that the simulated package manager accepts.
    static bool makeApk(const QString &path, const QString &package, const QString &version = QStringLiteral("1.0"),
                        const QString &label = QString(), qint64 size = 0);

private:
    bool simpleCommand(const QString &command, const QString &name, const QJsonObject &extra = QJsonObject());
    QHash<QString, QString> listedStates() const;
    void rememberPhone(const QJsonObject &phone);

    TestAdbServer &adbServer;
    QProcess process;
    QTcpSocket *controlSocket = nullptr;
    quint16 controlPort = 0;
    QHash<QString, QString> serials;
    QStringList phoneOrder;
    QString error;
};

#endif
