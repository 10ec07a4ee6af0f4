/*
 * Pins down how a key combination, held as a key string plus a bit mask, converts to and from its
 * other forms: glyph text, QKeySequence, Italian menu text, JSON and Qt key events. The mask bits
 * are 1 for Qt's Ctrl, 2 for Shift, 4 for Alt and 8 for Meta. Most tests are tables, where a _data
 * slot fills the rows and QtTest runs the slot of the same name once per row. The others check the
 * translator for Qt's own key names and the table of shortcut actions, whose default combinations
 * use the same conversions.
 */
#include "TestEnvironment.h"

#include "core/workspace/KeyCombo.h"
#include "core/workspace/KeyNameTranslator.h"
#include "core/workspace/ShortcutAction.h"

#include <QJsonDocument>
#include <QKeyEvent>

Q_DECLARE_METATYPE(KeyCombo)

class KeyComboTest : public QObject
{
    Q_OBJECT
private slots:
    void display_data()
    {
        // Values are streamed in the order the columns are added, and QtTest checks each value's
        // type against its column. That is why the masks are written as qint64(...): a plain int
        // would not match. String literals are accepted for QString columns and read as UTF-8.
        QTest::addColumn<QString>("key");
        QTest::addColumn<qint64>("mods");
        QTest::addColumn<QString>("expected");
        // 9 is 8 + 1, so the control and command glyphs appear, and the letter is upper-cased only
        // for display.
        QTest::newRow("control command t") << "t" << qint64(9) << QStringLiteral("⌃⌘T");
        // The glyph order is fixed at 8, 4, 2, 1, whatever order the keys were pressed in; 15 sets
        // all four.
        QTest::newRow("all four in fixed order") << "k" << qint64(15) << QStringLiteral("⌃⌥⇧⌘K");
        QTest::newRow("no modifiers") << "k" << qint64(0) << QStringLiteral("K");
        // 16 | 32 is 48, which shares no bit with the four known modifiers, so the text is the
        // bare key.
        QTest::newRow("unknown bits add nothing") << "k" << qint64(16 | 32) << QStringLiteral("K");
        QTest::newRow("space is a word") << "space" << qint64(5) << QStringLiteral("⌥⌘Spazio");
        QTest::newRow("equals stays") << "=" << qint64(5) << QStringLiteral("⌥⌘=");
        QTest::newRow("two letters upper-cased") << "f5" << qint64(1) << QStringLiteral("⌘F5");
        QTest::newRow("arrow") << "up" << qint64(1) << QStringLiteral("⌘↑");
        // The stored name "delete" means the key that erases backwards. The key that erases
        // forwards is stored as "forwarddelete", and the two must not be swapped.
        QTest::newRow("backspace") << "delete" << qint64(0) << QStringLiteral("⌫");
        QTest::newRow("page down") << "pagedown" << qint64(1) << QStringLiteral("⌘⇟");
        QTest::newRow("function key") << "f4" << qint64(2) << QStringLiteral("⇧F4");
    }
    void display()
    {
        QFETCH(QString, key);
        QFETCH(qint64, mods);
        QFETCH(QString, expected);
        QCOMPARE((KeyCombo { key, mods }.display()), expected);
    }

    void keySequence_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<qint64>("mods");
        QTest::addColumn<QKeySequence>("expected");
        // Bit 1 is drawn as the command glyph by display() but becomes Qt::CTRL here, while bit 8
        // becomes Qt::META. Swapping them would move every stored shortcut to another physical
        // key.
        QTest::newRow("command is ctrl") << "t" << qint64(1) << QKeySequence(Qt::CTRL | Qt::Key_T);
        QTest::newRow("option is alt, control is meta") << "t" << qint64(4 | 8) << QKeySequence(Qt::ALT | Qt::META | Qt::Key_T);
        QTest::newRow("shifted bracket") << "]" << qint64(3) << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_BracketRight);
        QTest::newRow("space") << "space" << qint64(5) << QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Space);
        QTest::newRow("delete is backspace") << "delete" << qint64(1) << QKeySequence(Qt::CTRL | Qt::Key_Backspace);
        QTest::newRow("backslash") << "\\" << qint64(1) << QKeySequence(Qt::CTRL | Qt::Key_Backslash);
        QTest::newRow("function key") << "f5" << qint64(0) << QKeySequence(Qt::Key_F5);
        QTest::newRow("shift f4") << "f4" << qint64(2) << QKeySequence(Qt::SHIFT | Qt::Key_F4);
        QTest::newRow("alt left") << "left" << qint64(4) << QKeySequence(Qt::ALT | Qt::Key_Left);
        QTest::newRow("ctrl page up") << "pageup" << qint64(1) << QKeySequence(Qt::CTRL | Qt::Key_PageUp);
        QTest::newRow("canc") << "forwarddelete" << qint64(5) << QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Delete);
        // A key that cannot be converted yields an empty sequence, not a partial one holding only
        // the modifiers. Function keys f4 and f5 convert, while f13 is outside the accepted range.
        QTest::newRow("no such function key: none") << "f13" << qint64(1) << QKeySequence();
        QTest::newRow("several characters: none") << "ab" << qint64(1) << QKeySequence();
        QTest::newRow("empty key: none") << "" << qint64(1) << QKeySequence();
    }
    void keySequence()
    {
        QFETCH(QString, key);
        QFETCH(qint64, mods);
        QFETCH(QKeySequence, expected);
        QCOMPARE((KeyCombo { key, mods }.keySequence()), expected);
    }

    void fromKey_data()
    {
        QTest::addColumn<int>("qtKey");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("key");
        QTest::addColumn<qint64>("mods");
        // Shift stays in the mask as 2 and the letter is stored in lower case, so the same key has
        // one spelling with or without Shift.
        QTest::newRow("shift a is lower-case a") << int(Qt::Key_A) << int(Qt::ShiftModifier) << true << "a" << qint64(2);
        QTest::newRow("ctrl up arrow") << int(Qt::Key_Up) << int(Qt::ControlModifier) << true << "up" << qint64(1);
        // Key_Enter is the keypad key, distinct from Key_Return in Qt. It gives no combination at
        // all, which is why the key and mask columns of this row are only fillers.
        QTest::newRow("keypad enter gives none") << int(Qt::Key_Enter) << 0 << false << "" << qint64(0);
        QTest::newRow("F4 is a key") << int(Qt::Key_F4) << int(Qt::ShiftModifier) << true << "f4" << qint64(2);
        QTest::newRow("F13 gives none") << int(Qt::Key_F13) << int(Qt::ControlModifier) << false << "" << qint64(0);
        QTest::newRow("ctrl page down") << int(Qt::Key_PageDown) << int(Qt::ControlModifier) << true << "pagedown" << qint64(1);
        QTest::newRow("canc is forward delete") << int(Qt::Key_Delete) << 0 << true << "forwarddelete" << qint64(0);
        QTest::newRow("shift alone gives none") << int(Qt::Key_Shift) << int(Qt::ShiftModifier) << false << "" << qint64(0);
        // Some layouts report the shifted symbol in place of the key. With Shift held, } is turned
        // back into ], and the mask is 1 + 2 = 3, so the result equals the combination stored for
        // the bracket key.
        QTest::newRow("US shift ] arrives as }")
            << int(Qt::Key_BraceRight) << int(Qt::ControlModifier | Qt::ShiftModifier) << true << "]" << qint64(3);
        QTest::newRow("shift [ reported as [ stays")
            << int(Qt::Key_BracketLeft) << int(Qt::ControlModifier | Qt::ShiftModifier) << true << "[" << qint64(3);
        // Without Shift the brace cannot have come from a shifted bracket, so it is kept as its
        // own key.
        QTest::newRow("brace without shift is kept")
            << int(Qt::Key_BraceLeft) << int(Qt::ControlModifier) << true << "{" << qint64(1);
        // Meta 8, Alt 4 and Ctrl 1 add up to 13.
        QTest::newRow("meta alt ctrl") << int(Qt::Key_K) << int(Qt::MetaModifier | Qt::AltModifier | Qt::ControlModifier) << true
                                       << "k" << qint64(13);
        // Qt sends Shift+Tab as the separate code Key_Backtab. It is folded back to "tab" and the
        // Shift bit is kept, otherwise the combination would read as a plain Tab.
        QTest::newRow("backtab is shift tab") << int(Qt::Key_Backtab) << int(Qt::ShiftModifier) << true << "tab" << qint64(2);
        QTest::newRow("accented letter") << int(Qt::Key_Egrave) << int(Qt::ControlModifier) << true << "è" << qint64(1);
        QTest::newRow("keypad flag ignored")
            << int(Qt::Key_5) << int(Qt::ControlModifier | Qt::KeypadModifier) << true << "5" << qint64(1);
    }
    void fromKey()
    {
        QFETCH(int, qtKey);
        QFETCH(int, modifiers);
        QFETCH(bool, valid);
        QFETCH(QString, key);
        QFETCH(qint64, mods);
        // The event is built without text, so the key name has to come from the key code and the
        // modifiers alone.
        QKeyEvent event(QEvent::KeyPress, qtKey, Qt::KeyboardModifiers(modifiers));
        const auto combo = KeyCombo::fromKeyEvent(event);
        // A failed QCOMPARE leaves the function, so the dereference below is reached only when a
        // combination exists.
        QCOMPARE(combo.has_value(), valid);
        if (valid)
            QCOMPARE(*combo, (KeyCombo { key, mods }));
    }

    // Menus and tooltips name keys in Italian, whatever translations Qt has loaded.
    void nativeText_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<qint64>("mods");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ctrl shift t") << "t" << qint64(3) << QStringLiteral("Ctrl+Maiusc+T");
        QTest::newRow("alt up") << "up" << qint64(4) << QStringLiteral("Alt+Su");
        QTest::newRow("alt left") << "left" << qint64(4) << QStringLiteral("Alt+Sinistra");
        QTest::newRow("alt right") << "right" << qint64(4) << QStringLiteral("Alt+Destra");
        QTest::newRow("ctrl down") << "down" << qint64(1) << QStringLiteral("Ctrl+Giù");
        QTest::newRow("ctrl page down") << "pagedown" << qint64(1) << QStringLiteral("Ctrl+PagGiù");
        QTest::newRow("ctrl page up") << "pageup" << qint64(1) << QStringLiteral("Ctrl+PagSu");
        QTest::newRow("shift f4") << "f4" << qint64(2) << QStringLiteral("Maiusc+F4");
        QTest::newRow("canc") << "forwarddelete" << qint64(5) << QStringLiteral("Ctrl+Alt+Canc");
        QTest::newRow("return") << "return" << qint64(1) << QStringLiteral("Ctrl+Invio");
        QTest::newRow("space") << "space" << qint64(4) << QStringLiteral("Alt+Spazio");
        QTest::newRow("escape") << "escape" << qint64(8) << QStringLiteral("Meta+Esc");
        QTest::newRow("home") << "home" << qint64(1) << QStringLiteral("Ctrl+Inizio");
        QTest::newRow("end") << "end" << qint64(1) << QStringLiteral("Ctrl+Fine");
        // The plus sign is also the separator, so the key itself must survive as the second + in
        // "Ctrl++".
        QTest::newRow("plus key") << "+" << qint64(1) << QStringLiteral("Ctrl++");
        // Keys Qt has no code for: the same words, never the glyphs of the stored format.
        QTest::newRow("beyond the basic plane") << "😀" << qint64(3) << QStringLiteral("Ctrl+Maiusc+😀");
        // The emoji is one character but two UTF-16 units, so a check for a string length of 1
        // would wrongly reject it. Mask 15 also shows the order of the words, Meta, Ctrl, Alt,
        // Maiusc, which differs from the order of the glyphs in display().
        QTest::newRow("beyond, all four") << "😀" << qint64(15) << QStringLiteral("Meta+Ctrl+Alt+Maiusc+😀");
        QTest::newRow("beyond, no modifiers") << "😀" << qint64(0) << QStringLiteral("😀");
    }
    void nativeText()
    {
        QFETCH(QString, key);
        QFETCH(qint64, mods);
        QFETCH(QString, expected);
        QCOMPARE((KeyCombo { key, mods }.nativeText()), expected);
        // The same from the stored form.
        const auto stored = KeyCombo::fromJson(QJsonObject { { QStringLiteral("key"), key }, { QStringLiteral("mods"), mods } });
        // The optional is tested first because fromJson can return nothing. The check also
        // requires the key to count as well formed, including the rows whose key has no Qt code.
        QVERIFY(stored && stored->isWellFormed());
        QCOMPARE(stored->nativeText(), expected);
        for (const QString& glyph : { QStringLiteral("⌃"), QStringLiteral("⌥"), QStringLiteral("⇧"), QStringLiteral("⌘") })
            QVERIFY(!stored->nativeText().contains(glyph));
    }

    // The keys Qt draws itself (menu items with a plain shortcut) speak Italian too.
    void translatorNamesQtsOwnKeys()
    {
        KeyNameTranslator names;
        // NativeText looks up key names through the application's translators, so the Italian
        // words appear only while this object is installed.
        QCoreApplication::installTranslator(&names);
        QCOMPARE(QKeySequence(Qt::SHIFT | Qt::Key_Home).toString(QKeySequence::NativeText), QStringLiteral("Maiusc+Inizio"));
        QCOMPARE(QKeySequence(Qt::CTRL | Qt::Key_PageDown).toString(QKeySequence::NativeText), QStringLiteral("Ctrl+PagGiù"));
        QCOMPARE(QKeySequence(Qt::ALT | Qt::Key_Up).toString(QKeySequence::NativeText), QStringLiteral("Alt+Su"));
        QCOMPARE(QKeySequence(Qt::CTRL | Qt::Key_N).toString(QKeySequence::NativeText), QStringLiteral("Ctrl+N"));
        // Translators apply to the whole application, so this one is taken out again before the
        // function ends and later tests start without it.
        QCoreApplication::removeTranslator(&names);
        // Stored combinations keep Qt's portable, English form.
        QCOMPARE(QKeySequence(Qt::SHIFT | Qt::Key_Home).toString(QKeySequence::PortableText), QStringLiteral("Shift+Home"));
    }

    void json_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("valid");
        QTest::newRow("both members") << QByteArray(R"({"key":"t","mods":9})") << true;
        QTest::newRow("extra member ignored") << QByteArray(R"({"key":"t","mods":9,"x":1})") << true;
        QTest::newRow("missing mods") << QByteArray(R"({"key":"t"})") << false;
        QTest::newRow("missing key") << QByteArray(R"({"mods":1})") << false;
        QTest::newRow("mods as text") << QByteArray(R"({"key":"t","mods":"1"})") << false;
        // A fractional mask is refused rather than cut down to 1, since a bit mask has no meaning
        // between two integers.
        QTest::newRow("mods fractional") << QByteArray(R"({"key":"t","mods":1.5})") << false;
        QTest::newRow("key as number") << QByteArray(R"({"key":5,"mods":1})") << false;
    }
    void json()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, valid);
        const auto combo = KeyCombo::fromJson(QJsonDocument::fromJson(json).object());
        QCOMPARE(combo.has_value(), valid);
        if (valid) {
            // Both accepted rows hold the same key and mask, so one expected value serves for
            // them; the extra member "x" leaves no trace in the result.
            QCOMPARE(*combo, (KeyCombo { QStringLiteral("t"), 9 }));
            // Writing and reading back must give an equal combination. The comparison is between
            // two optionals, so a failed second read shows up as a mismatch.
            QCOMPARE(KeyCombo::fromJson(combo->toJson()), combo);
        }
    }

    void actionTable()
    {
        const auto& all = ShortcutActions::allCases();
        QCOMPARE(all.size(), 21);
        QCOMPARE(ShortcutActions::rawValue(all.first()), QStringLiteral("newTab"));
        QCOMPARE(ShortcutActions::rawValue(all.last()), QStringLiteral("smallerIcons"));
        QSet<KeyCombo> defaults;
        // Turning each action into its raw value and back also proves the raw values unique: if
        // two actions shared one, the lookup could return only one of them and the other would
        // fail.
        for (ShortcutAction a : all) {
            QCOMPARE(ShortcutActions::fromRawValue(ShortcutActions::rawValue(a)), std::optional<ShortcutAction>(a));
            defaults.insert(ShortcutActions::defaultCombo(a));
        }
        // A set drops duplicates, so two actions with the same default would leave 20 entries or
        // fewer. A new action therefore needs an unused combination, and both counts of 21 must be
        // raised with it.
        QCOMPARE(defaults.size(), 21); // pairwise distinct
        // Raw values are matched with regard to case: "newTab" is known and "NewTab" is not.
        QVERIFY(!ShortcutActions::fromRawValue(QStringLiteral("NewTab")));
        QCOMPARE(ShortcutActions::defaultCombo(ShortcutAction::compare), (KeyCombo { QStringLiteral("d"), 3 }));
        // Linux habits for moving around.
        QCOMPARE(ShortcutActions::defaultCombo(ShortcutAction::back).nativeText(), QStringLiteral("Alt+Sinistra"));
        QCOMPARE(ShortcutActions::defaultCombo(ShortcutAction::forward).nativeText(), QStringLiteral("Alt+Destra"));
        QCOMPARE(ShortcutActions::defaultCombo(ShortcutAction::up).nativeText(), QStringLiteral("Alt+Su"));
        QCOMPARE(ShortcutActions::defaultCombo(ShortcutAction::nextTab).nativeText(), QStringLiteral("Ctrl+PagGiù"));
        QCOMPARE(ShortcutActions::defaultCombo(ShortcutAction::prevTab).nativeText(), QStringLiteral("Ctrl+PagSu"));
        QCOMPARE(ShortcutActions::defaultCombo(ShortcutAction::openTerminal).nativeText(), QStringLiteral("Maiusc+F4"));
        // display() draws this default with the command glyph, though the same bit reads as Ctrl
        // in nativeText(). The doubled backslash in the literal is a single character in the key.
        QCOMPARE(ShortcutActions::defaultCombo(ShortcutAction::dualPane).display(), QStringLiteral("⌘\\"));
        QCOMPARE(ShortcutActions::title(ShortcutAction::getInfo), QStringLiteral("Ottieni info"));
        QCOMPARE(ShortcutActions::group(ShortcutAction::multiRename), QStringLiteral("Selezione e nomi"));
    }
};

// The class carries Q_OBJECT inside a .cpp file, so the generated moc code has to be included
// here, after the full class definition.
BRIVEL_TEST_GUI_MAIN(KeyComboTest)
#include "tst_keycombo.moc"
