#ifndef APKWIDGET_H
#define APKWIDGET_H

#include "catalogue/apk.h"
#include "catalogue/package.h"

#include <QList>
#include <QWidget>

namespace Ui
{
class ApkWidget;
}
class ApkListWidget;
class ApkPackage;
class QHBoxLayout;

// The application page: category buttons, a search, the application grid and the install
// button for the selection. It installs nothing itself; it asks through its signals.
class ApkWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ApkWidget(QWidget *parent = nullptr);
    ~ApkWidget() override;

    // Reloads the categories from the catalogue and shows the first one.
    void refresh();
    ApkListWidget *listWidget() const { return apkList; }
    QList<ApkPackage *> categoryButtons() const { return buttons; }

signals:
    void signalInstallApkList(QList<Apk> apks);
    void signalRefreshResouses(bool refresh);

public slots:
    void setApkPackageList(QList<Package> list);
    void on_pushButton_Find_clicked();
    void on_pushButton_SelectAll_clicked();
    void on_pushButton_SelectInvert_clicked();
    void on_pushButton_Install_clicked();
    void slotApkPackageChicked(int id);
    void on_pushButton_Refresh_clicked();
    void slotSelectApkListChanged(QList<int> ids);

private:
    Ui::ApkWidget *ui;
    QWidget *categoryBar;
    QHBoxLayout *categoryLayout;
    QList<ApkPackage *> buttons;
    ApkListWidget *apkList;
};

#endif
