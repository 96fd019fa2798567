// The shop's own install history: stored encrypted, kept through the record upload, dropped
// by age, searched, paged lazily, counted into day figures and exported as CSV.
#include "app/paths.h"
#include "records/daychart.h"
#include "records/historyexport.h"
#include "records/installhistory.h"
#include "records/installhistorymodel.h"
#include "records/managewidget.h"
#include "records/recodermanagement.h"
#include "support/modalwatcher.h"
#include "support/referenceservice.h"
#include "support/sqlitetools.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace
{

// Builds a job record in which vendor, comboId, packageName and recordAppIds are the same for
// every entry, so tests vary only the finish time, IMEI, model, app lists and upload state.
// recordTime is the finish time to the second. The default state is Waiting.
HistoryEntry makeEntry(const QDateTime &finished, const QString &imei, const QString &model,
                       const QStringList &succeeded, const QList<HistoryEntry::FailedApp> &failed = {},
                       int state = HistoryEntry::Waiting)
{
    HistoryEntry entry;
    entry.finishedAt = finished;
    entry.vendor = QStringLiteral("Vexa");
    entry.model = model;
    entry.imei = imei;
    entry.comboId = 42;
    entry.packageName = QStringLiteral("装机必备");
    entry.succeededApps = succeeded;
    entry.failedApps = failed;
    entry.uploadState = state;
    entry.recordTime = finished.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    entry.recordAppIds = QStringLiteral("1,2");
    return entry;
}

// A minimal reader of what the export writes: quoted fields, doubled quotes, CRLF.
QList<QStringList> parseCsv(const QString &text)
{
    // Walks the text one character at a time with one flag for being inside quotes. Inside quotes,
    // a doubled quote adds one quote and a single quote closes the field. Outside quotes, a comma
    // ends the field and CRLF ends the row, while a lone CR or LF stays in the field.
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            row.append(field);
            field.clear();
        } else if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) {
            row.append(field);
            field.clear();
            rows.append(row);
            row.clear();
            ++i;
        } else {
            field += c;
        }
    }
    // Text without a final CRLF still gives its last row. Text such as "a,b\r\n" leaves field and
    // row empty, so no empty row is added after [a, b].
    if (!field.isEmpty() || !row.isEmpty())
        rows.append(row << field);
    return rows;
}

// Ids in list order, so the result order of queries can be compared directly.
QList<qint64> idsOf(const QList<HistoryEntry> &entries)
{
    QList<qint64> ids;
    for (const HistoryEntry &entry : entries)
        ids.append(entry.id);
    return ids;
}

} // namespace

class TestInstallHistory : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void storedEncryptedAndReadBack();
    void keepDaysSetting_data();
    void keepDaysSetting();
    void purgedByAge_data();
    void purgedByAge();
    void searchAndDateFilter_data();
    void searchAndDateFilter();
    void pagesCoverEveryEntryOnce();
    void figuresAndDays();
    void modelFetchesLazilyAndFollowsChanges();
    void exportRoundTrip();
    void exportToUnwritablePlace();
    void managePageShowsFiguresAndFilters();
    void survivesTheRecordUpload();

private:
    // Six jobs over three days (today, yesterday, five days ago).
    void addFixture();

    // Holds history.db and the ini files the tests write, and is removed when the test object goes
    // away.
    QTemporaryDir scratch;
    // Recreated by init and released by cleanup, so each test gets a new database file.
    std::unique_ptr<InstallHistory> history;
    // Fixture key ("a" to "f") mapped to the id addFixture got back for it.
    QHash<QString, qint64> ids;
    // Taken once, so all relative ages within a run count from the same instant.
    QDateTime now;
};

void TestInstallHistory::initTestCase()
{
    QVERIFY(scratch.isValid());
    now = QDateTime::currentDateTime();
}

void TestInstallHistory::init()
{
    // Removing the file before opening means every test starts with an empty history.
    QFile::remove(scratch.filePath(QStringLiteral("history.db")));
    history = std::make_unique<InstallHistory>(scratch.filePath(QStringLiteral("history.db")));
    QVERIFY(history->isOpen());
    ids.clear();
}

void TestInstallHistory::cleanup()
{
    // Closes the database before the next init removes its file.
    history.reset();
}

void TestInstallHistory::addFixture()
{
    // Today's jobs at the very start of the day: anything finished "now" is newer.
    const QDateTime today = QDateTime(QDate::currentDate(), QTime(0, 0));
    const QDateTime yesterday = today.addDays(-1);
    const QDateTime older = today.addDays(-5);
    struct Row {
        const char *key;
        HistoryEntry entry;
    };
    // a and c share an IMEI and finish today; b finishes today and is uploaded; d and e, from
    // yesterday, have no IMEI, with d having only a failure and the literal % and _ in its model;
    // f is five days old with three apps.
    const QList<Row> rows{
        {"a", makeEntry(today, QStringLiteral("860000000000042"), QStringLiteral("Note 12"),
                        {QStringLiteral("微信"), QStringLiteral("浏览器")},
                        {{QStringLiteral("地图"), QStringLiteral("系统版本过旧")}})},
        {"b", makeEntry(today.addMSecs(1), QStringLiteral("860000000000043"), QStringLiteral("Mate 20"),
                        {QStringLiteral("音乐")}, {}, HistoryEntry::Uploaded)},
        {"c", makeEntry(today.addMSecs(2), QStringLiteral("860000000000042"), QStringLiteral("Note 12"),
                        {QStringLiteral("天气")}, {}, HistoryEntry::Uploaded)},
        {"d", makeEntry(yesterday, QString(), QStringLiteral("100%_Phone"), {},
                        {{QStringLiteral("微信"), QStringLiteral("存储空间不足")}}, HistoryEntry::NoRecord)},
        {"e", makeEntry(yesterday.addSecs(10), QString(), QStringLiteral("Pixel"), {QStringLiteral("阅读")}, {},
                        HistoryEntry::NotStored)},
        {"f", makeEntry(older, QStringLiteral("420000000000086"), QStringLiteral("Redmi"),
                        {QStringLiteral("微信"), QStringLiteral("相机"), QStringLiteral("钱包")}, {},
                        HistoryEntry::Uploaded)},
    };
    QList<HistoryEntry> entries;
    for (const Row &row : rows)
        entries.append(row.entry);
    // The test relies on addJobs returning one id per entry, in input order.
    const QList<qint64> added = history->addJobs(entries);
    QCOMPARE(added.size(), rows.size());
    for (int i = 0; i < rows.size(); ++i)
        ids.insert(QString::fromLatin1(rows.at(i).key), added.at(i));
}

void TestInstallHistory::storedEncryptedAndReadBack()
{
    // The input carries a 500-character vendor, a tab and a newline in the model, a newline in a
    // failed app name, a comma in an app name and an empty failure reason.
    HistoryEntry entry =
        makeEntry(now, QStringLiteral("860000000000001"), QStringLiteral("Note\t12\n5G"),
                  {QStringLiteral("微信"), QStringLiteral("浏览器,二")},
                  {{QStringLiteral("地图"), QStringLiteral("系统版本过旧")}, {QStringLiteral("天\n气"), QString()}});
    entry.packageName.clear();
    entry.vendor = QString(500, QLatin1Char('V')); // a phone that reports a very long maker
    const qint64 id = history->addJob(entry);
    QVERIFY(id > 0);

    const QList<HistoryEntry> read = history->entries({}, 10);
    QCOMPARE(read.size(), 1);
    // When read back, the vendor is cut to 50 characters and each tab or newline becomes one
    // space. The comma and the empty reason come back unchanged.
    HistoryEntry expected = entry;
    expected.id = id;
    expected.vendor = QString(50, QLatin1Char('V'));
    expected.model = QStringLiteral("Note 12 5G");
    expected.failedApps[1].name = QStringLiteral("天 气");
    QCOMPARE(read.first(), expected);
    // An empty package name is shown as fixed text.
    QCOMPARE(InstallHistoryModel::packageText(read.first()), QStringLiteral("自选应用"));

    // Encrypted at rest, under the record store's key.
    const QString path = scratch.filePath(QStringLiteral("history.db"));
    // The database is closed before its file is inspected.
    history.reset();
    // The file must have no plain SQLite header and no stored text readable in it, yet opening it
    // with sqlcipher and the record store's password must find the one row.
    QVERIFY(!SqliteTools::hasPlainHeader(path));
    QVERIFY(!SqliteTools::fileContains(path, QStringLiteral("系统版本过旧")));
    const SqliteTools::Run run = SqliteTools::sqlcipher(path, RecoderManagement::databasePassword(),
                                                        QStringLiteral("select count(*) from installHistory;"));
    QVERIFY2(run.started && run.exitCode == 0, qPrintable(run.output));
    QVERIFY2(run.output.trimmed().endsWith(QLatin1Char('1')), qPrintable(run.output));
}

void TestInstallHistory::keepDaysSetting_data()
{
    // An unset value, zero, text that is not a number, or more than 3650 days falls back to 90.
    // The rows accept 30 and 3650.
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("days");
    QTest::newRow("unset") << QString() << 90;
    QTest::newRow("thirty") << "30" << 30;
    QTest::newRow("zero") << "0" << 90;
    QTest::newRow("not a number") << "abc" << 90;
    QTest::newRow("ten years") << "3650" << 3650;
    QTest::newRow("too long") << "3651" << 90;
}

void TestInstallHistory::keepDaysSetting()
{
    QFETCH(QString, value);
    const QString config = scratch.filePath(QStringLiteral("keep.ini"));
    QFile::remove(config);
    {
        QSettings settings(config, QSettings::IniFormat);
        if (!value.isNull())
            settings.setValue(QStringLiteral("InstallHistory/keepDays"), value);
    }
    // QUORVEL_CONFIG points keepDays at this ini file. It is unset afterwards so that later tests
    // read the default.
    qputenv("QUORVEL_CONFIG", QFile::encodeName(config));
    QTEST(InstallHistory::keepDays(), "days");
    qunsetenv("QUORVEL_CONFIG");
}

void TestInstallHistory::purgedByAge_data()
{
    // Each row is a keep period, the ages of the jobs added, and the ages that must survive. With
    // 90 days, 89 stays and 91 goes.
    QTest::addColumn<int>("keepDays");
    QTest::addColumn<QList<int>>("agesInDays");
    QTest::addColumn<QList<int>>("keptAges");
    QTest::newRow("default 90") << 90 << QList<int>{0, 10, 89, 91, 400} << QList<int>{0, 10, 89};
    QTest::newRow("a week") << 7 << QList<int>{1, 6, 8, 30} << QList<int>{1, 6};
}

void TestInstallHistory::purgedByAge()
{
    QFETCH(int, keepDays);
    QFETCH(QList<int>, agesInDays);
    QFETCH(QList<int>, keptAges);
    QHash<qint64, int> ageOf;
    for (int age : agesInDays)
        ageOf.insert(history->addJob(makeEntry(now.addDays(-age), QStringLiteral("1"), QStringLiteral("m"), {})), age);

    // purgeOlderThan returns the number removed, 5 - 3 = 2 for the first row.
    QCOMPARE(history->purgeOlderThan(keepDays, now), agesInDays.size() - keptAges.size());
    QList<int> kept;
    for (const HistoryEntry &entry : history->entries({}, 100))
        kept.prepend(ageOf.value(entry.id));
    std::sort(kept.begin(), kept.end());
    QCOMPARE(kept, keptAges);

    // Opening the file again drops what the setting no longer keeps.
    const QString config = scratch.filePath(QStringLiteral("purge.ini"));
    {
        // Opening with keepDays 1 must purge on open, leaving only jobs of age 0: one in the first
        // row, none in the second, where even the job aged 1 day goes.
        QSettings settings(config, QSettings::IniFormat);
        settings.setValue(QStringLiteral("InstallHistory/keepDays"), 1);
    }
    qputenv("QUORVEL_CONFIG", QFile::encodeName(config));
    history = std::make_unique<InstallHistory>(scratch.filePath(QStringLiteral("history.db")));
    qunsetenv("QUORVEL_CONFIG");
    QCOMPARE(history->count({}), int(std::count(keptAges.cbegin(), keptAges.cend(), 0)));
}

void TestInstallHistory::searchAndDateFilter_data()
{
    // Day offsets from today, with -1 meaning an open end. Expected keys are newest first. An IMEI
    // matches only by its tail, so "4200" misses f's IMEI even though f's IMEI starts with it.
    // Model text matches in any case. Apps match whether they succeeded or failed, and so do
    // failure reasons. % and _ are literal characters, and blank text is ignored.
    QTest::addColumn<int>("fromDaysAgo"); // -1: open
    QTest::addColumn<int>("toDaysAgo");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected"); // newest first
    QTest::newRow("everything") << -1 << -1 << QString() << QStringList{"c", "b", "a", "e", "d", "f"};
    QTest::newRow("IMEI tail") << -1 << -1 << "0042" << QStringList{"c", "a"};
    QTest::newRow("IMEI tail is a tail") << -1 << -1 << "4200" << QStringList{};
    QTest::newRow("IMEI whole") << -1 << -1 << "420000000000086" << QStringList{"f"};
    QTest::newRow("model, any case") << -1 << -1 << "note" << QStringList{"c", "a"};
    QTest::newRow("installed app") << -1 << -1 << "相机" << QStringList{"f"};
    QTest::newRow("app installed or failed") << -1 << -1 << "微信" << QStringList{"a", "d", "f"};
    QTest::newRow("failure reason") << -1 << -1 << "版本过旧" << QStringList{"a"};
    QTest::newRow("percent is literal") << -1 << -1 << "100%" << QStringList{"d"};
    QTest::newRow("underscore is literal") << -1 << -1 << "%_P" << QStringList{"d"};
    QTest::newRow("quote and semicolon") << -1 << -1 << "'; drop table installHistory; --" << QStringList{};
    QTest::newRow("today") << 0 << 0 << QString() << QStringList{"c", "b", "a"};
    QTest::newRow("yesterday") << 1 << 1 << QString() << QStringList{"e", "d"};
    QTest::newRow("last week, searched") << 7 << 1 << "微信" << QStringList{"d", "f"};
    QTest::newRow("blank text") << 0 << 0 << "   " << QStringList{"c", "b", "a"};
}

void TestInstallHistory::searchAndDateFilter()
{
    QFETCH(int, fromDaysAgo);
    QFETCH(int, toDaysAgo);
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    addFixture();
    const QDate today = QDate::currentDate();
    // For example, 7 and 1 give today-7 to today-1, which takes d and f but not today's a.
    const HistoryFilter filter{fromDaysAgo < 0 ? QDate() : today.addDays(-fromDaysAgo),
                               toDaysAgo < 0 ? QDate() : today.addDays(-toDaysAgo), text};
    QList<qint64> wanted;
    for (const QString &key : expected)
        wanted.append(ids.value(key));
    QCOMPARE(idsOf(history->entries(filter, 100)), wanted);
    QCOMPARE(history->count(filter), wanted.size());
    // Filtering only reads, so all six rows remain.
    QCOMPARE(history->count({}), 6); // the table is still whole
}

void TestInstallHistory::pagesCoverEveryEntryOnce()
{
    // Ties in the finishing time (several phones done in the same millisecond) included.
    QList<HistoryEntry> jobs;
    // i / 3 puts three jobs in each second, so 150 seconds hold 450 jobs with tied finish times.
    for (int i = 0; i < 450; ++i)
        jobs.append(makeEntry(now.addSecs(-(i / 3)), QString::number(i), QStringLiteral("m"), {}));
    const QList<qint64> all = history->addJobs(jobs);
    QCOMPARE(all.size(), 450);
    QList<qint64> paged;
    QList<HistoryEntry> page = history->entries({}, 200);
    while (!page.isEmpty()) {
        paged += idsOf(page);
        const HistoryEntry last = page.last();
        // Each next page is asked for after the last entry of the one before, and an empty page
        // ends the loop. The expected list shows that no entry is missed or repeated across pages.
        page = history->entries({}, 200, &last);
    }
    // Newest first: later seconds first, and the later id first within a second.
    QList<qint64> expected;
    for (int i = 0; i < 450; i += 3)
        expected << all.at(i + 2) << all.at(i + 1) << all.at(i);
    QCOMPARE(paged, expected);

    const HistoryEntry third = history->entries({}, 3).last();
    // Entries newer than the third one are the two before it, in the same newest-first order.
    QCOMPARE(idsOf(history->newerEntries({}, third, 10)), expected.mid(0, 2));
}

void TestInstallHistory::figuresAndDays()
{
    addFixture();
    const QDate today = QDate::currentDate();
    // Today holds a, b and c: 2 + 1 + 1 apps installed and one failure, all from a. Only a is
    // waiting, since b and c are uploaded.
    HistoryFigures todays;
    todays.phones = 2; // a and c are the same phone
    todays.appsInstalled = 4;
    todays.appsFailed = 1;
    todays.notUploaded = 1;
    QCOMPARE(history->figures(today, today), todays);
    HistoryFigures week;
    // The six-day range holds all six jobs: the IMEIs ending 42, 43 and 86, plus d and e, make 5
    // phones. There are 4 + 1 + 3 = 8 apps installed, and the failures come from a and d.
    week.phones = 5; // the two jobs without an IMEI count one each
    week.appsInstalled = 8;
    week.appsFailed = 2;
    week.notUploaded = 2; // waiting and not stored; nothing to send is not counted
    QCOMPARE(history->figures(today.addDays(-6), today), week);
    // A range with no jobs gives default figures.
    QCOMPARE(history->figures(today.addDays(-30), today.addDays(-20)), HistoryFigures());

    // Index 6 is today with 4 installs, index 5 is yesterday with e's single app, and index 1 is
    // five days ago with f's three apps.
    QVector<int> days(7, 0);
    days[6] = 4;
    days[5] = 1;
    days[1] = 3;
    QCOMPARE(history->installsPerDay(today.addDays(-6), today), days);
}

void TestInstallHistory::modelFetchesLazilyAndFollowsChanges()
{
    QList<HistoryEntry> jobs;
    // Jobs 10 to 459 seconds old, so index i is the i-th newest and entry 449 is the oldest.
    for (int i = 0; i < 450; ++i)
        jobs.append(makeEntry(now.addSecs(-i - 10), QString::number(i), QStringLiteral("m"), {}));
    QCOMPARE(history->addJobs(jobs).size(), 450);
    InstallHistoryModel model(history.get());
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.setFilter({});
    // Setting the filter loads only the first page. Two fetches then reach all 450 rows.
    QCOMPARE(model.rowCount(), InstallHistoryModel::pageSize);
    QVERIFY(model.canFetchMore({}));
    model.fetchMore({});
    model.fetchMore({});
    QCOMPARE(model.rowCount(), 450);
    QVERIFY(!model.canFetchMore({}));
    QCOMPARE(model.entry(449).imei, QStringLiteral("449"));

    // A job finished now comes in at the top; one outside the filter does not.
    history->addJob(
        makeEntry(QDateTime::currentDateTime().addSecs(-1), QStringLiteral("0042"), QStringLiteral("m"), {}));
    // The job just added has the IMEI "0042", which matches this text.
    model.setFilter({QDate(), QDate(), QStringLiteral("0042")});
    const int before = model.rowCount();
    inserted.clear();
    // This job matches through its IMEI tail and is newer than every row. The job with IMEI "1"
    // does not match, so exactly one insertion is expected. The model takes in changes on its own,
    // which is why QTRY is used.
    const qint64 id = history->addJob(
        makeEntry(QDateTime::currentDateTime(), QStringLiteral("860000000000042"), QStringLiteral("m"), {"微信"}));
    history->addJob(makeEntry(QDateTime::currentDateTime(), QStringLiteral("1"), QStringLiteral("m"), {}));
    QTRY_COMPARE(inserted.size(), 1);
    QCOMPARE(model.rowCount(), before + 1);
    QCOMPARE(model.entry(0).id, id);
    QCOMPARE(model.data(model.index(0, InstallHistoryModel::SucceededColumn)).toString(), QStringLiteral("1个：微信"));
    QCOMPARE(model.data(model.index(0, InstallHistoryModel::UploadColumn)).toString(), QStringLiteral("待上传"));

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Changing only the upload state must update the row in place with one dataChanged.
    QVERIFY(history->setUploadState(id, HistoryEntry::Uploaded));
    QTRY_COMPARE(changed.size(), 1);
    QCOMPARE(model.data(model.index(0, InstallHistoryModel::UploadColumn)).toString(), QStringLiteral("已上传"));
}

void TestInstallHistory::exportRoundTrip()
{
    addFixture();
    // The odd entry finishes at the last millisecond of today, so it is the newest of the day. Its
    // model starts with '=' and its app name holds quotes and a comma.
    HistoryEntry odd =
        makeEntry(QDateTime(QDate::currentDate(), QTime(0, 0)).addMSecs(-1).addDays(1),
                  QStringLiteral("860000000000099"), QStringLiteral("=cmd|' /C calc'!A0"),
                  {QStringLiteral("说\"明\",书")}, {{QStringLiteral("地图"), QStringLiteral("系统版本过旧")}});
    const qint64 oddId = history->addJob(odd);
    QVERIFY(oddId > 0);
    // More rows than one chunk, so the export takes several turns of the event loop.
    QList<HistoryEntry> jobs;
    for (int i = 0; i < HistoryExport::chunkSize + 10; ++i)
        jobs.append(makeEntry(now.addDays(-20).addSecs(i), QString::number(i), QStringLiteral("m"), {}));
    QCOMPARE(history->addJobs(jobs).size(), jobs.size());

    const QString path = scratch.filePath(QStringLiteral("导出 记录.csv"));
    HistoryExport exporter(history.get());
    QSignalSpy progress(&exporter, &HistoryExport::signalProgress);
    QSignalSpy finished(&exporter, &HistoryExport::signalFinished);
    const HistoryFilter today{QDate::currentDate(), QDate::currentDate(), QString()};
    QVERIFY(exporter.start(today, path));
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.first().at(0).toBool(), true);
    // Today's export has the 4 rows a, b, c and the odd one. The filler jobs are 20 days old.
    QCOMPARE(finished.first().at(1).toInt(), 4);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The file starts with a UTF-8 byte order mark, which mid(3) skips before parsing.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    const QList<QStringList> rows = parseCsv(QString::fromUtf8(bytes.mid(3)));
    QCOMPARE(rows.size(), 5);
    QCOMPARE(rows.at(0), HistoryExport::headers());
    QCOMPARE(rows.at(0).at(0), QStringLiteral("完成时间"));
    // Newest first: the odd one ends the day, the fixture's jobs start it.
    const QStringList first = rows.at(1);
    QCOMPARE(first.at(3), QStringLiteral("860000000000099"));
    // A leading apostrophe is added to a field that starts with '='.
    QCOMPARE(first.at(2), QStringLiteral("'=cmd|' /C calc'!A0")); // kept as text
    QCOMPARE(first.at(6), QStringLiteral("说\"明\",书"));
    QCOMPARE(first.at(9), QStringLiteral("待上传"));
    // Row 2 is c, today's newest fixture job, and row 4 is a. Columns 5 and 7 hold the counts of
    // succeeded and failed apps, while 6 and 8 hold their names.
    QCOMPARE(rows.at(2).at(1), QStringLiteral("Vexa"));
    QCOMPARE(rows.at(2).at(2), QStringLiteral("Note 12"));
    QCOMPARE(rows.at(2).at(5), QStringLiteral("1"));
    QCOMPARE(rows.at(2).at(6), QStringLiteral("天气"));
    QCOMPARE(rows.at(2).at(9), QStringLiteral("已上传"));
    QCOMPARE(rows.at(4).at(4), QStringLiteral("装机必备"));
    QCOMPARE(rows.at(4).at(6), QStringLiteral("微信、浏览器"));
    QCOMPARE(rows.at(4).at(7), QStringLiteral("1"));
    QCOMPARE(rows.at(4).at(8), QStringLiteral("地图（系统版本过旧）"));

    // The whole history goes out in chunks, with the progress told along the way.
    progress.clear();
    finished.clear();
    const QString all = scratch.filePath(QStringLiteral("all.csv"));
    QVERIFY(exporter.start({}, all));
    QVERIFY(finished.wait(30000));
    // The whole history is the 6 fixture jobs, the odd one and the filler jobs.
    QCOMPARE(finished.first().at(1).toInt(), 7 + HistoryExport::chunkSize + 10);
    QVERIFY(progress.size() >= 3);
    // The last progress signal reports done equal to total.
    QCOMPARE(progress.last().at(0).toInt(), progress.last().at(1).toInt());
    QFile allFile(all);
    QVERIFY(allFile.open(QIODevice::ReadOnly));
    QCOMPARE(parseCsv(QString::fromUtf8(allFile.readAll().mid(3))).size(), 1 + 7 + HistoryExport::chunkSize + 10);
}

void TestInstallHistory::exportToUnwritablePlace()
{
    addFixture();
    HistoryExport exporter(history.get());
    QSignalSpy finished(&exporter, &HistoryExport::signalFinished);
    // A missing folder makes start return false after emitting signalFinished once, with the
    // failure text, before it returns.
    QVERIFY(!exporter.start({}, scratch.filePath(QStringLiteral("no such folder/x.csv"))));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().at(0).toBool(), false);
    QVERIFY(finished.first().at(2).toString().startsWith(QStringLiteral("导出失败：")));
    QVERIFY(!exporter.isRunning());
}

void TestInstallHistory::managePageShowsFiguresAndFilters()
{
    addFixture();
    ManageWidget page(nullptr, history.get());
    page.resize(691, 590);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QCOMPARE(page.model()->rowCount(), 6);
    // The figures follow the table's first paint.
    QTRY_COMPARE(page.findChild<QLabel *>(QStringLiteral("label_TodayInstalled"))->text(), QStringLiteral("4"));
    // The page's initial figures for the jobs not uploaded and the record count.
    QCOMPARE(page.findChild<QLabel *>(QStringLiteral("label_RangeNotUploaded"))->text(), QStringLiteral("2"));
    QCOMPARE(page.findChild<QLabel *>(QStringLiteral("label_Count"))->text(), QStringLiteral("共6条记录"));
    QCOMPARE(page.chart()->values().size(), ManageWidget::chartDays);
    QCOMPARE(page.chart()->values().last(), 4);
    // The last bar is today with 4 installs, and chartDays - 6 is five days ago, with f's 3 apps.
    QCOMPARE(page.chart()->values().at(ManageWidget::chartDays - 6), 3);

    // Typing searches after a pause; the figures follow the dates, not the text.
    auto *search = page.findChild<QLineEdit *>(QStringLiteral("lineEdit_Search"));
    QTest::keyClicks(search, QStringLiteral("0042"));
    // "0042" leaves a and c. Narrowing the range to yesterday then leaves no rows, yet the range
    // figures count 2 phones, d and e, because the figures ignore the search text. Today's figures
    // do not move.
    QTRY_COMPARE(page.model()->rowCount(), 2);
    QCOMPARE(page.findChild<QLabel *>(QStringLiteral("label_Count"))->text(), QStringLiteral("共2条记录"));
    page.setDateRange(QDate::currentDate().addDays(-1), QDate::currentDate().addDays(-1));
    QCOMPARE(page.model()->rowCount(), 0);
    QTRY_COMPARE(page.rangeFigures().phones, 2);
    QCOMPARE(page.todayFigures().appsInstalled, 4);

    // A job finished while the page is open shows up at the top and in today's figures.
    page.setSearchText(QString());
    page.setDateRange(QDate::currentDate().addDays(-6), QDate::currentDate());
    // A new job with two apps adds a row at the top and raises today's installs from 4 to 6.
    history->addJob(makeEntry(QDateTime::currentDateTime(), QStringLiteral("5"), QStringLiteral("新机"),
                              {QStringLiteral("一"), QStringLiteral("二")}));
    QTRY_COMPARE(page.model()->rowCount(), 7);
    QCOMPARE(page.model()->entry(0).model, QStringLiteral("新机"));
    QTRY_COMPARE(page.todayFigures().appsInstalled, 6);

    // Export from the page, the outcome told in the message dialog.
    ModalWatcher watcher;
    QSignalSpy exported(&page, &ManageWidget::signalExportFinished);
    page.exportTo(scratch.filePath(QStringLiteral("page.csv")));
    QVERIFY(exported.wait(30000));
    QCOMPARE(exported.first().at(0).toBool(), true);
    QCOMPARE(exported.first().at(1).toInt(), 7);
    QVERIFY(watcher.waitForTexts(1));
    QVERIFY2(watcher.texts().first().startsWith(QStringLiteral("已导出7条安装记录")),
             qPrintable(watcher.texts().first()));
}

void TestInstallHistory::survivesTheRecordUpload()
{
    ReferenceService service;
    QVERIFY(service.start());
    service.useAsConfig();
    // The process-wide pair, as the phone jobs use it: the history entry first, then the record.
    InstallHistory *shared = installHistory();
    RecoderManagement *store = recordStore();
    InstallRecord record;
    record.createTime = QStringLiteral("2026-01-02 03:04:05");
    // The data folder outlives a run: an IMEI of this run only.
    record.imei = QString::number(QDateTime::currentMSecsSinceEpoch());
    record.appSuccessIds = QStringLiteral("3,5");
    record.appSuccessNames = QStringLiteral("微信,地图");
    record.appSuccessNum = 2;
    record.comboId = 42;
    HistoryEntry entry = makeEntry(QDateTime::currentDateTime(), record.imei, QStringLiteral("Note"),
                                   {QStringLiteral("地图"), QStringLiteral("微信")});
    entry.recordTime = record.createTime;
    entry.recordAppIds = record.appSuccessIds;
    // A second job of the same phone, never uploaded, must stay waiting.
    HistoryEntry other = entry;
    other.recordTime = QStringLiteral("2026-01-02 03:09:00");
    // other is a copy with the same finish time, added first, so entry gets the higher id and
    // sorts first.
    const qint64 otherId = shared->addJob(other);
    const qint64 id = shared->addJob(entry);
    QVERIFY(id > 0 && otherId > 0);

    QSignalSpy results(store, &RecoderManagement::signalRecordUploadResult);
    QVERIFY(store->insertRecord(record));
    // Waits up to 30 s for a successful upload result. The store must then be empty and the
    // service must have received one line.
    QTRY_VERIFY_WITH_TIMEOUT(!results.isEmpty() && results.last().at(0).toBool(), 30000);
    QCOMPARE(store->recordCount(), 0);
    QCOMPARE(service.jsonLines(QStringLiteral("records.jsonl")).size(), 1);

    const HistoryFilter mine{QDate(), QDate(), record.imei};
    QTRY_COMPARE(shared->entries(mine, 10).size(), 2);
    const QList<HistoryEntry> kept = shared->entries(mine, 10);
    QCOMPARE(kept.at(0).id, id);
    // Only the matching entry becomes Uploaded, with its apps kept, while the other job of the
    // same phone stays Waiting.
    QCOMPARE(kept.at(0).uploadState, int(HistoryEntry::Uploaded));
    QCOMPARE(kept.at(0).succeededApps, entry.succeededApps);
    QCOMPARE(kept.at(1).uploadState, int(HistoryEntry::Waiting));
}

QTEST_MAIN(TestInstallHistory)
#include "test_installhistory.moc"
