#include "app/messagedialog.h"
#include "catalogue/resourses.h"
#include "catalogue/syncnotice.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QtTest>

// The refresh asked for during a run reaches the user as the modal message dialog.
class TestSyncNotice : public QObject
{
    Q_OBJECT
private slots:
    void busyRunShowsTheMessageDialogOnce();
};

void TestSyncNotice::busyRunShowsTheMessageDialogOnce()
{
    Resourses resourses;
    SyncNotice::install(&resourses);
    SyncNotice::install(&resourses); // a second install must not double the notice
    resourses.syncing = true;        // a run in progress

    QStringList shown;
    QTimer watcher; // reads and closes whatever modal dialog is up
    connect(&watcher, &QTimer::timeout, [&] {
        if (auto *dialog = qobject_cast<MessageDialog *>(QApplication::activeModalWidget())) {
            shown << dialog->findChild<QLabel *>(QStringLiteral("label"))->text();
            dialog->accept();
        }
    });
    watcher.start(100);
    resourses.syncAll();
    QTest::qWait(500);
    watcher.stop();
    QCOMPARE(shown, QStringList{QString::fromUtf8("同步资源正在进行,请稍等!")});
    QVERIFY(resourses.syncing); // nothing else happened: no run was started or ended
}

QTEST_MAIN(TestSyncNotice)
#include "test_syncnotice.moc"
