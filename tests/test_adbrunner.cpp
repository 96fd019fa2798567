#include "adb/adbrunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

// runAdb's own rules, checked with a stand-in tool: a script that prints its arguments one
// per line and exits with a code chosen by the first argument.
class TestAdbRunner : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void splitArguments_data();
    void splitArguments();
    void runAdbResult_data();
    void runAdbResult();
    void runKeepsOutputOfFailedRun();
    void argumentsAreNotResplit();
    void missingToolIsNotStarted();
    void pathGetsProgramDirectory();
    void realToolAnswers();
    void interruptEndsOnlyThatSessionsRuns();
    void limitsEndARun_data();
    void limitsEndARun();
    void timeLimitOfEachKind_data();
    void timeLimitOfEachKind();
    void childStartsClean_data();
    void childStartsClean();
    void runEndsWhenTheToolEndsNotItsOutput();

private:
    QTemporaryDir dir;
};

void TestAdbRunner::initTestCase()
{
    QVERIFY(dir.isValid());
    const QString script = dir.filePath(QStringLiteral("fake adb"));
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n"
               "case \"$1\" in\n"
               "  fail) echo 'Failure [INSTALL_FAILED_OLDER_SDK]' >&2; exit 1 ;;\n"
               "  usage) echo 'usage: adb [-d|-e|-s <serial>]'; exit 0 ;;\n"
               "  silent) exit 0 ;;\n"
               "  nul) printf 'before\\000after'; exit 0 ;;\n"
               "  path) echo \"$PATH\"; exit 0 ;;\n"
               "  endless) exec yes '[ro.product.model]: [Vexa Nine]' ;;\n"
               "  stdin) read line; echo \"got:$line\"; exit 0 ;;\n"
               "  fd) if [ -e /proc/$$/fd/$2 ]; then echo open; else echo closed; fi; exit 0 ;;\n"
               "  daemon) sleep 300 & echo \"$!\"; exit 0 ;;\n"
               "  -s) [ \"$3\" = wait ] && { echo '- waiting for device -'; exec sleep 60; } ;;\n"
               "esac\n"
               "for a in \"$@\"; do echo \"[$a]\"; done\n");
    file.close();
    QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
    AdbRunner::setProgram(script);
}

void TestAdbRunner::cleanupTestCase()
{
    AdbRunner::setProgram(QString());
}

void TestAdbRunner::splitArguments_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("serial form with two blanks")
        << " -s emulator-5554 shell getprop" << QStringList{"-s", "emulator-5554", "shell", "getprop"};
    QTest::newRow("quoted path with blanks and Chinese")
        << "install -r -f \"/tmp/my apps/游戏 1.apk\"" << QStringList{"install", "-r", "-f", "/tmp/my apps/游戏 1.apk"};
    QTest::newRow("empty") << "" << QStringList{};
}

void TestAdbRunner::splitArguments()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QCOMPARE(AdbRunner::splitArguments(text), expected);
}

void TestAdbRunner::runAdbResult_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("expected");
    QTest::newRow("success returns output") << "shell getprop"
                                            << "[shell]\n[getprop]\n";
    QTest::newRow("non-zero exit gives empty") << "fail"
                                               << "";
    QTest::newRow("usage text gives empty") << "usage"
                                            << "";
    QTest::newRow("no output gives empty") << "silent"
                                           << "";
    QTest::newRow("output ends at NUL") << "nul"
                                        << "before";
}

void TestAdbRunner::runAdbResult()
{
    QFETCH(QString, arguments);
    QFETCH(QString, expected);
    QCOMPARE(runAdb(arguments), expected);
}

void TestAdbRunner::runKeepsOutputOfFailedRun()
{
    const AdbRunResult result = AdbRunner::run({QStringLiteral("fail")});
    QVERIFY(result.started);
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.output, QStringLiteral("Failure [INSTALL_FAILED_OLDER_SDK]\n"));
    QVERIFY(!result.counted());
}

void TestAdbRunner::argumentsAreNotResplit()
{
    const QString path = QStringLiteral("/tmp/a \"quoted\" dir/应用 2.apk");
    const AdbRunResult result = AdbRunner::run({QStringLiteral("install"), QStringLiteral("-r"), path});
    QCOMPARE(result.output, QStringLiteral("[install]\n[-r]\n[%1]\n").arg(path));
}

void TestAdbRunner::missingToolIsNotStarted()
{
    AdbRunner::setProgram(dir.filePath(QStringLiteral("no-such-tool")));
    const AdbRunResult result = AdbRunner::run({QStringLiteral("devices")});
    QVERIFY(!result.started);
    QVERIFY(result.output.isEmpty());
    QCOMPARE(runAdb(QStringLiteral("devices")), QString());
    AdbRunner::setProgram(dir.filePath(QStringLiteral("fake adb")));
}

void TestAdbRunner::pathGetsProgramDirectory()
{
    const QString path = runAdb(QStringLiteral("path")).trimmed();
    const QString expectedTail =
        QDir::listSeparator() + QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
    QVERIFY2(path.endsWith(expectedTail), qPrintable(path));
    QVERIFY(path.startsWith(qEnvironmentVariable("PATH")));
}

void TestAdbRunner::realToolAnswers()
{
    AdbRunner::setProgram(QString());
    QVERIFY(QFile::exists(AdbRunner::program()));
    const QString version = runAdb(QStringLiteral("version"));
    AdbRunner::setProgram(dir.filePath(QStringLiteral("fake adb")));
    QVERIFY2(version.contains(QLatin1String("Android Debug Bridge")), qPrintable(version));
}

void TestAdbRunner::interruptEndsOnlyThatSessionsRuns()
{
    // Two sessions of the same serial (a phone that left and came back): ending the old
    // one's runs must not touch the new one's.
    AdbRunGuard oldSession, newSession;
    AdbRunResult gone, other;
    QThread *blocked = QThread::create([&] {
        AdbRunLimits limits;
        limits.guard = &oldSession;
        gone = AdbRunner::run({"-s", "emulator-5554", "wait"}, limits);
    });
    QThread *unrelated = QThread::create([&] {
        AdbRunLimits limits;
        limits.guard = &newSession;
        limits.timeLimitMs = 1500;
        other = AdbRunner::run({"-s", "emulator-5554", "wait"}, limits);
    });
    blocked->start();
    unrelated->start();
    QTest::qWait(300);
    QElapsedTimer clock;
    clock.start();
    oldSession.interrupt();
    QVERIFY(blocked->wait(5000));
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(gone.started);
    QVERIFY(gone.interrupted);
    QVERIFY(!gone.counted());
    QVERIFY(!unrelated->isFinished());
    QVERIFY(unrelated->wait(5000));
    QVERIFY(!other.interrupted);
    QVERIFY(other.timedOut);

    // Sticky: the old session starts nothing any more.
    AdbRunLimits limits;
    limits.guard = &oldSession;
    const AdbRunResult later = AdbRunner::run({QStringLiteral("devices")}, limits);
    QVERIFY(!later.started);
    QVERIFY(later.interrupted);
    delete blocked;
    delete unrelated;
}

void TestAdbRunner::limitsEndARun_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("timeLimitMs");
    QTest::addColumn<qint64>("maxOutput");
    QTest::addColumn<bool>("timedOut");
    QTest::addColumn<bool>("outputCut");
    QTest::newRow("endless output is cut") << QStringList{"endless"} << 60000 << qint64(1024 * 1024) << false << true;
    QTest::newRow("a run that never ends") << QStringList{"-s", "x", "wait"} << 500 << qint64(1024) << true << false;
}

void TestAdbRunner::limitsEndARun()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, timeLimitMs);
    QFETCH(qint64, maxOutput);
    AdbRunLimits limits;
    limits.timeLimitMs = timeLimitMs;
    limits.maxOutputBytes = maxOutput;
    QElapsedTimer clock;
    clock.start();
    const AdbRunResult result = AdbRunner::run(arguments, limits);
    QVERIFY(clock.elapsed() < 10000);
    QTEST(result.timedOut, "timedOut");
    QTEST(result.outputCut, "outputCut");
    QVERIFY(!result.counted());
    QVERIFY(result.output.toUtf8().size() <= maxOutput);
}

void TestAdbRunner::timeLimitOfEachKind_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("limitMs");
    QTest::newRow("install") << QStringList{"-s", "e-1", "install", "-r", "a.apk"} << 600000;
    QTest::newRow("uninstall") << QStringList{"-s", "e-1", "uninstall", "com.a"} << 120000;
    QTest::newRow("shell") << QStringList{"-s", "e-1", "shell", "getprop"} << 60000;
    QTest::newRow("forward") << QStringList{"-s", "e-1", "forward", "tcp:1", "tcp:2"} << 30000;
    QTest::newRow("server") << QStringList{"kill-server"} << 30000;
}

void TestAdbRunner::timeLimitOfEachKind()
{
    QFETCH(QStringList, arguments);
    QTEST(AdbRunner::timeLimitFor(arguments), "limitMs");
}

void TestAdbRunner::childStartsClean_data()
{
    // The shell of the stand-in tool unblocks signals itself, so the mask is read by grep.
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");
    QTest::newRow("input is empty, not the program's") << "" << QStringList{"stdin"} << "got:\n";
    QTest::newRow("no signal blocked, whatever the calling thread blocks")
        << "/bin/grep" << QStringList{"SigBlk", "/proc/self/status"} << "SigBlk:\t0000000000000000\n";
    QTest::newRow("a descriptor left inheritable is not inherited") << "" << QStringList{"fd"} << "closed\n";
}

void TestAdbRunner::childStartsClean()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
#ifndef Q_OS_LINUX
    QSKIP("looks at /proc");
#else
    // A descriptor opened without close-on-exec, as a library might, and signals blocked in the
    // calling thread, as a session's thread might have them.
    const int stray = ::open("/dev/null", O_RDONLY);
    QVERIFY(stray >= 0);
    sigset_t blocked, before;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    if (program.isEmpty())
        arguments << QString::number(stray);
    else
        AdbRunner::setProgram(program);
    const AdbRunResult result = AdbRunner::run(arguments);
    AdbRunner::setProgram(dir.filePath(QStringLiteral("fake adb")));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(stray);
    QVERIFY(result.started);
    QCOMPARE(result.exitCode, 0);
    QTEST(result.output, "expected");
#endif
}

void TestAdbRunner::runEndsWhenTheToolEndsNotItsOutput()
{
    // "adb start-server" leaves a server behind that still holds the run's output channel:
    // the run is over when the tool itself ends.
    // Were it waited for, the server's 300 s would run into the run's own time limit.
    const AdbRunResult result = AdbRunner::run({QStringLiteral("daemon")});
    bool ok = false;
    const qint64 left = result.output.trimmed().toLongLong(&ok);
    if (ok && left > 0)
        ::kill(pid_t(left), SIGKILL);
    QVERIFY(result.started);
    QVERIFY(ok);
    QCOMPARE(result.exitCode, 0);
    QVERIFY(!result.timedOut);
}

QTEST_GUILESS_MAIN(TestAdbRunner)
#include "test_adbrunner.moc"
