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

// The phone area: the automatic actions for new phones and one panel per attached phone.
// Owns the device monitor and the thread it runs in.
class ConnectWidget : public QFrame
{
    Q_OBJECT
public:
    explicit ConnectWidget(QWidget *parent = nullptr);
    ~ConnectWidget() override;

    PhoneManageWidget *phoneManageWidget() const;
    // Ends every phone session's runs, then stops the adb server, each wait bounded. Once.
    void endSessionsAndServer();

public slots:
    void slotConnectionChanged(int stat, QString serialNumber, int num);
    void slotRefreshResouses();
    void slotInstallPackage(int packageId);
    void slotInstallApk(QList<Apk> list);
    void slotUninstallApps(QList<AppInfo> list);

private:
    void showPanels(bool show);

    Ui::ConnectWidget *ui;
    PhoneMonitor *monitor;
    QThread *monitorThread;
    bool ended = false;
};

#endif
