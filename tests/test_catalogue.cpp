/*
 * Checks the catalogue class Resourses: how parsePackages turns server replies and stored JSON
 * into Package and Apk records under each mode, how saveSystemPackages and saveUserPackages lay
 * out res.json and userRes.json, and how a newly constructed Resourses reads those two files back.
 * Further tests cover adding, editing and deleting user packages, lookups and searches across both
 * lists, and the process-wide instance. The files in the data directory are the state the tests
 * share. init deletes both before every test function and data row, and tests build a fresh
 * Resourses after saving to see what reached the disk.
 */
#include "adb/toolfun.h"
#include "app/paths.h"
#include "catalogue/resourses.h"
#include "net/jsonhelper.h"
#include "support/catalogueitems.h"

#include <QFile>
#include <QMetaType>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

// Lets QList<int> serve as a QTest data column and QFETCH type, which the data-driven tests here
// use for their expected id lists.
Q_DECLARE_METATYPE(QList<int>)

namespace
{

// Resolves a name in the application data directory. The tests read and write res.json and
// userRes.json through it, and loadSurvivesBadFiles shows that Resourses loads from the same
// place.
QString dataFile(const char *name)
{
    return AppPaths::dataFile(QLatin1String(name));
}

// WriteOnly truncates an existing file. The result is true only when opening worked and the whole
// text went out, so a partial write also reports failure.
bool writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// An absent or unreadable file gives an empty array, so comparing contents before and after also
// notices a file that has disappeared.
QByteArray readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Qt Test runs each private slot as a test function, in declaration order. A slot ending in _data
// fills the rows for the slot of the same name, and init runs before each function and before each
// of its rows.
class TestCatalogue : public QObject
{
    Q_OBJECT
private slots:
    void init();

    void parseServerReplyFields();
    void parseModes_data();
    void parseModes();
    void rating_data();
    void rating();

    void filesRoundTrip();
    void catalogueFileLayout();
    void loadSurvivesBadFiles_data();
    void loadSurvivesBadFiles();
    void saveRules();
    void failedWriteKeepsTheOldFile();

    void addUserPackage_data();
    void addUserPackage();
    void editAndDeleteUserPackage();

    void lookups_data();
    void lookups();
    void duplicatesAcrossPackages();
    void searchApks_data();
    void searchApks();

    void processWideInstance();
    void metaTypes();
};

namespace
{

// A server package list as the service sends it: numbers partly as numeric strings, the
// rating under "starts".
const char serverReply[] = R"({
  "pluginSign": "5f1b2c3d4e5f60718293a4b5c6d7e8f9",
  "pluginUrl": "http://127.0.0.1/plugin/Box.apk",
  "combos": [
    {"id": 12, "name": "装机必备", "description": "常用", "icon": "http://127.0.0.1/i/12.png", "type": 2,
     "apks": [
       {"brief": "读书", "resourceId": 17, "sign": "900150983cd24fb0d6963f7d28e17f72",
        "url": "http://127.0.0.1/apk/Reader.apk", "cpId": "31", "cpName": "书城", "createTime": "2014-05-06 10:00:00",
        "free": 1, "logo": "http://127.0.0.1/i/17.png", "packageName": "com.example.reader",
        "resourceName": "阅读器", "starts": "4", "tags": "书,阅读", "versionName": "2.1",
        "fileSize": 6442450944, "needToPay": true, "combo_id": 12, "description": "ignored"}
     ]}
  ]
})";

} // namespace

// Without either file, every Resourses constructed in a test starts with empty lists unless the
// test writes a file first. Removing a file that does not exist is harmless.
void TestCatalogue::init()
{
    QFile::remove(dataFile("res.json"));
    QFile::remove(dataFile("userRes.json"));
}

// Parses one package with one application in server form. Numeric strings such as "cpId":"31" and
// "starts":"4" come out as the ints 31 and 4, while "free":1 is kept as the text "1". A file size
// of 6442450944, beyond the 32-bit range, survives as a 64-bit value.
void TestCatalogue::parseServerReplyFields()
{
    Resourses catalogue;
    // Mode 0 is the server-reply mode, as the rows of parseModes_data show.
    const QList<Package> packages = catalogue.parsePackages(fromJson(QString::fromUtf8(serverReply)), 0);
    QCOMPARE(packages.size(), 1);
    const Package &package = packages.first();
    QCOMPARE(package.id, 12);
    // The reply says "type":2, yet the package comes out as SystemPackage, because in mode 0 the
    // mode decides the type.
    QCOMPARE(package.type, int(SystemPackage));
    QCOMPARE(package.name, QStringLiteral("装机必备"));
    QCOMPARE(package.description, QStringLiteral("常用"));
    QCOMPARE(package.icon, QStringLiteral("http://127.0.0.1/i/12.png"));
    QCOMPARE(package.apks.size(), 1);

    const Apk &apk = package.apks.first();
    QCOMPARE(apk.brief, QStringLiteral("读书"));
    QCOMPARE(apk.resourceId, 17);
    QCOMPARE(apk.sign, QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    QCOMPARE(apk.url, QStringLiteral("http://127.0.0.1/apk/Reader.apk"));
    QCOMPARE(apk.cpId, 31);
    QCOMPARE(apk.cpName, QStringLiteral("书城"));
    QCOMPARE(apk.createTime, QStringLiteral("2014-05-06 10:00:00"));
    QCOMPARE(apk.free, QStringLiteral("1"));
    QCOMPARE(apk.logo, QStringLiteral("http://127.0.0.1/i/17.png"));
    QCOMPARE(apk.packageName, QStringLiteral("com.example.reader"));
    QCOMPARE(apk.resourceName, QStringLiteral("阅读器"));
    QCOMPARE(apk.stars, 4);
    QCOMPARE(apk.tags, QStringLiteral("书,阅读"));
    QCOMPARE(apk.versionName, QStringLiteral("2.1"));
    QCOMPARE(apk.fileSize, Q_INT64_C(6442450944));
    QCOMPARE(apk.needToPay, true);
    QCOMPARE(apk.combo_id, 12);
    // The application's own "description" in the reply is dropped, not copied.
    QCOMPARE(apk.description, QString());
    QCOMPARE(apk.isHelperApp, false);

    // The top-level pluginSign and pluginUrl go into the catalogue's helperSign and helperUrl, not
    // into any package.
    QCOMPARE(catalogue.helperSign, QStringLiteral("5f1b2c3d4e5f60718293a4b5c6d7e8f9"));
    QCOMPARE(catalogue.helperUrl, QStringLiteral("http://127.0.0.1/plugin/Box.apk"));
}

// Each row parses one text under one mode. parseModes presets helperSign to "before", so an
// expected "before" means the mode left it alone, and an expected empty text means the mode
// overwrote it from a reply without pluginSign.
void TestCatalogue::parseModes_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QList<int>>("ids");
    QTest::addColumn<int>("type");  // of every package
    QTest::addColumn<int>("owner"); // combo_id of the first application, -1: none
    QTest::addColumn<QString>("helperSign");

    // Shared by the first three rows. combos holds package 5 and package "6", whose id is a
    // numeric string. categorys holds package 9, whose only application carries combo_id 5 and
    // category_id 9.
    const QByteArray both = R"({"pluginSign":"s1","pluginUrl":"u1",
        "combos":[{"id":5,"type":2,"apks":[{"resourceId":1,"combo_id":5,"category_id":9}]},{"id":"6","apks":[]}],
        "categorys":[{"id":9,"type":0,"apks":[{"resourceId":1,"combo_id":5,"category_id":9}]}]})";
    // In mode 0 every package gets type 0 whatever its own "type" says, and the helper fields come
    // from pluginSign.
    QTest::newRow("server packages: type is the mode") << both << 0 << QList<int>{5, 6} << 0 << 5 << "s1";
    // Mode 1 reads the same combos but gives every package type 1.
    QTest::newRow("user file: always type 1") << both << 1 << QList<int>{5, 6} << 1 << 5 << "s1";
    // Mode 2 takes its list from "categorys" instead. It sets each application's combo_id from
    // category_id, so 9 rather than 5, and leaves helperSign as it was.
    QTest::newRow("categories: own list and owner key, helper untouched")
        << both << 2 << QList<int>{9} << 2 << 9 << "before";
    // Mode 3 keeps the package's own type 2, and a text without pluginSign clears helperSign.
    QTest::newRow("res.json: type from the data")
        << QByteArray(R"({"combos":[{"id":7,"type":2,"apks":[]}]})") << 3 << QList<int>{7} << 2 << -1 << "";
    QTest::newRow("empty combos, no pluginSign")
        << QByteArray(R"({"combos":[]})") << 0 << QList<int>{} << 0 << -1 << "";
    // Input that is not a JSON object, or whose list has the wrong type, yields no packages and
    // still clears helperSign.
    QTest::newRow("not JSON") << QByteArray("<html>502</html>") << 0 << QList<int>{} << 0 << -1 << "";
    QTest::newRow("JSON array, not an object") << QByteArray("[1,2]") << 0 << QList<int>{} << 0 << -1 << "";
    QTest::newRow("list of the wrong type") << QByteArray(R"({"combos":"12"})") << 0 << QList<int>{} << 0 << -1 << "";
    // Wrong-typed values fall back to defaults and the record is kept: id "abc" becomes 0, the
    // array name becomes an empty text, and combo_id "x" becomes 0.
    QTest::newRow("values of the wrong type")
        << QByteArray(R"({"combos":[{"id":"abc","name":[1],"apks":[{"resourceId":{},"combo_id":"x"}]}]})") << 0
        << QList<int>{0} << 0 << 0 << "";
}

void TestCatalogue::parseModes()
{
    QFETCH(QByteArray, json);
    QFETCH(int, mode);
    QFETCH(QList<int>, ids);
    QFETCH(int, type);
    QFETCH(int, owner);
    QFETCH(QString, helperSign);

    Resourses catalogue;
    catalogue.helperSign = QStringLiteral("before");
    const QList<Package> packages = catalogue.parsePackages(fromJson(QString::fromUtf8(json)), mode);
    QCOMPARE(idsOf(packages), ids);
    for (const Package &package : packages) {
        QCOMPARE(package.type, type);
        // No row gives a package a string name, so every name is expected to be empty.
        QCOMPARE(package.name, QString());
    }
    // An owner of -1 marks rows with no application to inspect, so reading the first application
    // is skipped.
    if (owner >= 0)
        QCOMPARE(packages.first().apks.first().combo_id, owner);
    QCOMPARE(catalogue.helperSign, helperSign);
}

// The rating is read from "starts", the key the server sends, or from "stars", the key the saved
// files use. When both appear "starts" wins, and with neither the rating is 0.
void TestCatalogue::rating_data()
{
    QTest::addColumn<QByteArray>("application");
    QTest::addColumn<int>("stars");
    QTest::newRow("server spelling") << QByteArray(R"({"starts":4})") << 4;
    QTest::newRow("our files' spelling") << QByteArray(R"({"stars":3})") << 3;
    QTest::newRow("both: the server's wins") << QByteArray(R"({"starts":5,"stars":1})") << 5;
    QTest::newRow("neither") << QByteArray(R"({})") << 0;
}

void TestCatalogue::rating()
{
    QFETCH(QByteArray, application);
    QFETCH(int, stars);
    Resourses catalogue;
    // Wraps the row's application object in a single package, so that parsePackages in mode 3, the
    // res.json mode, sees it as an application.
    const QByteArray root = "{\"combos\":[{\"id\":1,\"apks\":[" + application + "]}]}";
    const QList<Package> packages = catalogue.parsePackages(fromJson(QString::fromUtf8(root)), 3);
    QCOMPARE(packages.first().apks.first().stars, stars);
}

// Sets every field the files keep to a non-default value, writes through both save methods, and
// compares the result after a new Resourses has loaded the files in its constructor.
void TestCatalogue::filesRoundTrip()
{
    Apk full = catalogueApk(17, QStringLiteral("阅读器"));
    full.sign = QStringLiteral("0123456789abcdef0123456789abcdef");
    full.brief = QStringLiteral("读书");
    full.combo_id = 12;
    full.cpId = 31;
    full.cpName = QStringLiteral("书城");
    full.createTime = QStringLiteral("2014-05-06");
    full.free = QStringLiteral("1");
    full.logo = QStringLiteral("http://127.0.0.1/i/17.png");
    full.packageName = QStringLiteral("com.example.reader");
    full.stars = 4;
    full.tags = QStringLiteral("书");
    full.versionName = QStringLiteral("2.1");
    full.needToPay = true;
    full.fileSize = Q_INT64_C(6442450944);

    Package system =
        cataloguePackage(12, SystemPackage, QStringLiteral("装机必备"), {full, catalogueApk(18, QStringLiteral("b"))});
    system.description = QStringLiteral("常用");
    system.icon = QStringLiteral("http://127.0.0.1/i/12.png");
    const Package category =
        cataloguePackage(40, Category, QStringLiteral("游戏"), {catalogueApk(19, QStringLiteral("c"))});
    const Package own = cataloguePackage(30000, UserPackage, QStringLiteral("我的"), {full});

    {
        Resourses writer;
        // A Category package sits in systemPackages next to the system package, and both go to
        // res.json.
        writer.systemPackages = {system, category};
        writer.userPackages = {own};
        writer.saveSystemPackages();
        // The writer lives in its own scope, so the reader built below can only see what reached
        // the disk.
        writer.saveUserPackages();
    }

    Resourses reader;
    QCOMPARE(reader.systemPackages.size(), 2);
    QCOMPARE(reader.userPackages.size(), 1);
    const QList<Package> expected = {system, category, own};
    // The reloaded order matches: res.json packages in saved order, then the user package.
    const QList<Package> actual = reader.systemPackages + reader.userPackages;
    for (int i = 0; i < expected.size(); ++i) {
        // The map form holds every field the files keep, the rating included.
        QCOMPARE(packageToMap(actual.at(i)), packageToMap(expected.at(i)));
    }
    // Checked on its own because stars is the field the server spells differently.
    QCOMPARE(reader.systemPackages.first().apks.first().stars, 4);
}

// Pins the exact shape of res.json: one top-level key, six package keys and eighteen application
// keys, with no plugin fields.
void TestCatalogue::catalogueFileLayout()
{
    Resourses catalogue;
    catalogue.systemPackages = {
        cataloguePackage(1, SystemPackage, QStringLiteral("p"), {catalogueApk(2, QStringLiteral("a"), 0)})};
    catalogue.saveSystemPackages();

    const QByteArray text = readText(dataFile("res.json"));
    const QVariantMap root = fromJson(QString::fromUtf8(text));
    // QVariantMap sorts its keys, so these comparisons only check which keys exist. The loop below
    // checks their order in the text.
    QCOMPARE(root.keys(), QStringList{QStringLiteral("combos")});
    const QVariantMap package = root.value(QStringLiteral("combos")).toList().first().toMap();
    QCOMPARE(package.keys(), (QStringList{"apks", "description", "icon", "id", "name", "type"}));
    const QVariantMap apk = package.value(QStringLiteral("apks")).toList().first().toMap();
    const QStringList apkKeys{"brief",        "combo_id", "cpId",  "cpName",    "createTime",  "description",
                              "fileSize",     "free",     "logo",  "needToPay", "packageName", "resourceId",
                              "resourceName", "sign",     "stars", "tags",      "url",         "versionName"};
    QCOMPARE(apk.keys(), apkKeys);

    // Members appear in the text in ascending key order; numbers and flags are JSON
    // numbers and booleans, not texts.
    int at = 0;
    for (const QString &key : apkKeys) {
        // Each search starts at the previous key's offset and must land strictly after it. The
        // first key cannot sit at offset 0 because the opening brace comes before any key.
        const int next = text.indexOf('"' + key.toUtf8() + "\":", at);
        QVERIFY2(next > at, qPrintable(key));
        at = next;
    }
    QVERIFY(text.contains("\"needToPay\":false"));
    QVERIFY(text.contains("\"resourceId\":2"));
    QVERIFY(text.contains("\"fileSize\":0"));
}

// A resJson of "-" leaves res.json unwritten, and the same marker works for userJson.
void TestCatalogue::loadSurvivesBadFiles_data()
{
    QTest::addColumn<QByteArray>("resJson"); // "-": no file
    QTest::addColumn<QByteArray>("userJson");
    QTest::addColumn<QList<int>>("systemIds");
    QTest::addColumn<QList<int>>("userIds");

    const QByteArray goodSystem = R"({"combos":[{"id":1,"type":0,"apks":[]},{"id":2,"type":2,"apks":[]}]})";
    const QByteArray goodUser = R"({"combos":[{"id":30001,"type":0,"apks":[]}]})";
    // The user file says "type":0, but loading forces the type to UserPackage.
    QTest::newRow("both good; user packages are type 1 whatever the file says")
        << goodSystem << goodUser << QList<int>{1, 2} << QList<int>{30001};
    QTest::newRow("no files") << QByteArray("-") << QByteArray("-") << QList<int>{} << QList<int>{};
    // The first 30 bytes are not valid JSON, so res.json yields nothing while userRes.json still
    // loads. A bad file does not stop the other one from loading.
    QTest::newRow("res.json truncated") << goodSystem.left(30) << goodUser << QList<int>{} << QList<int>{30001};
    // Bytes that are neither valid text nor JSON leave the user list empty and the system list
    // intact.
    QTest::newRow("userRes.json not JSON")
        << goodSystem << QByteArray("\xff\xfe garbage") << QList<int>{1, 2} << QList<int>{};
    // Empty files load the same way as absent ones.
    QTest::newRow("empty files") << QByteArray("") << QByteArray("") << QList<int>{} << QList<int>{};
}

// Writes the row's files before constructing Resourses, since loading happens in the constructor.
void TestCatalogue::loadSurvivesBadFiles()
{
    QFETCH(QByteArray, resJson);
    QFETCH(QByteArray, userJson);
    QFETCH(QList<int>, systemIds);
    QFETCH(QList<int>, userIds);
    if (resJson != "-")
        QVERIFY(writeText(dataFile("res.json"), resJson));
    if (userJson != "-")
        QVERIFY(writeText(dataFile("userRes.json"), userJson));

    Resourses catalogue;
    QCOMPARE(idsOf(catalogue.systemPackages), systemIds);
    QCOMPARE(idsOf(catalogue.userPackages), userIds);
    for (const Package &package : catalogue.userPackages)
        QCOMPARE(package.type, int(UserPackage));
}

void TestCatalogue::saveRules()
{
    // Nothing to save: an existing res.json stays as it is.
    const QByteArray previous = R"({"combos":[{"id":1,"type":0,"apks":[]}]})";
    QVERIFY(writeText(dataFile("res.json"), previous));
    {
        Resourses catalogue;
        // This catalogue loaded package 1 from the file just written. Clearing the list gives the
        // save nothing to write.
        catalogue.systemPackages.clear();
        catalogue.saveSystemPackages();
    }
    QCOMPARE(readText(dataFile("res.json")), previous);

    // Only real user packages go to userRes.json; none at all still writes the file.
    Resourses catalogue;
    // The SystemPackage entry in the user list is left out of userRes.json, so a reload finds only
    // 30000.
    catalogue.userPackages = {cataloguePackage(30000, UserPackage, QStringLiteral("a")),
                              cataloguePackage(5, SystemPackage, QStringLiteral("stray"))};
    catalogue.saveUserPackages();
    QCOMPARE(idsOf(Resourses().userPackages), QList<int>{30000});

    catalogue.userPackages.clear();
    // An empty user list still rewrites the file, as an object whose combos list is empty.
    catalogue.saveUserPackages();
    QCOMPARE(fromJson(QString::fromUtf8(readText(dataFile("userRes.json")))),
             (QVariantMap{{QStringLiteral("combos"), QVariantList()}}));
}

// A save that fails halfway must leave the previous userRes.json in place, while the in-memory
// list keeps the new package.
void TestCatalogue::failedWriteKeepsTheOldFile()
{
    Resourses catalogue;
    // The first user package gets 30000 and is saved while writes still succeed, so the file has
    // content that could be lost.
    QCOMPARE(catalogue.addUserPackage(QStringLiteral("kept"), {catalogueApk(1, QStringLiteral("a"))}), 30000);
    const QByteArray before = readText(dataFile("userRes.json"));
    QVERIFY(!before.isEmpty());

    // A disk that fills up halfway: writes past 200 bytes fail.
    QList<Apk> many;
    // Fifty applications make the saved text far longer than the 200-byte limit set below.
    for (int i = 0; i < 50; ++i)
        many.append(catalogueApk(100 + i, QStringLiteral("app")));
    struct rlimit old;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. Ignoring the
    // signal turns the oversized write into an ordinary write error.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 200;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The text must match the emitted debug message exactly. If the message never comes, the test
    // fails.
    QTest::ignoreMessage(QtDebugMsg, "wirte error");
    const int id = catalogue.addUserPackage(QStringLiteral("too big"), many);
    // The limit and the signal handler are restored right after the call, before any check that
    // could end the test early with the limit still lowered.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    // The id is handed out and the package kept in memory even though the save failed.
    QCOMPARE(id, 30001);
    QCOMPARE(catalogue.userPackages.size(), 2); // memory keeps both
    QCOMPARE(readText(dataFile("userRes.json")), before);
    QCOMPARE(idsOf(Resourses().userPackages), QList<int>{30000});
}

// Each row gives the user ids already saved and the id addUserPackage should return. That id is
// one above the largest id of at least 30000, or 30000 when there is none, and -1 once ten user
// packages exist.
void TestCatalogue::addUserPackage_data()
{
    QTest::addColumn<QList<int>>("existing");
    QTest::addColumn<int>("expected");
    QTest::newRow("first") << QList<int>{} << 30000;
    // The gap from 30001 to 30003 is not reused: 30004 + 1 gives 30005.
    QTest::newRow("after 30000 and 30004") << QList<int>{30000, 30004} << 30005;
    QTest::newRow("largest first") << QList<int>{30004, 30000} << 30005;
    // Ids below 30000 do not raise the start, so 7 still yields 30000.
    QTest::newRow("only ids below 30000") << QList<int>{7} << 30000;
    QTest::newRow("nine: room for one more")
        << QList<int>{30000, 30001, 30002, 30003, 30004, 30005, 30006, 30007, 30008} << 30009;
    QTest::newRow("ten: refused") << QList<int>{30000, 30001, 30002, 30003, 30004, 30005, 30006, 30007, 30008, 30009}
                                  << -1;
    // 2147483647 is the largest int, so no id exists above it and the call is refused.
    QTest::newRow("no id left above the largest") << QList<int>{2147483647} << -1;
}

// Saves the row's packages through a throwaway catalogue. Then it checks the returned id and,
// through a fresh reload, what reached userRes.json.
void TestCatalogue::addUserPackage()
{
    QFETCH(QList<int>, existing);
    QFETCH(int, expected);
    {
        Resourses setup;
        for (int id : existing)
            setup.userPackages.append(cataloguePackage(id, UserPackage, QStringLiteral("p%1").arg(id)));
        setup.saveUserPackages();
    }
    const QByteArray before = readText(dataFile("userRes.json"));

    Resourses catalogue;
    const QList<Apk> apks = {catalogueApk(3, QStringLiteral("x")), catalogueApk(4, QStringLiteral("y"))};
    QCOMPARE(catalogue.addUserPackage(QStringLiteral("新套餐"), apks), expected);
    // A refusal must leave both the in-memory list and the file as they were.
    if (expected < 0) {
        QCOMPARE(idsOf(catalogue.userPackages), existing);
        QCOMPARE(readText(dataFile("userRes.json")), before);
        return;
    }
    // A fresh Resourses reads the file, so the checks below see the saved package, not the one in
    // memory.
    const Package saved = Resourses().packageById(expected);
    QCOMPARE(saved.id, expected);
    QCOMPARE(saved.type, int(UserPackage));
    QCOMPARE(saved.name, QStringLiteral("新套餐"));
    // New user packages get no description or icon, and their applications keep the order in which
    // they were passed.
    QCOMPARE(saved.description, QString());
    QCOMPARE(saved.icon, QString());
    QCOMPARE(idsOf(saved.apks), (QList<int>{3, 4}));
}

// Edit and delete work only on user package ids. Both return the id on success and -1 otherwise.
void TestCatalogue::editAndDeleteUserPackage()
{
    Resourses catalogue;
    catalogue.systemPackages = {cataloguePackage(8, SystemPackage, QStringLiteral("sys"))};
    Package own = cataloguePackage(30000, UserPackage, QStringLiteral("old"), {catalogueApk(1, QStringLiteral("a"))});
    own.description = QStringLiteral("d");
    own.icon = QStringLiteral("i");
    catalogue.userPackages = {own, cataloguePackage(30001, UserPackage, QStringLiteral("other"))};
    catalogue.saveUserPackages();
    const QByteArray before = readText(dataFile("userRes.json"));

    // Unknown ids, and a system package's id, change nothing and write nothing.
    for (int id : {30099, -1, 8}) {
        QCOMPARE(catalogue.editUserPackage(id, QStringLiteral("x"), {}), -1);
        QCOMPARE(catalogue.deleteUserPackage(id), -1);
    }
    QCOMPARE(readText(dataFile("userRes.json")), before);
    QCOMPARE(catalogue.systemPackages.size(), 1);

    // An edit replaces the name and the applications but keeps the description and icon. It is
    // saved at once, as the reload below shows.
    QCOMPARE(catalogue.editUserPackage(30000, QStringLiteral("new"), {catalogueApk(2, QStringLiteral("b"))}), 30000);
    Package edited = Resourses().packageById(30000);
    QCOMPARE(edited.name, QStringLiteral("new"));
    QCOMPARE(idsOf(edited.apks), QList<int>{2});
    QCOMPARE(edited.description, QStringLiteral("d"));
    QCOMPARE(edited.icon, QStringLiteral("i"));
    QCOMPARE(edited.type, int(UserPackage));

    // Deleting removes the package from memory and from the file in one call.
    QCOMPARE(catalogue.deleteUserPackage(30000), 30000);
    QCOMPARE(idsOf(catalogue.userPackages), QList<int>{30001});
    QCOMPARE(idsOf(Resourses().userPackages), QList<int>{30001});
}

// An id found in neither list gives AnyPackage from packageType. From packageById it gives a
// package with id -1 and an empty name.
void TestCatalogue::lookups_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    QTest::newRow("system package") << 10 << int(SystemPackage) << "sys";
    QTest::newRow("category") << 20 << int(Category) << "cat";
    QTest::newRow("user package") << 30000 << int(UserPackage) << "mine";
    QTest::newRow("unknown id") << 99 << int(AnyPackage) << "";
    QTest::newRow("not-found marker") << -1 << int(AnyPackage) << "";
}

// packageType and packageById look in both lists. packagesOfType picks by type, and AnyPackage or
// an unknown type such as 42 returns every package, system list first.
void TestCatalogue::lookups()
{
    QFETCH(int, id);
    QFETCH(int, type);
    QFETCH(QString, name);
    Resourses catalogue;
    catalogue.systemPackages = {cataloguePackage(10, SystemPackage, QStringLiteral("sys")),
                                cataloguePackage(20, Category, QStringLiteral("cat"))};
    catalogue.userPackages = {cataloguePackage(30000, UserPackage, QStringLiteral("mine"))};

    QCOMPARE(catalogue.packageType(id), type);
    const Package found = catalogue.packageById(id);
    QCOMPARE(found.id, type == AnyPackage ? -1 : id);
    QCOMPARE(found.name, name);

    QCOMPARE(idsOf(catalogue.packagesOfType(SystemPackage)), QList<int>{10});
    QCOMPARE(idsOf(catalogue.packagesOfType(Category)), QList<int>{20});
    QCOMPARE(idsOf(catalogue.packagesOfType(UserPackage)), QList<int>{30000});
    QCOMPARE(idsOf(catalogue.packagesOfType(AnyPackage)), (QList<int>{10, 20, 30000}));
    QCOMPARE(idsOf(catalogue.packagesOfType(42)), (QList<int>{10, 20, 30000}));
}

// Application 17 appears in both packages as two different records. De-duplication goes by
// resourceId and keeps the first record met.
void TestCatalogue::duplicatesAcrossPackages()
{
    Apk first = catalogueApk(17, QStringLiteral("from first"));
    Apk second = catalogueApk(17, QStringLiteral("from second"));
    const QList<Package> packages = {
        cataloguePackage(1, SystemPackage, QStringLiteral("a"), {catalogueApk(5, QStringLiteral("five")), first}),
        cataloguePackage(2, Category, QStringLiteral("b"), {second, catalogueApk(6, QStringLiteral("six")), first})};

    const QList<Apk> distinct = ToolFun::distinctApks(packages);
    // The order follows packages, then applications: 5 and 17 from package 1, then 6 from package
    // 2. The second 17 and the repeated first one are skipped.
    QCOMPARE(idsOf(distinct), (QList<int>{5, 17, 6}));
    QCOMPARE(distinct.at(1).resourceName, QStringLiteral("from first"));
    QVERIFY(ToolFun::distinctApks({}).isEmpty());

    Resourses catalogue;
    catalogue.systemPackages = packages;
    catalogue.userPackages = {
        cataloguePackage(30000, UserPackage, QStringLiteral("u"), {second, catalogueApk(7, "seven")})};
    // allApks applies the same de-duplication to the system list followed by the user list, so the
    // user package adds only 7.
    const QList<Apk> all = catalogue.allApks();
    QCOMPARE(idsOf(all), (QList<int>{5, 17, 6, 7}));
    QCOMPARE(all.at(1).resourceName, QStringLiteral("from first"));
}

// The search looks in resourceName, ignores letter case and matches parts of names. It lists each
// application once, even when it sits in several packages.
void TestCatalogue::searchApks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("found");
    // "READ" matches "Reader" and "eBook reader". Application 1 is in both packages but is listed
    // once.
    QTest::newRow("letter case ignored") << "READ" << QList<int>{1, 3};
    QTest::newRow("Chinese") << "微信" << QList<int>{2};
    QTest::newRow("nothing matches") << "zzz" << QList<int>{};
    // An empty text matches every application, in catalogue order.
    QTest::newRow("empty text matches all") << "" << QList<int>{1, 2, 3};
}

void TestCatalogue::searchApks()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, found);
    Resourses catalogue;
    catalogue.systemPackages = {
        cataloguePackage(1, SystemPackage, QStringLiteral("p"),
                         {catalogueApk(1, QStringLiteral("Reader")), catalogueApk(2, QStringLiteral("微信"))})};
    catalogue.userPackages = {
        cataloguePackage(30000, UserPackage, QStringLiteral("u"),
                         {catalogueApk(1, QStringLiteral("Reader")), catalogueApk(3, QStringLiteral("eBook reader"))})};
    QCOMPARE(idsOf(catalogue.searchApks(text)), found);
}

// No earlier test in this file calls instance(), so the object is created after res.json is
// written and loads package 3. A second call returns the same object, which has no parent.
void TestCatalogue::processWideInstance()
{
    QVERIFY(writeText(dataFile("res.json"), R"({"combos":[{"id":3,"type":0,"apks":[]}]})"));
    Resourses *catalogue = Resourses::instance();
    QVERIFY(catalogue);
    QCOMPARE(Resourses::instance(), catalogue);
    QCOMPARE(catalogue->parent(), nullptr);
    QCOMPARE(idsOf(catalogue->systemPackages), QList<int>{3});
}

void TestCatalogue::metaTypes()
{
    Resourses catalogue; // registers the record types
    for (const char *name : {"Apk", "QList<Apk>", "Package", "QList<Package>", "AppInfo", "QList<AppInfo>"})
        QVERIFY2(QMetaType::type(name) != QMetaType::UnknownType, name);

    // A list of records survives the copy a queued connection makes.
    const QList<Apk> apks = {catalogueApk(1, QStringLiteral("a")), catalogueApk(2, QStringLiteral("b"))};
    const int id = QMetaType::type("QList<Apk>");
    // QMetaType::create with a source copies it through the registered type's copy constructor, as
    // a queued connection does with its arguments. destroy frees that copy.
    void *copy = QMetaType::create(id, &apks);
    QCOMPARE(idsOf(*static_cast<QList<Apk> *>(copy)), (QList<int>{1, 2}));
    QMetaType::destroy(id, copy);
}

// A QCoreApplication is enough since no widget is created. The moc include follows because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestCatalogue)
#include "test_catalogue.moc"
