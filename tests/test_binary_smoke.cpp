// The real quorvel executable on a real X server (Xvfb), driven from outside as a user would:
// xdotool types the demo login into its login dialog and later quits it through the title
// bar's close question. The reference service, a private adb server and three simulated
// phones stand around it on loopback; what happened is read from the service, the phones and
// the program's log.
#include "app/paths.h"
#include "support/accountfiles.h"
#include "support/adbserver.h"
#include "support/phonesession.h"
#include "support/referenceservice.h"
#include "support/simulatedphones.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace
{

const QStringList appFiles = {"weather.apk", "notes.apk", "music.apk"};
const QStringList phoneNames = {"vexa", "lumora", "kestrel"};

QString logFileText()
{
    QFile file(AppPaths::dataFile(QStringLiteral("log.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestBinarySmoke : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void loginSyncPhonesAndQuit();
    void sessionEndIsAQuit();

private:
    bool startXServer(QString *why);
    // Runs xdotool on our display; false when it failed. Its standard output goes to output.
    bool xdotool(const QStringList &arguments, QString *output = nullptr, int timeoutMs = 10000);
    // The id of the visible window whose title matches, waiting for it to appear.
    QString waitForWindow(const QString &titlePattern, int timeoutMs);
    QSize windowSize(const QString &window);
    QProcessEnvironment programEnvironment() const;

    QProcess xvfb;
    QString display;
    TestAdbServer adbServer;
    ReferenceService service;
    std::unique_ptr<SimulatedPhones> phones;
    QProcess program;
};

bool TestBinarySmoke::startXServer(QString *why)
{
    const QString server = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (server.isEmpty()) {
        *why = QStringLiteral("Xvfb is not installed");
        return false;
    }
    // -displayfd: the server picks a free display number itself and prints it.
    // -noreset: the second program of the test must not meet the reset that follows the first one.
    xvfb.start(server, {"-displayfd", "1", "-noreset", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    if (!xvfb.waitForStarted(10000)) {
        *why = QStringLiteral("Xvfb did not start: ") + xvfb.errorString();
        return false;
    }
    QByteArray printed;
    QDeadlineTimer deadline(20000);
    while (!printed.contains('\n') && !deadline.hasExpired() && xvfb.state() == QProcess::Running) {
        xvfb.waitForReadyRead(200);
        printed += xvfb.readAllStandardOutput();
    }
    bool ok = false;
    const int number = printed.trimmed().toInt(&ok);
    if (!ok) {
        *why = QStringLiteral("Xvfb did not come up: ") + QString::fromLocal8Bit(xvfb.readAllStandardError());
        return false;
    }
    display = QStringLiteral(":%1").arg(number);
    return true;
}

QProcessEnvironment TestBinarySmoke::programEnvironment() const
{
    // The test's own environment carries the adb server port, QUORVEL_CONFIG and the data
    // folder; only the display differs.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
}

bool TestBinarySmoke::xdotool(const QStringList &arguments, QString *output, int timeoutMs)
{
    QProcess run;
    run.setProcessEnvironment(programEnvironment());
    run.start(QStringLiteral("xdotool"), arguments);
    if (!run.waitForFinished(timeoutMs)) {
        run.kill();
        run.waitForFinished(2000);
        return false;
    }
    if (output)
        *output = QString::fromUtf8(run.readAllStandardOutput());
    return run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
}

QString TestBinarySmoke::waitForWindow(const QString &titlePattern, int timeoutMs)
{
    QString id;
    const bool found = QTest::qWaitFor(
        [&] {
            QString listed;
            xdotool({"search", "--onlyvisible", "--name", titlePattern}, &listed);
            id = listed.split('\n', Qt::SkipEmptyParts).value(0);
            return !id.isEmpty();
        },
        timeoutMs);
    return found ? id : QString();
}

QSize TestBinarySmoke::windowSize(const QString &window)
{
    QString shape;
    if (!xdotool({"getwindowgeometry", "--shell", window}, &shape))
        return QSize();
    const QRegularExpressionMatch width = QRegularExpression(QStringLiteral("WIDTH=(\\d+)")).match(shape);
    const QRegularExpressionMatch height = QRegularExpression(QStringLiteral("HEIGHT=(\\d+)")).match(shape);
    if (!width.hasMatch() || !height.hasMatch())
        return QSize();
    return QSize(width.captured(1).toInt(), height.captured(1).toInt());
}

void TestBinarySmoke::initTestCase()
{
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(),
             "xdotool is missing: run scripts/install-deps.sh");
    // The set-up installs Xvfb: without it this test fails rather than passing unseen.
    QString why;
    QVERIFY2(startXServer(&why), qPrintable(why + QStringLiteral(": run scripts/install-deps.sh")));

    QVERIFY(QDir(AppPaths::dataDir()).removeRecursively());
    QVERIFY(service.start());
    const QString config = service.useAsConfig();
    shortenHelperWaits(config, 300, 1000);
    for (const QString &name : appFiles)
        QVERIFY(service.putApk(QStringLiteral("apps/") + name,
                               QStringLiteral("com.quorvel.smoke.") + name.section('.', 0, 0)));
    QVERIFY(service.putApk(QStringLiteral("helper/TovuBox.apk"), QStringLiteral("ror.oraduza.vir.iz")));

    QVERIFY(adbServer.start());
    phones = std::make_unique<SimulatedPhones>(adbServer);
    QVERIFY2(phones->start({QJsonObject{{"name", phoneNames.at(0)}, {"maker", "Vexa"}},
                            QJsonObject{{"name", phoneNames.at(1)}, {"kind", "old"}, {"maker", "Lumora"}},
                            QJsonObject{{"name", phoneNames.at(2)}, {"maker", "Kestrel"}}}),
             qPrintable(phones->errorString()));

    QVERIFY(markTermsAccepted());
}

void TestBinarySmoke::cleanupTestCase()
{
    if (program.state() != QProcess::NotRunning) {
        program.kill();
        program.waitForFinished(5000);
    }
    phones.reset();
    adbServer.stop();
    if (xvfb.state() != QProcess::NotRunning) {
        xvfb.terminate();
        if (!xvfb.waitForFinished(5000))
            xvfb.kill();
    }
}

void TestBinarySmoke::loginSyncPhonesAndQuit()
{
    program.setProcessEnvironment(programEnvironment());
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(qEnvironmentVariable("QUORVEL_BIN_DIR") + QStringLiteral("/quorvel"), QStringList());
    QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));

    // The login dialog ("登陆"): click into each field and type, then Return for "登录".
    const QString login = waitForWindow(QStringLiteral("^登陆$"), 90000);
    if (login.isEmpty() && program.state() == QProcess::NotRunning && program.exitCode() == 0)
        QFAIL("the program handed over to another running instance and left (one left over from an earlier run?)");
    QVERIFY2(!login.isEmpty(), "no login window on the display");
    QVERIFY(xdotool({"mousemove", "--sync", "--window", login, "200", "160", "click", "1"}));
    QVERIFY(xdotool({"type", "--delay", "40", "demo"}));
    QVERIFY(xdotool({"mousemove", "--sync", "--window", login, "200", "202", "click", "1"}));
    QVERIFY(xdotool({"type", "--delay", "40", "demo"}));
    QVERIFY(xdotool({"key", "Return"}));

    // The service saw one login of the demo account, and the program took it.
    QTRY_COMPARE_WITH_TIMEOUT(service.requestCount(QStringLiteral("/rs/pclogin/authenticate")), 1, 90000);
    const QString sent =
        service.requests(QStringLiteral("/rs/pclogin/authenticate")).first().toMap().value("body").toString();
    const QJsonObject body = QJsonDocument::fromJson(sent.toUtf8()).object();
    QCOMPARE(body.value("accout").toString(), QStringLiteral("demo"));
    // What was typed, as its MD5 digest.
    QCOMPARE(body.value("password").toString(), QStringLiteral("fe01ce2a7fbac8fafaed7c982a04e229"));
    QTRY_VERIFY_WITH_TIMEOUT(logFileText().contains(QStringLiteral("Debug: loginResult \"\"")), 90000);
    QVERIFY(!waitForWindow(QStringLiteral("^途沃助手$"), 90000).isEmpty());

    // The catalogue came down: every file fetched and the synchronisation finished cleanly.
    const QRegularExpression finishedCleanly(QStringLiteral("Sync Finished!:\\d+:0\""));
    QTRY_VERIFY_WITH_TIMEOUT(logFileText().contains(finishedCleanly), 60000);
    for (const QString &name : appFiles)
        QCOMPARE(service.requestCount(QStringLiteral("/files/apps/") + name), 1);

    // Each phone got the helper and answered its storage and application-list requests.
    for (const QString &name : phoneNames) {
        const auto asked = [&](int code) {
            for (const QJsonValue &request : phones->state(name).value("helperRequests").toArray())
                if (request.toObject().value("code").toInt() == code)
                    return true;
            return false;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(asked(1000) && asked(1001), qPrintable(name), 60000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(logFileText().count(QStringLiteral("slotHandPluginData 1001")) >= phoneNames.size(),
                             30000);
    QCOMPARE(program.state(), QProcess::Running);

    // Quit as a user does: the close button at the title bar's right end, then "退出程序",
    // the left one of the question's two buttons.
    const QString mainWindow = waitForWindow(QStringLiteral("^途沃助手$"), 5000);
    QVERIFY(!mainWindow.isEmpty());
    QVERIFY(xdotool({"mousemove", "--sync", "--window", mainWindow, "1003", "15", "click", "1"}));
    const QString question = waitForWindow(QStringLiteral("^提示$"), 20000);
    QVERIFY2(!question.isEmpty(), "no close question");
    const QSize size = windowSize(question);
    QVERIFY(size.isValid());
    const QString x = QString::number(size.width() / 2 - 51);
    const QString y = QString::number(size.height() - 30);
    QVERIFY(xdotool({"mousemove", "--sync", "--window", question, x, y, "click", "1"}));

    QVERIFY2(program.waitForFinished(30000), "the program did not end after 退出程序");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(logFileText().contains(QStringLiteral("----------end----------- 0")));
}

// Logout or shutdown sends SIGTERM: the program quits as when the user quits, so the phones'
// runs end and the adb server is stopped instead of being left behind.
void TestBinarySmoke::sessionEndIsAQuit()
{
    QVERIFY(adbServer.start());
    const int before = logFileText().count(QStringLiteral("slotAdbSocketConnected"));
    program.setProcessEnvironment(programEnvironment());
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(qEnvironmentVariable("QUORVEL_BIN_DIR") + QStringLiteral("/quorvel"), QStringList());
    QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));
    const QString login = waitForWindow(QStringLiteral("^登陆$"), 90000);
    QVERIFY2(!login.isEmpty(), "no login window on the display");
    // The account may be filled in from the first login: replace whatever the fields hold.
    QVERIFY(xdotool({"mousemove", "--sync", "--window", login, "200", "160", "click", "1"}));
    QVERIFY(xdotool({"key", "ctrl+a", "BackSpace"}));
    QVERIFY(xdotool({"type", "--delay", "40", "demo"}));
    QVERIFY(xdotool({"mousemove", "--sync", "--window", login, "200", "202", "click", "1"}));
    QVERIFY(xdotool({"key", "ctrl+a", "BackSpace"}));
    QVERIFY(xdotool({"type", "--delay", "40", "demo"}));
    QVERIFY(xdotool({"key", "Return"}));
    QVERIFY(!waitForWindow(QStringLiteral("^途沃助手$"), 90000).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(logFileText().count(QStringLiteral("slotAdbSocketConnected")) > before, 60000);

    program.terminate();
    QVERIFY2(program.waitForFinished(30000), "the program did not end after SIGTERM");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    const QString log = logFileText();
    QVERIFY(log.contains(QStringLiteral("taken as quit")));
    QVERIFY(log.lastIndexOf(QStringLiteral("taken as quit")) < log.lastIndexOf(QStringLiteral("stopAdbServer")));
    // The server is down and no session started it again.
    QTest::qWait(1000);
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, adbServer.port());
    QVERIFY(!probe.waitForConnected(2000));
}

QTEST_GUILESS_MAIN(TestBinarySmoke)
#include "test_binary_smoke.moc"
