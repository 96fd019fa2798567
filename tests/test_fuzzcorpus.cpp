// Replays every saved fuzz input (seeds and the inputs that once broke something) through
// the same target functions the libFuzzer programs run, so a fixed fault stays fixed.
#include "fuzz/fuzztarget.h"

#include <QDir>
#include <QFile>
#include <QtTest>

class TestFuzzCorpus : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void everyTargetHasInputs();
    void replay_data();
    void replay();
};

static QDir corpusRoot()
{
    return QDir(qEnvironmentVariable("QUORVEL_SOURCE_DIR") + QStringLiteral("/tests/fuzz/corpus"));
}

void TestFuzzCorpus::initTestCase()
{
    QVERIFY2(corpusRoot().exists(), qPrintable(corpusRoot().path()));
    setFuzzCollectFailures(true);
    fuzzSetUp();
}

void TestFuzzCorpus::everyTargetHasInputs()
{
    // A target without saved inputs, or inputs of a target that no longer exists, means
    // the replay silently checks nothing.
    const QStringList folders = corpusRoot().entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : fuzzTargets().keys()) {
        QVERIFY2(folders.contains(name), qPrintable(QStringLiteral("no saved inputs for ") + name));
        QVERIFY2(!QDir(corpusRoot().filePath(name)).entryList(QDir::Files).isEmpty(), qPrintable(name));
    }
    for (const QString &folder : folders)
        QVERIFY2(fuzzTargets().contains(folder), qPrintable(QStringLiteral("no target for ") + folder));
}

void TestFuzzCorpus::replay_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("path");
    const QStringList folders = corpusRoot().entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &folder : folders) {
        const QDir dir(corpusRoot().filePath(folder));
        for (const QString &file : dir.entryList(QDir::Files, QDir::Name))
            QTest::newRow(qPrintable(folder + QLatin1Char('/') + file)) << folder << dir.filePath(file);
    }
}

void TestFuzzCorpus::replay()
{
    QFETCH(QString, target);
    QFETCH(QString, path);
    const FuzzFunction function = fuzzTargets().value(target);
    QVERIFY(function);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    takeFuzzFailures();
    function(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
    const QStringList failures = takeFuzzFailures();
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QStringLiteral("; "))));
}

QTEST_GUILESS_MAIN(TestFuzzCorpus)
#include "test_fuzzcorpus.moc"
