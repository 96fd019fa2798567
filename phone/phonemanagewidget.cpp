#include "phone/phonemanagewidget.h"
#include "phone/phone.h"
#include "phone/phonewidget.h"

#include <QDebug>
#include <QVBoxLayout>

PhoneManageWidget::PhoneManageWidget(QWidget *parent)
    : QScrollArea(parent), panelArea(new QWidget), panelLayout(new QVBoxLayout(panelArea))
{
    setObjectName(QStringLiteral("PhoneManageWidget"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    panelArea->setObjectName(QStringLiteral("phonePanelArea"));
    panelLayout->setContentsMargins(6, 4, 4, 4);
    panelLayout->setSpacing(8);
    panelLayout->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    setWidget(panelArea);
    setStyleSheet(
        QStringLiteral("QScrollArea#PhoneManageWidget, QWidget#phonePanelArea { background: transparent; }"
                       "QScrollBar:vertical { width: 8px; background: transparent; }"
                       "QScrollBar::handle:vertical { background: #b9d7ea; border-radius: 4px; min-height: 30px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"));
}

PhoneWidget *PhoneManageWidget::panel(const QString &serial) const
{
    for (PhoneWidget *phonePanel : phonePanels)
        if (phonePanel->serial() == serial)
            return phonePanel;
    return nullptr;
}

void PhoneManageWidget::addNewPhone(const QString &serial, int phoneNumber)
{
    qDebug() << "addNewPhone"
             << "serial = " << serial;
    auto *phonePanel = new PhoneWidget(serial, phoneNumber, panelArea);
    phonePanel->setPhoneNumber(phoneNumber);
    phonePanel->setAutoInstallPackageId(autoInstallPackageId);
    phonePanel->setAutoUninstall(autoUninstall);
    panelLayout->addWidget(phonePanel);
    phonePanels.append(phonePanel);
}

void PhoneManageWidget::removePhone(const QString &serial)
{
    qDebug() << "removePhone"
             << "serial = " << serial;
    PhoneWidget *phonePanel = panel(serial);
    if (!phonePanel)
        return;
    // A session may be stuck in an adb run that waits for this phone without end: end it
    // now, so the panel's thread can stop as soon as the panel goes.
    if (Phone *session = phonePanel->session())
        session->interruptRuns();
    // Disconnected first, so that an open phone dialog of this panel closes.
    phonePanel->setStatus(Disconnected);
    panelLayout->removeWidget(phonePanel);
    phonePanel->hide();
    phonePanel->deleteLater();
    phonePanels.removeOne(phonePanel);
}

void PhoneManageWidget::removeAllPhones()
{
    for (PhoneWidget *phonePanel : qAsConst(phonePanels))
        phonePanel->session()->interruptRuns();
    const QList<PhoneWidget *> going = phonePanels;
    phonePanels.clear();
    for (PhoneWidget *phonePanel : going) {
        panelLayout->removeWidget(phonePanel);
        delete phonePanel;
    }
}

void PhoneManageWidget::installApkFromPackage(int packageId)
{
    for (PhoneWidget *phonePanel : phonePanels)
        if (phonePanel->isSelected())
            phonePanel->startInstallPackage(packageId);
}

void PhoneManageWidget::installApk(QList<Apk> list)
{
    for (PhoneWidget *phonePanel : phonePanels)
        if (phonePanel->isSelected())
            phonePanel->startInstallApks(list);
}

void PhoneManageWidget::uninstallApkAll()
{
    for (PhoneWidget *phonePanel : phonePanels)
        if (phonePanel->isSelected())
            phonePanel->startUninstallAll();
}

void PhoneManageWidget::uninstallApk(QList<AppInfo> list)
{
    for (PhoneWidget *phonePanel : phonePanels)
        if (phonePanel->isSelected())
            phonePanel->startUninstallApps(list);
}
