/*
 * Exercises the theme store and the theme values it handles: the built-in table, the exported
 * text, what is read from the settings at start, and every change made by saving, duplicating,
 * deleting and importing. Tests that need settings put a new store on top of an empty settings
 * file, act on it, then compare the state in memory with the text found under the store's keys.
 * Both sides matter, because a fallback may live only in memory while a change must also reach the
 * settings. Import tests feed bytes in and expect either a new selected custom theme or an
 * exception with nothing altered.
 */
#include "TestEnvironment.h"

#include "core/themes/ThemeFormatError.h"
#include "core/themes/ThemeStore.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

#include <memory>

// Qt Test runs each private slot as a test, and a slot whose name ends in _data supplies the rows
// for the slot with the same name before the suffix. The helpers above the slots section are
// therefore not run as tests.
class ThemeStoreTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<UserDefaults> m_defaults;

    // Each call destroys the previous settings object, so a reference from an earlier call
    // dangles. A test calls this once, before building its store, and the local store is gone
    // before the next test replaces the object the store writes to.
    UserDefaults& freshDefaults()
    {
        m_defaults = std::make_unique<UserDefaults>(TestEnvironment::makeTempDir() + QStringLiteral("/defaults.json"));
        return *m_defaults;
    }

    // Text that does not parse, or is not an array, also comes back as an empty array, so a size
    // of 0 does not by itself prove that an empty list was written.
    static QJsonArray storedArray(const UserDefaults& d)
    {
        return QJsonDocument::fromJson(d.stringValue(ThemeStore::customKey()).toUtf8()).array();
    }

    static QByteArray themeFile(const QJsonObject& object) { return QJsonDocument(object).toJson(); }

    // The id "x" and the true builtin flag are values an import must replace, so a test can tell
    // whether the file's identity leaked through. The accent mixes whole numbers with a fraction
    // to cover both JSON spellings.
    static QJsonObject goodFile()
    {
        return QJsonObject { { "id", "x" }, { "name", "Mio" }, { "builtin", true }, { "appearance", "dark" },
            { "accent", QJsonObject { { "r", 1 }, { "g", 0.5 }, { "b", 0 }, { "a", 1 } } } };
    }

private slots:
    // Pins the order as well as the content. Other tests pick built-ins by position, such as 1 for
    // graphite and 2 for paper, so reordering the table changes what they work on.
    void builtinsFollowTheTable()
    {
        const QList<AppTheme>& all = AppTheme::builtins();
        QStringList ids;
        for (const AppTheme& t : all) {
            ids << t.id;
            QVERIFY(t.builtin);
        }
        QCOMPARE(ids, QStringList({ "system", "graphite", "paper", "ocean", "forest", "contrast" }));
        // The system theme carries no appearance and no colours; all its optional parts are empty.
        QCOMPARE(all[0], (AppTheme { "system", "Sistema", true, {}, {}, {}, {}, {}, {} }));
        const AppTheme& ocean = all[3];
        QCOMPARE(ocean.name, QStringLiteral("Oceano"));
        QCOMPARE(ocean.appearance, QStringLiteral("dark"));
        QCOMPARE(ocean.accent->color(), QColor(0x2E, 0xC4, 0xD6));
        QCOMPARE(ocean.content->color(), QColor(0x0D, 0x1B, 0x2A));
        QCOMPARE(ocean.sidebar, ocean.bars);
        // Components are fractions of 255, so a channel of 214 is held as about 0.839.
        QCOMPARE(ocean.text->r, 214 / 255.0);
        QCOMPARE(all[5].sidebar->color(), QColor(17, 17, 17));
    }

    // The exported text lists the keys sorted and reads back to the same values, bit for bit.
    void exportIsSortedAndRoundTrips()
    {
        const AppTheme graphite = AppTheme::builtins()[1];
        const QByteArray data = ThemeStore::exportData(graphite);
        QVERIFY(data.contains('\n'));
        QStringList keys;
        int at = 0;
        const QList<QByteArray> topKeys
            = { "accent", "appearance", "bars", "builtin", "content", "id", "name", "sidebar", "text" };
        // Each search starts where the previous key was found, so a key out of order gives -1 and
        // fails. The line break and four spaces match top-level keys only, since nested ones are
        // indented deeper. The first key is found at 1, right after the opening brace.
        for (const QByteArray& key : topKeys) {
            const int next = data.indexOf("\n    \"" + key + "\":", at);
            QVERIFY2(next > at || (at == 0 && next > 0), key.constData());
            at = next;
        }
        // Cutting at the first closing brace works because accent sorts first, so its object is
        // the first to close.
        const QByteArray accent = data.mid(data.indexOf("\"accent\""), data.indexOf('}') - data.indexOf("\"accent\""));
        QVERIFY(accent.indexOf("\"a\"") < accent.indexOf("\"b\"") && accent.indexOf("\"b\"") < accent.indexOf("\"g\"")
            && accent.indexOf("\"g\"") < accent.indexOf("\"r\""));
        QCOMPARE(AppTheme::fromJson(QJsonDocument::fromJson(data).object()), graphite);
        QCOMPARE(QJsonDocument::fromJson(data).object().value("builtin").toBool(), true);
        const QJsonObject system = QJsonDocument::fromJson(ThemeStore::exportData(AppTheme::systemTheme())).object();
        // Parts that are not set are left out of the export altogether, not written as null.
        QCOMPARE(system.keys(), QStringList({ "builtin", "id", "name" }));
    }

    void startsFromTheSettings_data()
    {
        QTest::addColumn<QJsonValue>("themeID");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("appearance");
        QTest::newRow("nothing stored") << QJsonValue() << "system" << QString();
        QTest::newRow("ocean") << QJsonValue("ocean") << "ocean"
                               << "dark";
        // An id that matches no theme selects the system theme.
        QTest::newRow("unknown id") << QJsonValue("gone") << "system" << QString();
    }
    void startsFromTheSettings()
    {
        QFETCH(QJsonValue, themeID);
        QFETCH(QString, selected);
        QFETCH(QString, appearance);
        UserDefaults& d = freshDefaults();
        if (!themeID.isUndefined())
            d.setValue(ThemeStore::selectedKey(), themeID);
        ThemeStore store(d);
        QVERIFY(store.custom().isEmpty());
        QCOMPARE(store.selectedID(), selected);
        QCOMPARE(store.current().id, selected);
        QCOMPARE(store.current().fixedAppearance().value_or(QString()), appearance);
        // The fallback stays in memory; the setting keeps what was there.
        QCOMPARE(d.value(ThemeStore::selectedKey()), themeID);
    }

    // One theme that cannot be read no longer costs the others, and the stored text is
    // kept aside before the first change overwrites it.
    void unreadableThemesKeepTheOthers_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("readable");
        const QString good = QStringLiteral(R"({"id":"A","name":"Uno","builtin":false,"text":{"r":1,"g":1,"b":1,"a":1}})");
        // Gives the array A, B, C, where B has no name and is the one dropped, leaving 2. The
        // replacement runs on a copy because it edits the string in place.
        QTest::newRow("one bad among good") << "[" + good + R"(,{"id":"B","builtin":false},)"
                + QString(good).replace("\"A\"", "\"C\"")
                + "]" << 2;
        QTest::newRow("not an array") << QStringLiteral(R"({"id":"A"})") << 0;
        QTest::newRow("not JSON") << QStringLiteral("[{") << 0;
    }
    void unreadableThemesKeepTheOthers()
    {
        QFETCH(QString, stored);
        QFETCH(int, readable);
        UserDefaults& d = freshDefaults();
        d.setString(ThemeStore::customKey(), stored);
        // C stands after the bad entry, so selecting it proves that reading carries on past B. In
        // the rows with nothing readable the same id falls back to system.
        d.setString(ThemeStore::selectedKey(), "C");
        ThemeStore store(d);
        QCOMPARE(store.custom().size(), readable);
        QCOMPARE(store.selectedID(), readable ? QStringLiteral("C") : QStringLiteral("system"));
        QCOMPARE(d.stringValue(ThemeStore::customKey()), stored); // nothing written on reading
        QVERIFY(!d.contains(ThemeStore::unreadableKey()));
        store.duplicate(AppTheme::builtins()[2]);
        QCOMPARE(d.value(ThemeStore::unreadableKey()).toString(), stored);
        // The rewritten list holds the readable themes plus the new copy, 3 in the first row and 1
        // in the others; the bad entry survives only in the text kept aside.
        QCOMPARE(storedArray(d).size(), readable + 1);
        // Once everything stored is readable again, the kept copy is not replaced.
        store.duplicate(AppTheme::builtins()[3]);
        QCOMPARE(d.value(ThemeStore::unreadableKey()).toString(), stored);
    }

    void builtinsWinOverCustomWithTheSameID()
    {
        UserDefaults& d = freshDefaults();
        ThemeStore store(d);
        // Keeps graphite's id, so the saved theme collides with a built-in.
        AppTheme fake = AppTheme::builtins()[1];
        fake.name = "Finto";
        fake.builtin = true;
        store.save(fake);
        QCOMPARE(store.custom().size(), 1);
        // Saving clears the builtin flag whatever the caller passed in.
        QCOMPARE(store.custom()[0].builtin, false);
        store.select(fake);
        // The lookup by id prefers the built-in, so the name is still graphite's own and not
        // "Finto".
        QCOMPARE(store.current(), AppTheme::builtins()[1]);
    }

    void duplicateSelectsAndStores()
    {
        UserDefaults& d = freshDefaults();
        ThemeStore store(d);
        QSignalSpy changed(&store, &ThemeStore::changed);
        const AppTheme copy = store.duplicate(AppTheme::builtins()[2]);
        QCOMPARE(copy.name, QStringLiteral("Carta copia"));
        // 36 characters is the length of a UUID written without braces.
        QCOMPARE(copy.id.size(), 36);
        QVERIFY(!copy.builtin);
        QCOMPARE(copy.content, AppTheme::builtins()[2].content);
        QCOMPARE(copy.appearance, QStringLiteral("light"));
        QCOMPARE(store.current(), copy);
        QCOMPARE(d.stringValue(ThemeStore::selectedKey()), copy.id);
        QCOMPARE(AppTheme::fromJson(storedArray(d).at(0)), copy);
        // Only a lower bound: one duplicate both adds a theme and moves the selection, and further
        // signals are accepted.
        QVERIFY(changed.count() >= 2);
        // Reading the settings again gives the same themes.
        ThemeStore again(d);
        QCOMPARE(again.custom(), store.custom());
        QCOMPARE(again.current(), copy);
    }

    void deleteMovesTheSelection()
    {
        UserDefaults& d = freshDefaults();
        ThemeStore store(d);
        const AppTheme first = store.duplicate(AppTheme::builtins()[1]);
        const AppTheme second = store.duplicate(AppTheme::builtins()[2]);
        const QString before = d.stringValue(ThemeStore::customKey());
        // Deleting a built-in is ignored, even though a custom copy of it exists; neither the list
        // nor the stored text changes.
        store.deleteTheme(AppTheme::builtins()[2]);
        QCOMPARE(d.stringValue(ThemeStore::customKey()), before);
        QCOMPARE(store.custom().size(), 2);
        store.deleteTheme(first);
        // The second copy was already selected when it was made, so removing the other one leaves
        // the selection alone.
        QCOMPARE(store.selectedID(), second.id);
        store.deleteTheme(second);
        QVERIFY(store.custom().isEmpty());
        QCOMPARE(store.selectedID(), QStringLiteral("system"));
        // Unlike the fallback for an unknown id at start, deleting the selected theme writes the
        // new selection to the settings.
        QCOMPARE(d.stringValue(ThemeStore::selectedKey()), QStringLiteral("system"));
        QCOMPARE(storedArray(d).size(), 0);
    }

    void importGetsANewIdentity_data()
    {
        QTest::addColumn<QJsonValue>("name");
        QTest::addColumn<QString>("expected");
        // Surrounding spaces are kept as they are. Only a name made up of spaces and tabs gets the
        // default, and a line break does not count as blank.
        QTest::newRow("kept") << QJsonValue("  Mio ") << "  Mio ";
        QTest::newRow("blank") << QJsonValue(" \t ") << "Tema importato";
        QTest::newRow("line break") << QJsonValue("\n") << "\n";
    }
    void importGetsANewIdentity()
    {
        QFETCH(QJsonValue, name);
        QFETCH(QString, expected);
        UserDefaults& d = freshDefaults();
        ThemeStore store(d);
        QJsonObject file = goodFile();
        file.insert("name", name);
        // The capital letter makes this an unknown appearance: the import keeps the text, but
        // fixedAppearance() returns nothing for it.
        file.insert("appearance", "Dark");
        const AppTheme theme = store.importTheme(themeFile(file));
        QCOMPARE(theme.name, expected);
        QVERIFY(theme.id != "x" && theme.id.size() == 36);
        QVERIFY(!theme.builtin);
        QCOMPARE(theme.appearance, QStringLiteral("Dark"));
        QVERIFY(!theme.fixedAppearance());
        QCOMPARE(theme.accent, (ThemeColor { 1, 0.5, 0, 1 }));
        QCOMPARE(store.current(), theme);
        QCOMPARE(storedArray(d).size(), 1);
    }

    // A file that is not a sound theme changes nothing and says what is wrong.
    void hostileImportsChangeNothing_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("reason");
        // Both helpers start from a new good file and alter one key, so a row can fail only for
        // the reason it names.
        auto without = [](const char* key) {
            QJsonObject o = goodFile();
            o.remove(key);
            return themeFile(o);
        };
        auto with = [](const char* key, const QJsonValue& v) {
            QJsonObject o = goodFile();
            o.insert(key, v);
            return themeFile(o);
        };
        QTest::newRow("no id") << without("id") << "«id»";
        QTest::newRow("no name") << without("name") << "«name»";
        QTest::newRow("no builtin") << without("builtin") << "«builtin»";
        QTest::newRow("name is a number") << with("name", 3) << "«name»";
        QTest::newRow("builtin is text") << with("builtin", "true") << "«builtin»";
        QTest::newRow("appearance is a list") << with("appearance", QJsonArray { "dark" }) << "«appearance»";
        QTest::newRow("colour is text") << with("bars", "#FFFFFF") << "«bars»";
        // A missing or mistyped component is reported by its own name, while one outside 0 to 1 is
        // reported under the colour that holds it. A value of 255 is refused, not scaled.
        QTest::newRow("component missing") << with("text", QJsonObject { { "r", 1 }, { "g", 1 }, { "b", 1 } }) << "«a»";
        QTest::newRow("component is text") << with("text", QJsonObject { { "r", "1" }, { "g", 1 }, { "b", 1 }, { "a", 1 } })
                                           << "«r»";
        QTest::newRow("component above 1") << with("content", QJsonObject { { "r", 255 }, { "g", 0 }, { "b", 0 }, { "a", 1 } })
                                           << "«content»";
        QTest::newRow("component below 0") << with("sidebar", QJsonObject { { "r", 0 }, { "g", 0 }, { "b", 0 }, { "a", -0.1 } })
                                           << "«sidebar»";
        QTest::newRow("not JSON") << QByteArray("<theme/>") << "JSON";
        QTest::newRow("an array") << QByteArray("[1]") << "tema";
        QTest::newRow("empty") << QByteArray() << "JSON";
        // The padding alone reaches the limit, so the JSON around it pushes the file over.
        QTest::newRow("oversized") << with("pad", QString(ThemeStore::maxFileSize, 'x')) << "grande";
    }
    void hostileImportsChangeNothing()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, reason);
        UserDefaults& d = freshDefaults();
        ThemeStore store(d);
        // Gives the store a theme, a selection and stored text that a failed import could damage.
        // The spy is created afterwards, so it does not count this change.
        const AppTheme kept = store.duplicate(AppTheme::builtins()[4]);
        const QString before = d.stringValue(ThemeStore::customKey());
        QSignalSpy changed(&store, &ThemeStore::changed);
        try {
            store.importTheme(data);
            // Leaves the test at once, so the checks below run only after the expected exception
            // was caught.
            QFAIL("the import should fail");
        } catch (const ThemeFormatError& error) {
            QVERIFY2(error.message().contains(reason), qPrintable(error.message()));
        }
        QCOMPARE(changed.count(), 0);
        QCOMPARE(store.custom().size(), 1);
        QCOMPARE(store.selectedID(), kept.id);
        QCOMPARE(d.stringValue(ThemeStore::customKey()), before);
    }

    void exportedBuiltinImportsAsCustom()
    {
        UserDefaults& d = freshDefaults();
        ThemeStore store(d);
        const AppTheme graphite = AppTheme::builtins()[1];
        const AppTheme imported = store.importTheme(ThemeStore::exportData(graphite));
        AppTheme expected = graphite;
        // The new id cannot be known beforehand, so it is taken from the result; every other field
        // must equal graphite's, apart from the cleared flag.
        expected.id = imported.id;
        expected.builtin = false;
        QCOMPARE(imported, expected);
        QCOMPARE(store.selectedID(), imported.id);
    }
};

// The class uses Q_OBJECT inside a .cpp file, so its generated moc code has to be included here,
// after the class definition.
BRIVEL_TEST_MAIN(ThemeStoreTest)
#include "tst_themestore.moc"
