/*
 * Checks the settings page for transfers in both directions: choosing an entry writes to the user
 * defaults, and stored values, present before or changed later, show up in the boxes. The defaults
 * are shared by the whole process, so the keys are removed before each test. Boxes and the button
 * are found by object name, and choices are made by their visible text.
 */
#include "TestEnvironment.h"

#include "core/transfers/TransferSettings.h"
#include "platform/UserDefaults.h"
#include "views/transfers/TransferSettingsTab.h"

#include <QComboBox>
#include <QPushButton>

namespace
{
// Returns the visible texts of a box in order, including an entry added for an unlisted value.
QStringList entries(QComboBox* box)
{
    QStringList list;
    for (int i = 0; i < box->count(); ++i)
        list << box->itemText(i);
    return list;
}
// Imitates a user's choice. Setting the index from code does not emit activated(), so the signal
// is sent by hand, after the index so that a receiver already finds the new entry selected.
void choose(QComboBox* box, const QString& text)
{
    const int index = box->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    box->setCurrentIndex(index);
    emit box->activated(index);
}
} // namespace

class TransferSettingsTest : public QObject
{
    Q_OBJECT
    UserDefaults& d = UserDefaults::shared();

private slots:
    // Without these keys the page shows its built-in defaults, and a value written by one test
    // does not leak into the next.
    void init()
    {
        d.remove(TransferSettings::maxConcurrentKey);
        d.remove(TransferSettings::maxKBpsKey);
        d.remove(TransferSettings::conflictRuleKey);
    }

    void defaultsAndChoices()
    {
        TransferSettingsView page;
        page.show();
        auto* concurrent = page.findChild<QComboBox*>("maxConcurrent");
        auto* speed = page.findChild<QComboBox*>("maxKBps");
        auto* rule = page.findChild<QComboBox*>("conflictRule");
        QCOMPARE(entries(concurrent), (QStringList { "1", "2", "3", "4", "5", "6", "7", "8" }));
        QCOMPARE(entries(speed),
            (QStringList { "Nessun limite", "256 KB/s", "512 KB/s", "1 MB/s", "2 MB/s", "5 MB/s", "10 MB/s", "50 MB/s" }));
        QCOMPARE(entries(rule),
            (QStringList { "Chiedi ogni volta", "Sostituisci (il vecchio va nel Cestino)", "Mantieni entrambi", "Salta" }));
        // With nothing stored, the page falls back to two jobs at once, no speed limit and asking
        // each time.
        QCOMPARE(concurrent->currentText(), QStringLiteral("2"));
        QCOMPARE(speed->currentText(), QStringLiteral("Nessun limite"));
        QCOMPARE(rule->currentText(), QStringLiteral("Chiedi ogni volta"));
        QVERIFY(!d.contains(TransferSettings::maxConcurrentKey)); // showing writes nothing
    }

    // The keys are spelled out instead of taken from TransferSettings, so a changed key name,
    // under which stored settings would no longer be found, makes these rows fail.
    void choosingWrites_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("key");
        // Holding a QJsonValue makes the comparison check the type as well: numbers for the first
        // two boxes, strings for the rule.
        QTest::addColumn<QJsonValue>("stored");
        QTest::newRow("four at once") << "maxConcurrent"
                                      << "4"
                                      << "transferMaxConcurrent" << QJsonValue(4);
        // Speeds are stored in KB per second, so 1 MB/s is 1024.
        QTest::newRow("1 MB/s") << "maxKBps"
                                << "1 MB/s"
                                << "transferMaxKBps" << QJsonValue(1024);
        // No limit is stored as an explicit 0, not by removing the key.
        QTest::newRow("no limit") << "maxKBps"
                                  << "Nessun limite"
                                  << "transferMaxKBps" << QJsonValue(0);
        QTest::newRow("replace") << "conflictRule"
                                 << "Sostituisci (il vecchio va nel Cestino)"
                                 << "transferConflictRule" << QJsonValue("replace");
        QTest::newRow("keep both") << "conflictRule"
                                   << "Mantieni entrambi"
                                   << "transferConflictRule" << QJsonValue("keepBoth");
        QTest::newRow("skip") << "conflictRule"
                              << "Salta"
                              << "transferConflictRule" << QJsonValue("skip");
    }
    // The page is not shown here: its boxes are filled and connected by construction alone.
    void choosingWrites()
    {
        QFETCH(QString, box);
        QFETCH(QString, choice);
        QFETCH(QString, key);
        QFETCH(QJsonValue, stored);
        TransferSettingsView page;
        choose(page.findChild<QComboBox*>(box), choice);
        QCOMPARE(d.value(key), stored);
    }

    // Stored values that the lists do not offer are treated in two ways: an unlisted speed gets an
    // entry of its own, while an unlisted count or rule leaves its box without a selection.
    void storedValuesOutsideTheChoices()
    {
        d.setInt(TransferSettings::maxKBpsKey, 300);
        d.setInt(TransferSettings::maxConcurrentKey, 20);
        d.setString(TransferSettings::conflictRuleKey, QStringLiteral("Replace"));
        TransferSettingsView page;
        auto* speed = page.findChild<QComboBox*>("maxKBps");
        // The eight usual speeds plus one for 300 KB/s.
        QCOMPARE(speed->count(), 9);
        QCOMPARE(speed->currentText(), QStringLiteral("300 KB/s"));
        // 20 lies beyond the largest choice, 8, and is not rounded down to it.
        QCOMPARE(page.findChild<QComboBox*>("maxConcurrent")->currentIndex(), -1);
        // The rule is matched with its case: "Replace" is not "replace".
        QCOMPARE(page.findChild<QComboBox*>("conflictRule")->currentIndex(), -1);
        choose(speed, QStringLiteral("1 MB/s"));
        QCOMPARE(d.intValue(TransferSettings::maxKBpsKey), 1024);
        // Once a listed speed is chosen, the extra entry goes and eight remain.
        QCOMPARE(speed->count(), 8);
        QCOMPARE(speed->currentText(), QStringLiteral("1 MB/s"));
    }

    // The page exists before the values are written, so it can only get them by following changes;
    // the checks are retried because the news may arrive through the event loop.
    void followsChangesMadeElsewhere()
    {
        TransferSettingsView page;
        d.setInt(TransferSettings::maxConcurrentKey, 5);
        d.setString(TransferSettings::conflictRuleKey, QStringLiteral("skip"));
        // 51200 KB/s divided by 1024 is the 50 MB/s entry.
        d.setInt(TransferSettings::maxKBpsKey, 51200);
        QTRY_COMPARE(page.findChild<QComboBox*>("maxConcurrent")->currentText(), QStringLiteral("5"));
        QTRY_COMPARE(page.findChild<QComboBox*>("conflictRule")->currentText(), QStringLiteral("Salta"));
        QTRY_COMPARE(page.findChild<QComboBox*>("maxKBps")->currentText(), QStringLiteral("50 MB/s"));
    }

    void opensTheActivityLog()
    {
        QStringList opened;
        // The page is given a function to open things by id. The list it fills is declared first
        // and so outlives the page.
        TransferSettingsView page([&](const QString& id, const QVariant&) { opened << id; });
        page.findChild<QPushButton*>("openActivity")->click();
        QCOMPARE(opened, QStringList { "activity" });
        QCOMPARE(page.findChild<QPushButton*>("openActivity")->text(), QStringLiteral("Apri il registro delle attività"));
    }
};

BRIVEL_TEST_WIDGETS_MAIN(TransferSettingsTest)
#include "tst_transfersettings.moc"
