#ifndef PHONEAPKTABLE_H
#define PHONEAPKTABLE_H

#include "catalogue/appinfo.h"

#include <QList>
#include <QTableView>

class QStandardItemModel;

// The applications installed on a phone, one row each, with a check box on the name and an
// uninstall button per row.
class PhoneApkTable : public QTableView
{
    Q_OBJECT
public:
    explicit PhoneApkTable(QWidget *parent = nullptr);

    enum Column { NameColumn = 0, VersionColumn, SizeColumn, LocationColumn, ActionColumn };

    QList<AppInfo> selectedApps() const;
    QList<AppInfo> apps() const { return appList; }
    void selectAll();
    void invertSelection();
    void clear();
    // Row of the application with that package name, -1 when it is not listed.
    int rowOf(const QString &packageName) const;
    void refreshApp(const AppInfo &app);
    void toggleRow(int row);
    // The rows' uninstall buttons only work while the phone is idle.
    void setActionsEnabled(bool enabled);

signals:
    void signalUnInstallApps(QList<AppInfo>);

public slots:
    void slotSetApkList(QList<AppInfo> list);
    void slotUnInstallButtonClicked();

private:
    void fillRow(int row, const AppInfo &app);

    QStandardItemModel *rowModel;
    QList<AppInfo> appList;
    bool actionsEnabled = true;
};

#endif
