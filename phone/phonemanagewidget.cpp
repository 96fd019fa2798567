/*
 * Keeps the column of phone panels and the cards of phones that are not ready yet, and spreads
 * both panel building and command delivery over passes of the event loop. New phones go through
 * waitingPanels and the nextPass timer, which builds panelsPerPass of them per pass. Commands go
 * through handOut, which first builds every waiting panel and then queues one LaterCommand per
 * ticked panel for handOutNextCommands and the nextCommands timer. phonePanels stays in
 * phone-number order and in step with the layout.
 */
#include "phone/phonemanagewidget.h"
#include "phone/pendingphonecard.h"
#include "phone/phone.h"
#include "phone/phonewidget.h"

#include <QDebug>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

PhoneManageWidget::PhoneManageWidget(QWidget *parent)
    : QScrollArea(parent), panelArea(new QWidget), panelLayout(new QVBoxLayout(panelArea)), nextPass(new QTimer(this)),
      nextCommands(new QTimer(this))
{
    // Single-shot with interval 0: each start runs its slot once, in the next pass of the event
    // loop.
    nextPass->setSingleShot(true);
    nextPass->setInterval(0);
    connect(nextPass, &QTimer::timeout, this, &PhoneManageWidget::buildNextPanels);
    nextCommands->setSingleShot(true);
    nextCommands->setInterval(0);
    connect(nextCommands, &QTimer::timeout, this, &PhoneManageWidget::handOutNextCommands);
    setObjectName(QStringLiteral("PhoneManageWidget"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    panelArea->setObjectName(QStringLiteral("phonePanelArea"));
    panelLayout->setContentsMargins(6, 4, 4, 4);
    panelLayout->setSpacing(8);
    panelLayout->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    setWidget(panelArea);
}

PhoneWidget *PhoneManageWidget::panel(const QString &serial) const
{
    for (PhoneWidget *phonePanel : phonePanels)
        if (phonePanel->serial() == serial)
            return phonePanel;
    return nullptr;
}

PendingPhoneCard *PhoneManageWidget::pendingCard(const QString &serial) const
{
    for (PendingPhoneCard *card : pendingCards)
        if (card->serial() == serial)
            return card;
    return nullptr;
}

void PhoneManageWidget::addNewPhone(const QString &serial, int phoneNumber, const QList<Apk> &unfinished)
{
    qDebug() << "addNewPhone"
             << "serial = " << serial;
    // A still-waiting entry of this serial is replaced, so a phone listed again before its panel
    // exists gets one panel, with the latest number.
    dropWaitingPanel(serial);
    // The auto-uninstall and auto-install settings are captured when the phone arrives, not when
    // its panel is built.
    const WaitingPanel waiting{serial, phoneNumber, autoInstallPackageId, autoUninstall, unfinished};
    // Each panel costs the GUI thread a few milliseconds (the form, then its style and its
    // first painting in the same pass): a burst of phones built in one go would freeze the
    // window for as many times that.
    if (waitingPanels.isEmpty() && panelsBuilt < panelsPerPass)
        buildPanel(waiting);
    else
        waitingPanels.append(waiting);
    // Started even when the panel was built at once, so panelsBuilt is reset next pass. With five
    // phones in one pass: two are built here and three wait; the next passes build two, then one,
    // and the pass after finds none and stops.
    if (!nextPass->isActive())
        nextPass->start();
    emit signalPanelsChanged();
}

void PhoneManageWidget::buildNextPanels()
{
    // With nothing waiting, the count is reset and the timer is not restarted, which ends the
    // chain.
    panelsBuilt = 0;
    if (waitingPanels.isEmpty())
        return;
    while (!waitingPanels.isEmpty() && panelsBuilt < panelsPerPass)
        buildPanel(waitingPanels.takeFirst());
    nextPass->start();
    emit signalPanelsChanged();
}

void PhoneManageWidget::buildWaitingPanels()
{
    if (waitingPanels.isEmpty())
        return;
    while (!waitingPanels.isEmpty())
        buildPanel(waitingPanels.takeFirst());
    emit signalPanelsChanged();
}

// Only the first match is removed; addNewPhone keeps at most one entry per serial.
bool PhoneManageWidget::dropWaitingPanel(const QString &serial)
{
    for (int i = 0; i < waitingPanels.size(); ++i) {
        if (waitingPanels.at(i).serial == serial) {
            waitingPanels.removeAt(i);
            return true;
        }
    }
    return false;
}

void PhoneManageWidget::buildPanel(const WaitingPanel &waiting)
{
    // Counts toward this pass's share from every caller, buildWaitingPanels included.
    ++panelsBuilt;
    auto *phonePanel = new PhoneWidget(waiting.serial, waiting.phoneNumber, panelArea);
    phonePanel->setPhoneNumber(waiting.phoneNumber);
    phonePanel->setAutoInstallPackageId(waiting.autoInstallPackageId);
    phonePanel->setAutoUninstall(waiting.autoUninstall);
    if (!waiting.unfinished.isEmpty())
        phonePanel->offerToContinue(waiting.unfinished);
    // Ordered by number, so the card with the 2 on it is the second from the top.
    int at = 0;
    // Goes after every panel with a number not greater, so equal numbers keep arrival order; with
    // panels 1, 2, 4 a new 3 lands at index 2. Layout and list indexes match because pending cards
    // are only appended after the panels.
    while (at < phonePanels.size() && phonePanels.at(at)->phoneNumber() <= waiting.phoneNumber)
        ++at;
    panelLayout->insertWidget(at, phonePanel);
    phonePanels.insert(at, phonePanel);
    connect(phonePanel, &PhoneWidget::signalProgressChanged, this, &PhoneManageWidget::signalPanelsChanged);
    // Queued, so the panel's click handler returns before removePhone deletes it.
    connect(phonePanel, &PhoneWidget::signalDismissed, this, &PhoneManageWidget::removePhone, Qt::QueuedConnection);
    // The new phone is where the worker looks next, even below the fold.
    QPointer<PhoneWidget> shown = phonePanel;
    // Deferred so the layout has placed the panel; the QPointer skips a panel removed meanwhile.
    QTimer::singleShot(0, this, [this, shown] {
        if (shown)
            ensureWidgetVisible(shown);
    });
}

void PhoneManageWidget::removePhone(const QString &serial)
{
    qDebug() << "removePhone"
             << "serial = " << serial;
    const bool wasWaiting = dropWaitingPanel(serial);
    PhoneWidget *phonePanel = panel(serial);
    // With no built panel, the signal goes out only if a waiting entry was dropped.
    if (!phonePanel) {
        if (wasWaiting)
            emit signalPanelsChanged();
        return;
    }
    // A session may be stuck in an adb run that waits for this phone without end: end it
    // now, so the panel's thread can stop as soon as the panel goes.
    if (Phone *session = phonePanel->session())
        session->interruptRuns();
    // Disconnected first, so that an open phone dialog of this panel closes.
    if (!phonePanel->isDetached())
        phonePanel->setStatus(Disconnected);
    // The dying panel's signals no longer reach this widget; it is hidden now and deleted on
    // return to the event loop.
    phonePanel->disconnect(this);
    panelLayout->removeWidget(phonePanel);
    phonePanel->hide();
    phonePanel->deleteLater();
    phonePanels.removeOne(phonePanel);
    emit signalPanelsChanged();
}

void PhoneManageWidget::removeAllPhones()
{
    // Emptied first, so no later pass builds a panel or hands a command to one that is about to
    // go.
    waitingPanels.clear();
    laterCommands.clear();
    // Every session is interrupted before any panel is deleted, so all threads start ending
    // together.
    for (PhoneWidget *phonePanel : qAsConst(phonePanels)) {
        // A greyed card's session has already ended.
        if (Phone *session = phonePanel->session())
            session->interruptRuns();
    }
    const QList<PhoneWidget *> going = phonePanels;
    phonePanels.clear();
    for (PhoneWidget *phonePanel : going) {
        panelLayout->removeWidget(phonePanel);
        // Deleted at once: each destructor puts its session's thread on the stopping list that the
        // wait below drains, within one shared deadline.
        delete phonePanel;
    }
    // Greyed cards' sessions stopped earlier may still be ending too.
    if (!PhoneWidget::waitForStoppedSessions(sessionsEndWaitMs))
        qWarning() << "phone sessions still running after" << sessionsEndWaitMs << "ms";
}

void PhoneManageWidget::phoneGone(const QString &serial)
{
    PhoneWidget *phonePanel = panel(serial);
    // A panel mid-job or rebooting becomes a greyed card; an already greyed card stays until
    // dismissed; anything else, a waiting entry included, goes through removePhone.
    if (phonePanel && phonePanel->keepsCardWhenGone())
        phonePanel->phoneLeft();
    else if (!phonePanel || !phonePanel->isDetached())
        removePhone(serial);
}

void PhoneManageWidget::setDeviceState(const QString &serial, const QString &state)
{
    PendingPhoneCard *card = pendingCard(serial);
    // Any non-empty state but "device" is not ready: "offline" adds or updates a card, "device" or
    // "" removes it.
    const bool pending = !state.isEmpty() && state != QLatin1String("device");
    // A greyed card of the same phone already says what is going on (a reboot, mostly).
    PhoneWidget *phonePanel = panel(serial);
    // While a greyed panel of this serial exists no card is shown, and an existing one is removed
    // by the else branch.
    if (pending && !(phonePanel && phonePanel->isDetached())) {
        if (card) {
            card->setState(state);
        } else {
            card = new PendingPhoneCard(serial, state, panelArea);
            panelLayout->addWidget(card);
            pendingCards.append(card);
            QPointer<PendingPhoneCard> shown = card;
            QTimer::singleShot(0, this, [this, shown] {
                if (shown)
                    ensureWidgetVisible(shown);
            });
        }
    } else if (card) {
        panelLayout->removeWidget(card);
        pendingCards.removeOne(card);
        card->hide();
        card->deleteLater();
    }
    emit signalPanelsChanged();
}

int PhoneManageWidget::selectedCount() const
{
    int count = 0;
    for (PhoneWidget *phonePanel : phonePanels)
        count += phonePanel->isSelected() ? 1 : 0;
    return count;
}

int PhoneManageWidget::busyCount() const
{
    int count = 0;
    for (PhoneWidget *phonePanel : phonePanels)
        count += phonePanel->isBusy() ? 1 : 0;
    return count;
}

QString PhoneManageWidget::batchSummary() const
{
    int done = 0, failed = 0, busy = 0, connecting = 0, ready = 0, gone = 0, broken = 0;
    // The first test that matches wins: a greyed card counts as gone even with failures, a busy
    // panel as busy whatever its status.
    for (PhoneWidget *phonePanel : phonePanels) {
        if (phonePanel->isDetached())
            ++gone;
        else if (phonePanel->isBusy())
            ++busy;
        else if (phonePanel->status() == Connecting)
            ++connecting;
        else if (phonePanel->status() == ConnectFailed)
            ++broken;
        else if (!phonePanel->failedApps().isEmpty())
            ++failed;
        else if (phonePanel->hasFinishedJob())
            ++done;
        else
            ++ready;
    }
    // Waiting panels count as connecting and pending cards fill the rest, so the parts always add
    // up to total.
    connecting += waitingPanels.size();
    const int total = phonePanels.size() + waitingPanels.size() + pendingCards.size();
    if (total == 0)
        return QString();
    QStringList parts;
    const auto add = [&parts](int count, const QString &what) {
        // Zero counts are left out; parts follow the fixed order below, not the panels' order.
        if (count > 0)
            parts << tr("%1台%2").arg(count).arg(what);
    };
    add(done, tr("完成"));
    add(failed, tr("有失败"));
    add(busy, tr("安装中"));
    add(connecting, tr("连接中"));
    add(ready, tr("就绪"));
    add(pendingCards.size(), tr("未就绪"));
    add(broken, tr("连接失败"));
    add(gone, tr("已断开"));
    return tr("%1台手机：").arg(total) + parts.join(tr("，"));
}

int PhoneManageWidget::handOut(const Take &take)
{
    // Built first, so phones that arrived in this pass take the command too.
    buildWaitingPanels();
    int taken = 0;
    for (PhoneWidget *phonePanel : phonePanels) {
        if (!phonePanel->isSelected())
            continue;
        // Called at once so the panel logs why it refuses; it is not counted.
        if (!phonePanel->canTakeCommands()) {
            take(phonePanel); // says on the panel why not
            continue;
        }
        // Counted now, though the panel may take the command passes later; what take returns then
        // is not looked at.
        laterCommands.append({phonePanel, take});
        ++taken;
    }
    handOutNextCommands();
    return taken;
}

void PhoneManageWidget::handOutNextCommands()
{
    // Handed out strictly in order, so that two commands in a row reach every panel in the
    // order they were given.
    for (int handed = 0; handed < commandsPerPass && !laterCommands.isEmpty(); ++handed) {
        // With 20 panels queued: 8 here, 8 next pass, 4 after that, then the timer is not
        // restarted.
        const LaterCommand later = laterCommands.takeFirst();
        // Null for a panel deleted since it was queued; its command is dropped.
        if (later.panel)
            later.take(later.panel);
    }
    if (!laterCommands.isEmpty())
        nextCommands->start();
}

int PhoneManageWidget::installApkFromPackage(int packageId)
{
    // The lambdas capture by value, so a list outlives the caller for panels served in later
    // passes.
    return handOut([packageId](PhoneWidget *phonePanel) { return phonePanel->startInstallPackage(packageId); });
}

int PhoneManageWidget::installApk(QList<Apk> list)
{
    return handOut([list](PhoneWidget *phonePanel) { return phonePanel->startInstallApks(list); });
}

int PhoneManageWidget::uninstallApkAll()
{
    return handOut([](PhoneWidget *phonePanel) { return phonePanel->startUninstallAll(); });
}

int PhoneManageWidget::uninstallApk(QList<AppInfo> list)
{
    return handOut([list](PhoneWidget *phonePanel) { return phonePanel->startUninstallApps(list); });
}
