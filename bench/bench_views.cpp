// How the catalogue views cope with a large catalogue: 5,000 applications (half of them
// downloaded) in one category, on the offscreen platform. Times run to the first paint of
// the grid after the change, so layout and drawing are included.
//   bench_views [records] [--quiet-log]
// With --quiet-log the debug lines are dropped instead of going to the file log as in the
// program (the catalogue logs every resourceId it walks).
#include "app/filelog.h"
#include "bench/benchprocess.h"
#include "catalogue/apklistwidget.h"
#include "catalogue/apkpaths.h"
#include "catalogue/apkwidget.h"
#include "catalogue/editpackagedialog.h"
#include "catalogue/resourses.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace
{

// Notes the next paint of a widget or of anything inside it.
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(QWidget *watched) : target(watched) { qApp->installEventFilter(this); }
    ~PaintWatch() override { qApp->removeEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && object->isWidgetType() &&
            (object == target || target->isAncestorOf(static_cast<QWidget *>(object))))
            painted = true;
        return false;
    }

private:
    QWidget *target;
};

// Time from the change to the first paint that follows it. A change that needs no
// repaint (the same list again) counts until the event queue is empty.
double untilPainted(QWidget *target, const std::function<void()> &change)
{
    PaintWatch watch(target);
    QElapsedTimer clock;
    clock.start();
    change();
    target->update();
    while (!watch.painted && clock.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!watch.painted)
        std::fprintf(stderr, "no paint within 10 s\n");
    return clock.nsecsElapsed() / 1e6;
}

void print(const char *name, double value, const char *unit)
{
    std::printf("%s: %.1f %s\n", name, value, unit);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    QApplication app(argc, argv);
    int records = 5000;
    bool quietLog = false;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--quiet-log"))
            quietLog = true;
        else if (arg.toInt() > 0)
            records = arg.toInt();
    }
    if (quietLog)
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    else
        FileLog::install();

    const long rssStart = BenchProcess::statusKb("VmRSS:");
    QList<Apk> apks;
    for (int id = 1; id <= records; ++id) {
        Apk apk;
        apk.resourceId = id;
        apk.resourceName = QStringLiteral("应用%1 App%2").arg(id).arg(id * 7 % 1000);
        apk.url = QStringLiteral("http://127.0.0.1:9/files/apps/app%1.apk").arg(id);
        apk.fileSize = 1000 + id;
        apk.versionName = QStringLiteral("1.0.%1").arg(id);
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
    user.apks = apks.mid(0, 50);
    Resourses::instance()->systemPackages = {category};
    Resourses::instance()->userPackages = {user};
    const long rssCatalogue = BenchProcess::statusKb("VmRSS:");
    std::printf("records: %d count\n", records);
    std::fflush(stdout);

    ApkWidget page;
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
    const int steps = std::max(1, bar->maximum() / std::max(1, bar->pageStep()));
    clock.restart();
    for (int value = 0; value <= bar->maximum(); value += bar->pageStep())
        untilPainted(page.listWidget()->viewport(), [&] { bar->setValue(value); });
    print("scroll_page_mean", clock.nsecsElapsed() / 1e6 / (steps + 1), "ms");
    print("app_page_tiles_after_scroll", page.listWidget()->tiles().size(), "count");

    // The user package dialog lists every application of the catalogue; construction
    // included.
    clock.restart();
    auto *dialog = new EditPackageDialog(30000);
    auto *table = dialog->findChild<QTableView *>(QStringLiteral("tableView_Package"));
    untilPainted(table->viewport(), [&] { dialog->show(); });
    print("package_dialog_first_paint", clock.nsecsElapsed() / 1e6, "ms");
    print("package_dialog_rows", table->model()->rowCount(), "count");
    delete dialog;

    print("rss_before_catalogue", rssStart / 1024.0, "MB");
    print("rss_with_catalogue", rssCatalogue / 1024.0, "MB");
    print("rss_with_app_page", rssPage / 1024.0, "MB");
    print("rss_end", BenchProcess::statusKb("VmRSS:") / 1024.0, "MB");
    print("rss_peak", BenchProcess::statusKb("VmHWM:") / 1024.0, "MB");
    return 0;
}
