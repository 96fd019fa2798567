// Start-up as the shop assistant waits for it: from the start of the process to the login
// dialog on screen, and on to the main window on screen with a catalogue of 5,000
// applications (res.json in the data folder, every file and icon present as after a sync).
//   bench_startup [runs, default 5] [--apps N]
// The program is started as a child process of this one, once per run; the child runs the
// program's own start-up (runAsRunningInstance, the function main() runs) on the offscreen
// platform and notes when each step reached the screen. The child is this benchmark's
// binary, not `quorvel`, only so that it can watch the paints: the same objects, in the same
// order, from the same libraries. Times are taken on the monotonic clock both processes
// share, from the moment before the child was started.
// The account logs in by itself (stored password, login window not asked for) against the
// reference service on loopback, so the login figure is one real login exchange and no
// typing. The catalogue synchronisation and the update check go to a closed loopback port:
// they fail at once and leave the local catalogue in place, as with the service down.
// Figures (median over the runs; _first is the first run, whose files are not yet cached
// and whose record database is created; _min the best):
//   startup_login_shown: process start to the first paint of the login dialog.
//   startup_login_exchange: first paint of the login dialog to its close (the automatic
//     login's 50 ms pause, the HTTP exchange, the saved login).
//   startup_window_built: login dialog closed to the main window's show() (its
//     construction, which loads the 5,000 applications into the views).
//   startup_window_shown: process start to the first paint of the application list in the
//     main window.
//   startup_window_after_login: login dialog closed to that paint.
//   startup_peak_rss: VmHWM of the child when the window was shown.
//   startup_log_lines: lines the program wrote to its log per start, up to that moment.
#include "app/mainwindow.h"
#include "app/paths.h"
#include "app/singleinstance.h"
#include "app/startup.h"
#include "bench/benchprocess.h"
#include "catalogue/apklistwidget.h"
#include "catalogue/apkpaths.h"
#include "catalogue/apkwidget.h"
#include "catalogue/resourses.h"
#include "net/logindialog.h"
#include "support/adbserver.h"
#include "support/referenceservice.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>

namespace
{

const char startVariable[] = "QUORVEL_BENCH_START_NS";

qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// --- the child: the program's start-up, watched -------------------------------------------

void mark(const char *name)
{
    std::printf("mark %s %lld\n", name, static_cast<long long>(monotonicNs()));
    std::fflush(stdout);
}

// Notes when the login dialog and the main window first reach the screen, and ends the
// process once the main window's application list has been painted.
class StartWatch : public QObject
{
public:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (!object->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(object);
        switch (event->type()) {
        case QEvent::Paint:
            if (!loginShown && qobject_cast<loginDialog *>(widget->window())) {
                loginShown = true;
                mark("login_shown");
            }
            if (!windowPainted && qobject_cast<MainWindow *>(widget->window())) {
                windowPainted = true;
                mark("window_first_paint");
            }
            // The tiles cover the list's viewport, which then has nothing of its own to paint.
            if (appList && !windowShown && (widget == appList || appList->isAncestorOf(widget))) {
                windowShown = true;
                mark("window_shown");
                // Whatever the same frame still paints comes first.
                QTimer::singleShot(0, [] {
                    std::printf("peak_rss %lld\n", BenchProcess::statusKb("VmHWM:"));
                    std::printf("apps_listed %d\n", listed);
                    std::fflush(stdout);
                    // The program would now run; its teardown (adb server stop, thread
                    // joins) is not start-up.
                    std::_Exit(0);
                });
            }
            break;
        case QEvent::Hide:
            if (!loginDone && qobject_cast<loginDialog *>(widget)) {
                loginDone = true;
                mark("login_done");
            }
            break;
        case QEvent::Show:
            if (auto *window = qobject_cast<MainWindow *>(widget)) {
                if (!windowBuilt) {
                    windowBuilt = true;
                    mark("window_built");
                    if (auto *apps = window->findChild<ApkWidget *>()) {
                        appList = apps->listWidget()->viewport();
                        listed = apps->listWidget()->shownApks().size();
                    }
                }
            }
            break;
        default:
            break;
        }
        return false;
    }

    static int listed;

private:
    bool loginShown = false;
    bool loginDone = false;
    bool windowBuilt = false;
    bool windowPainted = false;
    bool windowShown = false;
    QPointer<QWidget> appList;
};

int StartWatch::listed = 0;

int runChild(int argc, char *argv[])
{
    mark("main");
    // As main() does it.
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvel"));
    SingleInstance instance;
    if (instance.isRunning()) {
        std::fprintf(stderr, "another instance holds the data folder\n");
        return 3;
    }
    mark("application");
    StartWatch watch;
    app.installEventFilter(&watch);
    QTimer::singleShot(120000, [] {
        std::fprintf(stderr, "the main window was not shown within 120 s\n");
        std::_Exit(4);
    });
    return runAsRunningInstance(app, instance);
}

// --- the parent: the data folder, the services, the runs ----------------------------------

QByteArray iconBytes(int hue)
{
    QImage image(72, 72, QImage::Format_ARGB32);
    image.fill(QColor::fromHsv(hue % 360, 160, 220));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// An "all" category with every application first (the view opens on it), eight topical
// categories sharing them out, and twenty server packages of ten; every file and icon on
// disk as after a finished synchronisation.
bool writeCatalogue(int count)
{
    const QString closed = QStringLiteral("http://127.0.0.1:9/");
    QList<QByteArray> icons;
    for (int i = 0; i < 16; ++i)
        icons.append(iconBytes(i * 23));
    QList<Apk> apks;
    for (int id = 1; id <= count; ++id) {
        Apk apk;
        apk.resourceId = id;
        apk.resourceName = QStringLiteral("应用%1 App%2").arg(id).arg(id * 7 % 1000);
        apk.packageName = QStringLiteral("com.bench.app%1").arg(id);
        apk.versionName = QStringLiteral("1.%1").arg(id % 40);
        apk.fileSize = 2000000 + id * 997;
        apk.url = closed + QStringLiteral("files/apps/app%1.apk").arg(id);
        apk.logo = closed + QStringLiteral("files/others/app%1.png").arg(id);
        apk.sign = QStringLiteral("%1").arg(id, 32, 16, QLatin1Char('0'));
        apk.brief = QStringLiteral("第%1个应用的简介").arg(id);
        apk.stars = id % 5 + 1;
        if (!writeFile(apkFilePath(apk), QByteArray("PK")) || !writeFile(logoFilePath(apk), icons.at(id % 16)))
            return false;
        apks.append(apk);
    }
    QList<Package> packages;
    for (int p = 0; p < 20; ++p) {
        Package package;
        package.id = 1 + p;
        package.type = SystemPackage;
        package.name = QStringLiteral("套餐%1").arg(p + 1);
        for (int i = 0; i < 10; ++i)
            package.apks.append(apks.at((p * 37 + i * 101) % count));
        packages.append(package);
    }
    Package all;
    all.id = 500;
    all.type = Category;
    all.name = QStringLiteral("全部");
    all.apks = apks;
    packages.append(all);
    const int topics = 8;
    for (int c = 0; c < topics; ++c) {
        Package category;
        category.id = 501 + c;
        category.type = Category;
        category.name = QStringLiteral("分类%1").arg(c + 1);
        for (int i = c; i < count; i += topics)
            category.apks.append(apks.at(i));
        packages.append(category);
    }
    Resourses::instance()->systemPackages = packages;
    Resourses::instance()->saveSystemPackages();
    return QFileInfo(AppPaths::dataFile(QStringLiteral("res.json"))).size() > 0;
}

void writeConfig(const QString &path, const ReferenceService &service)
{
    QSettings settings(path, QSettings::IniFormat);
    const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(TestAdbServer::freePort());
    settings.setValue(QStringLiteral("loginUrl"), service.url(QStringLiteral("/rs/pclogin/authenticate")));
    settings.setValue(QStringLiteral("resourceUrl"), closed + QStringLiteral("/rs/pc/adm/getcombo"));
    settings.setValue(QStringLiteral("categoryUrl"), closed + QStringLiteral("/rs/pc/adm/getcategory"));
    settings.setValue(QStringLiteral("postLogUrl"), closed + QStringLiteral("/rs/pc/log/localPhoneLogs"));
    settings.setValue(QStringLiteral("commitVersionUrl"), closed + QStringLiteral("/rs/box/boxProcedureLog"));
    settings.setValue(QStringLiteral("updataSoftWareUrl"),
                      closed + QStringLiteral("/interface/getUpdateProcedure.jsp"));
    settings.sync();
}

void writeAccount()
{
    QFile marker(AppPaths::dataFile(QStringLiteral("agreefile.b")));
    if (marker.open(QIODevice::WriteOnly))
        marker.close();
    QSettings user(AppPaths::dataFile(QStringLiteral("user.ini")), QSettings::IniFormat);
    // The reference service's demo account; the login dialog logs in by itself.
    user.setValue(QStringLiteral("showLoginWindow"), false);
    user.setValue(QStringLiteral("rememberUser"), true);
    user.setValue(QStringLiteral("rememberPwd"), true);
    user.setValue(QStringLiteral("channelId"), QStringLiteral("demo"));
    user.setValue(QStringLiteral("enPwd"), QStringLiteral("fe01ce2a7fbac8fafaed7c982a04e229"));
    user.sync();
}

struct Run {
    QMap<QString, qint64> marks; // ns after the child's start
    long peakKb = -1;
    int listed = 0;
};

bool runOnce(const QString &program, Run &run)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const qint64 start = monotonicNs();
    environment.insert(QLatin1String(startVariable), QString::number(start));
    child.setProcessEnvironment(environment);
    child.start(program, {QStringLiteral("--child")});
    if (!child.waitForFinished(180000)) {
        child.kill();
        child.waitForFinished(5000);
        std::fprintf(stderr, "the child did not end\n");
        return false;
    }
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 3 && parts.at(0) == "mark")
            run.marks.insert(QString::fromLatin1(parts.at(1)), parts.at(2).toLongLong() - start);
        else if (parts.size() == 2 && parts.at(0) == "peak_rss")
            run.peakKb = parts.at(1).toLong();
        else if (parts.size() == 2 && parts.at(0) == "apps_listed")
            run.listed = parts.at(1).toInt();
    }
    if (child.exitCode() != 0 || !run.marks.contains(QStringLiteral("window_shown"))) {
        std::fprintf(stderr, "the child ended with %d before the main window was shown; it reached: %s\n",
                     child.exitCode(), qPrintable(QStringList(run.marks.keys()).join(QLatin1Char(' '))));
        // The program's own account of what held it up.
        QFile log(AppPaths::dataFile(QStringLiteral("log.log")));
        if (log.open(QIODevice::ReadOnly)) {
            const QByteArray text = log.readAll();
            std::fprintf(stderr, "end of log.log:\n%s\n", text.right(3000).constData());
        }
        return false;
    }
    return true;
}

void printFigure(const char *name, QList<double> values, const char *unit)
{
    const double first = values.first();
    std::sort(values.begin(), values.end());
    const double median = values.at(values.size() / 2);
    std::printf("%s: %.1f %s\n", name, median, unit);
    std::printf("%s_first: %.1f %s\n", name, first, unit);
    std::printf("%s_min: %.1f %s\n", name, values.first(), unit);
    std::fflush(stdout);
}

int runParent(int argc, char *argv[])
{
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return 1;
    qputenv("XDG_DATA_HOME", QFile::encodeName(scratch.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch.filePath(QStringLiteral("config"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(scratch.filePath(QStringLiteral("cache"))));
#ifdef QUORVEL_SOURCE_ROOT
    if (qEnvironmentVariableIsEmpty("QUORVEL_SOURCE_DIR"))
        qputenv("QUORVEL_SOURCE_DIR", QUORVEL_SOURCE_ROOT);
#endif
    QApplication app(argc, argv);
    int runs = 5;
    int count = 5000;
    const QStringList arguments = app.arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--apps"))
            count = qMax(1, arguments.value(++i).toInt());
        else if (arguments.at(i).toInt() > 0)
            runs = arguments.at(i).toInt();
    }

    // The device monitor restarts the adb server it is pointed at: a private one, never 5037.
    TestAdbServer adbServer;
    ReferenceService service;
    if (!adbServer.start() || !service.start()) {
        std::fprintf(stderr, "the private adb server or the reference service did not start\n");
        return 1;
    }
    const QString config = scratch.filePath(QStringLiteral("config.ini"));
    writeConfig(config, service);
    qputenv("QUORVEL_CONFIG", QFile::encodeName(config));
    writeAccount();
    if (!writeCatalogue(count)) {
        std::fprintf(stderr, "could not write the catalogue\n");
        return 1;
    }
    std::printf("method: in-process start-up (runAsRunningInstance) in a child process per run, offscreen\n");
    std::printf("catalogue: %d apps\n", count);
    std::printf("runs: %d count\n", runs);
    std::printf("load_at_start: %.2f\n", QString::fromLatin1([] {
                                             QFile file(QStringLiteral("/proc/loadavg"));
                                             return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
                                         }())
                                             .section(QLatin1Char(' '), 0, 0)
                                             .toDouble());
    std::fflush(stdout);

    QList<Run> done;
    for (int r = 0; r < runs; ++r) {
        Run run;
        if (!runOnce(QCoreApplication::applicationFilePath(), run))
            return 2;
        done.append(run);
    }
    const auto figure = [&](const char *name, const std::function<double(const Run &)> &of, const char *unit) {
        QList<double> values;
        for (const Run &run : qAsConst(done))
            values.append(of(run));
        printFigure(name, values, unit);
    };
    const auto at = [](const Run &run, const char *name) { return run.marks.value(QLatin1String(name)) / 1e6; };
    figure(
        "startup_main_entered", [&](const Run &r) { return at(r, "main"); }, "ms");
    figure(
        "startup_login_shown", [&](const Run &r) { return at(r, "login_shown"); }, "ms");
    figure(
        "startup_login_exchange", [&](const Run &r) { return at(r, "login_done") - at(r, "login_shown"); }, "ms");
    figure(
        "startup_window_built", [&](const Run &r) { return at(r, "window_built") - at(r, "login_done"); }, "ms");
    figure(
        "startup_window_after_login", [&](const Run &r) { return at(r, "window_shown") - at(r, "login_done"); }, "ms");
    figure(
        "startup_window_shown", [&](const Run &r) { return at(r, "window_shown"); }, "ms");
    figure(
        "startup_peak_rss", [](const Run &r) { return r.peakKb / 1024.0; }, "MB");
    std::printf("apps_in_first_view: %d count\n", done.first().listed);
    // Every line is one open, append and close of the log file.
    QFile log(AppPaths::dataFile(QStringLiteral("log.log")));
    if (log.open(QIODevice::ReadOnly))
        std::printf("startup_log_lines: %.0f lines per start\n", double(log.readAll().count('\n')) / runs);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--child") == 0)
            return runChild(argc, argv);
    }
    return runParent(argc, argv);
}
