#ifndef PENDINGPHONECARD_H
#define PENDINGPHONECARD_H

#include <QFrame>
#include <QString>

class QLabel;

// The card of a phone that adb lists but that cannot be used yet: waiting for the user to
// allow USB debugging, offline, or in another state. It says what to do on the phone.
class PendingPhoneCard : public QFrame
{
    Q_OBJECT
public:
    PendingPhoneCard(const QString &serial, const QString &state, QWidget *parent = nullptr);

    void setState(const QString &state);
    QString serial() const { return serialNumber; }
    QString state() const { return adbState; }

    // The title and the instructions shown for an adb state.
    static QString stateTitle(const QString &state);
    static QString stateHint(const QString &state);

private:
    QString serialNumber;
    QString adbState;
    QLabel *title;
    QLabel *hint;
};

#endif
