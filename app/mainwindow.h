#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "catalogue/resourses.h"
#include "net/updatesoftware.h"

#include <QMainWindow>
#include <QPoint>
#include <QSystemTrayIcon>

class ApkWidget;
class ConnectWidget;
class Head;
class ManageWidget;
class MessageDialog;
class PackageWidget;
class QAction;
class QMenu;
class StatuBar;
class SyncRetry;

namespace Ui
{
class MainWindow;
}

// The one top-level window: title bar, package and application views, phone area and status
// bar at fixed places, the tray icon, and what closing means (hide to the tray or quit).
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    Head *titleBar() const { return head; }
    ConnectWidget *phoneArea() const { return connectWidget; }
    StatuBar *statusBarWidget() const { return statuBar; }
    ManageWidget *managePage() const { return manageWidget; }
    SyncRetry *catalogueRetry() const { return syncRetry; }
    QSystemTrayIcon *tray() const { return trayIcon; }

public slots:
    void slotToolTagChanged(int tag);
    void slotShow();
    void slotUpdataFinished(UpdateSoftWareStatus status, int value);
    void slotUpdateResoursesFromNet(bool);
    void slotDownLoadResourseFinished(ResoursesUpdateStatus status, int succeeded, int failed, int remaining);
    void slotUpdateSoftWare();
    void slotMinimized();
    void slotClose();

private slots:
    void onSystemTrayIconClicked(QSystemTrayIcon::ActivationReason reason);
    void slotActionQuitTriggered();
    // The worker's own quit (tray menu, close dialog): asks first while phones are busy.
    void slotQuitRequested();

public slots:
    void slotMessageReceived(QString msg);

protected:
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    // Hiding to the tray needs a tray to come back from.
    virtual bool trayAvailable() const;

private:
    void reloadCatalogueViews();
    bool inFront() const;
    void placeDialog(MessageDialog *dialog);

    Ui::MainWindow *ui;
    Head *head = nullptr;
    PackageWidget *packageWidget = nullptr;
    ApkWidget *apkWidget = nullptr;
    ManageWidget *manageWidget = nullptr;
    ConnectWidget *connectWidget = nullptr;
    StatuBar *statuBar = nullptr;
    SyncRetry *syncRetry = nullptr;
    QSystemTrayIcon *trayIcon = nullptr;
    QMenu *trayMenu = nullptr;
    QAction *quitAction = nullptr;
};

#endif
