/*
 * Drives the catalogue widgets against the process-wide Resourses instance: ApkView tiles and the
 * ApkWidget page with its category buttons, search and install button; PackageView cards on
 * PackageWidget and the EditPackageDialog they open; ApkListTable with its model; and DownLoadIcon
 * fetching logos from a local ReferenceService. Tests set the catalogue lists in memory with
 * setCatalogue, mark an application downloaded by putting a file at apkFilePath, and emit the
 * instance's download signals by hand. init wipes the data directory and remembered icon failures
 * before every test, and cleanup deletes leftover edit dialogs, so tests share no files or
 * windows.
 */
#include "adb/toolfun.h"
#include "app/paths.h"
#include "catalogue/apklistmodel.h"
#include "catalogue/apklisttable.h"
#include "catalogue/apklistwidget.h"
#include "catalogue/apkpackage.h"
#include "catalogue/apkpaths.h"
#include "catalogue/apkview.h"
#include "catalogue/apkwidget.h"
#include "catalogue/downloadicon.h"
#include "catalogue/editpackagedialog.h"
#include "catalogue/filesign.h"
#include "catalogue/packageview.h"
#include "catalogue/packagewidget.h"
#include "catalogue/resourses.h"
#include "support/catalogueitems.h"
#include "support/modalwatcher.h"
#include "support/referenceservice.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

namespace
{

// Puts the application's file into the store, so it counts as downloaded.
void storeFile(const Apk &apk)
{
    // The content does not matter. Views built afterwards count the application as downloaded
    // because the file exists. A failing QVERIFY here returns only from this helper, so the
    // failure is recorded but the test carries on.
    QFile file(apkFilePath(apk));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("apk");
}

// findChild searches all descendants by object name. On a miss it logs the name it looked for,
// since callers use the result straight away.
template <typename T> T *child(QObject *parent, const char *name)
{
    T *found = parent->findChild<T *>(QLatin1String(name));
    if (!found)
        qWarning("no child %s", name);
    return found;
}

// Dialogs that were closed but not yet deleted are still top-level windows, so the visibility
// check skips them. Returns null when no edit dialog is showing.
EditPackageDialog *openDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<EditPackageDialog *>(widget);
        if (dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

} // namespace

// Test functions run in declaration order, each between init and cleanup. setCatalogue is declared
// private and not as a slot, so Qt Test does not run it as a test.
class TestCatalogueViews : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void tileShowsRecord_data();
    void tileShowsRecord();
    void tileSelection_data();
    void tileSelection();
    void installButtonCountsSelection();
    void selectionSurvivesCategoriesAndSearch();
    void emptySearchShowsEveryAppOnce();
    void refreshShowsFirstCategory();
    void selectAllAndInvertSkipMissingFiles();
    void failedCheckTakesTileOutOfSelection();
    void gridFollowsDownloads();
    void largeGridBuildsOnlyVisibleTiles();

    void packageCardProgress_data();
    void packageCardProgress();
    void packageCardEnablesInstallWhenLastDownloadEnds();
    void packageCardButtons();
    void packagePageListsServerThenUserPackages();
    void userPackageAddDeleteAndLimit();
    void userPackageEditInDialog();
    void dialogSurvivesCatalogueRefresh();
    void dialogKeepsOpenWithEmptyName();
    void serverPackageDialogIsReadOnly();

    void tableColumnsAndTexts();
    void createTimeText_data();
    void createTimeText();
    void tableFollowsDownloads();

    void oneIconDownloadForTwoRequests();
    void failedIconDoesNotLoop_data();
    void failedIconDoesNotLoop();

private:
    void setCatalogue(const QList<Package> &system, const QList<Package> &user = {});
};

void TestCatalogueViews::init()
{
    QDir(AppPaths::dataDir()).removeRecursively();
    DownLoadIcon::instance()->forgetFailures();
    // The default argument also empties the user list.
    setCatalogue({});
}

void TestCatalogueViews::cleanup()
{
    // A test that fails while an edit dialog is open would leave it as a top-level window, where
    // openDialog in a later test could find it. Deleting every remaining one prevents that.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<EditPackageDialog *>(widget))
            delete widget;
    }
}

// Only the in-memory lists change and nothing is saved. Views pick the lists up on their next
// refresh or construction.
void TestCatalogueViews::setCatalogue(const QList<Package> &system, const QList<Package> &user)
{
    Resourses *catalogue = Resourses::instance();
    catalogue->systemPackages = system;
    catalogue->userPackages = user;
}

// --- application tiles -------------------------------------------------------------------

void TestCatalogueViews::tileShowsRecord_data()
{
    // The name label sits at y 70 on a downloaded tile and at 75 otherwise. Names longer than
    // eight characters are cut to their first eight.
    QTest::addColumn<bool>("downloaded");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("nameY");
    QTest::addColumn<bool>("checkVisible");
    QTest::addColumn<bool>("progressVisible");
    QTest::newRow("downloaded") << true << "微信"
                                << "微信" << 70 << true << false;
    QTest::newRow("missing file") << false << "微信"
                                  << "微信" << 75 << false << true;
    QTest::newRow("long name cut to 8") << true << "ABCDEFGHIJKL"
                                        << "ABCDEFGH" << 70 << true << false;
    // Eight Chinese characters are exactly eight QChars, so nothing is cut.
    QTest::newRow("exactly 8 kept") << false << "一二三四五六七八"
                                    << "一二三四五六七八" << 75 << false << true;
}

// A tile is 100 by 100. The check button shows only for a downloaded application, and the progress
// bar, at 0, only for one not yet downloaded. No logo file exists after init, so the default icon
// is drawn.
void TestCatalogueViews::tileShowsRecord()
{
    QFETCH(bool, downloaded);
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QFETCH(int, nameY);
    QFETCH(bool, checkVisible);
    QFETCH(bool, progressVisible);
    const Apk apk = catalogueApk(7, name);
    if (downloaded)
        storeFile(apk);
    ApkView tile;
    tile.setApk(apk);
    tile.show();
    QCOMPARE(tile.size(), QSize(100, 100));
    auto *label = child<QLabel>(&tile, "label_Name");
    QCOMPARE(label->text(), shown);
    QCOMPARE(label->y(), nameY);
    QCOMPARE(child<QPushButton>(&tile, "pushButton_Check")->isVisible(), checkVisible);
    auto *bar = child<QProgressBar>(&tile, "progressBar");
    QCOMPARE(bar->isVisible(), progressVisible);
    if (progressVisible)
        QCOMPARE(bar->value(), 0);
    // No icon file: the default icon is drawn.
    QVERIFY(child<QPushButton>(&tile, "pushButton_Icon")
                ->styleSheet()
                .contains(QLatin1String(":/pictures/res/logo_mini.png")));
}

// Both the icon and the check button toggle selection. An application without a file cannot be
// selected.
void TestCatalogueViews::tileSelection_data()
{
    QTest::addColumn<bool>("downloaded");
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("selected");
    QTest::newRow("icon click selects a downloaded app") << true << "pushButton_Icon" << true;
    QTest::newRow("check click selects a downloaded app") << true << "pushButton_Check" << true;
    QTest::newRow("missing file cannot be selected") << false << "pushButton_Icon" << false;
}

void TestCatalogueViews::tileSelection()
{
    QFETCH(bool, downloaded);
    QFETCH(QString, button);
    QFETCH(bool, selected);
    const Apk apk = catalogueApk(11, QStringLiteral("app"));
    if (downloaded)
        storeFile(apk);
    ApkView tile;
    tile.setApk(apk);
    tile.show();
    // signalSelectStatusChanged carries the resourceId and the new state.
    QSignalSpy spy(&tile, &ApkView::signalSelectStatusChanged);
    tile.findChild<QPushButton *>(button)->click();
    QCOMPARE(tile.isSelected(), selected);
    if (!selected) {
        QCOMPARE(spy.count(), 0); // no effect, nothing emitted
        return;
    }
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), 11);
    QCOMPARE(spy.at(0).at(1).toBool(), true);
    // The check button shows the selection through the image in its stylesheet, which each toggle
    // switches.
    QVERIFY(
        child<QPushButton>(&tile, "pushButton_Check")->styleSheet().contains(QLatin1String("button_app_select.png")));
    tile.findChild<QPushButton *>(button)->click(); // deselecting always works
    QVERIFY(!tile.isSelected());
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(1).toBool(), false);
    QVERIFY(
        child<QPushButton>(&tile, "pushButton_Check")->styleSheet().contains(QLatin1String("button_app_unselect.png")));
}

// The install label carries the number of selected applications in parentheses and drops it at
// zero. Selecting 1, 2 and 3 gives 3, unselecting 2 gives 2, and unselecting 1 and 3 brings back
// the plain label.
void TestCatalogueViews::installButtonCountsSelection()
{
    QList<Apk> apks;
    for (int id = 1; id <= 4; ++id) {
        apks << catalogueApk(id, QStringLiteral("app%1").arg(id));
        storeFile(apks.last());
    }
    setCatalogue({cataloguePackage(500, Category, QStringLiteral("工具"), apks)});
    ApkWidget page;
    page.refresh();
    page.show();
    auto *install = child<QPushButton>(&page, "pushButton_Install");
    QCOMPARE(install->text(), QStringLiteral("安装"));
    for (int id = 1; id <= 3; ++id)
        page.listWidget()->tileFor(id)->slotChicked();
    QCOMPARE(install->text(), QStringLiteral("安装(3)"));
    page.listWidget()->tileFor(2)->slotChicked();
    QCOMPARE(install->text(), QStringLiteral("安装(2)"));
    page.listWidget()->tileFor(1)->slotChicked();
    page.listWidget()->tileFor(3)->slotChicked();
    QCOMPARE(install->text(), QStringLiteral("安装"));
}

// The page, not the tiles, holds the selection. Tiles are rebuilt for each category or search, and
// a tile for an earlier pick comes back selected.
void TestCatalogueViews::selectionSurvivesCategoriesAndSearch()
{
    QList<Apk> all;
    for (int id = 1; id <= 6; ++id) {
        all << catalogueApk(id, QStringLiteral("app%1").arg(id));
        storeFile(all.last());
    }
    const Package games = cataloguePackage(600, Category, QStringLiteral("游戏"), {all[0], all[1], all[2]});
    const Package tools = cataloguePackage(601, Category, QStringLiteral("工具"), {all[2], all[3], all[4]});
    // combo is a system package, so it gets no category button, but it comes first in catalogue
    // order.
    const Package combo = cataloguePackage(10, SystemPackage, QStringLiteral("套餐"), {all[5]});
    setCatalogue({combo, games, tools});
    ApkWidget page;
    page.refresh();
    page.show();
    QSignalSpy install(&page, &ApkWidget::signalInstallApkList);
    ApkListWidget *grid = page.listWidget();

    grid->tileFor(2)->slotChicked(); // under 游戏
    // 601 is the second category button. Application 2 has no tile there, and 3, which both
    // categories show, was never selected.
    page.slotApkPackageChicked(601); // switch to 工具
    QVERIFY(page.categoryButtons().at(1)->isChecked());
    QVERIFY(!page.categoryButtons().at(0)->isChecked());
    QVERIFY(!grid->tileFor(2));
    QVERIFY(!grid->tileFor(3)->isSelected());
    grid->tileFor(5)->slotChicked();
    child<QLineEdit>(&page, "lineEdit")->setText(QStringLiteral("APP6")); // letter case ignored
    page.on_pushButton_Find_clicked();
    QCOMPARE(idsOf(grid->shownApks()), QList<int>{6});
    grid->tileFor(6)->slotChicked();
    page.slotApkPackageChicked(600); // back: the earlier choice is still shown
    QVERIFY(grid->tileFor(2)->isSelected());
    QVERIFY(!grid->tileFor(1)->isSelected());

    // Install emits the selection as records. Catalogue order runs 6 from package 10, then 1, 2,
    // 3, then 4, 5, so the picks 2, 5 and 6 go out as 6, 2, 5.
    child<QPushButton>(&page, "pushButton_Install")->click();
    QCOMPARE(install.count(), 1);
    // Catalogue order, whatever order they were picked in.
    QCOMPARE(idsOf(install.at(0).at(0).value<QList<Apk>>()), (QList<int>{6, 2, 5}));
    // Installing does not clear the selection.
    QCOMPARE(child<QPushButton>(&page, "pushButton_Install")->text(), QStringLiteral("安装(3)"));
}

// Application 17 sits in three packages and 18 in two. An empty search lists each once and
// unchecks every category button.
void TestCatalogueViews::emptySearchShowsEveryAppOnce()
{
    const Apk a = catalogueApk(17, QStringLiteral("shared"));
    const Apk b = catalogueApk(18, QStringLiteral("other"));
    setCatalogue({cataloguePackage(1, SystemPackage, QStringLiteral("p"), {a, b}),
                  cataloguePackage(700, Category, QStringLiteral("c"), {b, a})},
                 {cataloguePackage(30000, UserPackage, QStringLiteral("u"), {a})});
    ApkWidget page;
    page.refresh();
    // refresh checks the first category button, and the search below unchecks it.
    QVERIFY(page.categoryButtons().first()->isChecked());
    page.on_pushButton_Find_clicked();
    QCOMPARE(idsOf(page.listWidget()->shownApks()), (QList<int>{17, 18}));
    for (ApkPackage *button : page.categoryButtons())
        QVERIFY(!button->isChecked());
    // The page's search gives what the catalogue's own search gives.
    for (const QString &text : {QStringLiteral("SHARED"), QStringLiteral("er"), QStringLiteral("none"), QString()}) {
        child<QLineEdit>(&page, "lineEdit")->setText(text);
        page.on_pushButton_Find_clicked();
        // An empty text is compared with allApks, the whole de-duplicated catalogue.
        const QList<Apk> expected =
            text.isEmpty() ? Resourses::instance()->allApks() : Resourses::instance()->searchApks(text);
        QCOMPARE(idsOf(page.listWidget()->shownApks()), idsOf(expected));
    }
}

// Only Category packages get buttons, in catalogue order, and refresh shows the first one: the
// button for 800, with application 2. Each refresh rebuilds the buttons from the current lists.
void TestCatalogueViews::refreshShowsFirstCategory()
{
    const Apk a = catalogueApk(1, QStringLiteral("a"));
    const Apk b = catalogueApk(2, QStringLiteral("b"));
    setCatalogue({cataloguePackage(5, SystemPackage, QStringLiteral("server"), {a, b}),
                  cataloguePackage(800, Category, QStringLiteral("第一"), {b}),
                  cataloguePackage(801, Category, QStringLiteral("第二"), {a})});
    ApkWidget page;
    page.refresh();
    QCOMPARE(page.categoryButtons().size(), 2);
    QCOMPARE(page.categoryButtons().at(0)->name(), QStringLiteral("第一"));
    QVERIFY(page.categoryButtons().at(0)->isChecked());
    QCOMPARE(idsOf(page.listWidget()->shownApks()), QList<int>{2});
    // Each category button is 90 by 100.
    QCOMPARE(page.categoryButtons().at(0)->size(), QSize(90, 100));
    QVERIFY(page.findChild<QWidget *>(QStringLiteral("m_pWidgetForApkPackage")));

    // A refresh with fewer categories replaces the buttons.
    setCatalogue({cataloguePackage(801, Category, QStringLiteral("第二"), {a})});
    page.refresh();
    QCOMPARE(page.categoryButtons().size(), 1);
    QCOMPARE(idsOf(page.listWidget()->shownApks()), QList<int>{1});

    // A category whose id is also a package's id shows its own applications.
    setCatalogue({cataloguePackage(5, SystemPackage, QStringLiteral("server"), {a}),
                  cataloguePackage(5, Category, QStringLiteral("同号"), {b})});
    page.refresh();
    // Here 5 is both a system package holding 1 and a category holding 2, and only 2 may appear.
    QCOMPARE(idsOf(page.listWidget()->shownApks()), QList<int>{2});

    // The refresh button emits signalRefreshResouses with true.
    QSignalSpy refresh(&page, &ApkWidget::signalRefreshResouses);
    child<QPushButton>(&page, "pushButton_Refresh")->click();
    QCOMPARE(refresh.count(), 1);
    QCOMPARE(refresh.at(0).at(0).toBool(), true);
}

// Files exist for 1, 3 and 5. With 1 already selected, select all adds only 3 and 5. After 3 is
// unselected, invert flips only downloaded tiles, which leaves just 3 while 2 and 4 stay
// unselectable.
void TestCatalogueViews::selectAllAndInvertSkipMissingFiles()
{
    QList<Apk> apks;
    for (int id = 1; id <= 5; ++id)
        apks << catalogueApk(id, QStringLiteral("a%1").arg(id));
    storeFile(apks[0]);
    storeFile(apks[2]);
    storeFile(apks[4]);
    setCatalogue({cataloguePackage(900, Category, QStringLiteral("c"), apks)});
    ApkWidget page;
    page.refresh();
    ApkListWidget *grid = page.listWidget();
    grid->tileFor(1)->slotChicked();
    page.on_pushButton_SelectAll_clicked();
    QCOMPARE(grid->selectedIdList().size(), 3);
    QVERIFY(grid->tileFor(3)->isSelected() && grid->tileFor(5)->isSelected());
    QVERIFY(!grid->tileFor(2)->isSelected());
    grid->tileFor(3)->slotChicked();
    page.on_pushButton_SelectInvert_clicked();
    QCOMPARE(grid->selectedIdList(), QList<int>{3});
    QVERIFY(grid->tileFor(3)->isSelected() && !grid->tileFor(1)->isSelected() && !grid->tileFor(4)->isSelected());
    QCOMPARE(child<QPushButton>(&page, "pushButton_Install")->text(), QStringLiteral("安装(1)"));
}

// Application 2's file turns bad after it was selected. The check deletes the file from a worker
// thread, and both the page and the package card must notice through the event loop.
void TestCatalogueViews::failedCheckTakesTileOutOfSelection()
{
    QList<Apk> apks;
    for (int id = 1; id <= 3; ++id) {
        apks << catalogueApk(id, QStringLiteral("a%1").arg(id));
        storeFile(apks.last());
    }
    setCatalogue({cataloguePackage(1, SystemPackage, QStringLiteral("s"), apks),
                  cataloguePackage(900, Category, QStringLiteral("c"), apks)});
    ApkWidget page;
    page.refresh();
    page.show();
    // The card for package 1 is built while all three files exist, so its install button starts
    // enabled.
    PackageView card(Resourses::instance()->packageById(1));
    auto *cardInstall = child<QPushButton>(&card, "pushButton_Install");
    QVERIFY(cardInstall->isEnabled());
    ApkListWidget *grid = page.listWidget();
    page.on_pushButton_SelectAll_clicked();
    QCOMPARE(grid->selectedIdList().size(), 3);
    QSignalSpy selection(grid, &ApkListWidget::signalSelectAppChanged);

    // A session's signature check finds the file of application 2 wrong and deletes it, in
    // the session's own thread.
    Apk wrong = apks.at(1);
    // Giving the record another sign makes checkApkFile reject the stored file, which is expected
    // to be gone afterwards.
    wrong.sign = QStringLiteral("0123456789abcdef0123456789abcdef");
    // worker lives in the session thread, so the lambda runs there. BlockingQueuedConnection makes
    // this thread wait until checkApkFile has returned, so the file is already deleted when
    // checked below.
    QThread session;
    session.start();
    QObject worker;
    worker.moveToThread(&session);
    QMetaObject::invokeMethod(
        &worker, [wrong] { checkApkFile(wrong, true); }, Qt::BlockingQueuedConnection);
    session.quit();
    session.wait();
    QVERIFY(!QFile::exists(apkFilePath(wrong)));

    // QTRY_ lets the event loop run until the views have caught up with the deletion made on the
    // other thread.
    QTRY_COMPARE(grid->selectedIdList(), (QList<int>{1, 3}));
    // The selection change is announced once, for the one tile that dropped out.
    QCOMPARE(selection.size(), 1);
    QVERIFY(!grid->tileFor(2)->isSelected());
    QVERIFY(!grid->tileFor(2)->isDownloaded());
    QCOMPARE(child<QPushButton>(&page, "pushButton_Install")->text(), QStringLiteral("安装(2)"));
    QTRY_VERIFY(!cardInstall->isEnabled());
}

// A tile follows the instance's download signals. Progress moves its bar, and a successful finish,
// with the file in the store, makes it downloaded and selectable.
void TestCatalogueViews::gridFollowsDownloads()
{
    const Apk apk = catalogueApk(31, QStringLiteral("downloading"));
    setCatalogue({cataloguePackage(901, Category, QStringLiteral("c"), {apk})});
    ApkWidget page;
    page.refresh();
    page.show();
    ApkView *tile = page.listWidget()->tileFor(31);
    QVERIFY(!tile->isDownloaded());
    emit Resourses::instance()->signalDownloadOneApkProgress(apk, 40);
    QTRY_COMPARE(tile->progress(), 40);
    // The application is still downloading, so the click leaves it unselected.
    tile->slotChicked();
    QVERIFY(!tile->isSelected());

    storeFile(apk);
    emit Resourses::instance()->signalDownloadOneApkFinished(apk, true);
    QTRY_VERIFY(tile->isDownloaded());
    QVERIFY(!child<QProgressBar>(tile, "progressBar")->isVisible());
    tile->slotChicked();
    QVERIFY(tile->isSelected());
}

// 600 applications, half of them stored. The grid builds tiles only for the rows in view, at most
// eight rows, while the selection still covers every application.
void TestCatalogueViews::largeGridBuildsOnlyVisibleTiles()
{
    QList<Apk> apks;
    for (int id = 1; id <= 600; ++id) {
        apks << catalogueApk(id, QStringLiteral("n%1").arg(id));
        if (id % 2 == 0)
            storeFile(apks.last());
    }
    setCatalogue({cataloguePackage(902, Category, QStringLiteral("big"), apks)});
    ApkWidget page;
    page.refresh();
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    ApkListWidget *grid = page.listWidget();
    const int built = grid->tiles().size();
    QVERIFY2(built > 0 && built <= 8 * ApkListWidget::columns, qPrintable(QString::number(built)));
    QCOMPARE(grid->tiles().first()->apk().resourceId, 1);
    // Tile index 7 lies exactly one cell height below index 1, at the same x. That is where it
    // lands when a row holds six tiles.
    QCOMPARE(grid->tiles().at(7)->pos(),
             QPoint(grid->tiles().at(1)->x(), grid->tiles().at(1)->y() + ApkListWidget::cellHeight));

    page.on_pushButton_SelectAll_clicked(); // reaches the rows off screen too
    // Only the 300 even ids have files, so select all picks 300.
    QCOMPARE(grid->selectedIdList().size(), 300);
    // Scrolling to the end builds the last rows and drops the first. Tile 600 (even, stored) comes
    // back selected, 599 (odd) cannot be selected, and tile 1 no longer exists.
    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
    ApkView *last = grid->tileFor(600);
    QVERIFY(last);
    QVERIFY(last->isVisible());
    QVERIFY(last->isSelected());
    QVERIFY(!grid->tileFor(599)->isSelected());
    QVERIFY(!grid->tileFor(1));
    QVERIFY(grid->tiles().size() <= 8 * ApkListWidget::columns);
}

// --- package cards -----------------------------------------------------------------------

void TestCatalogueViews::packageCardProgress_data()
{
    // The bar shows downloaded × 100 / total with integer division, so 2 of 3 gives 66. It hides
    // when every application is downloaded or there are none, and install is enabled only when at
    // least one application exists and all are downloaded.
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("downloaded");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("barVisible");
    QTest::addColumn<bool>("installEnabled");
    QTest::newRow("4 apps, 1 downloaded") << 4 << 1 << 25 << true << false;
    QTest::newRow("3 apps, 2 downloaded (integer division)") << 3 << 2 << 66 << true << false;
    QTest::newRow("all downloaded") << 4 << 4 << 100 << false << true;
    QTest::newRow("no applications") << 0 << 0 << 0 << false << false;
}

// Each application is 1024 × 1024 bytes, so the size label is formatFileSize of total times that,
// computed in qint64.
void TestCatalogueViews::packageCardProgress()
{
    QFETCH(int, total);
    QFETCH(int, downloaded);
    QFETCH(int, value);
    QFETCH(bool, barVisible);
    QFETCH(bool, installEnabled);
    QList<Apk> apks;
    for (int id = 1; id <= total; ++id) {
        apks << catalogueApk(id, QStringLiteral("a%1").arg(id), 1024 * 1024);
        if (id <= downloaded)
            storeFile(apks.last());
    }
    PackageView card(cataloguePackage(3, SystemPackage, QStringLiteral("必备"), apks));
    card.show();
    // A card is 190 by 105.
    QCOMPARE(card.size(), QSize(190, 105));
    QCOMPARE(child<QPushButton>(&card, "pushButton_PackageName")->text(), QStringLiteral("必备"));
    QCOMPARE(child<QLabel>(&card, "label_Count")->text(), QString::number(total));
    QCOMPARE(child<QLabel>(&card, "label_Size")->text(), ToolFun::formatFileSize(qint64(total) * 1024 * 1024));
    auto *bar = child<QProgressBar>(&card, "progressBar");
    QCOMPARE(bar->isVisible(), barVisible);
    if (barVisible)
        QCOMPARE(bar->value(), value);
    QCOMPARE(child<QPushButton>(&card, "pushButton_Install")->isEnabled(), installEnabled);
    QCOMPARE(child<QPushButton>(&card, "pushButton_Install")->text(), QStringLiteral("一键安装"));
}

void TestCatalogueViews::packageCardEnablesInstallWhenLastDownloadEnds()
{
    QList<Apk> apks;
    for (int id = 1; id <= 4; ++id)
        apks << catalogueApk(id, QStringLiteral("a%1").arg(id));
    storeFile(apks[0]);
    storeFile(apks[1]);
    storeFile(apks[2]);
    PackageView card(cataloguePackage(3, SystemPackage, QStringLiteral("p"), apks));
    card.show();
    auto *bar = child<QProgressBar>(&card, "progressBar");
    auto *install = child<QPushButton>(&card, "pushButton_Install");
    // Three of four files exist, so the bar reads 75.
    QCOMPARE(bar->value(), 75);
    // A failed download, or one of another package, changes nothing.
    storeFile(apks[3]);
    // The fourth file now exists, yet a failed finish for it does not update the card. The card
    // goes by the signal's result, not by the store.
    emit Resourses::instance()->signalDownloadOneApkFinished(apks[3], false);
    emit Resourses::instance()->signalDownloadOneApkFinished(catalogueApk(99, QStringLiteral("x")), true);
    // The short wait gives any handling of the two signals time to run before the checks.
    QTest::qWait(50);
    QVERIFY(bar->isVisible());
    QVERIFY(!install->isEnabled());
    // The successful finish for the last application hides the bar and enables install.
    emit Resourses::instance()->signalDownloadOneApkFinished(apks[3], true);
    QTRY_VERIFY(!bar->isVisible());
    QVERIFY(install->isEnabled());
}

// Install emits signalInatallPackage with the package id. Delete first asks in a modal message box
// and emits signalRemovePackage only when the question is accepted.
void TestCatalogueViews::packageCardButtons()
{
    const Apk apk = catalogueApk(1, QStringLiteral("a"));
    storeFile(apk);
    PackageView card(cataloguePackage(42, UserPackage, QStringLiteral("mine"), {apk}));
    QSignalSpy install(&card, &PackageView::signalInatallPackage);
    QSignalSpy remove(&card, &PackageView::signalRemovePackage);
    child<QPushButton>(&card, "pushButton_Install")->click();
    {
        // Deleting asks first; cancelled, nothing goes.
        ModalWatcher watcher(QStringLiteral("pushButton_Cancel"));
        child<QPushButton>(&card, "pushButton_DeletePackage")->click();
        // The question names the package in its text.
        QCOMPARE(watcher.texts(), QStringList{QStringLiteral("确定删除套餐“mine”吗？删除后无法恢复。")});
        QCOMPARE(remove.count(), 0);
    }
    {
        // A watcher given no button name lets the deletion through here, as the remove count of 1
        // below shows.
        ModalWatcher watcher;
        child<QPushButton>(&card, "pushButton_DeletePackage")->click();
        QCOMPARE(watcher.texts().size(), 1);
    }
    QCOMPARE(install.count(), 1);
    QCOMPARE(install.at(0).at(0).toInt(), 42);
    QCOMPARE(remove.count(), 1);
    QCOMPARE(remove.at(0).at(0).toInt(), 42);
}

// Cards appear for system and user packages but not for categories. System cards come first in
// catalogue order, then user cards, and only user cards can be deleted.
void TestCatalogueViews::packagePageListsServerThenUserPackages()
{
    const Apk apk = catalogueApk(1, QStringLiteral("a"));
    storeFile(apk);
    setCatalogue({cataloguePackage(2, SystemPackage, QStringLiteral("s2"), {apk}),
                  cataloguePackage(700, Category, QStringLiteral("cat"), {apk}),
                  cataloguePackage(3, SystemPackage, QStringLiteral("s3"), {apk})},
                 {cataloguePackage(30000, UserPackage, QStringLiteral("u"), {apk})});
    PackageWidget page;
    page.refresh();
    QCOMPARE(page.cards().size(), 3);
    QStringList names;
    for (PackageView *card : page.cards())
        names << card->package().name;
    QCOMPARE(names, (QStringList{"s2", "s3", "u"}));
    QVERIFY(!child<QPushButton>(page.cards().at(0), "pushButton_DeletePackage")->isEnabled());
    QVERIFY(child<QPushButton>(page.cards().at(2), "pushButton_DeletePackage")->isEnabled());

    QSignalSpy install(&page, &PackageWidget::signalInatallPackage);
    // The second card is s3, so installing from it sends id 3.
    child<QPushButton>(page.cards().at(1), "pushButton_Install")->click();
    QCOMPARE(install.count(), 1);
    QCOMPARE(install.at(0).at(0).toInt(), 3);
}

// Starts with eight user packages, 30000 to 30007, so two additions reach the limit of ten and the
// next one is refused.
void TestCatalogueViews::userPackageAddDeleteAndLimit()
{
    QList<Package> user;
    for (int i = 0; i < 8; ++i)
        user << cataloguePackage(30000 + i, UserPackage, QStringLiteral("u%1").arg(i), {});
    setCatalogue({}, user);
    PackageWidget page;
    page.refresh();
    page.show();
    QSignalSpy changed(&page, &PackageWidget::signalPackageChanged);
    auto *add = child<QPushButton>(&page, "pushButton_AddPackage");

    // Each new package opens in the dialog at once, to choose its applications.
    for (int id : {30008, 30009}) {
        // The click returns with the dialog already shown, so the test can find and cancel it.
        // Cancelling keeps the new package.
        add->click();
        EditPackageDialog *dialog = openDialog();
        QVERIFY(dialog);
        // New ids follow the largest existing one: 30008, then 30009.
        QCOMPARE(dialog->packageId(), id);
        QVERIFY(dialog->isEditable());
        child<QPushButton>(dialog, "pushButton_Cancel")->click();
        QTRY_VERIFY(!openDialog());
    }
    // Both new packages remain after cancelling, each announced by one signalPackageChanged and
    // carrying the default name.
    QCOMPARE(page.cards().size(), 10);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(page.cards().last()->package().id, 30009);
    QCOMPARE(page.cards().last()->package().name, QStringLiteral("新建套餐"));
    QCOMPARE(Resourses::instance()->userPackages.size(), 10);
    // The package area scrolls to its end.
    QTRY_COMPARE(child<QScrollArea>(&page, "scrollArea_Package")->horizontalScrollBar()->value(),
                 child<QScrollArea>(&page, "scrollArea_Package")->horizontalScrollBar()->maximum());

    {
        ModalWatcher watcher;
        add->click(); // the eleventh is refused, saying why
        QCOMPARE(watcher.texts(), QStringList{QStringLiteral("最多只能创建10个自定义套餐")});
        QVERIFY(!openDialog());
    }
    QCOMPARE(page.cards().size(), 10);
    QCOMPARE(changed.count(), 2);

    {
        ModalWatcher watcher;
        // The watcher accepts the confirmation, so the fourth card, 30003, is deleted and
        // userRes.json is rewritten without it.
        child<QPushButton>(page.cards().at(3), "pushButton_DeletePackage")->click();
    }
    QCOMPARE(changed.count(), 3);
    QCOMPARE(page.cards().size(), 9);
    QCOMPARE(Resourses::instance()->packageById(30003).id, -1);
    QFile saved(QDir(AppPaths::dataDir()).filePath(QStringLiteral("userRes.json")));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray json = saved.readAll();
    // The saved file has lost u3 but kept its neighbour u4.
    QVERIFY(!json.contains("\"u3\""));
    QVERIFY(json.contains("\"u4\""));
    // Room again for one more.
    add->click();
    // The deletion freed a place, so a tenth card appears. The dialog this click opened is left to
    // cleanup.
    QCOMPARE(page.cards().size(), 10);
}

// The dialog for a user package is modal and editable. It lists every application of the
// catalogue, with the package's own applications checked. OK saves the name and the checks, then
// closes and deletes the dialog, and the same card shows the result.
void TestCatalogueViews::userPackageEditInDialog()
{
    QList<Apk> apks;
    for (int id = 1; id <= 4; ++id) {
        apks << catalogueApk(id, QStringLiteral("app%1").arg(id), 2048);
        storeFile(apks.last());
    }
    setCatalogue({cataloguePackage(1, SystemPackage, QStringLiteral("s"), apks)},
                 {cataloguePackage(30000, UserPackage, QStringLiteral("mine"), {apks[1]})});
    PackageWidget page;
    page.refresh();
    page.show();
    PackageView *card = page.cards().last();
    QSignalSpy changed(&page, &PackageWidget::signalPackageChanged);
    child<QPushButton>(card, "pushButton_PackageName")->click();
    EditPackageDialog *dialog = openDialog();
    QVERIFY(dialog);
    QVERIFY(dialog->isModal());
    QVERIFY(dialog->isEditable());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("套餐编辑"));
    QCOMPARE(child<QLabel>(dialog, "label_PackageInfo")->text(), QStringLiteral("此为用户自定义套餐,您可以自由更改."));
    auto *table = child<ApkListTable>(dialog, "tableView_Package");
    QCOMPARE(table->model()->rowCount(), 4); // every application of the catalogue
    QCOMPARE(idsOf(table->checkedApks()), QList<int>{2});
    QCOMPARE(child<QLabel>(dialog, "label_AppCount")->text(), QStringLiteral("1"));

    // Row 3 (application 4) gets checked and row 1 (application 2) unchecked, which leaves only 4.
    table->slotClickedIndex(table->model()->index(3, 0));
    table->slotClickedIndex(table->model()->index(1, 0));
    QCOMPARE(idsOf(table->checkedApks()), QList<int>{4});
    auto *name = child<QLineEdit>(dialog, "lineEdit_PackagName");
    QCOMPARE(name->text(), QStringLiteral("mine"));
    name->setText(QStringLiteral("我的套餐"));
    // A QPointer becomes null when the dialog is deleted, which a plain pointer could not show.
    QPointer<EditPackageDialog> guard(dialog);
    child<QPushButton>(dialog, "pushButton_OK")->click();
    QTRY_VERIFY(guard.isNull()); // closed and deleted

    QCOMPARE(changed.count(), 1);
    QCOMPARE(card->package().name, QStringLiteral("我的套餐"));
    QCOMPARE(idsOf(card->package().apks), QList<int>{4});
    QCOMPARE(child<QPushButton>(card, "pushButton_PackageName")->text(), QStringLiteral("我的套餐"));
    const Package stored = Resourses::instance()->packageById(30000);
    QCOMPARE(stored.name, QStringLiteral("我的套餐"));
    QCOMPARE(idsOf(stored.apks), QList<int>{4});

    // Cancel changes nothing.
    child<QPushButton>(card, "pushButton_Img")->click();
    // The image button opens the same dialog as the name button.
    dialog = openDialog();
    QVERIFY(dialog);
    child<QLineEdit>(dialog, "lineEdit_PackagName")->setText(QStringLiteral("other"));
    child<QPushButton>(dialog, "pushButton_Cancel")->click();
    QCOMPARE(Resourses::instance()->packageById(30000).name, QStringLiteral("我的套餐"));
    QCOMPARE(changed.count(), 1);
}

// The cards, one of which opened the dialog, are rebuilt while the dialog is open. The dialog must
// outlive them and still save through the catalogue.
void TestCatalogueViews::dialogSurvivesCatalogueRefresh()
{
    QList<Apk> apks;
    for (int id = 1; id <= 3; ++id) {
        apks << catalogueApk(id, QStringLiteral("app%1").arg(id));
        storeFile(apks.last());
    }
    setCatalogue({cataloguePackage(1, SystemPackage, QStringLiteral("s"), apks)},
                 {cataloguePackage(30000, UserPackage, QStringLiteral("mine"), {apks[0]})});
    PackageWidget page;
    page.refresh();
    page.show();
    QSignalSpy changed(&page, &PackageWidget::signalPackageChanged);
    child<QPushButton>(page.cards().last(), "pushButton_PackageName")->click();
    QPointer<EditPackageDialog> dialog(openDialog());
    QVERIFY(dialog);

    // The synchronisation brings new lists while the dialog is open: the cards are rebuilt.
    page.refresh();
    // Runs pending deferred deletions at once, so any old card removed with deleteLater is really
    // gone before the dialog is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    child<QLineEdit>(dialog, "lineEdit_PackagName")->setText(QStringLiteral("改过"));
    child<QPushButton>(dialog, "pushButton_OK")->click();
    QTRY_VERIFY(dialog.isNull());
    QCOMPARE(changed.count(), 1);
    // The new last card shows the saved name.
    QCOMPARE(page.cards().last()->package().name, QStringLiteral("改过"));
    QCOMPARE(Resourses::instance()->packageById(30000).name, QStringLiteral("改过"));
}

// An empty name shows the warning label and makes OK do nothing. Typing a name hides the warning
// again.
void TestCatalogueViews::dialogKeepsOpenWithEmptyName()
{
    setCatalogue({}, {cataloguePackage(30000, UserPackage, QStringLiteral("mine"), {})});
    // The dialog is built directly from a package id, without a card.
    EditPackageDialog dialog(30000);
    dialog.show();
    auto *warning = child<QLabel>(&dialog, "label_Text");
    QVERIFY(!warning->isVisible());
    child<QLineEdit>(&dialog, "lineEdit_PackagName")->clear();
    QVERIFY(warning->isVisible());
    QCOMPARE(warning->text(), QStringLiteral("(套餐名不能为空)"));
    child<QPushButton>(&dialog, "pushButton_OK")->click();
    QVERIFY(dialog.isVisible());
    QCOMPARE(Resourses::instance()->packageById(30000).name, QStringLiteral("mine"));
    child<QLineEdit>(&dialog, "lineEdit_PackagName")->setText(QStringLiteral("x"));
    QVERIFY(!warning->isVisible());
}

// A system package opens read-only. The name field is disabled, and only the package's two
// applications are listed, all checked. No click, invert or OK changes them or emits
// signalPackageChanged.
void TestCatalogueViews::serverPackageDialogIsReadOnly()
{
    QList<Apk> apks{catalogueApk(1, QStringLiteral("a"), 100), catalogueApk(2, QStringLiteral("b"), 200)};
    setCatalogue({cataloguePackage(7, SystemPackage, QStringLiteral("server"), apks),
                  cataloguePackage(8, SystemPackage, QStringLiteral("more"), {catalogueApk(3, QStringLiteral("c"))})});
    EditPackageDialog dialog(7);
    dialog.show();
    QSignalSpy changed(&dialog, &EditPackageDialog::signalPackageChanged);
    QVERIFY(!dialog.isEditable());
    QVERIFY(!child<QLineEdit>(&dialog, "lineEdit_PackagName")->isEnabled());
    QCOMPARE(child<QLabel>(&dialog, "label_PackageInfo")->text(), QStringLiteral("此为系统预置套餐,不可修改或删除."));
    QCOMPARE(child<QLabel>(&dialog, "label_AppCount")->text(), QStringLiteral("2"));
    // The size label sums 100 + 200 = 300 bytes.
    QCOMPARE(child<QLabel>(&dialog, "label_AppsSize")->text(), ToolFun::formatFileSize(300));
    auto *table = child<ApkListTable>(&dialog, "tableView_Package");
    QCOMPARE(table->model()->rowCount(), 2); // its own applications only
    QCOMPARE(idsOf(table->checkedApks()), (QList<int>{1, 2}));
    table->slotClickedIndex(table->model()->index(0, 0));
    table->invertChecks();
    child<QPushButton>(&dialog, "pushButton_SelectInvert")->click();
    QCOMPARE(idsOf(table->checkedApks()), (QList<int>{1, 2}));
    // OK only hides the dialog.
    child<QPushButton>(&dialog, "pushButton_OK")->click();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(changed.count(), 0);
}

// --- application table ---------------------------------------------------------------------

void TestCatalogueViews::tableColumnsAndTexts()
{
    // Pins the header texts, hidden columns 1 to 3, widths, row height, cell texts and alignment.
    // It then checks the check marks and how a checked row is drawn.
    Apk paid = catalogueApk(1, QStringLiteral("paid"), 1572864);
    paid.needToPay = true;
    paid.stars = 4;
    QWidget host; // placed inside a window as in the dialog, where drawing offsets add up
    host.resize(960, 400);
    // host owns the table, so the table is deleted along with it. The reference keeps the calls
    // below in object syntax.
    ApkListTable &table = *new ApkListTable(&host);
    table.move(20, 148);
    table.slotSetApkList({paid, catalogueApk(2, QStringLiteral("free"))});
    QAbstractItemModel *model = table.model();
    QStringList headers;
    for (int column = 0; column < model->columnCount(); ++column)
        headers << model->headerData(column, Qt::Horizontal).toString();
    QCOMPARE(headers,
             (QStringList{"应用名", "付费推广", "创建时间", "推荐度", "大小", "程序版本", "下载状态", "详情"}));
    for (int column : {1, 2, 3})
        QVERIFY(table.isColumnHidden(column));
    QCOMPARE(table.columnWidth(0), 200);
    QCOMPARE(table.columnWidth(6), 150);
    QCOMPARE(table.columnWidth(7), 280);
    QVERIFY(!table.verticalHeader()->isVisible());
    QCOMPARE(table.verticalHeader()->defaultSectionSize(), 50);
    // needToPay set gives the yes text, and unset gives the no text.
    QCOMPARE(model->index(0, 1).data().toString(), QStringLiteral("是"));
    QCOMPARE(model->index(1, 1).data().toString(), QStringLiteral("否"));
    QCOMPARE(model->index(0, 3).data().toString(), QStringLiteral("4"));
    QCOMPARE(model->index(0, 4).data().toString(), ToolFun::formatFileSize(1572864));
    // The version and detail texts are the ones catalogueApk gives record 1.
    QCOMPARE(model->index(0, 5).data().toString(), QStringLiteral("1.1"));
    QCOMPARE(model->index(0, 7).data().toString(), QStringLiteral("brief 1"));
    QCOMPARE(model->index(0, 4).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
    QCOMPARE(model->index(0, 7).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft | Qt::AlignVCenter));
    QVERIFY(!(model->flags(model->index(0, 0)) & Qt::ItemIsEditable));

    // Check marks: click toggles, select all, invert, a list of records by resourceId.
    table.slotClickedIndex(model->index(1, 3));
    // A click on any column of a row toggles that row's check. Here column 3 of row 1 checked
    // application 2.
    QCOMPARE(idsOf(table.checkedApks()), QList<int>{2});
    table.invertChecks();
    QCOMPARE(idsOf(table.checkedApks()), QList<int>{1});
    table.checkAll();
    QCOMPARE(idsOf(table.checkedApks()), (QList<int>{1, 2}));
    // Setting the list again starts all rows unchecked.
    table.slotSetApkList({paid, catalogueApk(2, QStringLiteral("free"))});
    QVERIFY(table.checkedApks().isEmpty()); // new rows start unchecked
    // Checks are matched by resourceId, so a different record with id 2 still checks the second
    // row.
    table.slotSetSelectedApkList({catalogueApk(2, QStringLiteral("other record, same id"))});
    QCOMPARE(idsOf(table.checkedApks()), QList<int>{2});

    // The name cells are drawn in their own rows: the check mark of the checked row (the
    // second) is blue, that of the first is not.
    table.resize(900, 200);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    const QImage shot = host.grab().toImage();
    const auto blueInCheckMark = [&](int row) {
        const QRect viewRect = table.visualRect(model->index(row, 0));
        // The grab is of host, so the cell rectangle is mapped from the table's viewport to host
        // coordinates.
        const QRect cell(table.viewport()->mapTo(&host, viewRect.topLeft()), viewRect.size());
        int blue = 0;
        // Counts strongly blue pixels (blue above 200, red below 120) in a 16 by 16 square that
        // starts 8 pixels into the name cell and is centred on the row. Of its 256 pixels, more
        // than 40 must be blue for the checked row and fewer than 10 for the other.
        for (int x = cell.left() + 8; x < cell.left() + 24; ++x)
            for (int y = cell.center().y() - 8; y < cell.center().y() + 8; ++y) {
                const QColor c = shot.pixelColor(x, y);
                blue += (c.blue() > 200 && c.red() < 120) ? 1 : 0;
            }
        return blue;
    };
    QVERIFY2(blueInCheckMark(1) > 40, "the checked row shows its check mark");
    QVERIFY2(blueInCheckMark(0) < 10, "the unchecked row shows an empty box");
}

// The T between the date and time parts becomes a space, and any zone suffix is dropped. An empty
// text stays empty.
void TestCatalogueViews::createTimeText_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("shown");
    QTest::newRow("server form") << "2015-03-02T10:20:30+08:00"
                                 << "2015-03-02 10:20:30";
    QTest::newRow("no zone") << "2015-03-02T10:20:30"
                             << "2015-03-02 10:20:30";
    QTest::newRow("empty") << ""
                           << "";
}

void TestCatalogueViews::createTimeText()
{
    QFETCH(QString, raw);
    QFETCH(QString, shown);
    QCOMPARE(ApkListModel::createTimeText(raw), shown);
}

// The status column goes by the instance's signals. Progress turns it to Downloading with the
// percentage in ProgressRole, and a failed finish turns it back to not downloaded. A successful
// finish shows done even though no file was ever stored for it.
void TestCatalogueViews::tableFollowsDownloads()
{
    const Apk stored = catalogueApk(1, QStringLiteral("stored"));
    const Apk missing = catalogueApk(2, QStringLiteral("missing"));
    storeFile(stored);
    ApkListTable table;
    table.slotSetApkList({stored, missing});
    QAbstractItemModel *model = table.model();
    QCOMPARE(model->index(0, 6).data().toString(), QStringLiteral("下载完成"));
    QCOMPARE(model->index(1, 6).data().toString(), QStringLiteral("未下载"));
    emit Resourses::instance()->signalDownloadOneApkProgress(missing, 30);
    QCOMPARE(model->index(1, 6).data(ApkListModel::DownloadStateRole).toInt(), int(ApkListModel::Downloading));
    QCOMPARE(model->index(1, 6).data(ApkListModel::ProgressRole).toInt(), 30);
    emit Resourses::instance()->signalDownloadOneApkFinished(missing, false);
    QCOMPARE(model->index(1, 6).data().toString(), QStringLiteral("未下载"));
    emit Resourses::instance()->signalDownloadOneApkFinished(missing, true);
    QCOMPARE(model->index(1, 6).data().toString(), QStringLiteral("下载完成"));
}

// --- icon downloads ------------------------------------------------------------------------

void TestCatalogueViews::oneIconDownloadForTwoRequests()
{
    // Two tiles ask for the same logo at once. DownLoadIcon must fetch it once from the local
    // service, report one success and store the image at logoFilePath, where a later grid tile
    // finds it without a new request.
    ReferenceService service;
    QVERIFY(service.start());
    // A real 8 by 8 PNG, so the stored file can be loaded as an image.
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    QVERIFY(service.putFile(QStringLiteral("icons/red.png"), png));
    Apk apk = catalogueApk(51, QStringLiteral("icon app"));
    apk.logo = service.url(QStringLiteral("/files/icons/red.png"));
    storeFile(apk);
    // The same application twice: in a category and in a search of the grid both tiles ask.
    setCatalogue({cataloguePackage(950, Category, QStringLiteral("c"), {apk, catalogueApk(52, QStringLiteral("x"))})});

    QSignalSpy downloaded(DownLoadIcon::instance(), &DownLoadIcon::signalDownloadedIcon);
    ApkView first;
    ApkView second;
    first.setApk(apk);
    second.setApk(apk);
    // Until the download ends, a tile shows the default icon.
    QVERIFY(first.findChild<QPushButton *>(QStringLiteral("pushButton_Icon"))
                ->styleSheet()
                .contains(QLatin1String("logo_mini")));
    // Waits up to 10 seconds for the download. The further 200 ms would let a second signal arrive
    // if a second fetch had been made.
    QVERIFY(downloaded.wait(10000));
    QTest::qWait(200);
    QCOMPARE(downloaded.count(), 1);
    // The signal's second argument reports success.
    QCOMPARE(downloaded.at(0).at(1).toBool(), true);
    QCOMPARE(service.requestCount(QStringLiteral("/files/icons/red.png")), 1);
    QVERIFY(!QImage(logoFilePath(apk)).isNull());

    // The grid redraws the tile with the fetched icon.
    ApkWidget page;
    page.refresh();
    QTRY_VERIFY(page.listWidget()
                    ->tileFor(51)
                    ->findChild<QPushButton *>(QStringLiteral("pushButton_Icon"))
                    ->styleSheet()
                    .contains(QLatin1String("red.png")));
    QCOMPARE(service.requestCount(QStringLiteral("/files/icons/red.png")), 1);
}

void TestCatalogueViews::failedIconDoesNotLoop_data()
{
    QTest::addColumn<QString>("mode"); // fault on the icon address; empty: no such file
    QTest::newRow("no such icon (404)") << QString();
    // An error page with status 200 used to be stored, fail to draw, and be fetched again at
    // every paint.
    QTest::newRow("HTML page with status 200") << QStringLiteral("body");
}

// A failed logo fetch is reported once and nothing is stored. Later refreshes and repaints must
// not ask again until forgetFailures is called.
void TestCatalogueViews::failedIconDoesNotLoop()
{
    QFETCH(QString, mode);
    ReferenceService service;
    QVERIFY(service.start());
    const QString path = QStringLiteral("/files/icons/broken.png");
    if (!mode.isEmpty()) {
        QVERIFY(service.putFile(QStringLiteral("icons/broken.png"), "x"));
        // The service answers with the HTML text under the row's fault mode instead of the stored
        // file.
        QVERIFY(service.addFault(path, mode, -1, 0, 0, "<html><body>502 Bad Gateway</body></html>"));
    }
    Apk apk = catalogueApk(61, QStringLiteral("no icon"));
    apk.logo = service.url(path);
    setCatalogue({cataloguePackage(960, Category, QStringLiteral("c"), {apk})});
    QSignalSpy downloaded(DownLoadIcon::instance(), &DownLoadIcon::signalDownloadedIcon);
    ApkWidget page;
    page.refresh();
    page.show();
    // Waits up to 15 seconds for the failure to be reported.
    QVERIFY(downloaded.wait(15000));
    QCOMPARE(downloaded.at(0).at(1).toBool(), false);
    QVERIFY(!QFile::exists(logoFilePath(apk)));
    // The tile keeps the default icon; repaints and a new showing of the list ask nothing.
    QTest::qWait(1500);
    page.refresh();
    page.repaint();
    QTest::qWait(500);
    // Still only one report after the waits, the refresh and the repaint.
    QCOMPARE(downloaded.count(), 1);
    QCOMPARE(service.requestCount(path), mode.isEmpty() ? 2 : 1); // a 404 is retried once by the layer
    QVERIFY(page.listWidget()
                ->tileFor(61)
                ->findChild<QPushButton *>(QStringLiteral("pushButton_Icon"))
                ->styleSheet()
                .contains(QLatin1String("logo_mini")));
    // The next synchronisation brings a new catalogue: the icon is asked for once more.
    DownLoadIcon::instance()->forgetFailures();
    page.refresh();
    QVERIFY(downloaded.wait(15000));
    QCOMPARE(downloaded.count(), 2);
}

// QTEST_MAIN creates a QApplication here, which the widgets need.
QTEST_MAIN(TestCatalogueViews)
#include "test_catalogueviews.moc"
