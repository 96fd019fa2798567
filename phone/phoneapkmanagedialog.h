#ifndef PHONEAPKMANAGEDIALOG_H
#define PHONEAPKMANAGEDIALOG_H

#include "catalogue/appinfo.h"

#include <QDialog>
#include <QList>

class PhoneApkTable;

namespace Ui
{
class PhoneApkManageDialog;
}

// Lists the applications installed on one phone and uninstalls chosen ones.
class PhoneApkManageDialog : public QDialog
{
    Q_OBJECT
public:
    explicit PhoneApkManageDialog(QWidget *parent = nullptr);
    ~PhoneApkManageDialog() override;

    PhoneApkTable *table() const;
    int status() const { return phoneStatus; }

signals:
    void signalUnInstallApkList(QList<AppInfo>);

public slots:
    void slotConnectStausChanged(int status);
    void slotSetAppList(QList<AppInfo> list);
    void slotRefreshApk(AppInfo app);
    void slotUnInstallApkList(QList<AppInfo> list);

private slots:
    void on_pushButton_UnInstall_clicked();
    void on_pushButton_Select_clicked();
    void on_pushButton_SelectInvert_clicked();
    void on_pushButton_Close_clicked();
    void on_pushButton_Quit_clicked();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // Asks before anything leaves the phone; false when the worker says no or the phone went.
    bool confirmUninstall(const QList<AppInfo> &list);
    Ui::PhoneApkManageDialog *ui;
    int phoneStatus = -1;
};

#endif
