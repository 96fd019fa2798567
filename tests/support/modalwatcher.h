#ifndef TEST_MODALWATCHER_H
#define TEST_MODALWATCHER_H

#include <QObject>
#include <QStringList>
#include <QTimer>

// Answers every MessageDialog that comes up while it exists, the way a user would: it notes
// the dialog's text and presses the chosen button ("pushButton_OK" unless told otherwise).
class ModalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit ModalWatcher(const QString &button = QStringLiteral("pushButton_OK"), QObject *parent = nullptr);

    QStringList texts() const { return seen; }
    // Waits until `count` dialogs have been answered; false on time-out.
    bool waitForTexts(int count, int timeoutMs = 15000);
    void setButton(const QString &name) { button = name; }

private:
    void poll();

    QString button;
    QStringList seen;
    QTimer timer;
};

#endif
