/*
 * Polls the top-level widgets every 20 ms and answers each visible MessageDialog once. It marks
 * the dialog with an answered property, records its label text and clicks the chosen button.
 */
#include "support/modalwatcher.h"
#include "app/messagedialog.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

ModalWatcher::ModalWatcher(const QString &buttonName, QObject *parent) : QObject(parent), button(buttonName)
{
    connect(&timer, &QTimer::timeout, this, &ModalWatcher::poll);
    timer.start(20);
}

void ModalWatcher::poll()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<MessageDialog *>(widget);
        if (!dialog || !dialog->isVisible() || dialog->property("answered").toBool())
            continue;
        // The property keeps a dialog that is still visible at the next poll from being answered
        // twice.
        dialog->setProperty("answered", true);
        seen.append(dialog->findChild<QLabel *>(QStringLiteral("label"))->text());
        auto *choice = dialog->findChild<QPushButton *>(button);
        // Deferred to the event loop, so the click happens after poll returns.
        QTimer::singleShot(0, choice, &QPushButton::click);
    }
}

bool ModalWatcher::waitForTexts(int count, int timeoutMs)
{
    // Spins the event loop, so the timer keeps polling during the wait.
    return QTest::qWaitFor([&] { return seen.size() >= count; }, timeoutMs);
}
