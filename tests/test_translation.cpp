// The toolkit's own texts come out in Chinese once start-up has loaded its catalogue.
#include "app/translation.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTranslator>
#include <QtTest>

#include <memory>

// Checks the toolkit catalogue in two ways: by looking texts up directly, and through widgets that
// build their own labels.
class TestTranslation : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void standardTexts_data();
    void standardTexts();
    void widgetsShowChinese();

private:
    // Lives as long as the test object. It is passed by reference to installToolkitTranslation,
    // and every later slot depends on the texts it supplies.
    QTranslator translator;
};

void TestTranslation::initTestCase()
{
    QVERIFY(Translation::installToolkitTranslation(*qApp, translator));
}

// Each row gives a context and source text as the toolkit uses them. "&Copy" keeps its mnemonic,
// so its expected text ends in "(&C)".
void TestTranslation::standardTexts_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("expected");
    QTest::newRow("standard button") << "QPlatformTheme"
                                     << "Cancel"
                                     << "取消";
    QTest::newRow("standard OK") << "QPlatformTheme"
                                 << "OK"
                                 << "确定";
    QTest::newRow("line edit menu") << "QLineEdit"
                                    << "&Copy"
                                    << "复制(&C)";
    QTest::newRow("select all") << "QLineEdit"
                                << "Select All"
                                << "全选";
}

void TestTranslation::standardTexts()
{
    QFETCH(QString, context);
    QFETCH(QString, source);
    // QTEST compares the lookup with the row's "expected" column directly.
    QTEST(QCoreApplication::translate(qPrintable(context), qPrintable(source)), "expected");
}

// Going through real widgets shows that the contexts the widgets use internally match the
// catalogue.
void TestTranslation::widgetsShowChinese()
{
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));

    QLineEdit edit;
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts.append(action->text().section(QLatin1Char('\t'), 0, 0)); // without the shortcut
    // If the check fails, the joined list shows what the menu actually held.
    QVERIFY2(texts.contains(QStringLiteral("粘贴(&P)")), qPrintable(texts.join(QLatin1Char('|'))));
}

// QTEST_MAIN creates a QApplication, which the widgets here need.
QTEST_MAIN(TestTranslation)
#include "test_translation.moc"
