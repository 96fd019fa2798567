/*
 * Exercises the bug-report upload. BugReport sends a copy of the local log to an FTP server under
 * pcslog/<channel>, naming it log.log plus a timestamp, with connection settings read by
 * ReportSettings from the INI file named by QUORVEL_CONFIG. Before each test, init points that
 * variable at a fresh config and empties the log. Each test then writes a unique marker through
 * qDebug, so the uploaded copy and what stays local can be told apart. Uploads go to a local
 * TestFtpServer, while HeadMenu is driven directly for its reporting state, outcome messages,
 * settlement link and contact dialog.
 */
#include "app/filelog.h"
#include "app/messagedialog.h"
#include "app/paths.h"
#include "net/bugreport.h"
#include "net/contactusdialog.h"
#include "net/headmenu.h"
#include "net/reportsettings.h"
#include "net/user.h"
#include "support/adbserver.h"
#include "support/ftpserver.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

namespace
{
// These are the credentials the test FTP server accepts; writeConfig takes the password
// separately, so a row can supply a wrong one.
const char *ftpUser = "reporter";
const char *ftpPassword = "s3cret-Pw!";

// A missing file gives an empty array, so the contains assertions simply fail instead of erroring.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file under root, as paths relative to it.
QStringList filesUnder(const QString &root)
{
    QStringList found;
    // Hidden files are counted too, so an upload whose name starts with a dot is not missed.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(root).relativeFilePath(it.next());
    // Sorting makes the order independent of the directory listing.
    found.sort();
    return found;
}
} // namespace

// Catches the URLs the menu hands to the desktop.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // QDesktopServices calls this by the slot name "open" given to setUrlHandler, so the name must
    // stay as it is.
    void open(const QUrl &url) { urls << url; }
};

class TestBugReport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void remoteFolderStaysInsidePcslog_data();
    void remoteFolderStaysInsidePcslog();
    void remoteFileNameCarriesTime();
    void settingsDefaultsAndOverrides();

    void reportOutcome_data();
    void reportOutcome();
    void unreachableServerFails();

    void secondPressWhileRunningStartsNothing();
    void outcomeMessage_data();
    void outcomeMessage();
    void menuShapeAndPlacement();
    void settlementOpensConfiguredAddress();
    void contactDialogOpensAndCloses();

private:
    void writeConfig(quint16 port, const QString &password, const QString &settlementUrl = QString());
    void setChannel(const QString &channel);
    QString writeMarker();
    // Closes the next message dialog that opens and hands back its text.
    void answerNextMessage(QString *text);

    // Holds config.ini for the whole run; init deletes the file so each test starts from defaults.
    QTemporaryDir configDir;
};

void TestBugReport::initTestCase()
{
    QVERIFY(configDir.isValid());
    FileLog::install();
}

void TestBugReport::init()
{
    // The variable is set before anything reads settings, so both writeConfig and the code under
    // test use this temporary file.
    qputenv("QUORVEL_CONFIG", QDir(configDir.path()).filePath(QStringLiteral("config.ini")).toLocal8Bit());
    QFile::remove(QDir(configDir.path()).filePath(QStringLiteral("config.ini")));
    QFile log(FileLog::logFilePath());
    // Truncating the log means each test's assertions see only lines written during that test.
    QVERIFY(log.open(QIODevice::WriteOnly | QIODevice::Truncate));
    log.close();
}

void TestBugReport::writeConfig(quint16 port, const QString &password, const QString &settlementUrl)
{
    // Reads the same variable, so the values land in the file the code under test loads.
    QSettings settings(QString::fromLocal8Bit(qgetenv("QUORVEL_CONFIG")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("ftpHost"), QStringLiteral("127.0.0.1"));
    settings.setValue(QStringLiteral("ftpPort"), port);
    settings.setValue(QStringLiteral("ftpUser"), QString::fromLatin1(ftpUser));
    settings.setValue(QStringLiteral("ftpPassword"), password);
    // The settlement address is written only when given, so other tests keep the built-in default.
    if (!settlementUrl.isEmpty())
        settings.setValue(QStringLiteral("settlementUrl"), settlementUrl);
    // Flushes to disk before the code under test opens its own QSettings on the file.
    settings.sync();
}

void TestBugReport::setChannel(const QString &channel)
{
    // The channel is stored the way the application stores it, and it decides the remote folder.
    User user;
    user.channelId = channel;
    user.saveSettings();
}

QString TestBugReport::writeMarker()
{
    // The UUID makes every marker unique, so a line left over from an earlier test can never
    // match.
    const QString marker = QStringLiteral("marker-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    qDebug() << marker;
    return marker;
}

void TestBugReport::answerNextMessage(QString *text)
{
    // The message dialog is modal and blocks the caller until answered, as outcomeMessage shows by
    // comparing right after the call, so only a timer firing inside that dialog's event loop can
    // reach it. It polls every 20 ms.
    auto *timer = new QTimer(this);
    timer->setInterval(20);
    connect(timer, &QTimer::timeout, this, [timer, text] {
        auto *dialog = qobject_cast<MessageDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        *text = dialog->findChild<QLabel *>(QStringLiteral("label"))->text();
        dialog->findChild<QPushButton *>(QStringLiteral("pushButton_OK"))->click();
        // The timer removes itself after the first dialog it answers, so each call handles exactly
        // one message.
        timer->deleteLater();
    });
    timer->start();
}

void TestBugReport::remoteFolderStaysInsidePcslog_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain") << "shop01"
                           << "pcslog/shop01";
    QTest::newRow("chinese") << "渠道一"
                             << "pcslog/渠道一";
    // An empty channel leaves a trailing slash, so the upload goes into pcslog itself.
    QTest::newRow("empty uploads into pcslog itself") << ""
                                                      << "pcslog/";
    // A name that is exactly "." or ".." has each dot replaced, while slashes, backslashes, CR and
    // LF each become one underscore anywhere. For example, "x\r\nDELE y" becomes "x__DELE y",
    // keeping the blank.
    QTest::newRow("dot dot") << ".."
                             << "pcslog/__";
    QTest::newRow("dot") << "."
                         << "pcslog/_";
    QTest::newRow("climbing path") << "../../etc"
                                   << "pcslog/.._.._etc";
    QTest::newRow("absolute path") << "/etc"
                                   << "pcslog/_etc";
    QTest::newRow("backslash") << "a\\..\\b"
                               << "pcslog/a_.._b";
    QTest::newRow("line break smuggling a command") << "x\r\nDELE y"
                                                    << "pcslog/x__DELE y";
    QTest::newRow("dots inside a name stay") << "shop.v2"
                                             << "pcslog/shop.v2";
}

void TestBugReport::remoteFolderStaysInsidePcslog()
{
    QFETCH(QString, channel);
    QFETCH(QString, folder);
    QCOMPARE(BugReport::remoteFolder(channel), folder);
}

void TestBugReport::remoteFileNameCarriesTime()
{
    const QDateTime time(QDate(2015, 3, 2), QTime(14, 5, 9));
    // The timestamp is appended straight after "log.log", with zero-padded fields and a blank
    // between date and time.
    QCOMPARE(BugReport::remoteFileName(time), QStringLiteral("log.log2015-03-02 14:05:09"));
}

void TestBugReport::settingsDefaultsAndOverrides()
{
    // No config file exists after init, so these are the built-in values.
    const ReportSettings defaults = ReportSettings::load();
    QCOMPARE(defaults.ftpPort, quint16(21));
    QCOMPARE(defaults.ftpUser, QStringLiteral("wnuser"));
    QCOMPARE(defaults.ftpPassword, QStringLiteral("wnwn482*"));
    QVERIFY(!defaults.ftpHost.isEmpty());
    QVERIFY(QUrl(defaults.settlementUrl).isValid());

    writeConfig(2121, QStringLiteral("other"), QStringLiteral("https://pay.invalid/s"));
    const ReportSettings set = ReportSettings::load();
    QCOMPARE(set.ftpHost, QStringLiteral("127.0.0.1"));
    QCOMPARE(set.ftpPort, quint16(2121));
    QCOMPARE(set.ftpUser, QString::fromLatin1(ftpUser));
    QCOMPARE(set.ftpPassword, QStringLiteral("other"));
    QCOMPARE(set.settlementUrl, QStringLiteral("https://pay.invalid/s"));
}

void TestBugReport::reportOutcome_data()
{
    QTest::addColumn<bool>("pcslogPresent");
    QTest::addColumn<QString>("existingFolder");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<bool>("expectError");
    QTest::addColumn<QString>("expectLine");
    QTest::addColumn<QString>("expectFolder"); // where the upload lands, relative to the root

    const QString right = QString::fromLatin1(ftpPassword);
    QTest::newRow("success") << true << "" << right << "shop01" << false << "put file success"
                             << "pcslog/shop01";
    // A failed mkdir is only logged: the upload still goes into the existing folder and the report
    // counts as a success.
    QTest::newRow("channel folder exists") << true << "pcslog/shop01" << right << "shop01" << false << "mkdir error"
                                           << "pcslog/shop01";
    // Creating "pcslog/" fails because it already exists, and the file lands in pcslog directly.
    QTest::newRow("empty channel") << true << "" << right << "" << false << "mkdir error"
                                   << "pcslog";
    QTest::newRow("climbing channel") << true << "" << right << "../../escape" << false << "put file success"
                                      << "pcslog/.._.._escape";
    QTest::newRow("login refused") << true << ""
                                   << "wrong"
                                   << "shop01" << true << "login ftpserver  error"
                                   << "";
    // BugReport does not create pcslog; without it the change of directory fails and nothing is
    // uploaded.
    QTest::newRow("pcslog missing") << false << "" << right << "shop01" << true << "cd error "
                                    << "";
}

void TestBugReport::reportOutcome()
{
    QFETCH(bool, pcslogPresent);
    QFETCH(QString, existingFolder);
    QFETCH(QString, password);
    QFETCH(QString, channel);
    QFETCH(bool, expectError);
    QFETCH(QString, expectLine);
    QFETCH(QString, expectFolder);

    TestFtpServer server(QString::fromLatin1(ftpUser), QString::fromLatin1(ftpPassword));
    QVERIFY2(server.start(), qPrintable(server.lastError()));
    if (pcslogPresent)
        QVERIFY(QDir(server.root()).mkpath(QStringLiteral("pcslog")));
    if (!existingFolder.isEmpty())
        QVERIFY(QDir(server.root()).mkpath(existingFolder));
    writeConfig(server.port(), password);
    setChannel(channel);
    const QString marker = writeMarker();

    BugReport report(nullptr);
    QSignalSpy finished(&report, &BugReport::signalBugReportFinished);
    QVERIFY(report.startReport());
    // The upload is asynchronous: startReport returns at once, and the outcome arrives later as
    // the signal's first argument, true meaning error.
    QVERIFY(report.isRunning());
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.count(), 1);
    // On a surprise the log tells which step went wrong.
    QVERIFY2(finished.at(0).at(0).toBool() == expectError, readAll(FileLog::logFilePath()).constData());
    QVERIFY(!report.isRunning());

    const QByteArray localLog = readAll(FileLog::logFilePath());
    const QStringList uploaded = filesUnder(server.root());
    if (expectError) {
        QVERIFY(uploaded.isEmpty());
        QVERIFY2(localLog.contains(marker.toUtf8()), "a failed report keeps the local log");
        QVERIFY2(localLog.contains(expectLine.toUtf8()), localLog.constData());
    } else {
        QCOMPARE(uploaded.size(), 1);
        const QString file = uploaded.first();
        QCOMPARE(QFileInfo(file).path(), expectFolder);
        QVERIFY2(QFileInfo(file).fileName().startsWith(QLatin1String("log.log")), qPrintable(file));
        // mid(7) skips the seven characters of "log.log"; the remainder must parse as a time
        // within 60 seconds of now.
        const QDateTime stamp =
            QDateTime::fromString(QFileInfo(file).fileName().mid(7), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        QVERIFY2(stamp.isValid() && qAbs(stamp.secsTo(QDateTime::currentDateTime())) < 60, qPrintable(file));
        const QByteArray sent = readAll(QDir(server.root()).filePath(file));
        QVERIFY(sent.contains(marker.toUtf8()));
        // Failure lines such as "mkdir error" are logged before the copy is taken, so they travel
        // with it. "put file success" is only written afterwards, which is why it is exempt here
        // and checked locally below.
        QVERIFY2(sent.contains(expectLine.toUtf8()) || expectLine == QLatin1String("put file success"),
                 sent.constData());
        QVERIFY2(!localLog.contains(marker.toUtf8()), "a successful report empties the local log");
        // Only what was sent: lines written after the copy was taken stay.
        QVERIFY2(localLog.contains("put file success"), localLog.constData());
        // After a successful upload, no log.log.report file is left in the data folder.
        QVERIFY(!QFile::exists(AppPaths::dataFile(QStringLiteral("log.log.report"))));
        QVERIFY(!sent.contains(ftpPassword));
    }
    // Checked in every row, including failures and refused logins.
    QVERIFY2(!localLog.contains(ftpPassword), "the password never reaches the log");
}

void TestBugReport::unreachableServerFails()
{
    // Points the report at a port reported free, so the connection fails.
    writeConfig(TestAdbServer::freePort(), QString::fromLatin1(ftpPassword));
    setChannel(QStringLiteral("shop01"));
    const QString marker = writeMarker();
    BugReport report(nullptr);
    QSignalSpy finished(&report, &BugReport::signalBugReportFinished);
    QVERIFY(report.startReport());
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QVERIFY(readAll(FileLog::logFilePath()).contains(marker.toUtf8()));
    // The next report can run once this one is over.
    QVERIFY(report.startReport());
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.count(), 2);
}

void TestBugReport::secondPressWhileRunningStartsNothing()
{
    TestFtpServer server(QString::fromLatin1(ftpUser), QString::fromLatin1(ftpPassword));
    QVERIFY2(server.start(), qPrintable(server.lastError()));
    QVERIFY(QDir(server.root()).mkpath(QStringLiteral("pcslog")));
    writeConfig(server.port(), QString::fromLatin1(ftpPassword));
    setChannel(QStringLiteral("shop02"));
    writeMarker();

    HeadMenu menu;
    QSignalSpy finished(menu.bugReport(), &BugReport::signalBugReportFinished);
    QString message;
    answerNextMessage(&message);
    menu.show();
    // slotError starts a report and hides the menu. The second call below must not start another,
    // which the single signal and single uploaded file confirm.
    menu.slotError();
    QVERIFY(menu.isReporting());
    QVERIFY(!menu.isVisible());
    menu.show();
    menu.slotError(); // still running: nothing new starts
    QVERIFY(!menu.isVisible());

    QTRY_COMPARE_WITH_TIMEOUT(message, QStringLiteral("错误报告提交成功!"), 30000);
    QVERIFY(!menu.isReporting());
    // The pause gives a stray second upload time to finish before the counts are checked.
    QTest::qWait(300);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(filesUnder(server.root()).size(), 1);

    // After the outcome message the entry works again.
    message.clear();
    answerNextMessage(&message);
    menu.slotError();
    QTRY_COMPARE_WITH_TIMEOUT(message, QStringLiteral("错误报告提交成功!"), 30000);
    QCOMPARE(finished.count(), 2);
}

void TestBugReport::outcomeMessage_data()
{
    QTest::addColumn<bool>("error");
    QTest::addColumn<QString>("text");
    QTest::newRow("success") << false << "错误报告提交成功!";
    QTest::newRow("failure") << true << "错误报告提交失败!";
}

void TestBugReport::outcomeMessage()
{
    QFETCH(bool, error);
    QFETCH(QString, text);
    HeadMenu menu;
    QString message;
    answerNextMessage(&message);
    // Calls the finished slot directly with the error flag, without any upload, to check only the
    // message text and the cleared reporting state.
    menu.soltBugReportFinished(error);
    QCOMPARE(message, text);
    QVERIFY(!menu.isReporting());
}

void TestBugReport::menuShapeAndPlacement()
{
    HeadMenu menu;
    QCOMPARE(menu.size(), QSize(116, 164));
    QVERIFY(menu.windowFlags() & Qt::Popup);
    QVERIFY(menu.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(!menu.mask().isEmpty());
    QCOMPARE(menu.findChildren<QPushButton *>().size(), 4);

    QWidget host;
    host.setGeometry(100, 80, 300, 200);
    QPushButton button(&host);
    button.setGeometry(40, 10, 30, 20);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    menu.popUpAt(&button);
    QVERIFY(menu.isVisible());
    // The menu appears 5 px right and 15 px below the button's top-left corner. If the window
    // manager keeps the host at (100,80), the button corner maps to (140,90) and the menu goes to
    // (145,105).
    QCOMPARE(menu.pos(), button.mapToGlobal(QPoint(0, 0)) + QPoint(5, 15));
    QVERIFY(HeadMenu::instance() == HeadMenu::instance());
    // The shared instance is a single parentless top-level widget.
    QVERIFY(HeadMenu::instance()->parent() == nullptr);
}

void TestBugReport::settlementOpensConfiguredAddress()
{
    UrlCatcher catcher;
    // Routes https openings to the catcher instead of a browser; the handler is removed at the end
    // so later tests do not inherit it.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    writeConfig(21, QString::fromLatin1(ftpPassword), QStringLiteral("https://settle.invalid/pay"));
    HeadMenu menu;
    menu.show();
    menu.findChild<QPushButton *>(QStringLiteral("pushButton_AccountMange"))->click();
    QVERIFY(!menu.isVisible());
    QCOMPARE(catcher.urls, QList<QUrl>{QUrl(QStringLiteral("https://settle.invalid/pay"))});
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void TestBugReport::contactDialogOpensAndCloses()
{
    HeadMenu menu;
    menu.show();
    menu.findChild<QPushButton *>(QStringLiteral("pushButton_Contact"))->click();
    QVERIFY(!menu.isVisible());
    ContactUsDialog *dialog = nullptr;
    // The menu does not hand the dialog back, so it is searched for among the top-level widgets.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *found = qobject_cast<ContactUsDialog *>(widget))
            dialog = found;
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QVERIFY(dialog->isModal());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("联系我们"));
    // QPointer becomes null once the dialog is deleted; deletion happens later in the event loop,
    // so QTRY_VERIFY polls for it.
    QPointer<ContactUsDialog> guard(dialog);
    dialog->findChild<QPushButton *>(QStringLiteral("pushButton_Close"))->click();
    QTRY_VERIFY(guard.isNull()); // deleted once closed
}

QTEST_MAIN(TestBugReport)
#include "test_bugreport.moc"
