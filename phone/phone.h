#ifndef PHONE_H
#define PHONE_H

#include "adb/adbrunner.h"
#include "adb/helperframereader.h"
#include "catalogue/apk.h"
#include "catalogue/appinfo.h"
#include "catalogue/package.h"
#include "net/user.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QThreadPool>

class QIODevice;
class QTimer;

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
    // Kinds of notifyHelper: the helper's activity start and its two broadcasts.
    enum HelperNotice { StartHelper = 0, AppInstalled = 1, JobFinished = 2 };
    // First argument of signalAppChanged and of signalWorkFinished.
    enum AppChangeKind { InstallSucceeded = 0, UninstallSucceeded = 1, InstallFailed = 2, UninstallFailed = 3 };
    enum WorkKind { UninstallWork = 0, InstallWork = 1 };

    explicit Phone(const QString &serialNumber, int num, QObject *parent = nullptr);
    ~Phone() override;

    // runAdb of " -s <serial> " + arguments; empty when the run does not count as a success.
    QString runOnDevice(const QString &arguments);

    // The text between open and close that follows the first occurrence of key.
    static QString getPropValue(const QString &text, const QString &key, const QString &open, const QString &close);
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

    // Helper channel.
    int channelPort() const; // local end of the forward: channelPortBase() + phoneNumber
    // 12580, unless config.ini's Phone/channelPortBase or QUORVEL_CHANNEL_PORT_BASE says otherwise.
    static int channelPortBase();
    bool sendPluginRequest(int request, const QString &data);
    // An AppInstalled notice goes in the background; the others wait for those first.
    void notifyHelper(int kind, int index, int failedReason);
    // Returns once the helper notices sent in the background have been delivered.
    void waitForNotices();
    QList<AppInfo> installedApps() const;
    AppInfo *findInstalledApp(const QString &packageName);
    int updateInstalledApps(const QByteArray &body);
    void storeAppDetails(const QString &packageName, qint64 size, bool onStorageCard, const QByteArray &image);
    // Takes reply frames from what the channel's socket (or any other source) holds.
    void readPluginReplies(QIODevice &source);
    // One whole reply frame: handed on when it answers what the session waits for.
    void takePluginReply(const HelperFrame &frame);
    // <data>/image/<package>.jpg; empty for a name that is not a plain package name.
    static QString iconFilePath(const QString &packageName);
    // Waits of the helper start (3000 ms) and between helper install attempts (5000 ms);
    // config.ini may shorten them ([Phone] helperStartDelayMs, helperRetryDelayMs).
    static int helperStartDelayMs();
    static int helperRetryDelayMs();
    // How long a reply may take before the channel counts as broken (20 s), the pause between
    // attempts to reach a helper that is not listening yet (3 s) and how many attempts (5).
    static int helperReplyTimeoutMs();
    static int helperConnectRetryMs();
    static constexpr int helperConnectAttempts = 5;
    // Entries of an app list kept; a phone with more is not a phone a shop prepares.
    static constexpr int maxInstalledApps = 5000;

    // Ends the current adb run of this session and refuses every later one, from any thread.
    // Sticky: a session that was told to stop never starts another run.
    void interruptRuns();
    bool runsInterrupted() const { return runGuard.interrupted(); }

    // Install and uninstall jobs.
    // packageName: what the install history shows; empty for a hand-picked list.
    void installApks(const QList<Apk> &list, int comboId, const QString &packageName = QString());
    int uninstallApps();
    bool recordInstallJob(const QList<Apk> &succeeded, const QList<Apk> &failed, int comboId);

    QString serialNumber;
    qint32 phoneNumber = 0;
    QString imei;
    QString mac;
    QString manufacturer;
    QString model;
    QString androidVersion;
    QString wifiInterface;
    QString installTime;
    User userSettings;

    // Helper channel and storage figures.
    QTcpSocket *pluginSocket = nullptr;
    HelperFrameReader frameReader;
    // The code of the reply the session waits for; a frame with another code is stale.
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
    // Live progress: the application of the job (1-based position) whose turn begins now.
    void signalAppStarted(int position, int total, QString name);
    // One application's outcome: its AppChangeKind, position, package and the failure
    // reason in words (empty on success).
    void signalAppResult(int kind, int position, QString packageName, QString reason);
    // What the first look at the phone read, as soon as it has been read.
    void signalPhoneInfoRead(QString manufacturer, QString model, QString imei, QString androidVersion);
    void pluginSocketReadFinished(int pluginRequest, QByteArray &data);
    void signalGetInstalledAppIconFinised(AppInfo);
    void signalGetInstalledAppsFinished(QList<AppInfo>);
    void signalStartInstallTovuBox();
    void signalInstallTovuBoxFinished(bool);
    // Why the helper channel could not be opened or was closed, for the user.
    void signalPhoneFailure(QString reason);
    // Fresh storage figures from the helper (after every job's refresh).
    void signalStorageChanged(qint64 systemSize, qint64 systemAvailSize, qint64 sdcardSize, qint64 sdcardAvailSize);

public slots:
    void slotInstallTovuBox();
    void slotUninstallApps();
    void slotInstallPackage(Package p);
    void slotInstallApks(QList<Apk> list);
    void slotUninstallSelectApps(QList<AppInfo> packagesNames);
    void slotStartPluginSocket();
    void slotPluginSocketStateChanged(QAbstractSocket::SocketState);
    void slotPluginSocketConnected();
    void slotPluginSocketError(QAbstractSocket::SocketError);
    void slotPluginSocketReadRead();
    void slotHandPluginData(int request, QByteArray &data);
    void slotGetInstalledAppIcon();
    void slotRebootPhone();

private:
    // Uninstalls each application in turn, then refreshes and reports; the success count.
    int uninstallList(const QList<AppInfo> &list);
    // Closes the helper channel for good and tells the panel why.
    void failChannel(const QString &logText, const QString &reason);
    void dropPluginSocket();
    void slotReplyTimedOut();

    AdbRunGuard runGuard;
    // Runs the notices that need not hold up the job; after runGuard, so it goes first.
    QThreadPool noticeWorker;
    QTimer *replyTimer = nullptr;
    int connectAttempts = 0;
    QString lastSocketError;

    // Applications whose details were asked for on this channel: one whose size comes
    // back 0 is not asked again and again.
    QSet<QString> detailsAsked;

    // One adb run for this phone with ready-made arguments (a path keeps its blanks).
    AdbRunResult runOnDeviceWith(const QStringList &arguments);
};

#endif
