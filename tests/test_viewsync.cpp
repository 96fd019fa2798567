// The views during a real synchronisation: catalogue lists and APK files from our reference
// service on loopback, progress of a slowed download on its tile, and the pages once every
// file is in the store. A process of its own, since the service addresses are read once.
#include "app/paths.h"
#include "catalogue/apklistwidget.h"
#include "catalogue/apkview.h"
#include "catalogue/apkwidget.h"
#include "catalogue/packageview.h"
#include "catalogue/packagewidget.h"
#include "catalogue/resourses.h"
#include "support/referenceservice.h"

#include <QDir>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

class TestViewSync : public QObject
{
    Q_OBJECT
private slots:
    void syncFillsTheViews();
};

void TestViewSync::syncFillsTheViews()
{
    // A fresh store: files of an earlier run would count as downloaded already.
    QDir(AppPaths::dataDir()).removeRecursively();
    ReferenceService service;
    QVERIFY(service.start());
    service.useAsConfig();
    QVERIFY(service.putFile(QStringLiteral("apps/Alpha.apk"), QByteArray(400 * 1024, 'a')));
    QVERIFY(service.putFile(QStringLiteral("apps/Beta.apk"), QByteArray(300 * 1024, 'b')));
    // Beta arrives in two halves a second apart, so its progress can be seen.
    QVERIFY(service.addFault(QStringLiteral("/files/apps/Beta.apk"), QStringLiteral("stall"), 1, 1500, 0, QByteArray(),
                             100));

    Resourses *catalogue = Resourses::instance();
    ApkWidget apps;
    PackageWidget packages;
    apps.show();
    packages.show();
    // As the main window does: reload the pages once the new lists are in place.
    connect(catalogue, &Resourses::signalSyncFinished, this, [&](ResoursesUpdateStatus status, int, int, int) {
        if (status == ListsUpdated) {
            apps.refresh();
            packages.refresh();
        }
    });
    QSignalSpy sync(catalogue, &Resourses::signalSyncFinished);
    catalogue->syncAll();

    QTRY_VERIFY_WITH_TIMEOUT(apps.listWidget()->tileFor(2) != nullptr, 20000);
    ApkView *beta = apps.listWidget()->tileFor(2);
    QCOMPARE(beta->apk().resourceName, QStringLiteral("Beta"));
    QVERIFY(!beta->isDownloaded());
    QCOMPARE(packages.cards().size(), 1);
    PackageView *card = packages.cards().first();
    QVERIFY(!card->findChild<QPushButton *>(QStringLiteral("pushButton_Install"))->isEnabled());

    // Halfway through Beta: its tile shows a partial bar.
    QTRY_VERIFY_WITH_TIMEOUT(beta->progress() > 0 && beta->progress() < 100, 20000);
    beta->slotChicked();
    QVERIFY(!beta->isSelected()); // not downloaded yet

    QTRY_VERIFY_WITH_TIMEOUT(!sync.isEmpty() && sync.last().at(0).value<ResoursesUpdateStatus>() == SyncFinished,
                             30000);
    QCOMPARE(sync.last().at(1).toInt(), 2); // both accepted
    QTRY_VERIFY(beta->isDownloaded());
    QVERIFY(!beta->findChild<QProgressBar *>(QStringLiteral("progressBar"))->isVisible());
    beta->slotChicked();
    QVERIFY(beta->isSelected());
    QTRY_VERIFY(card->findChild<QPushButton *>(QStringLiteral("pushButton_Install"))->isEnabled());
    QVERIFY(!card->findChild<QProgressBar *>(QStringLiteral("progressBar"))->isVisible());
}

QTEST_MAIN(TestViewSync)
#include "test_viewsync.moc"
