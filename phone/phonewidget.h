#ifndef PHONEWIDGET_H
#define PHONEWIDGET_H

#include "catalogue/apk.h"
#include "catalogue/appinfo.h"
#include "catalogue/package.h"
#include "phone/panelstatus.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class Phone;
class QStandardItemModel;
class QThread;
class QTimer;

namespace Ui
{
class PhoneWidget;
}

// The panel of one attached phone. It owns the phone's session and the thread the session
// runs in, shows what the session reports and turns the user's commands into its jobs.
// A phone that leaves in the middle of a job keeps its panel as a greyed card.
class PhoneWidget : public QFrame
{
    Q_OBJECT
public:
    PhoneWidget(const QString &serial, int phoneNumber, QWidget *parent = nullptr);
    ~PhoneWidget() override;

    // How long the restart button waits for the phone to leave before it is offered again.
    static constexpr int rebootWaitMs = 60000;

    // Rows the log keeps; older ones drop off the bottom.
    static constexpr int maxLogRows = 200;
    static constexpr int collapsedHeight = 176;
    static constexpr int expandedHeight = 326;

    // Each runs at once on a ready panel and waits its turn on a connecting or busy one;
    // false when this panel cannot take it (connection failed, phone gone).
    bool startInstallPackage(int packageId);
    bool startInstallApks(const QList<Apk> &list);
    bool startUninstallApps(const QList<AppInfo> &list);
    bool startUninstallAll();
    int queuedCommands() const { return queue.size(); }
    // Whether a command given now would be taken (run, or queued until the phone is ready).
    bool canTakeCommands() const;

    QString serial() const { return serialNumber; }
    int phoneNumber() const { return number; }
    bool isSelected() const;
    PanelStatus status() const { return panelStatus; }
    Phone *session() const { return phone; }
    // What the helper reported last: the list and every detail that has arrived since.
    QList<AppInfo> installedApps() const { return installedList; }

    // The last install job's failed applications, for "重试失败项".
    QList<Apk> failedApps() const { return lastFailed; }
    // Applications of the interrupted (or running) install job that did not get installed.
    QList<Apk> unfinishedApps() const;
    bool hasFinishedJob() const { return jobsFinished > 0; }
    bool isBusy() const { return panelStatus == Installing || panelStatus == Uninstalling; }
    // A panel whose phone leaves now stays as a greyed card (mid-job or rebooting).
    bool keepsCardWhenGone() const;
    bool isDetached() const { return detached; }
    bool isRebooting() const { return rebooting; }
    // The phone has left: the session ends, the card stays greyed with what was done.
    void phoneLeft();
    // The same phone is back after an interrupted job: offer the rest.
    void offerToContinue(const QList<Apk> &apps);

    void setPhoneNumber(int phoneNumber);
    void setAutoUninstall(bool on) { autoUninstall = on; }
    void setAutoInstallPackageId(int id) { autoInstallPackageId = id; }
    bool autoUninstallPending() const { return autoUninstall; }
    int autoInstallPackagePending() const { return autoInstallPackageId; }

    // Waits, at most timeoutMs in all, for the threads of the sessions that were told to
    // stop (panels gone, phones left) and releases them; false when one still runs.
    static bool waitForStoppedSessions(int timeoutMs);

    void setStatus(PanelStatus status);
    void setStorage(qint64 internalFree, qint64 cardFree);
    void checkStorage(const QList<Apk> &list);

signals:
    void signalInstallPackage(Package);
    void signalInstallApks(QList<Apk> list);
    void signalUninstallApps();
    void signalUninstallSelectApps(QList<AppInfo> packagesNames);
    void signalInstallTovuBox();
    void signalPhoneStatusChanged(int);
    // Anything the phone area's summary line counts has changed.
    void signalProgressChanged();
    // The worker has dismissed the greyed card of a phone that left.
    void signalDismissed(QString serial);

public slots:
    void slotAppChanged(int kind, int position, int total, long long internalFree, long long cardFree, QString message);
    void slotWorkFinished(int type, int succeedNum, int failedNum);
    void slotAddPhoneLog(QString text);
    void slotInstallTovuBoxFinished(bool ok);
    void slotStartInstallTovuBox();
    void slotInitPhoneInfo();
    void slotUninstallAppStatus();

private slots:
    void on_pushButton_ShowInstallInfo_clicked();
    void on_pushButton_PhoneManagemant_clicked();
    void on_pushButton_Restart_clicked();
    void on_pushButton_Retry_clicked();
    void on_pushButton_Dismiss_clicked();
    void keepInstalledList(const QList<AppInfo> &list);
    void showFailure(const QString &reason);
    void showStorage(qint64 systemSize, qint64 systemAvailSize, qint64 sdcardSize, qint64 sdcardAvailSize);
    void keepAppDetails(const AppInfo &app);
    void slotAppStarted(int position, int total, QString name);
    void slotAppResult(int kind, int position, QString packageName, QString reason);
    void slotPhoneInfoRead(QString manufacturer, QString model, QString imei, QString androidVersion);

private:
    // A command that waits for the panel to be ready.
    struct Command {
        enum Kind { Package, Apks, UninstallList, UninstallAll } kind;
        int packageId = -1;
        QList<Apk> apks;
        QList<AppInfo> apps;
        bool operator==(const Command &o) const;
    };
    bool takeCommand(const Command &command);
    void runCommand(const Command &command);
    void runNextQueued();
    void beginInstallJob(const QList<Apk> &apks);
    void runAutoActions();
    void setInstallLocationFromForm();
    void showProgressLine();
    void showResult(int type, int succeedNum, int failedNum);
    // Shows the line under the status, without the last result's colour once a job began.
    void showInfo();
    void showIdentity();
    void stopSession();
    static QString shortened(const QString &text);
    static QString elapsedText(qint64 ms);

    Ui::PhoneWidget *ui;
    QStandardItemModel *logModel;
    Phone *phone;
    QThread *thread;
    QString serialNumber;
    int number;
    PanelStatus panelStatus = Ready;
    qint64 internalSize = 0;
    qint64 cardSize = 0;
    qint64 internalFree = -1;
    qint64 cardFree = -1;
    bool autoUninstall = false;
    qint32 autoInstallPackageId = -1;
    QList<AppInfo> installedList;
    QHash<QString, int> installedRows; // package name to its row in installedList

    QList<Command> queue;
    // The install job under way (or interrupted) and what became of its applications.
    QList<Apk> jobApks;
    QList<Apk> jobSucceeded;
    QList<Apk> jobFailed;
    QStringList jobFailReasons;
    int jobNotReached = 0;
    QList<Apk> lastFailed;
    QStringList lastFailReasons;
    QList<Apk> continueApks;
    int jobsFinished = 0;
    QString currentApp;
    int currentPosition = 0;
    int currentTotal = 0;
    QElapsedTimer jobClock;
    QTimer *tick;
    bool detached = false;
    // The last install job ended because the phone went away; its card outlives the phone.
    bool interrupted = false;
    bool rebooting = false;
    // A job began since the last result was shown: its colour is no longer the line's.
    bool infoStyleStale = false;
    QString imei;
    QString androidVersion;
};

#endif
