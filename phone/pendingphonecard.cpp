/*
 * Shows a phone that adb lists but that cannot be used yet: its serial, plus a title and a hint
 * chosen from its adb state. setState works both texts out again whenever the state changes.
 */
#include "phone/pendingphonecard.h"

#include <QLabel>
#include <QVBoxLayout>

PendingPhoneCard::PendingPhoneCard(const QString &serial, const QString &state, QWidget *parent)
    : QFrame(parent), serialNumber(serial), title(new QLabel(this)), hint(new QLabel(this))
{
    setObjectName(QStringLiteral("PendingPhoneCard"));
    setFixedWidth(305);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(4);
    title->setObjectName(QStringLiteral("label_PendingTitle"));
    // The serial is cut to 40 characters and stays fixed for the card's life, unlike the title and
    // the hint.
    auto *serialLabel = new QLabel(tr("序列号 %1").arg(serial.left(40)), this);
    serialLabel->setObjectName(QStringLiteral("label_PendingSerial"));
    hint->setObjectName(QStringLiteral("label_PendingHint"));
    hint->setWordWrap(true);
    layout->addWidget(title);
    layout->addWidget(serialLabel);
    layout->addWidget(hint);
    setState(state);
}

void PendingPhoneCard::setState(const QString &state)
{
    adbState = state;
    title->setText(stateTitle(state));
    hint->setText(stateHint(state));
}

QString PendingPhoneCard::stateTitle(const QString &state)
{
    // unauthorized and authorizing share one title and one hint; any other state not matched here
    // shows its own name, cut to 30 characters.
    if (state == QLatin1String("unauthorized") || state == QLatin1String("authorizing"))
        return tr("未授权");
    if (state == QLatin1String("offline"))
        return tr("离线");
    return tr("无法使用（%1）").arg(state.left(30));
}

QString PendingPhoneCard::stateHint(const QString &state)
{
    if (state == QLatin1String("unauthorized") || state == QLatin1String("authorizing"))
        return tr("请解锁手机，在“允许USB调试吗？”提示上勾选“始终允许”，再点“允许”。");
    if (state == QLatin1String("offline"))
        return tr("手机没有响应：请重新插拔数据线，或换一个USB接口。");
    return tr("请重启手机后重新插上数据线。");
}
