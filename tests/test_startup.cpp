#include "app/paths.h"

#include <QFile>
#include <QProcess>
#include <QtTest>

// Start-up as a user meets it: the real program, started twice.
class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void secondStartHandsOverAndLeaves();

private:
    static QString program() { return qEnvironmentVariable("QUORVEL_BIN_DIR") + QStringLiteral("/quorvel"); }
    static QByteArray log()
    {
        QFile file(AppPaths::dataFile(QStringLiteral("log.log")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

void TestStartup::secondStartHandsOverAndLeaves()
{
    QFile::remove(AppPaths::dataFile(QStringLiteral("agreefile.b")));
    QFile::remove(AppPaths::dataFile(QStringLiteral("log.log")));

    QProcess first;
    first.start(program(), QStringList());
    QVERIFY(first.waitForStarted());
    // A first start waits in the terms dialog.
    QTRY_VERIFY_WITH_TIMEOUT(log().contains("Debug: --------1\n"), 15000);

    const QByteArray logBefore = log();
    QProcess second;
    second.start(program(), QStringList());
    QVERIFY(second.waitForFinished(15000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);

    QTRY_VERIFY_WITH_TIMEOUT(log().contains("Debug: messageReceived \"Wake up!\"\n"), 5000);
    // What was added came from the first instance; the second one started nothing of its own.
    QVERIFY(log().startsWith(logBefore));
    QVERIFY(!log().mid(logBefore.size()).contains("--------1"));
    QVERIFY(first.state() == QProcess::Running);
    QVERIFY(!QFile::exists(AppPaths::dataFile(QStringLiteral("agreefile.b"))));

    first.kill();
    first.waitForFinished(5000);
}

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
