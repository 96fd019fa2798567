#include "app/filelog.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QtTest>

class TestFileLog : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void formatLine_data();
    void formatLine();
    void handlerAppendsOneLinePerMessage();
    void concurrentThreadsKeepLinesWhole();
    void trimBoundary_data();
    void trimBoundary();
    void trimKeepsCharactersNotBytes();
    void fatalLeavesItsLine();
};

static QByteArray readLog()
{
    QFile file(FileLog::logFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestFileLog::init()
{
    QFile::remove(FileLog::logFilePath());
}

void TestFileLog::formatLine_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("expected");
    QTest::newRow("debug") << int(QtDebugMsg) << "Debug: hello 世界";
    QTest::newRow("warning") << int(QtWarningMsg) << "Warning: hello 世界";
    QTest::newRow("critical") << int(QtCriticalMsg) << "Critical: hello 世界";
    QTest::newRow("fatal") << int(QtFatalMsg) << "Fatal: hello 世界";
}

void TestFileLog::formatLine()
{
    QFETCH(int, type);
    QFETCH(QString, expected);
    QCOMPARE(FileLog::formatLine(QtMsgType(type), QStringLiteral("hello 世界")), expected);
}

void TestFileLog::handlerAppendsOneLinePerMessage()
{
    FileLog::install();
    qDebug() << "postRequest" << QStringLiteral("中文");
    qWarning("plain %d", 7);
    qInstallMessageHandler(nullptr);
    QCOMPARE(readLog(), QByteArray("Debug: postRequest \"中文\"\nWarning: plain 7\n"));
}

void TestFileLog::concurrentThreadsKeepLinesWhole()
{
    FileLog::install();
    const int threads = 8;
    const int perThread = 200;
    const QString payload(300, QLatin1Char('x'));
    QList<QThread *> workers;
    for (int t = 0; t < threads; ++t) {
        workers.append(QThread::create([t, &payload] {
            for (int i = 0; i < perThread; ++i)
                qDebug("worker %d line %d %s", t, i, qPrintable(payload));
        }));
        workers.last()->start();
    }
    for (QThread *worker : workers) {
        QVERIFY(worker->wait(60000));
        delete worker;
    }
    qInstallMessageHandler(nullptr);

    const QList<QByteArray> lines = readLog().split('\n');
    QCOMPARE(lines.size(), threads * perThread + 1); // the last split part is empty
    QVERIFY(lines.last().isEmpty());
    const QRegularExpression whole(QStringLiteral("^Debug: worker \\d line \\d+ x{300}$"));
    for (int i = 0; i < lines.size() - 1; ++i)
        QVERIFY2(whole.match(QString::fromUtf8(lines.at(i))).hasMatch(), lines.at(i).left(80).constData());
}

void TestFileLog::trimBoundary_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("expectedSize");
    QTest::newRow("exactly the threshold stays") << FileLog::trimThreshold << FileLog::trimThreshold;
    QTest::newRow("one byte more is cut") << FileLog::trimThreshold + 1 << qint64(FileLog::keptCharacters);
    QTest::newRow("small log stays") << qint64(100) << qint64(100);
}

void TestFileLog::trimBoundary()
{
    QFETCH(qint64, size);
    QFETCH(qint64, expectedSize);
    {
        QFile file(FileLog::logFilePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray block(1024 * 1024, 'a');
        qint64 left = size - 1;
        while (left > 0) {
            const qint64 n = qMin<qint64>(left, block.size());
            file.write(block.constData(), n);
            left -= n;
        }
        file.write("Z"); // the newest byte must survive a trim
    }
    FileLog::trimLogFile();
    QFile file(FileLog::logFilePath());
    QCOMPARE(file.size(), expectedSize);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().endsWith('Z'));
}

void TestFileLog::trimKeepsCharactersNotBytes()
{
    // Three-byte characters: the kept tail counts characters, so it is three times the bytes.
    {
        QFile file(FileLog::logFilePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray chunk = QString(100000, QChar(0x4e2d)).toUtf8();
        while (file.size() <= FileLog::trimThreshold)
            file.write(chunk);
    }
    FileLog::trimLogFile();
    QFile file(FileLog::logFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QCOMPARE(text.size(), FileLog::keptCharacters);
    QCOMPARE(text.count(QChar(0x4e2d)), FileLog::keptCharacters);
}

void TestFileLog::fatalLeavesItsLine()
{
    if (qEnvironmentVariableIsSet("FILELOG_FATAL_CHILD")) {
        return; // handled in main before the test runs
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FILELOG_FATAL_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(30000));
    QVERIFY(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0);
    QCOMPARE(readLog(), QByteArray("Fatal: the end 终\n"));
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("FILELOG_FATAL_CHILD")) {
        FileLog::install();
        qFatal("the end %s", "终");
        return 0;
    }
    TestFileLog test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_filelog.moc"
