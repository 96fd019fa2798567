#ifndef PHONEWIDGET_H
#define PHONEWIDGET_H

#include "catalogue/apk.h"
#include "catalogue/appinfo.h"
#include "catalogue/package.h"
#include "phone/panelstatus.h"

#include <QFrame>
#include <QHash>
#include <QList>
#include <QString>

class Phone;
class QStandardItemModel;
class QThread;

namespace Ui
{
class PhoneWidget;
}

// The panel of one attached phone. It owns the phone's session and the thread the session
// runs in, shows what the session reports and turns the user's commands into its jobs.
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

    void startInstallPackage(int packageId);
    void startInstallApks(const QList<Apk> &list);
    void startUninstallApps(const QList<AppInfo> &list);
    void startUninstallAll();

    QString serial() const { return serialNumber; }
    int phoneNumber() const { return number; }
    bool isSelected() const;
    PanelStatus status() const { return panelStatus; }
    Phone *session() const { return phone; }
    // What the helper reported last: the list and every detail that has arrived since.
    QList<AppInfo> installedApps() const { return installedList; }

    void setPhoneNumber(int phoneNumber);
    void setAutoUninstall(bool on) { autoUninstall = on; }
    void setAutoInstallPackageId(int id) { autoInstallPackageId = id; }
    bool autoUninstallPending() const { return autoUninstall; }
    int autoInstallPackagePending() const { return autoInstallPackageId; }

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
    void keepInstalledList(const QList<AppInfo> &list);
    void showFailure(const QString &reason);
    void showStorage(qint64 systemSize, qint64 systemAvailSize, qint64 sdcardSize, qint64 sdcardAvailSize);
    void keepAppDetails(const AppInfo &app);

private:
    void runAutoActions();
    void setInstallLocationFromForm();
    static QString shortened(const QString &text);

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
};

#endif
