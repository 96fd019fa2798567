/*
 * Checks the file logger: line formatting, the installed message handler that appends each Qt
 * message to the log file as one line, trimming an oversized log to a tail of characters, masking
 * IMEI- and MAC-like values, owner-only permissions, and the copy-then-drop pair used for upload.
 * init removes the log before every test, and tests that install the handler put Qt's default back
 * with qInstallMessageHandler(nullptr) before reading the file, so only their own messages are in
 * it. For the fatal case, main runs this same binary again as a child, which it recognises by the
 * FILELOG_FATAL_CHILD environment variable.
 */
#include "app/filelog.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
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
    void deviceIdsAreMasked_data();
    void deviceIdsAreMasked();
    void logIsOwnerOnlyAndMasked();
    void uploadDropsOnlyWhatWasCopied();
};

// Returns the whole log, or an empty array when the file cannot be opened, so a missing log
// compares equal to an empty one.
static QByteArray readLog()
{
    QFile file(FileLog::logFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs before each test function, so every test reads only the lines it wrote itself.
void TestFileLog::init()
{
    QFile::remove(FileLog::logFilePath());
}

// The type goes through the table as an int and is cast back to QtMsgType in formatLine. Each
// expected line is the type's word, a colon, a space and the message, with no trailing newline.
// The Chinese text checks that non-ASCII characters pass through unchanged.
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

// Two messages from different macros must give exactly two newline-ended lines in call order.
// qDebug's stream puts a space between items and quotes a QString argument, which is why the
// Chinese word appears in quotes.
void TestFileLog::handlerAppendsOneLinePerMessage()
{
    FileLog::install();
    qDebug() << "postRequest" << QStringLiteral("中文");
    qWarning("plain %d", 7);
    qInstallMessageHandler(nullptr);
    QCOMPARE(readLog(), QByteArray("Debug: postRequest \"中文\"\nWarning: plain 7\n"));
}

// Eight threads log 200 lines of about 320 characters each at the same time. Every line in the
// file must match the whole pattern, so a line that was cut into or joined with another line fails
// the regex.
void TestFileLog::concurrentThreadsKeepLinesWhole()
{
    FileLog::install();
    const int threads = 8;
    const int perThread = 200;
    const QString payload(300, QLatin1Char('x'));
    QList<QThread *> workers;
    for (int t = 0; t < threads; ++t) {
        // payload is captured by reference, which holds because every worker is waited for before
        // this function returns.
        workers.append(QThread::create([t, &payload] {
            for (int i = 0; i < perThread; ++i)
                qDebug("worker %d line %d %s", t, i, qPrintable(payload));
        }));
        workers.last()->start();
    }
    for (QThread *worker : workers) {
        // The wait is bounded at a minute per worker, so a stuck thread fails the test instead of
        // hanging it. Each QThread is deleted only after it has finished.
        QVERIFY(worker->wait(60000));
        delete worker;
    }
    qInstallMessageHandler(nullptr);

    // A log that ends in '\n' splits into 8 * 200 = 1600 lines plus one empty part, 1601 in all.
    const QList<QByteArray> lines = readLog().split('\n');
    QCOMPARE(lines.size(), threads * perThread + 1); // the last split part is empty
    QVERIFY(lines.last().isEmpty());
    // A single \d is enough for the thread number because t runs from 0 to 7.
    const QRegularExpression whole(QStringLiteral("^Debug: worker \\d line \\d+ x{300}$"));
    for (int i = 0; i < lines.size() - 1; ++i)
        QVERIFY2(whole.match(QString::fromUtf8(lines.at(i))).hasMatch(), lines.at(i).left(80).constData());
}

// The cut is decided by byte size. A file of exactly trimThreshold bytes stays as it is, while one
// more byte cuts it to keptCharacters, which for this ASCII content is also its byte count.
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
        // Writes size - 1 bytes of 'a' in 1 MB blocks and then one 'Z', giving a file of exactly
        // size bytes that ends with the marker. For size 100 that is 99 'a' and the 'Z'.
        qint64 left = size - 1;
        while (left > 0) {
            const qint64 n = qMin<qint64>(left, block.size());
            file.write(block.constData(), n);
            left -= n;
        }
        file.write("Z"); // the newest byte must survive a trim
    }
    // Called directly, without the handler installed.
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
        // Writes chunks of 100000 three-byte characters, 300000 bytes each, until the size first
        // goes past the threshold, so the trim always has something to cut. The count check below
        // also proves that the cut split no character.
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
    // In the parent run, this starts the test binary again with the variable set and no arguments.
    // The child installs the handler and calls qFatal, so its log must hold exactly the fatal line
    // even though the process does not end normally.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FILELOG_FATAL_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(30000));
    // A crash exit or a non-zero exit code both count as the child ending abnormally.
    QVERIFY(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0);
    // The parent's init removed the log before the child started, so the child's fatal line is the
    // only one.
    QCOMPARE(readLog(), QByteArray("Fatal: the end 终\n"));
}

// Each found value keeps its last four characters, and every earlier character becomes one '*', so
// the length does not change. A 15-digit IMEI becomes 11 stars and 4 digits, and a 17-character
// MAC becomes 13 stars and 4 characters. The last rows show that sizes, times, versions, seven hex
// groups and an empty value stay untouched.
void TestFileLog::deviceIdsAreMasked_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");
    QTest::newRow("getprop imei") << "[ro.ril.oem.imei]: [860000000000001]"
                                  << "[ro.ril.oem.imei]: [***********0001]";
    QTest::newRow("getprop mac") << "[ro.mac.wifi]: [a0:b1:c2:d3:e4:f5]"
                                 << "[ro.mac.wifi]: [*************4:f5]";
    QTest::newRow("dumpsys with a hex MEID") << "  Device ID = A1000012345678"
                                             << "  Device ID = **********5678";
    QTest::newRow("netcfg line") << "wlan0    UP    192.168.1.5/24  0x00001043 a0:b1:c2:d3:e4:f5"
                                 << "wlan0    UP    192.168.1.5/24  0x00001043 *************4:f5";
    QTest::newRow("record body as the debug stream quotes it")
        << R"(json =  "{\"imei\":\"86000000000000A\",\"mac\":\"aa-bb-cc-dd-ee-01\"}")"
        << R"(json =  "{\"imei\":\"***********000A\",\"mac\":\"*************e-01\"}")";
    QTest::newRow("a bare IMEI") << "readImei 860000000000001 done"
                                 << "readImei ***********0001 done";
    QTest::newRow("upper-case MAC in a sentence") << "mac=A0:B1:C2:D3:E4:F5."
                                                  << "mac=*************4:F5.";
    QTest::newRow("sizes, times and versions stay") << "size 123456789012 at 2024-05-06 07:08:09 v1.2.3"
                                                    << "size 123456789012 at 2024-05-06 07:08:09 v1.2.3";
    QTest::newRow("seven hex groups are no MAC") << "00:11:22:33:44:55:66"
                                                 << "00:11:22:33:44:55:66";
    QTest::newRow("empty value") << R"("imei":"")"
                                 << R"("imei":"")";
}

void TestFileLog::deviceIdsAreMasked()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    QCOMPARE(FileLog::maskDeviceIds(line), expected);
}

void TestFileLog::logIsOwnerOnlyAndMasked()
{
    // An older install's log, readable by everyone, is narrowed at start-up.
    {
        QFile old(FileLog::logFilePath());
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old line\n");
        old.close();
        QVERIFY(old.setPermissions(old.permissions() | QFile::ReadGroup | QFile::ReadOther));
    }
    // install() itself must take group and other access away from the log that is already there.
    FileLog::install();
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    QCOMPARE(QFile::permissions(FileLog::logFilePath()) & others, QFile::Permissions());

    // A new one is created owner-only.
    QFile::remove(FileLog::logFilePath());
    // The log was just removed, so the handler creates a new file. That new file must also lack
    // group and other access, and the IMEI inside the message must reach it masked.
    qDebug() << "probePhoneInfo" << QStringLiteral("[ro.ril.oem.imei]: [860000000000001]");
    qInstallMessageHandler(nullptr);
    QCOMPARE(QFile::permissions(FileLog::logFilePath()) & others, QFile::Permissions());
    const QByteArray log = readLog();
    QVERIFY2(!log.contains("860000000000001"), log.constData());
    QVERIFY2(log.contains("***********0001"), log.constData());
}

// copyForUpload returns how many bytes it copied, here 2 * 14 = 28. dropUploaded then removes only
// that many bytes from the front of the log, so a line logged between the two calls stays in the
// log and does not appear in the copy.
void TestFileLog::uploadDropsOnlyWhatWasCopied()
{
    FileLog::install();
    qDebug("sent 1");
    qDebug("sent 2");
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("copy"));
    const qint64 copied = FileLog::copyForUpload(copy);
    QCOMPARE(copied, qint64(QByteArray("Debug: sent 1\nDebug: sent 2\n").size()));
    qDebug("written during the upload");
    FileLog::dropUploaded(copied);
    qInstallMessageHandler(nullptr);
    QFile sent(copy);
    QVERIFY(sent.open(QIODevice::ReadOnly));
    QCOMPARE(sent.readAll(), QByteArray("Debug: sent 1\nDebug: sent 2\n"));
    QCOMPARE(readLog(), QByteArray("Debug: written during the upload\n"));
}

// A custom main instead of QTEST_MAIN, so that the child run can install the handler and hit
// qFatal before any test slot runs.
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
