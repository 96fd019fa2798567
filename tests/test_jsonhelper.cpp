/*
 * Checks the JSON helpers' contract. fromJson gives an empty map for any text that is not exactly
 * one complete JSON object. toJson writes compact text with keys in ascending order, and gives an
 * empty string when any value, at any depth, has no JSON form. A map that is written and then read
 * back keeps its keys and its values.
 */
#include "net/jsonhelper.h"

#include <QtTest>

#include <limits>

class TestJsonHelper : public QObject
{
    Q_OBJECT
private slots:
    void fromJsonNonObjects_data();
    void fromJsonNonObjects();
    void toJson_data();
    void toJson();
    void roundTrip();
};

// Each row either parses to something other than a single object or does not parse at all, and
// every one of them must come back as the same empty map.
void TestJsonHelper::fromJsonNonObjects_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("array") << "[{\"a\":1}]";
    QTest::newRow("number") << "42";
    QTest::newRow("string") << "\"{}\"";
    QTest::newRow("truncated object") << "{\"a\":1";
    QTest::newRow("trailing garbage") << "{\"a\":1} x";
    QTest::newRow("html error page") << "<html><body>502 Bad Gateway</body></html>";
}

void TestJsonHelper::fromJsonNonObjects()
{
    QFETCH(QString, text);
    QCOMPARE(fromJson(text), QVariantMap());
}

void TestJsonHelper::toJson_data()
{
    QTest::addColumn<QVariantMap>("map");
    QTest::addColumn<QString>("expected");
    // QVariantMap keeps its keys sorted, so "accout" comes before "b" and "password" whatever
    // order the initializer uses.
    QTest::newRow("keys in ascending order") << QVariantMap{{"password", "d41d"}, {"accout", "shop"}, {"b", 1}}
                                             << R"({"accout":"shop","b":1,"password":"d41d"})";
    // 6442450944 is above the 32-bit range, so this row checks that a qint64 is written out whole.
    QTest::newRow("nested, Chinese, flags and big numbers")
        << QVariantMap{{"z", QVariantList{true, qint64(6442450944)}}, {"a", QVariantMap{{"名", "值"}}}}
        << R"({"a":{"名":"值"},"z":[true,6442450944]})";
    QTest::newRow("quotes and control characters escaped")
        << QVariantMap{{"k", QStringLiteral("a\"b\n")}} << R"({"k":"a\"b\n"})";
    QTest::newRow("empty map") << QVariantMap() << "{}";
    // An empty expected string means the whole document is refused; the bad entry is not simply
    // left out.
    QTest::newRow("NaN cannot be written") << QVariantMap{{"x", std::numeric_limits<double>::quiet_NaN()}} << "";
    QTest::newRow("a type without JSON form") << QVariantMap{{"x", QVariant::fromValue(QSize(1, 2))}} << "";
    QTest::newRow("deep inside a list")
        << QVariantMap{{"x", QVariantList{1, QVariantMap{{"y", QVariant::fromValue(QPoint(1, 2))}}}}} << "";
}

void TestJsonHelper::toJson()
{
    QFETCH(QVariantMap, map);
    QFETCH(QString, expected);
    // The global qualifier is needed because the slot of the same name hides the free function
    // inside the class.
    QCOMPARE(::toJson(map), expected);
}

void TestJsonHelper::roundTrip()
{
    const QVariantMap map{
        {"channelId", QStringLiteral("渠道1")}, {"n", 17}, {"ok", false}, {"list", QVariantList{"a"}}};
    const QVariantMap back = fromJson(::toJson(map));
    // Comparing the key lists shows that no key was lost or added; each value is then read back
    // through the type it was written as.
    QCOMPARE(back.keys(), map.keys());
    QCOMPARE(back.value("channelId").toString(), QStringLiteral("渠道1"));
    QCOMPARE(back.value("n").toInt(), 17);
    QCOMPARE(back.value("ok").toBool(), false);
    QCOMPARE(back.value("list").toList(), QVariantList{"a"});
}

QTEST_GUILESS_MAIN(TestJsonHelper)
#include "test_jsonhelper.moc"
