#ifndef CONNECTWIDGET_H
#define CONNECTWIDGET_H

#include "catalogue/apk.h"
#include "catalogue/appinfo.h"

#include <QFrame>
#include <QList>

class PhoneManageWidget;
class PhoneMonitor;
class QThread;

namespace Ui
{
class ConnectWidget;
}

// The phone area: the automatic actions for new phones, a line on the whole batch and one
// panel per listed phone. Owns the device monitor and the thread it runs in.
class ConnectWidget : public QFrame
{
    Q_OBJECT
public:
    explicit ConnectWidget(QWidget *parent = nullptr);
    ~ConnectWidget() override;

    PhoneManageWidget *phoneManageWidget() const;
    // Ends every phone session's runs, then stops the adb server, each wait bounded. Once.
    void endSessionsAndServer();
    // Phones in the middle of an install or uninstall (quitting would cut them off).
    int busyPhoneCount() const;

    // How long going away waits for the device monitor's thread (busy in an adb run).
    static inline int monitorStopWaitMs = 10000;

public slots:
    void slotConnectionChanged(int stat, QString serialNumber, int num);
    void slotDeviceStateChanged(QString serialNumber, QString state);
    void slotRefreshResouses();
    void slotInstallPackage(int packageId);
    void slotInstallApk(QList<Apk> list);
    void slotUninstallApps(QList<AppInfo> list);

private slots:
    void on_checkBox_AutoUnintall_toggled(bool on);

private:
    void showPanels();
    void showBatchLine();
    // Says why a command reached no phone; false when it can go ahead.
    bool refuseWithoutPhones();

    Ui::ConnectWidget *ui;
    PhoneMonitor *monitor;
    QThread *monitorThread;
    bool ended = false;
};

#endif
