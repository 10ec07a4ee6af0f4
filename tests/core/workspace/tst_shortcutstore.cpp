/*
 * Checks the store of keyboard shortcuts: which combinations it accepts, what it writes to the
 * settings, how it takes in a file, and which command a pressed key finds. The store keeps only
 * the differences from the defaults, so a command's combination is its override if it has one and
 * otherwise its default. Changes through set and importData are checked strictly, while values
 * already in the settings are honoured even where set would refuse them. conflict and set return
 * the reason for a refusal, and no value means success.
 */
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

    // A new call destroys the settings object of the previous one, so a test calls it once and
    // keeps that reference while its stores are alive.
    UserDefaults& freshDefaults()
    {
        m_defaults = std::make_unique<UserDefaults>(TestEnvironment::makeTempDir() + QStringLiteral("/defaults.json"));
        return *m_defaults;
    }
    // JSON written with single quotes, to keep the tables readable.
    static QByteArray j(const char* text) { return QByteArray(text).replace('\'', '"'); }
    // In mods, 1 is Ctrl and 2 is Shift, as the messages in the tables show, so 3 is both
    // together.
    static KeyCombo combo(const char* key, qint64 mods) { return KeyCombo { QString::fromUtf8(key), mods }; }

private slots:
    void freshInstallUsesDefaults()
    {
        ShortcutStore store(freshDefaults());
        QCOMPARE(store.combo(ShortcutAction::compare), std::optional<KeyCombo>(combo("d", 3)));
        for (ShortcutAction a : ShortcutActions::allCases())
            QVERIFY(!store.isCustom(a));
        // The export holds overrides alone, so an untouched store gives an empty object and not
        // the list of defaults.
        QCOMPARE(QJsonDocument::fromJson(store.exportData()).object(), QJsonObject());
    }

    // Every row tries a combination for the compare command. An empty reason means it must be
    // accepted; otherwise the text names what holds the keys: another command's shortcut, a fixed
    // key of the program or one of the desktop.
    void conflicts_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<qint64>("mods");
        QTest::addColumn<QString>("reason");
        QTest::newRow("taken by get info") << "i" << qint64(1) << QStringLiteral("è già usata da «Ottieni info»");
        QTest::newRow("window switcher") << "tab" << qint64(4) << QStringLiteral("è già usata da «Cambio finestra (sistema)»");
        QTest::newRow("close window") << "f4" << qint64(4) << QStringLiteral("è già usata da «Chiudi finestra (sistema)»");
        QTest::newRow("run command") << "f2" << qint64(4) << QStringLiteral("è già usata da «Esegui comando (sistema)»");
        QTest::newRow("desktop terminal") << "t" << qint64(5) << QStringLiteral("è già usata da «Terminale (sistema)»");
        QTest::newRow("session") << "forwarddelete" << qint64(5) << QStringLiteral("è già usata da «Sessione (sistema)»");
        QTest::newRow("reserved copy") << "c" << qint64(1) << QStringLiteral("è già usata da «Copia»");
        QTest::newRow("redo") << "z" << qint64(3) << QStringLiteral("è già usata da «Ripeti»");
        QTest::newRow("settings") << "," << qint64(1) << QStringLiteral("è già usata da «Impostazioni»");
        // The fixed keys of the folder views.
        QTest::newRow("canc") << "forwarddelete" << qint64(0) << QStringLiteral("è già usata da «Sposta nel cestino»");
        QTest::newRow("f2") << "f2" << qint64(0) << QStringLiteral("è già usata da «Rinomina»");
        QTest::newRow("return") << "return" << qint64(0) << QStringLiteral("è già usata da «Apri»");
        QTest::newRow("ctrl l") << "l" << qint64(1) << QStringLiteral("è già usata da «Modifica il percorso»");
        QTest::newRow("ctrl h") << "h" << qint64(1) << QStringLiteral("è già usata da «Mostra file nascosti»");
        QTest::newRow("ctrl f") << "f" << qint64(1) << QStringLiteral("è già usata da «Cerca»");
        QTest::newRow("tab") << "tab" << qint64(0) << QStringLiteral("è già usata da «Altro pannello»");
        QTest::newRow("f5") << "f5" << qint64(0) << QStringLiteral("è già usata da «Copia nell'altro pannello»");
        QTest::newRow("f6") << "f6" << qint64(0) << QStringLiteral("è già usata da «Sposta nell'altro pannello»");
        QTest::newRow("f7") << "f7" << qint64(0) << QStringLiteral("è già usata da «Nuova cartella»");
        QTest::newRow("f1") << "f1" << qint64(0) << QStringLiteral("è già usata da «Guida»");
        QTest::newRow("ctrl r") << "r" << qint64(1) << QStringLiteral("è già usata da «Ricarica»");
        QTest::newRow("shift f10") << "f10" << qint64(2) << QStringLiteral("è già usata da «Menu contestuale»");
        QTest::newRow("the Mac's keys are free") << "space" << qint64(1) << QString();
        QTest::newRow("taken by the terminal") << "f4" << qint64(2) << QStringLiteral("è già usata da «Apri nel Terminale»");
        // A bare letter is refused because it would swallow typing, but F3 produces no character
        // and may stand alone.
        QTest::newRow("a function key types nothing") << "f3" << qint64(0) << QString();
        // Shift with a letter still types that letter, so it counts as having no modifier.
        QTest::newRow("shift alone blocks typing")
            << "k" << qint64(2) << QStringLiteral("serve almeno Ctrl, Alt o Meta, altrimenti blocca la digitazione");
        QTest::newRow("no modifier") << "k" << qint64(0)
                                     << QStringLiteral("serve almeno Ctrl, Alt o Meta, altrimenti blocca la digitazione");
        QTest::newRow("free") << "k" << qint64(5) << QString();
        // This is the default of compare itself, and the command being changed is left out of the
        // search.
        QTest::newRow("own combination is no conflict") << "d" << qint64(3) << QString();
    }
    void conflicts()
    {
        QFETCH(QString, key);
        QFETCH(qint64, mods);
        QFETCH(QString, reason);
        ShortcutStore store(freshDefaults());
        // conflict asks without changing anything, and set must give the same answer when it comes
        // to storing.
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
        // A removed shortcut counts as custom, since having none differs from the default.
        QVERIFY(store.isCustom(ShortcutAction::getInfo));
        QVERIFY(!store.set(combo("i", 1), ShortcutAction::compare).has_value());
        QCOMPARE(store.combo(ShortcutAction::compare), std::optional<KeyCombo>(combo("i", 1)));
    }

    void defaultCombinationRemovesEntry()
    {
        ShortcutStore store(freshDefaults());
        QVERIFY(!store.set(combo("k", 5), ShortcutAction::compare));
        QVERIFY(store.isCustom(ShortcutAction::compare));
        // Choosing the default again erases the override instead of storing an equal one, so the
        // store goes back to having no entry for the command.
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
        // The removal has to be written as an entry of its own: without one, the reloaded store
        // would give back the default.
        QVERIFY(!again.combo(ShortcutAction::up));
        QCOMPARE(again.combo(ShortcutAction::compare), std::optional<KeyCombo>(combo("k", 5)));

        const QByteArray exported = again.exportData();
        // The export is indented for reading, unlike the stored text, and its members come in key
        // order.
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
        // No command is called ghost, yet its entry passes through the load, the next save and the
        // export.
        QVERIFY(store.overrides().contains(QStringLiteral("ghost")));
        QVERIFY(!store.set(combo("k", 5), ShortcutAction::compare));
        QVERIFY(defaults.stringValue(ShortcutStore::key()).contains(QStringLiteral("ghost")));
        QVERIFY(store.exportData().contains("ghost"));
        // An import replaces the whole set instead of adding to it, so the unknown member goes.
        // The result 1 counts the up entry.
        QCOMPARE(store.importData(R"({"up":{}})"), 1);
        QVERIFY(!store.overrides().contains(QStringLiteral("ghost")));
    }

    void unreadableStoredValueIsKeptAside()
    {
        UserDefaults& defaults = freshDefaults();
        // The combination lacks mods, and one bad entry makes the whole value unreadable, so the
        // defaults apply.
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

    // The count is the number of imported entries that took effect, kept holds their names, and
    // refused has one line for each combination turned down. Turning some down does not make the
    // import fail.
    void importFile_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("kept");
        // Each combination left out, named by its command's title, with why.
        QTest::addColumn<QStringList>("refused");
        // Builds the single expected refusal line, for example «Nuova scheda»: Ctrl+W è già usata
        // da «Chiudi scheda».
        const auto used = [](const char* command, const char* keys, const char* by) {
            return QStringList { QStringLiteral("«%1»: %2 è già usata da «%3»")
                                     .arg(QString::fromUtf8(command), QString::fromUtf8(keys), QString::fromUtf8(by)) };
        };
        QTest::newRow("earlier default wins") << j("{'compare':{'combo':{'key':'i','mods':1}}}") << 0 << QStringList()
                                              << used("Confronta i file selezionati", "Ctrl+I", "Ottieni info");
        // closeTab has no entry in the file, yet its default Ctrl+W stands against the imported
        // one: a file entry has no priority over a default still in use.
        QTest::newRow("later default beats earlier member") << j("{'newTab':{'combo':{'key':'w','mods':1}}}") << 0
                                                            << QStringList() << used("Nuova scheda", "Ctrl+W", "Chiudi scheda");
        // Two entries want Ctrl+K. newTab wins although closeTab sorts first by name, so the
        // entries must not be taken in alphabetical order. closeTab gets no override and goes back
        // to its default.
        QTest::newRow("later member dropped")
            << j("{'newTab':{'combo':{'key':'k','mods':1}},'closeTab':{'combo':{'key':'k','mods':1}}}") << 1
            << QStringList { QStringLiteral("newTab") } << used("Chiudi scheda", "Ctrl+K", "Nuova scheda");
        // Ctrl+T is already the default of newTab, so there is nothing to store, and the second
        // member belongs to no command. Both are passed over, neither counted nor reported as
        // refused.
        QTest::newRow("default and unknown member")
            << j("{'newTab':{'combo':{'key':'t','mods':1}},'nothing':{}}") << 0 << QStringList() << QStringList();
        // An object without a combo and one with a null combo both mean removal, which counts as
        // an imported entry.
        QTest::newRow("removed shortcut") << j("{'up':{}}") << 1 << QStringList { QStringLiteral("up") } << QStringList();
        QTest::newRow("null combo is removal")
            << j("{'up':{'combo':null}}") << 1 << QStringList { QStringLiteral("up") } << QStringList();
        QTest::newRow("reserved dropped") << j("{'up':{'combo':{'key':'q','mods':1}}}") << 0 << QStringList()
                                          << used("Cartella superiore", "Ctrl+Q", "Esci");
        QTest::newRow("shift only dropped") << j("{'up':{'combo':{'key':'u','mods':2}}}") << 0 << QStringList()
                                            << QStringList { QStringLiteral(
                                                   "«Cartella superiore»: Maiusc+U non si può usare: serve almeno Ctrl, Alt o "
                                                   "Meta, altrimenti blocca la digitazione") };
        QTest::newRow("function key alone kept")
            << j("{'up':{'combo':{'key':'f3','mods':0}}}") << 1 << QStringList { QStringLiteral("up") } << QStringList();
        QTest::newRow("accented letter kept")
            << j("{'compare':{'combo':{'key':'è','mods':1}}}") << 1 << QStringList { QStringLiteral("compare") } << QStringList();
        // This character takes two UTF-16 units in a QString, so a test that demands a length of 1
        // would refuse it. Counting code points accepts it and still refuses ab, as the bad
        // imports require.
        QTest::newRow("character outside the basic plane kept")
            << j("{'compare':{'combo':{'key':'𝛑','mods':5}}}") << 1 << QStringList { QStringLiteral("compare") } << QStringList();
        QTest::newRow("fixed key of the views dropped")
            << j("{'up':{'combo':{'key':'f2','mods':0}}}") << 0 << QStringList() << used("Cartella superiore", "F2", "Rinomina");
        QTest::newRow("pretty printed accepted") << j("{\n  'compare': {\n    'combo': { 'key': 'k', 'mods': 5 }\n  }\n}") << 1
                                                 << QStringList { QStringLiteral("compare") } << QStringList();
        // Each command asks for the other's default. Checked one at a time against the defaults,
        // both would be refused; they pass because each combination is given up by its holder in
        // the same file.
        QTest::newRow("chain of takeovers") << j(
            "{'back':{'combo':{'key':'right','mods':4}},'forward':{'combo':{'key':'left','mods':4}}}")
                                            << 2 << QStringList { QStringLiteral("back"), QStringLiteral("forward") }
                                            << QStringList();
    }
    void importFile()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, count);
        QFETCH(QStringList, kept);
        QFETCH(QStringList, refused);
        ShortcutStore store(freshDefaults());
        QVERIFY(!store.set(combo("k", 12), ShortcutAction::syncFolders)); // an earlier choice, discarded
        QStringList left;
        QCOMPARE(store.importData(file, &left), count);
        QCOMPARE(left, refused);
        QStringList keys = store.overrides().keys();
        QCOMPARE(keys, kept);
        // Whatever was imported, the shortcuts in force stay pairwise distinct.
        QSet<KeyCombo> inForce;
        // Counts the commands that have a combination, while the set merges equal ones. Three
        // bound commands with two on the same keys would give a set of 2 against a count of 3.
        // Removed shortcuts enter neither.
        int bound = 0;
        for (ShortcutAction a : ShortcutActions::allCases()) {
            if (const auto c = store.combo(a)) {
                inForce.insert(*c);
                ++bound;
            }
        }
        QCOMPARE(inForce.size(), bound);
    }

    // These files are refused as a whole by an exception, unlike those of importFile_data, where
    // single combinations are dropped. The line runs between an entry that is malformed and one
    // that is well formed but not available.
    void badImportChangesNothing_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("combo without mods") << QByteArray(R"({"newTab":{"combo":{"key":"k"}}})");
        QTest::newRow("not json") << QByteArray("shortcuts");
        QTest::newRow("array") << QByteArray("[]");
        QTest::newRow("member not an object") << QByteArray(R"({"newTab":5})");
        QTest::newRow("combo wrong type") << QByteArray(R"({"newTab":{"combo":"k"}})");
        // Keys no key press could give, and modifier bits outside the four.
        QTest::newRow("empty key") << QByteArray(R"({"newTab":{"combo":{"key":"","mods":1}}})");
        QTest::newRow("two characters") << QByteArray(R"({"newTab":{"combo":{"key":"ab","mods":1}}})");
        QTest::newRow("unknown key name") << QByteArray(R"({"newTab":{"combo":{"key":"pgup","mods":1}}})");
        QTest::newRow("control character") << QByteArray(R"({"newTab":{"combo":{"key":"\u0007","mods":1}}})");
        QTest::newRow("line break") << QByteArray(R"({"newTab":{"combo":{"key":"\n","mods":1}}})");
        QTest::newRow("blank") << QByteArray(R"({"newTab":{"combo":{"key":" ","mods":1}}})");
        QTest::newRow("upper-case letter") << QByteArray(R"({"newTab":{"combo":{"key":"K","mods":1}}})");
        QTest::newRow("bidi control") << QByteArray(R"({"newTab":{"combo":{"key":"\u202e","mods":1}}})");
        // 17 is 16 + 1: Ctrl plus a bit above the four modifier bits, of which 8 is the highest.
        QTest::newRow("unknown modifier bit") << QByteArray(R"({"newTab":{"combo":{"key":"k","mods":17}}})");
        QTest::newRow("negative modifiers") << QByteArray(R"({"newTab":{"combo":{"key":"k","mods":-1}}})");
        // This is far beyond the range of qint64, so the number has to be checked before it is
        // converted: converting such a double to an integer is undefined in C++.
        QTest::newRow("huge modifiers") << QByteArray(R"({"newTab":{"combo":{"key":"k","mods":1e300}}})");
        // A malformed entry spoils the file even when its name belongs to no command, although a
        // well-formed one would just be passed over.
        QTest::newRow("bad entry for no command") << QByteArray(R"({"ghost":{"combo":{"key":"ab","mods":1}}})");
    }
    void badImportChangesNothing()
    {
        QFETCH(QByteArray, file);
        ShortcutStore store(freshDefaults());
        // Gives the store a choice to lose. On an empty store the last comparison would also hold
        // after an import that had cleared everything.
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

    // An empty action means that the key finds no command. The store has no overrides here, so the
    // rows test the defaults.
    void pressedKeyFindsAction_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<qint64>("mods");
        QTest::addColumn<QString>("action");
        QTest::newRow("next tab") << "pagedown" << qint64(1) << "nextTab";
        QTest::newRow("previous tab") << "pageup" << qint64(1) << "prevTab";
        QTest::newRow("back") << "left" << qint64(4) << "back";
        QTest::newRow("forward") << "right" << qint64(4) << "forward";
        QTest::newRow("up") << "up" << qint64(4) << "up";
        QTest::newRow("terminal") << "f4" << qint64(2) << "openTerminal";
        QTest::newRow("the Mac's back is gone") << "[" << qint64(1) << "";
        // The Italian "=" is typed with Shift: Ctrl+Shift+0 still selects.
        QTest::newRow("shifted punctuation falls back") << "=" << qint64(3) << "quickSelect";
        // Ctrl+T belongs to newTab, but Ctrl+Shift+T must not reach it: with a letter, Shift makes
        // a combination of its own, and falling back would merge the two.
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

    // Choices stored before the Linux defaults, or on keys reserved since, keep working.
    void storedShortcutsKeepWorking()
    {
        UserDefaults& defaults = freshDefaults();
        // Written straight to the settings because set would refuse some of these: Ctrl+F is a
        // fixed key, and the conflicts table expects it to be turned down.
        defaults.setString(ShortcutStore::key(),
            QString::fromUtf8(j("{'back':{'combo':{'key':'[','mods':1}},'quickOpen':{'combo':{'key':'f','mods':1}},"
                                "'compare':{'combo':{'key':'up','mods':4}}}")));
        ShortcutStore store(defaults);
        QCOMPARE(store.combo(ShortcutAction::back), std::optional<KeyCombo>(combo("[", 1)));
        QCOMPARE(store.action(combo("[", 1)), std::optional<ShortcutAction>(ShortcutAction::back));
        QCOMPARE(store.action(combo("f", 1)), std::optional<ShortcutAction>(ShortcutAction::quickOpen));
        // The default of back is not in force while back has another key. A search that tried
        // defaults regardless of overrides would find it here.
        QVERIFY(!store.action(combo("left", 4)));
        // Now also the default of "up": the user's own choice wins.
        QCOMPARE(store.action(combo("up", 4)), std::optional<ShortcutAction>(ShortcutAction::compare));
        // Another change keeps them as they are.
        QVERIFY(!store.set(combo("k", 5), ShortcutAction::syncFolders));
        // A second store on the same settings shows that saving one change wrote the older entries
        // again, neither dropping them nor checking them against the reserved keys.
        ShortcutStore reread(defaults);
        QCOMPARE(reread.combo(ShortcutAction::back), std::optional<KeyCombo>(combo("[", 1)));
        QCOMPARE(reread.combo(ShortcutAction::quickOpen), std::optional<KeyCombo>(combo("f", 1)));
    }
};

BRIVEL_TEST_MAIN(ShortcutStoreTest)
#include "tst_shortcutstore.moc"
