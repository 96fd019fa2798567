// How the catalogue views cope with a large catalogue: 5,000 applications (half of them
// downloaded) in one category, on the offscreen platform. Times run to the first paint of
// the grid after the change, so layout and drawing are included. Then the management tab
// over an install history of 100,000 jobs: opening it, first paint, searches, export.
//   bench_views [records] [--history-rows N] [--quiet-log]
// With --quiet-log the debug lines are dropped instead of going to the file log as in the
// program (the catalogue logs every resourceId it walks).
#include "app/filelog.h"
#include "bench/benchprocess.h"
#include "catalogue/apklistwidget.h"
#include "catalogue/apkpaths.h"
#include "catalogue/apkwidget.h"
#include "catalogue/editpackagedialog.h"
#include "catalogue/resourses.h"
#include "records/daychart.h"
#include "records/historyexport.h"
#include "records/installhistory.h"
#include "records/installhistorymodel.h"
#include "records/managewidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace
{

// Notes the next paint of a widget or of anything inside it.
class PaintWatch : public QObject
{
public:
    // Installs the filter on the whole application rather than on the target, so paints of any
    // widget inside it pass through here too. The destructor removes it, so a finished watch stops
    // seeing events; the target must outlive the watch.
    explicit PaintWatch(QWidget *watched) : target(watched) { qApp->installEventFilter(this); }
    ~PaintWatch() override { qApp->removeEventFilter(this); }
    // Set once and never reset: each measurement builds a new watch.
    bool painted = false;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        // The filter sees every object, so the widget check comes before the cast. A paint of the
        // target or of any descendant counts.
        if (event->type() == QEvent::Paint && object->isWidgetType() &&
            (object == target || target->isAncestorOf(static_cast<QWidget *>(object))))
            painted = true;
        // Never consumes the event, so the paint itself still happens.
        return false;
    }

private:
    QWidget *target;
};

// Time from the change to the first paint that follows it. A change that needs no
// repaint (the same list again) counts until the event queue is empty.
double untilPainted(QWidget *target, const std::function<void()> &change)
{
    // The watch exists before the change runs, so a paint delivered during the change itself is
    // already caught.
    PaintWatch watch(target);
    QElapsedTimer clock;
    clock.start();
    change();
    // Schedules a paint even when the change needs none, so the wait always ends at a paint once
    // the events queued ahead of it have been handled.
    target->update();
    // Handles events in slices of at most 5 ms. After 10 s it gives up and still returns the
    // elapsed time, about 10000 ms, so a missing paint shows up as a large figure.
    while (!watch.painted && clock.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!watch.painted)
        std::fprintf(stderr, "no paint within 10 s\n");
    // nsecsElapsed keeps sub-millisecond resolution, which elapsed() would round away.
    return clock.nsecsElapsed() / 1e6;
}

void print(const char *name, double value, const char *unit)
{
    std::printf("%s: %.1f %s\n", name, value, unit);
    std::fflush(stdout);
}

// The process's CPU time in ms: on a shared, busy machine the wall time also counts the
// waits for a core; the CPU time is what the work itself costs.
double cpuMs()
{
    timespec now{};
    // CLOCK_PROCESS_CPUTIME_ID sums the CPU time of all the process's threads, so work done off
    // the GUI thread counts as well.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

struct Cost {
    double wallMs;
    double cpuMs;
};

// The CPU span covers the whole wait, including whatever the event loop ran while polling, not
// just the change.
Cost untilPaintedCost(QWidget *target, const std::function<void()> &change)
{
    const double cpuStart = cpuMs();
    const double wall = untilPainted(target, change);
    return {wall, cpuMs() - cpuStart};
}

void printCost(const char *name, const Cost &cost)
{
    print(name, cost.wallMs, "ms");
    print((QByteArray(name) + "_cpu").constData(), cost.cpuMs, "ms");
}

// Takes the vector by value, so sorting leaves the caller's copy alone. With an even count the
// median is the upper middle value: for four times, index 2 of the sorted list.
void printTimes(const char *name, QVector<double> times)
{
    std::sort(times.begin(), times.end());
    double sum = 0;
    for (double ms : qAsConst(times))
        sum += ms;
    const QByteArray base(name);
    print((base + "_mean").constData(), sum / times.size(), "ms");
    print((base + "_median").constData(), times.at(times.size() / 2), "ms");
    print((base + "_max").constData(), times.last(), "ms");
}

// A history of `rows` jobs over the last 90 days, as a busy shop would collect it.
void fillHistory(const QString &path, int rows)
{
    // This store is closed when the function returns, before benchHistoryPage opens the same file
    // again and times that opening.
    InstallHistory history(path);
    const QStringList models{"Redmi Note 12", "Mate 20",  "P40",       "Reno 8", "Find X5", "Galaxy A52",
                             "Nova 9",        "Mi 11",    "iQOO Z5",   "Y76s",   "K50",     "Honor 50",
                             "Vexa Nine",     "Pixel 6a", "OnePlus 9", "A96",    "S21",     "Mate 40 Pro"};
    QStringList apps;
    for (int i = 0; i < 200; ++i)
        apps.append(QStringLiteral("应用%1").arg(i));
    apps[7] = QStringLiteral("微信");
    apps[19] = QStringLiteral("出行地图");
    const QStringList reasons{QStringLiteral("系统版本过旧"), QStringLiteral("存储空间不足"),
                              QStringLiteral("安装包已损坏")};
    // A fixed seed gives every run the same history, so figures from different runs compare.
    QRandomGenerator random(18);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // 89 days in ms. Entry i finishes at now − span + span·i/rows, so times rise with i: with
    // 100,000 rows, entry 50,000 lands 44.5 days ago and the last one just short of now.
    const qint64 span = qint64(89) * 24 * 3600 * 1000;
    QElapsedTimer clock;
    clock.start();
    QList<HistoryEntry> batch;
    for (int i = 0; i < rows; ++i) {
        HistoryEntry entry;
        entry.finishedAt = QDateTime::fromMSecsSinceEpoch(now - span + span * i / rows);
        entry.vendor = QStringLiteral("Maker");
        entry.model = models.at(random.bounded(models.size()));
        // The number is padded to 13 digits, so every IMEI is "86" plus 13 digits, 15 characters.
        entry.imei = QStringLiteral("86%1").arg(random.bounded(1000000000), 13, 10, QLatin1Char('0'));
        entry.comboId = 40 + random.bounded(5);
        entry.packageName = QStringLiteral("装机必备%1").arg(entry.comboId);
        const int count = 1 + random.bounded(6);
        for (int a = 0; a < count; ++a)
            entry.succeededApps.append(apps.at(random.bounded(apps.size())));
        // About one job in ten gets one failed app with a reason; about one in a hundred stays
        // waiting for upload.
        if (random.bounded(10) == 0)
            entry.failedApps.append({apps.at(random.bounded(apps.size())), reasons.at(random.bounded(3))});
        entry.uploadState = random.bounded(100) == 0 ? HistoryEntry::Waiting : HistoryEntry::Uploaded;
        batch.append(entry);
        // Hands the jobs over in batches of 5,000, and the last index flushes the remainder:
        // 12,000 rows go in as 5,000, 5,000 and 2,000.
        if (batch.size() == 5000 || i == rows - 1) {
            history.addJobs(batch);
            batch.clear();
        }
    }
    // Includes generating the entries as well as storing them.
    print("history_fill", clock.elapsed(), "ms");
}

void benchHistoryPage(const QString &folder, int rows)
{
    const QString path = folder + QStringLiteral("/installHistory.db");
    fillHistory(path, rows);
    std::printf("history_rows: %d count\n", rows);

    // Opened afresh, as when the program starts: key derivation, schema, purge.
    QElapsedTimer clock;
    clock.start();
    InstallHistory history(path);
    print("history_open", clock.nsecsElapsed() / 1e6, "ms");

    // Sized before show(), so the first paint is already at the final size.
    ManageWidget page(nullptr, &history);
    page.resize(691, 590);
    printCost("history_page_first_paint", untilPaintedCost(page.table()->viewport(), [&] { page.show(); }));
    print("history_page_rows_loaded", page.model()->rowCount(), "count");
    // The day figures and the chart follow the table's first paint.
    QElapsedTimer figuresClock;
    figuresClock.start();
    // The figures arrive after the table has painted, so this waits, for up to 10 s, until the
    // chart holds values. It is timed from the end of the first paint.
    while (page.chart()->values().isEmpty() && figuresClock.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    print("history_page_figures_after_paint", figuresClock.nsecsElapsed() / 1e6, "ms");

    // Seven texts over three rounds give 21 timings, 3 of them for the text that matches nothing.
    // The empty text clears the search, so each round ends on the full history.
    const QStringList texts{QStringLiteral("4321"),
                            QStringLiteral("Note"),
                            QStringLiteral("微信"),
                            QStringLiteral("版本过旧"),
                            QStringLiteral("nothing-matches"),
                            QStringLiteral("860000012345"),
                            QString()};
    QVector<double> searches;
    QVector<double> searchesCpu;
    QVector<double> noMatch;
    for (int round = 0; round < 3; ++round) {
        for (const QString &text : texts) {
            const Cost cost = untilPaintedCost(page.table()->viewport(), [&] { page.setSearchText(text); });
            searches.append(cost.wallMs);
            searchesCpu.append(cost.cpuMs);
            if (text == QLatin1String("nothing-matches"))
                noMatch.append(cost.wallMs);
        }
    }
    printTimes("history_search", searches);
    printTimes("history_search_cpu", searchesCpu);
    printTimes("history_search_no_match", noMatch);

    QVector<double> ranges;
    QVector<double> rangesCpu;
    const QDate today = QDate::currentDate();
    // Each range ends today: 1 day is today alone, 7 days runs from six days ago to today.
    for (int days : {1, 7, 30, 90}) {
        const Cost cost =
            untilPaintedCost(page.table()->viewport(), [&] { page.setDateRange(today.addDays(1 - days), today); });
        ranges.append(cost.wallMs);
        rangesCpu.append(cost.cpuMs);
    }
    printTimes("history_date_range", ranges);
    printTimes("history_date_range_cpu", rangesCpu);

    // Scrolling down: the next pages come in as the view reaches the bottom.
    clock.restart();
    // Each scroll to the bottom may load the next page. The row count printed afterwards shows how
    // far the ten scrolls got.
    for (int i = 0; i < 10; ++i)
        untilPainted(page.table()->viewport(), [&] { page.table()->scrollToBottom(); });
    print("history_scroll_to_bottom_mean", clock.nsecsElapsed() / 1e6 / 10, "ms");
    print("history_rows_after_scroll", page.model()->rowCount(), "count");

    HistoryExport exporter(&history);
    // The spy is made before start(), so a quick finish is not missed. The wait lasts up to 600 s,
    // and the row count comes from the signal's second argument, 0 if it never came.
    QSignalSpy finished(&exporter, &HistoryExport::signalFinished);
    const QString csv = folder + QStringLiteral("/export.csv");
    clock.restart();
    exporter.start({}, csv);
    finished.wait(600000);
    print("history_export_all", clock.nsecsElapsed() / 1e6, "ms");
    print("history_export_rows", finished.isEmpty() ? 0 : finished.first().at(1).toInt(), "count");
    print("history_export_size", QFileInfo(csv).size() / 1048576.0, "MB");
}

} // namespace

int main(int argc, char *argv[])
{
    // Set before the QApplication exists, since that is when the platform and the data folder are
    // read. Files under XDG_DATA_HOME then go to the temporary folder and are removed with it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    QApplication app(argc, argv);
    int records = 5000;
    int historyRows = 100000;
    bool quietLog = false;
    // --history-rows takes the next argument as its value, and 0 skips the history part. A bare
    // positive number sets the catalogue size; anything else is ignored.
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--quiet-log"))
            quietLog = true;
        else if (arg == QLatin1String("--history-rows") && i + 1 < argc)
            historyRows = QString::fromLocal8Bit(argv[++i]).toInt();
        else if (arg.toInt() > 0)
            records = arg.toInt();
    }
    // The empty handler drops every message, so logging costs nothing in the timings.
    if (quietLog)
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    else
        FileLog::install();

    // RSS is sampled before the catalogue, after it and after the page, to split memory between
    // data and views.
    const long rssStart = BenchProcess::statusKb("VmRSS:");
    QList<Apk> apks;
    for (int id = 1; id <= records; ++id) {
        Apk apk;
        apk.resourceId = id;
        apk.resourceName = QStringLiteral("应用%1 App%2").arg(id).arg(id * 7 % 1000);
        apk.url = QStringLiteral("http://127.0.0.1:9/files/apps/app%1.apk").arg(id);
        apk.fileSize = 1000 + id;
        apk.versionName = QStringLiteral("1.0.%1").arg(id);
        // Even ids get an empty file at their package path, so half the catalogue shows as
        // downloaded.
        if (id % 2 == 0) {
            QFile file(apkFilePath(apk));
            file.open(QIODevice::WriteOnly);
        }
        apks.append(apk);
    }
    Package category;
    category.id = 900;
    category.type = Category;
    category.name = QStringLiteral("全部");
    category.apks = apks;
    Package user;
    user.id = 30000;
    user.type = UserPackage;
    user.name = QStringLiteral("mine");
    // The first 50 apps. Its id 30000 is the one the package dialog is opened with below.
    user.apks = apks.mid(0, 50);
    Resourses::instance()->systemPackages = {category};
    Resourses::instance()->userPackages = {user};
    const long rssCatalogue = BenchProcess::statusKb("VmRSS:");
    std::printf("records: %d count\n", records);
    std::fflush(stdout);

    ApkWidget page;
    // refresh() and show() both fall inside the timing, so loading the catalogue into the view
    // counts.
    const double firstPaint = untilPainted(page.listWidget()->viewport(), [&] {
        page.refresh();
        page.show();
    });
    print("app_page_first_paint", firstPaint, "ms");
    print("app_page_tiles_built", page.listWidget()->tiles().size(), "count");
    const long rssPage = BenchProcess::statusKb("VmRSS:");

    auto *line = page.findChild<QLineEdit *>(QStringLiteral("lineEdit"));
    const QStringList texts{QStringLiteral("App1"),
                            QStringLiteral("应用12"),
                            QStringLiteral("app"),
                            QStringLiteral("nothing-matches"),
                            QString(),
                            QStringLiteral("99")};
    QVector<double> searches;
    for (int round = 0; round < 3; ++round) {
        for (const QString &text : texts) {
            // The text is set outside the timed change; only the search itself is measured.
            line->setText(text);
            searches.append(untilPainted(page.listWidget()->viewport(), [&] { page.on_pushButton_Find_clicked(); }));
        }
    }
    std::sort(searches.begin(), searches.end());
    double sum = 0;
    for (double ms : qAsConst(searches))
        sum += ms;
    print("search_mean", sum / searches.size(), "ms");
    print("search_median", searches.at(searches.size() / 2), "ms");
    print("search_max", searches.last(), "ms");

    // Clearing the search and running it again restores the full list, so select-all covers every
    // application.
    line->clear();
    page.on_pushButton_Find_clicked();
    QElapsedTimer clock;
    clock.start();
    page.on_pushButton_SelectAll_clicked();
    print("select_all", clock.nsecsElapsed() / 1e6, "ms");
    clock.restart();
    page.on_pushButton_Install_clicked();
    print("selected_apps_for_install", clock.nsecsElapsed() / 1e6, "ms");

    // Scrolling a page at a time through the whole grid.
    QScrollBar *bar = page.listWidget()->verticalScrollBar();
    // The loop visits 0, pageStep, … up to the maximum: with a maximum of 1000 and a page of 100
    // that is 11 positions, steps is 10, and the total is divided by 11.
    const int steps = std::max(1, bar->maximum() / std::max(1, bar->pageStep()));
    clock.restart();
    for (int value = 0; value <= bar->maximum(); value += bar->pageStep())
        untilPainted(page.listWidget()->viewport(), [&] { bar->setValue(value); });
    print("scroll_page_mean", clock.nsecsElapsed() / 1e6 / (steps + 1), "ms");
    print("app_page_tiles_after_scroll", page.listWidget()->tiles().size(), "count");

    // The user package dialog lists every application of the catalogue; construction
    // included.
    clock.restart();
    // The clock started before construction, so building the table of every application is
    // included. The dialog has no parent and is deleted by hand.
    auto *dialog = new EditPackageDialog(30000);
    auto *table = dialog->findChild<QTableView *>(QStringLiteral("tableView_Package"));
    untilPainted(table->viewport(), [&] { dialog->show(); });
    print("package_dialog_first_paint", clock.nsecsElapsed() / 1e6, "ms");
    print("package_dialog_rows", table->model()->rowCount(), "count");
    delete dialog;

    if (historyRows > 0)
        benchHistoryPage(data.path(), historyRows);

    print("rss_before_catalogue", rssStart / 1024.0, "MB");
    print("rss_with_catalogue", rssCatalogue / 1024.0, "MB");
    print("rss_with_app_page", rssPage / 1024.0, "MB");
    print("rss_end", BenchProcess::statusKb("VmRSS:") / 1024.0, "MB");
    // VmHWM is the peak over the whole run, the history part included.
    print("rss_peak", BenchProcess::statusKb("VmHWM:") / 1024.0, "MB");
    return 0;
}
