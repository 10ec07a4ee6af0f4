#include "TestEnvironment.h"

#include "core/base/AppError.h"
#include "core/workspace/ShortcutStore.h"
#include "platform/UserDefaults.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

// Each case works on its own settings file, so the stores never see each other's data.
class ShortcutStoreTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<UserDefaults> m_defaults;

    UserDefaults& freshDefaults()
    {
        m_defaults = std::make_unique<UserDefaults>(TestEnvironment::makeTempDir() + QStringLiteral("/defaults.json"));
        return *m_defaults;
    }
    // JSON written with single quotes, to keep the tables readable.
    static QByteArray j(const char* text) { return QByteArray(text).replace('\'', '"'); }
    static KeyCombo combo(const char* key, qint64 mods) { return KeyCombo { QString::fromUtf8(key), mods }; }

private slots:
    void freshInstallUsesDefaults()
    {
        ShortcutStore store(freshDefaults());
        QCOMPARE(store.combo(ShortcutAction::compare), std::optional<KeyCombo>(combo("d", 3)));
        for (ShortcutAction a : ShortcutActions::allCases())
            QVERIFY(!store.isCustom(a));
        QCOMPARE(QJsonDocument::fromJson(store.exportData()).object(), QJsonObject());
    }

    void conflicts_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<qint64>("mods");
        QTest::addColumn<QString>("reason");
        QTest::newRow("taken by get info") << "i" << qint64(1) << QStringLiteral("è già usata da «Ottieni info»");
        QTest::newRow("reserved before the actions")
            << "space" << qint64(1) << QStringLiteral("è già usata da «Ricerca (sistema)»");
        QTest::newRow("reserved copy") << "c" << qint64(1) << QStringLiteral("è già usata da «Copia»");
        QTest::newRow("shift alone blocks typing")
            << "k" << qint64(2) << QStringLiteral("serve almeno ⌘, ⌃ o ⌥, altrimenti blocca la digitazione");
        QTest::newRow("no modifier") << "k" << qint64(0)
                                     << QStringLiteral("serve almeno ⌘, ⌃ o ⌥, altrimenti blocca la digitazione");
        QTest::newRow("free") << "k" << qint64(5) << QString();
        QTest::newRow("own combination is no conflict") << "d" << qint64(3) << QString();
    }
    void conflicts()
    {
        QFETCH(QString, key);
        QFETCH(qint64, mods);
        QFETCH(QString, reason);
        ShortcutStore store(freshDefaults());
        const auto got = store.conflict(KeyCombo { key, mods }, ShortcutAction::compare);
        QCOMPARE(got.value_or(QString()), reason);
        const auto before = store.overrides();
        const auto result = store.set(KeyCombo { key, mods }, ShortcutAction::compare);
        QCOMPARE(result.value_or(QString()), reason);
        if (!reason.isEmpty())
            QCOMPARE(store.overrides(), before);
    }

    void removedShortcutBlocksNothing()
    {
        ShortcutStore store(freshDefaults());
        QVERIFY(store.set(combo("i", 1), ShortcutAction::compare).has_value());
        QVERIFY(!store.set(std::nullopt, ShortcutAction::getInfo).has_value());
        QVERIFY(!store.combo(ShortcutAction::getInfo));
        QVERIFY(store.isCustom(ShortcutAction::getInfo));
        QVERIFY(!store.set(combo("i", 1), ShortcutAction::compare).has_value());
        QCOMPARE(store.combo(ShortcutAction::compare), std::optional<KeyCombo>(combo("i", 1)));
    }

    void defaultCombinationRemovesEntry()
    {
        ShortcutStore store(freshDefaults());
        QVERIFY(!store.set(combo("k", 5), ShortcutAction::compare));
        QVERIFY(store.isCustom(ShortcutAction::compare));
        QVERIFY(!store.set(combo("d", 3), ShortcutAction::compare));
        QVERIFY(!store.isCustom(ShortcutAction::compare));
    }

    void persistsAndReloads()
    {
        UserDefaults& defaults = freshDefaults();
        {
            ShortcutStore store(defaults);
            QVERIFY(!store.set(std::nullopt, ShortcutAction::up));
            QVERIFY(!store.set(combo("k", 5), ShortcutAction::compare));
        }
        // Compact JSON text under the key.
        const QString stored = defaults.stringValue(ShortcutStore::key());
        QVERIFY(!stored.contains(QLatin1Char('\n')));
        QCOMPARE(QJsonDocument::fromJson(stored.toUtf8()).object().value(QStringLiteral("up")).toObject(), QJsonObject());
        ShortcutStore again(defaults);
        QVERIFY(!again.combo(ShortcutAction::up));
        QCOMPARE(again.combo(ShortcutAction::compare), std::optional<KeyCombo>(combo("k", 5)));

        const QByteArray exported = again.exportData();
        QVERIFY(exported.contains('\n'));
        QVERIFY(exported.indexOf("\"compare\"") < exported.indexOf("\"up\""));
        const QJsonObject o = QJsonDocument::fromJson(exported).object();
        QCOMPARE(o.value(QStringLiteral("up")).toObject(), QJsonObject());
        QCOMPARE(o.value(QStringLiteral("compare")).toObject().value(QStringLiteral("combo")).toObject(),
            (QJsonObject { { QStringLiteral("key"), QStringLiteral("k") }, { QStringLiteral("mods"), 5 } }));

        again.resetAll();
        QCOMPARE(QJsonDocument::fromJson(again.exportData()).object(), QJsonObject());
    }

    void unknownStoredMembersSurviveLoad()
    {
        UserDefaults& defaults = freshDefaults();
        defaults.setString(ShortcutStore::key(), QStringLiteral(R"({"ghost":{"combo":{"key":"g","mods":1}}})"));
        ShortcutStore store(defaults);
        QVERIFY(store.overrides().contains(QStringLiteral("ghost")));
        QVERIFY(!store.set(combo("k", 5), ShortcutAction::compare));
        QVERIFY(defaults.stringValue(ShortcutStore::key()).contains(QStringLiteral("ghost")));
        QVERIFY(store.exportData().contains("ghost"));
        QCOMPARE(store.importData(R"({"up":{}})"), 1);
        QVERIFY(!store.overrides().contains(QStringLiteral("ghost")));
    }

    void unreadableStoredValueIsKeptAside()
    {
        UserDefaults& defaults = freshDefaults();
        const QString garbage = QStringLiteral(R"({"compare":{"combo":{"key":"k"}}})");
        defaults.setString(ShortcutStore::key(), garbage);
        ShortcutStore store(defaults);
        QVERIFY(store.overrides().isEmpty());
        QCOMPARE(store.combo(ShortcutAction::compare), std::optional<KeyCombo>(combo("d", 3)));
        // Untouched until something is saved...
        QCOMPARE(defaults.stringValue(ShortcutStore::key()), garbage);
        QVERIFY(!defaults.contains(ShortcutStore::key() + QStringLiteral(".unreadable")));
        // ...and then set aside rather than lost.
        QVERIFY(!store.set(std::nullopt, ShortcutAction::up));
        QCOMPARE(defaults.stringValue(ShortcutStore::key() + QStringLiteral(".unreadable")), garbage);
        QVERIFY(defaults.stringValue(ShortcutStore::key()).contains(QStringLiteral("\"up\"")));
    }

    void importFile_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("earlier default wins") << j("{'compare':{'combo':{'key':'i','mods':1}}}") << 0 << QStringList();
        QTest::newRow("later default beats earlier member")
            << j("{'newTab':{'combo':{'key':'w','mods':1}}}") << 0 << QStringList();
        QTest::newRow("later member dropped")
            << j("{'newTab':{'combo':{'key':'k','mods':1}},'closeTab':{'combo':{'key':'k','mods':1}}}") << 1
            << QStringList { QStringLiteral("newTab") };
        QTest::newRow("default and unknown member")
            << j("{'newTab':{'combo':{'key':'t','mods':1}},'nothing':{}}") << 0 << QStringList();
        QTest::newRow("removed shortcut") << j("{'up':{}}") << 1 << QStringList { QStringLiteral("up") };
        QTest::newRow("null combo is removal") << j("{'up':{'combo':null}}") << 1 << QStringList { QStringLiteral("up") };
        QTest::newRow("reserved dropped") << j("{'up':{'combo':{'key':'q','mods':1}}}") << 0 << QStringList();
        QTest::newRow("shift only dropped") << j("{'up':{'combo':{'key':'u','mods':2}}}") << 0 << QStringList();
        QTest::newRow("pretty printed accepted") << j("{\n  'compare': {\n    'combo': { 'key': 'k', 'mods': 5 }\n  }\n}") << 1
                                                 << QStringList { QStringLiteral("compare") };
        QTest::newRow("chain of takeovers") << j(
            "{'back':{'combo':{'key':']','mods':1}},'forward':{'combo':{'key':'[','mods':1}}}")
                                            << 2 << QStringList { QStringLiteral("back"), QStringLiteral("forward") };
    }
    void importFile()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, count);
        QFETCH(QStringList, kept);
        ShortcutStore store(freshDefaults());
        QVERIFY(!store.set(combo("k", 12), ShortcutAction::syncFolders)); // an earlier choice, discarded
        QCOMPARE(store.importData(file), count);
        QStringList keys = store.overrides().keys();
        QCOMPARE(keys, kept);
        // Whatever was imported, the shortcuts in force stay pairwise distinct.
        QSet<KeyCombo> inForce;
        int bound = 0;
        for (ShortcutAction a : ShortcutActions::allCases()) {
            if (const auto c = store.combo(a)) {
                inForce.insert(*c);
                ++bound;
            }
        }
        QCOMPARE(inForce.size(), bound);
    }

    void badImportChangesNothing_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("combo without mods") << QByteArray(R"({"newTab":{"combo":{"key":"k"}}})");
        QTest::newRow("not json") << QByteArray("shortcuts");
        QTest::newRow("array") << QByteArray("[]");
        QTest::newRow("member not an object") << QByteArray(R"({"newTab":5})");
        QTest::newRow("combo wrong type") << QByteArray(R"({"newTab":{"combo":"k"}})");
    }
    void badImportChangesNothing()
    {
        QFETCH(QByteArray, file);
        ShortcutStore store(freshDefaults());
        QVERIFY(!store.set(combo("k", 5), ShortcutAction::compare));
        const auto before = store.overrides();
        bool threw = false;
        try {
            store.importData(file);
        } catch (const AppError& e) {
            threw = true;
            QVERIFY(!e.message().isEmpty());
        }
        QVERIFY(threw);
        QCOMPARE(store.overrides(), before);
    }

    void pressedKeyFindsAction_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<qint64>("mods");
        QTest::addColumn<QString>("action");
        QTest::newRow("next tab") << "]" << qint64(3) << "nextTab";
        QTest::newRow("back") << "[" << qint64(1) << "back";
        // The Italian "=" is typed with Shift: Ctrl+Shift+0 still selects.
        QTest::newRow("shifted punctuation falls back") << "=" << qint64(3) << "quickSelect";
        QTest::newRow("letters do not fall back") << "t" << qint64(3) << "";
        QTest::newRow("unbound") << "k" << qint64(1) << "";
    }
    void pressedKeyFindsAction()
    {
        QFETCH(QString, key);
        QFETCH(qint64, mods);
        QFETCH(QString, action);
        ShortcutStore store(freshDefaults());
        const auto found = store.action(KeyCombo { key, mods });
        QCOMPARE(found ? ShortcutActions::rawValue(*found) : QString(), action);
    }
};

BRIVEL_TEST_MAIN(ShortcutStoreTest)
#include "tst_shortcutstore.moc"
