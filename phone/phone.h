#ifndef PHONE_H
#define PHONE_H

#include "adb/adbrunner.h"
#include "catalogue/apk.h"
#include "catalogue/appinfo.h"
#include "net/user.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QTcpSocket;

// The session of one attached phone. The panel moves it to a thread of its own; every adb
// run it makes blocks only that thread. Identity and storage members are public so the
// panel, the jobs and the install records can read them after the session has signalled.
class Phone : public QObject
{
    Q_OBJECT
public:
    // Second argument of installApkFile.
    enum InstallLocation { InstallAuto = 0, InstallInternal = 1, InstallCard = 2 };
    // Codes of the helper channel; NoPendingReply marks that no reply is being read.
    enum PluginRequest {
        RequestPhoneInfo = 1000,
        RequestAppList = 1001,
        RequestAppDetails = 1002,
        NoPendingReply = 2000
    };

    explicit Phone(const QString &serialNumber, int num, QObject *parent = nullptr);
    ~Phone() override;

    // runAdb of " -s <serial> " + arguments; empty when the run does not count as a success.
    QString runOnDevice(const QString &arguments);

    // The text between open and close that follows the first occurrence of key.
    static QString getPropValue(const QString &text, const QString &key, const QString &open,
                                const QString &close);
    QString readImei();
    bool probePhoneInfo();
    QString readMac();

    bool installApkFile(const QString &path, int location, QString &errorText);
    bool uninstallPackage(const QString &packageName, QString &errorText);

    // The option words that follow "install -r" for a location (none: the phone decides).
    static QStringList installLocationOptions(int location);
    // Letters, digits and underscores in dot-separated parts, each starting with a letter;
    // nothing else may reach the phone's shell through an uninstall.
    static bool isValidPackageName(const QString &packageName);
    // Whether package manager output reports success: a line that starts with "Success".
    static bool reportsSuccess(const QString &output);

    QString serialNumber;
    qint32 phoneNumber = 0;
    QString imei;
    QString mac;
    QString manufacturer;
    QString model;
    QString wifiInterface;
    QString installTime;
    User userSettings;

    // Helper channel and storage figures.
    QTcpSocket *pluginSocket = nullptr;
    qint64 pendingBytes = 0;
    QByteArray replyBody;
    qint32 replyCode = NoPendingReply;
    QString detailsPackage;
    bool helperReady = false;
    qint32 helperInstallAttempts = 0;
    QList<AppInfo> installedAppList;
    qint64 systemSize = 0;
    qint64 systemAvailSize = 0;
    qint64 sdcardSize = 0;
    qint64 sdcardAvailSize = 0;
    bool otherChannelInstalled = false;
    QString helperChannelId;

    // Install and uninstall jobs.
    qint32 installLocation = InstallAuto;
    QList<Apk> jobApks;
    QList<Apk> succeededApks;
    QList<Apk> failedApks;

signals:
    void signalAppChanged(int, int, int, long long, long long, QString);
    void signalPostLogResult(QString);
    void signalWorkFinished(int type, int succeedNum, int failedNum);
    void pluginSocketReadFinished(int pluginRequest, QByteArray &data);
    void signalGetInstalledAppIconFinised(AppInfo);
    void signalGetInstalledAppsFinished(QList<AppInfo>);
    void signalStartInstallTovuBox();
    void signalInstallTovuBoxFinished(bool);

public slots:
    void slotRebootPhone();

private:
    // One adb run for this phone with ready-made arguments (a path keeps its blanks).
    AdbRunResult runOnDeviceWith(const QStringList &arguments);
};

#endif
