/*
 * Checks the default values and Italian titles of rename rules, and how presets of such rules are
 * written to and read from a settings file. Tests that touch storage first call freshDefaults,
 * then save through RenamePresetStore and look at the result either as raw JSON or by loading it
 * back. Damage is made by editing the stored JSON by hand and putting it back under the same key,
 * so load meets it as it would a bad file. The settings object is the one piece of state the tests
 * share, and each storage test replaces it before use.
 */
#include "TestEnvironment.h"

#include "core/rename/RenamePresetStore.h"
#include "core/rename/RenameRule.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <memory>

// QTest::addColumn and QFETCH carry the enum through Qt's meta-type system, so this must stand at
// global scope before the first test that uses it as a column.
Q_DECLARE_METATYPE(RenameRule::Kind)

// Rules with their defaults, and the presets as stored in the settings.
class RenameRulesTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<UserDefaults> m_defaults;

    // The returned reference points into m_defaults and dies at the next call, so a test should
    // call this once and keep the reference only for its own run.
    UserDefaults& freshDefaults()
    {
        m_defaults = std::make_unique<UserDefaults>(TestEnvironment::makeTempDir() + QStringLiteral("/defaults.json"));
        return *m_defaults;
    }

    // Two calls with the same arguments still give presets with different ids, so tests hold on to
    // the object they saved and compare with that one.
    static RenamePreset preset(const QString& name, QList<RenameRule> rules)
    {
        return RenamePreset { QUuid::createUuid(), name, std::move(rules) };
    }

    // Reads the raw text past RenamePresetStore, so the format is checked without relying on load.
    // Text that doesn't parse comes back as an empty array, not as an error.
    static QJsonArray storedArray(const UserDefaults& d)
    {
        return QJsonDocument::fromJson(d.stringValue(RenamePresetStore::key()).toUtf8()).array();
    }

private slots:
    // Qt Test pairs this with the slot of the same name without _data, and runs that slot once per
    // row.
    void defaultsOfEachKind_data()
    {
        QTest::addColumn<RenameRule::Kind>("kind");
        QTest::addColumn<QString>("title");
        QTest::newRow("replace") << RenameRule::Kind::replace << "Sostituisci testo";
        QTest::newRow("insert") << RenameRule::Kind::insert << "Aggiungi testo";
        QTest::newRow("counter") << RenameRule::Kind::counter << "Contatore";
        QTest::newRow("date") << RenameRule::Kind::date << "Data";
        QTest::newRow("case") << RenameRule::Kind::caseChange << "Maiuscole / minuscole";
        QTest::newRow("remove") << RenameRule::Kind::remove << "Rimuovi caratteri";
        QTest::newRow("extension") << RenameRule::Kind::changeExtension << "Cambia estensione";
    }
    void defaultsOfEachKind()
    {
        QFETCH(RenameRule::Kind, kind);
        QFETCH(QString, title);
        const RenameRule rule(kind);
        QCOMPARE(RenameRule::title(kind), title);
        QVERIFY(!rule.id.isNull());
        QCOMPARE(rule.kind, kind);
        // Date is the one kind whose position and separator differ: prefix with " - " where the
        // others have suffix with a plain space.
        const bool date = kind == RenameRule::Kind::date;
        QCOMPARE(rule.position, date ? RenameRule::Position::prefix : RenameRule::Position::suffix);
        QCOMPARE(rule.separator, date ? QStringLiteral(" - ") : QStringLiteral(" "));
        // Everything else is the same for every kind.
        RenameRule expected(RenameRule::Kind::replace);
        // The id is made per rule and the other three were checked above, so they are copied over
        // to leave only the remaining fields to differ.
        expected.id = rule.id;
        expected.kind = kind;
        expected.position = rule.position;
        expected.separator = rule.separator;
        QCOMPARE(rule, expected);
        // The comparison above only sets one default rule against another, so a default changed
        // for all kinds at once would pass it. These literal values catch that.
        QVERIFY(rule.enabled);
        QCOMPARE(rule.target, RenameRule::Target::name);
        QCOMPARE(rule.start, 1);
        QCOMPARE(rule.step, 1);
        QCOMPARE(rule.digits, 2);
        QCOMPARE(rule.dateFormat, QStringLiteral("yyyy-MM-dd"));
        QCOMPARE(rule.caseMode, RenameRule::CaseMode::lower);
        QCOMPARE(rule.dateSource, RenameRule::DateSource::modified);
        QVERIFY(rule.find.isEmpty() && rule.replacement.isEmpty() && rule.text.isEmpty() && rule.newExtension.isEmpty());
    }

    void enumTitlesInOrder()
    {
        QStringList targets, positions, modes, dates;
        for (auto v : RenameRule::allTargets())
            targets << RenameRule::title(v);
        for (auto v : RenameRule::allPositions())
            positions << RenameRule::title(v);
        for (auto v : RenameRule::allCaseModes())
            modes << RenameRule::title(v);
        for (auto v : RenameRule::allDateSources())
            dates << RenameRule::title(v);
        QCOMPARE(targets, QStringList({ "Nome", "Estensione", "Nome ed estensione" }));
        QCOMPARE(positions, QStringList({ "All'inizio", "In fondo", "Alla posizione" }));
        QCOMPARE(modes, QStringList({ "minuscolo", "MAIUSCOLO", "Iniziali Maiuscole", "Prima lettera maiuscola" }));
        QCOMPARE(dates, QStringList({ "Data di modifica", "Data di creazione", "Data di oggi" }));
        // Must match the seven rows of defaultsOfEachKind_data: a new kind fails here until the
        // count is raised, a reminder to add its row too.
        QCOMPARE(RenameRule::allKinds().size(), 7);
    }

    void storedFormat()
    {
        UserDefaults& d = freshDefaults();
        RenamePresetStore::save({ preset(QStringLiteral("Foto"), { RenameRule(RenameRule::Kind::counter) }) }, d);
        const QJsonObject stored = storedArray(d).at(0).toObject();
        QCOMPARE(stored.keys().size(), 3);
        const QString id = stored.value(QStringLiteral("id")).toString();
        // Ids are stored in upper case and without braces: 32 hex digits and 4 hyphens make 36.
        // QUuid::toString gives lower case with braces by default, 38 characters.
        QCOMPARE(id, id.toUpper());
        QCOMPARE(id.size(), 36);
        const QJsonObject rule = stored.value(QStringLiteral("rules")).toArray().at(0).toObject();
        // Fields still at their default are written too, so this count changes whenever a stored
        // field is added or dropped.
        QCOMPARE(rule.keys().size(), 21);
        QCOMPARE(rule.value(QStringLiteral("kind")).toString(), QStringLiteral("counter"));
        QCOMPARE(rule.value(QStringLiteral("target")).toString(), QStringLiteral("name"));
        QVERIFY(rule.value(QStringLiteral("digits")).isDouble());
        QVERIFY(rule.value(QStringLiteral("useRegex")).isBool());
    }

    void roundTrip()
    {
        UserDefaults& d = freshDefaults();
        QList<RenameRule> rules;
        // The indexes below, 0 to 6, rely on allKinds returning seven entries.
        for (RenameRule::Kind kind : RenameRule::allKinds())
            rules.append(RenameRule(kind));
        rules[0].find = QStringLiteral("(\\d+)");
        // Characters outside ASCII, here and in the extension below, show that text survives the
        // UTF-8 trip to the file.
        rules[0].replacement = QStringLiteral("«$1»");
        rules[0].useRegex = true;
        rules[0].target = RenameRule::Target::both;
        rules[2].start = -9999;
        rules[2].step = -3;
        rules[2].index = 7;
        rules[3].dateSource = RenameRule::DateSource::now;
        rules[4].caseMode = RenameRule::CaseMode::sentence;
        rules[4].enabled = false;
        rules[5].removeLast = 200;
        rules[6].newExtension = QStringLiteral("ünï");
        // The second preset has no rules, so an empty list must come back as a preset and not be
        // dropped.
        const QList<RenamePreset> presets { preset(QStringLiteral("Tutte"), rules), preset(QStringLiteral("Vuoto"), {}) };
        RenamePresetStore::save(presets, d);
        QCOMPARE(RenamePresetStore::load(d), presets);
        // A store that reads the same file afresh sees the same.
        UserDefaults again(d.filePath());
        QCOMPARE(RenamePresetStore::load(again), presets);
    }

    void nothingStored()
    {
        UserDefaults& d = freshDefaults();
        QVERIFY(RenamePresetStore::load(d).isEmpty());
        d.setString(RenamePresetStore::key(), QStringLiteral("[]"));
        QVERIFY(RenamePresetStore::load(d).isEmpty());
    }

    // One broken preset no longer hides the others, and the value as stored is kept
    // aside before the next save replaces it.
    void unreadablePresets_data()
    {
        // Holds the JSON key to spoil, which also selects the kind of damage in the test.
        QTest::addColumn<QString>("damage");
        QTest::newRow("missing key") << "newExtension";
        QTest::newRow("unknown kind") << "kind";
        QTest::newRow("wrong type") << "digits";
        QTest::newRow("fractional number") << "start";
        QTest::newRow("bad id") << "id";
    }
    void unreadablePresets()
    {
        QFETCH(QString, damage);
        UserDefaults& d = freshDefaults();
        const RenamePreset good1 = preset(QStringLiteral("Uno"), { RenameRule(RenameRule::Kind::insert) });
        // The bad preset sits between two good ones, so load must carry on after it and keep the
        // order.
        const RenamePreset bad = preset(QStringLiteral("Rotto"), { RenameRule(RenameRule::Kind::date) });
        const RenamePreset good2 = preset(QStringLiteral("Due"), { RenameRule(RenameRule::Kind::remove) });
        RenamePresetStore::save({ good1, bad, good2 }, d);
        QJsonArray array = storedArray(d);
        QJsonObject broken = array.at(1).toObject();
        QJsonArray brokenRules = broken.value(QStringLiteral("rules")).toArray();
        QJsonObject rule = brokenRules.at(0).toObject();
        // "2" is a string where a number is due, and 1.5 is a JSON number but not a whole one, so
        // checking for a number alone would let it through. The last branch spoils the id of the
        // rule, not that of the preset.
        if (damage == QLatin1String("newExtension"))
            rule.remove(damage);
        else if (damage == QLatin1String("kind"))
            rule.insert(damage, QStringLiteral("shuffle"));
        else if (damage == QLatin1String("digits"))
            rule.insert(damage, QStringLiteral("2"));
        else if (damage == QLatin1String("start"))
            rule.insert(damage, 1.5);
        else
            rule.insert(damage, QStringLiteral("non-un-uuid"));
        // Qt's JSON values are copies, so the change has to be put back level by level: rule into
        // rules, rules into preset, preset into array.
        brokenRules[0] = rule;
        broken.insert(QStringLiteral("rules"), brokenRules);
        array[1] = broken;
        const QString raw = QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
        d.setString(RenamePresetStore::key(), raw);

        const QList<RenamePreset> loaded = RenamePresetStore::load(d);
        QCOMPARE(loaded, QList<RenamePreset>({ good1, good2 }));
        // Loading alone sets nothing aside; the copy appears only with the save below.
        QVERIFY(!d.contains(RenamePresetStore::key() + QStringLiteral(".unreadable")));

        RenamePresetStore::save(loaded, d);
        // The copy is the whole earlier text, character for character, so the preset left out of
        // the loaded list can still be recovered from it.
        QCOMPARE(d.stringValue(RenamePresetStore::key() + QStringLiteral(".unreadable")), raw);
        QCOMPARE(RenamePresetStore::load(d), loaded);
    }

    void unparsableDocument()
    {
        UserDefaults& d = freshDefaults();
        // JSON cut off in the middle: here no single preset can be rescued, yet the text is still
        // kept on the next save.
        d.setString(RenamePresetStore::key(), QStringLiteral("[{\"id\":"));
        QVERIFY(RenamePresetStore::load(d).isEmpty());
        RenamePresetStore::save({ preset(QStringLiteral("Nuovo"), {}) }, d);
        QCOMPARE(d.stringValue(RenamePresetStore::key() + QStringLiteral(".unreadable")), QStringLiteral("[{\"id\":"));
        QCOMPARE(RenamePresetStore::load(d).size(), 1);
        // A readable value is replaced without a copy.
        d.remove(RenamePresetStore::key() + QStringLiteral(".unreadable"));
        // The value being replaced is now the valid one saved above. The old copy had to be
        // removed first, or the check below would find it.
        RenamePresetStore::save({}, d);
        QVERIFY(!d.contains(RenamePresetStore::key() + QStringLiteral(".unreadable")));
    }
};

// Q_OBJECT is used in a .cpp file, so the moc output has to be included here, after the class it
// describes.
BRIVEL_TEST_MAIN(RenameRulesTest)
#include "tst_renamerules.moc"
