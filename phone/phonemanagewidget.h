#ifndef PHONEMANAGEWIDGET_H
#define PHONEMANAGEWIDGET_H

#include "catalogue/apk.h"
#include "catalogue/appinfo.h"

#include <QList>
#include <QPointer>
#include <QScrollArea>

#include <functional>

class PendingPhoneCard;
class PhoneWidget;
class QTimer;
class QVBoxLayout;

// The column of phone panels, ordered by phone number, keyed by serial number, and below
// them the cards of phones that are listed but not usable yet. Commands go to every panel
// whose check box is ticked. A burst of new phones gets its panels a few per pass of the
// event loop, so that the window keeps answering while dozens are plugged in at once.
class PhoneManageWidget : public QScrollArea
{
    Q_OBJECT
public:
    explicit PhoneManageWidget(QWidget *parent = nullptr);

    // Panels built in one pass of the event loop; the rest of a burst waits for the next.
    static constexpr int panelsPerPass = 2;
    // Panels handed a command in one pass; the others take it in the next passes, in order.
    static constexpr int commandsPerPass = 8;
    // How long quitting waits, in all, for the sessions' threads to end.
    static constexpr int sessionsEndWaitMs = 10000;

    // The panel is built now, or in a later pass when this one has built its share; a
    // phone back after it left mid-job is offered the unfinished applications.
    void addNewPhone(const QString &serial, int phoneNumber, const QList<Apk> &unfinished = {});
    void removePhone(const QString &serial);
    // Ends every session's runs at once, takes the panels down and waits, bounded, for the
    // sessions' threads (quitting).
    void removeAllPhones();
    // The phone has left adb's list: a panel in the middle of a job (or of a reboot) stays
    // as a greyed card, any other goes.
    void phoneGone(const QString &serial);
    int phoneCount() const { return phonePanels.size(); }
    // New phones whose panels are not built yet; they count as connecting.
    int waitingCount() const { return waitingPanels.size(); }
    // Builds every waiting panel now: a command is about to go to the ticked phones.
    void buildWaitingPanels();
    QList<PhoneWidget *> panels() const { return phonePanels; }
    // Panels that have been counted for a command but take it in a later pass.
    int commandsHandedLater() const { return laterCommands.size(); }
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
    // Each returns how many panels took the command (some of them take it in the next passes).
    int installApkFromPackage(int packageId);
    int installApk(QList<Apk> list);
    int uninstallApkAll();
    int uninstallApk(QList<AppInfo> list);

private:
    struct WaitingPanel {
        QString serial;
        int phoneNumber;
        qint32 autoInstallPackageId;
        bool autoUninstall;
        QList<Apk> unfinished;
    };
    using Take = std::function<bool(PhoneWidget *)>;
    struct LaterCommand {
        QPointer<PhoneWidget> panel;
        Take take;
    };
    int handOut(const Take &take);
    void handOutNextCommands();
    void buildPanel(const WaitingPanel &waiting);
    void buildNextPanels();
    bool dropWaitingPanel(const QString &serial);

    QWidget *panelArea;
    QVBoxLayout *panelLayout;
    QList<PhoneWidget *> phonePanels;
    QList<PendingPhoneCard *> pendingCards;
    QList<WaitingPanel> waitingPanels;
    // Starts the next pass's share of panels; panelsBuilt counts this pass's.
    QTimer *nextPass;
    int panelsBuilt = 0;
    // Taking a command costs a panel its progress line and its job's start: dozens of
    // panels in one pass held the window visibly.
    QList<LaterCommand> laterCommands;
    QTimer *nextCommands;
    bool autoUninstall = false;
    qint32 autoInstallPackageId = -1;
};

#endif
