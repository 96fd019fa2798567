#ifndef PHONEMANAGEWIDGET_H
#define PHONEMANAGEWIDGET_H

#include "catalogue/apk.h"
#include "catalogue/appinfo.h"

#include <QList>
#include <QScrollArea>

class PhoneWidget;
class QVBoxLayout;

// The column of phone panels, in order of attachment, keyed by serial number. Commands go
// to every panel whose check box is ticked.
class PhoneManageWidget : public QScrollArea
{
    Q_OBJECT
public:
    explicit PhoneManageWidget(QWidget *parent = nullptr);

    void addNewPhone(const QString &serial, int phoneNumber);
    void removePhone(const QString &serial);
    // Ends every session's runs at once, then takes the panels down (quitting).
    void removeAllPhones();
    int phoneCount() const { return phonePanels.size(); }
    QList<PhoneWidget *> panels() const { return phonePanels; }
    // The first panel of that serial, or null.
    PhoneWidget *panel(const QString &serial) const;

    void setAutoUninstall(bool on) { autoUninstall = on; }
    void setAutoInstallPackageId(int id) { autoInstallPackageId = id; }

public slots:
    void installApkFromPackage(int packageId);
    void installApk(QList<Apk> list);
    void uninstallApkAll();
    void uninstallApk(QList<AppInfo> list);

private:
    QWidget *panelArea;
    QVBoxLayout *panelLayout;
    QList<PhoneWidget *> phonePanels;
    bool autoUninstall = false;
    qint32 autoInstallPackageId = -1;
};

#endif
