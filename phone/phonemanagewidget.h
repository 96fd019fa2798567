#ifndef PHONEMANAGEWIDGET_H
#define PHONEMANAGEWIDGET_H

#include "catalogue/apk.h"
#include "catalogue/appinfo.h"

#include <QList>
#include <QScrollArea>

class PendingPhoneCard;
class PhoneWidget;
class QVBoxLayout;

// The column of phone panels, ordered by phone number, keyed by serial number, and below
// them the cards of phones that are listed but not usable yet. Commands go to every panel
// whose check box is ticked.
class PhoneManageWidget : public QScrollArea
{
    Q_OBJECT
public:
    explicit PhoneManageWidget(QWidget *parent = nullptr);

    void addNewPhone(const QString &serial, int phoneNumber);
    void removePhone(const QString &serial);
    // Ends every session's runs at once, then takes the panels down (quitting).
    void removeAllPhones();
    // The phone has left adb's list: a panel in the middle of a job (or of a reboot) stays
    // as a greyed card, any other goes.
    void phoneGone(const QString &serial);
    int phoneCount() const { return phonePanels.size(); }
    QList<PhoneWidget *> panels() const { return phonePanels; }
    // The first panel of that serial, or null.
    PhoneWidget *panel(const QString &serial) const;

    // A listed phone that is not ready ("unauthorized", "offline", ...) gets a card; "device"
    // or an empty state takes it away.
    void setDeviceState(const QString &serial, const QString &state);
    int pendingCount() const { return pendingCards.size(); }
    PendingPhoneCard *pendingCard(const QString &serial) const;

    int selectedCount() const;
    int busyCount() const;
    // One line on the whole batch: "3台手机：2台完成，1台安装中".
    QString batchSummary() const;

    void setAutoUninstall(bool on) { autoUninstall = on; }
    void setAutoInstallPackageId(int id) { autoInstallPackageId = id; }

signals:
    void signalPanelsChanged();

public slots:
    // Each returns how many panels took the command.
    int installApkFromPackage(int packageId);
    int installApk(QList<Apk> list);
    int uninstallApkAll();
    int uninstallApk(QList<AppInfo> list);

private:
    QWidget *panelArea;
    QVBoxLayout *panelLayout;
    QList<PhoneWidget *> phonePanels;
    QList<PendingPhoneCard *> pendingCards;
    bool autoUninstall = false;
    qint32 autoInstallPackageId = -1;
};

#endif
