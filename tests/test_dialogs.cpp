/*
 * Qt Test cases for the program's dialogs: the terms dialog, MessageDialog, and the shared style
 * sheet from DialogStyle. Each case builds a dialog, finds its widgets by object name, and checks
 * their state, text, emitted signals, window position or painted pixels. Cases that call exec()
 * queue their click on a zero-delay timer, so the click runs inside the dialog's own event loop
 * and ends it. The style case swaps in a message handler and relies on a scope guard to restore it
 * and clear the sheet.
 */
#include "app/agreedialog.h"
#include "app/dialogstyle.h"
#include "app/messagedialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTextBrowser>
#include <QtTest>

class TestDialogs : public QObject
{
    Q_OBJECT
private slots:
    void termsOkFollowsCheckBox();
    void termsButtonsEndTheDialog_data();
    void termsButtonsEndTheDialog();
    void termsTextComesFromFileBesideExecutable();
    void messageNoticeShowsOkOnly();
    void messageButtons_data();
    void messageButtons();
    void messageDragBand_data();
    void messageDragBand();
    void styleSheetGivesTheSharedLook_data();
    void styleSheetGivesTheSharedLook();
};

void TestDialogs::termsOkFollowsCheckBox()
{
    agreeDialog dialog;
    auto *ok = dialog.findChild<QPushButton *>(QStringLiteral("b_ok"));
    auto *box = dialog.findChild<QCheckBox *>(QStringLiteral("checkBox"));
    QVERIFY(ok && box);
    // The OK button starts disabled and follows the check box both ways, so it is enabled only
    // while the box is checked.
    QVERIFY(!ok->isEnabled());
    QCOMPARE(box->text(), QStringLiteral("同意本协议内容"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("使用协议"));
    box->setChecked(true);
    QVERIFY(ok->isEnabled());
    box->setChecked(false);
    QVERIFY(!ok->isEnabled());
}

void TestDialogs::termsButtonsEndTheDialog_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("result");
    QTest::newRow("确定 accepts") << "b_ok" << int(QDialog::Accepted);
    QTest::newRow("取消 rejects") << "b_cancel" << int(QDialog::Rejected);
}

void TestDialogs::termsButtonsEndTheDialog()
{
    QFETCH(QString, button);
    QFETCH(int, result);
    agreeDialog dialog;
    // The box is checked first because click() on a disabled button does nothing, and exec() would
    // then never return.
    dialog.findChild<QCheckBox *>(QStringLiteral("checkBox"))->setChecked(true);
    // exec() blocks in its own loop. The zero-delay timer fires inside that loop, so the click
    // ends it and exec() returns the button's result.
    QTimer::singleShot(0, &dialog, [&] { dialog.findChild<QPushButton *>(button)->click(); });
    QCOMPARE(dialog.exec(), result);
}

void TestDialogs::termsTextComesFromFileBesideExecutable()
{
    agreeDialog dialog;
    const QString text = dialog.findChild<QTextBrowser *>(QStringLiteral("textBrowser"))->toPlainText();
    // On failure, the first 200 characters of what the browser holds are printed.
    QVERIFY2(text.contains(QStringLiteral("同意本协议内容")), qPrintable(text.left(200)));
}

void TestDialogs::messageNoticeShowsOkOnly()
{
    MessageDialog dialog;
    dialog.setText(QStringLiteral("同步失败"));
    // The dialog is shown so that isVisible() on its buttons reports their own state; a child of a
    // hidden window is never visible.
    dialog.show();
    auto *ok = dialog.findChild<QPushButton *>(QStringLiteral("pushButton_OK"));
    auto *cancel = dialog.findChild<QPushButton *>(QStringLiteral("pushButton_Cancel"));
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("label"))->text(), QStringLiteral("同步失败"));
    QVERIFY(ok->isVisible());
    QCOMPARE(ok->text(), QStringLiteral("确定"));
    QVERIFY(!cancel->isVisible());
    QVERIFY(dialog.isModal());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("提示"));
}

void TestDialogs::messageButtons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("okCount");
    QTest::addColumn<int>("cancelCount");
    QTest::addColumn<int>("closedCount");
    QTest::newRow("OK") << "pushButton_OK" << 1 << 0 << 0;
    QTest::newRow("Cancel") << "pushButton_Cancel" << 0 << 1 << 0;
    QTest::newRow("close") << "pushButton_Close" << 0 << 0 << 1;
}

void TestDialogs::messageButtons()
{
    QFETCH(QString, button);
    QFETCH(int, okCount);
    QFETCH(int, cancelCount);
    QFETCH(int, closedCount);
    MessageDialog dialog;
    // Cancel is hidden by default, as the notice case shows, so it is made visible before its text
    // is checked and it is clicked.
    dialog.setCancelVisible(true);
    dialog.setOkText(QStringLiteral("退出程序"));
    dialog.setCancelText(QStringLiteral("隐藏到托盘"));
    QSignalSpy ok(&dialog, &MessageDialog::signalButtonOKClicked);
    QSignalSpy cancel(&dialog, &MessageDialog::signalButtonCancelClicked);
    QSignalSpy closed(&dialog, &MessageDialog::signalButtonClosed);
    QTimer::singleShot(0, &dialog, [&] {
        QVERIFY(dialog.findChild<QPushButton *>(QStringLiteral("pushButton_Cancel"))->isVisible());
        QCOMPARE(dialog.findChild<QPushButton *>(QStringLiteral("pushButton_Cancel"))->text(),
                 QStringLiteral("隐藏到托盘"));
        dialog.findChild<QPushButton *>(button)->click();
    });
    // Whichever of the three buttons is clicked, the dialog ends up hidden and only that button's
    // signal fires, exactly once.
    dialog.exec();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(ok.count(), okCount);
    QCOMPARE(cancel.count(), cancelCount);
    QCOMPARE(closed.count(), closedCount);
}

void TestDialogs::messageDragBand_data()
{
    QTest::addColumn<int>("y");
    QTest::addColumn<bool>("moves");
    // Together these rows put the lower edge of the draggable band between y 38 and y 39.
    QTest::newRow("y 38 drags") << 38 << true;
    QTest::newRow("y 39 does not") << 39 << false;
}

void TestDialogs::messageDragBand()
{
    QFETCH(int, y);
    QFETCH(bool, moves);
    MessageDialog dialog;
    dialog.move(100, 100);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QPoint start = dialog.pos();
    // The press, move and release are sent straight to the dialog. A drag must shift it by the
    // same (30, 20) offset, for example from (100, 100) to (130, 120).
    const QPoint local(60, y);
    QMouseEvent press(QEvent::MouseButtonPress, local, dialog.mapToGlobal(local), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&dialog, &press);
    const QPoint to = local + QPoint(30, 20);
    // The move carries no changing button but holds the left button in its buttons state, as a
    // real drag would.
    QMouseEvent move(QEvent::MouseMove, to, dialog.mapToGlobal(local) + QPoint(30, 20), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&dialog, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, dialog.mapToGlobal(local) + QPoint(30, 20), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &release);
    QCOMPARE(dialog.pos(), moves ? start + QPoint(30, 20) : start);
}

void TestDialogs::styleSheetGivesTheSharedLook_data()
{
    // An invalid colour: the button is see-through, and the title strip's blue shows.
    QTest::addColumn<QString>("button");
    QTest::addColumn<QColor>("face");
    QTest::newRow("primary button of the form") << "pushButton_OK" << QColor(0x3a, 0xb9, 0xff);
    QTest::newRow("close cross on the title strip") << "pushButton_Close" << QColor();
}

// The look lives in one style sheet for the whole program: it must parse, and its rules must
// still reach the forms' widgets by their class, object names and marks.
void TestDialogs::styleSheetGivesTheSharedLook()
{
    QFETCH(QString, button);
    QFETCH(QColor, face);
    // The handler must be a captureless lambda so that it converts to a QtMessageHandler, so the
    // list is static. It is cleared for each data row.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
            // The toolkit's own words for a sheet it cannot read.
            if (type != QtDebugMsg && text.contains(QLatin1String("stylesheet"), Qt::CaseInsensitive))
                warnings << text;
        });
    // The guard runs on every way out, including an early return from a failed QVERIFY, so later
    // rows and tests do not inherit the sheet or the handler.
    const auto restore = qScopeGuard([previous] {
        qApp->setStyleSheet(QString());
        qInstallMessageHandler(previous);
    });
    const QString sheet = DialogStyle::applicationStyleSheet();
    QVERIFY(sheet.contains(QLatin1String("MessageDialog")));
    qApp->setStyleSheet(sheet);
    MessageDialog dialog;
    dialog.setCancelVisible(true);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QImage shot = dialog.grab().toImage();
    auto *target = dialog.findChild<QPushButton *>(button);
    // Left of the text, at mid height.
    const QPoint inside = target->mapTo(&dialog, QPoint(3, target->height() / 2));
    const QColor seen = shot.pixelColor(inside);
    // This is checked after show() and grab() so that warnings from both parsing and polishing
    // have been collected.
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));

    if (face.isValid()) {
        QCOMPARE(seen, face);
    } else {
        // Six pixels left of the sample lies outside the button on the title strip. Equal colours
        // mean the button paints no face of its own there.
        const QColor strip = shot.pixelColor(inside - QPoint(6, 0));
        QCOMPARE(seen, strip);
        QVERIFY2(strip.blue() > 200 && strip.red() < 120, qPrintable(strip.name()));
    }
}

QTEST_MAIN(TestDialogs)
#include "test_dialogs.moc"
