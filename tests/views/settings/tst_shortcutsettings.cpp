/*
 * Exercises the shortcut settings view against a store of its own: keys are recorded, refused,
 * removed, restored, imported and exported, and each result is read back from the store and from
 * the view's message. Every test starts from a fresh settings file, so the defaults hold until the
 * test changes them. Recording takes keys from the whole application, so several tests open a
 * second window or a dialog to see who gets a key while it runs and after it ends.
 */
#include "FifoFixture.h"
#include "TestEnvironment.h"

#include "core/workspace/ShortcutStore.h"
#include "platform/UserDefaults.h"
#include "views/settings/SettingsWindow.h"
#include "views/settings/ShortcutSettingsView.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>

namespace
{
// Puts a combination into one comparable string, key then modifier number: Ctrl+K gives "k/1", F9
// alone "f9/0", and a command without a combination "none".
QString recorded(const ShortcutStore& store, ShortcutAction action)
{
    const auto combo = store.combo(action);
    return combo ? combo->key + QLatin1Char('/') + QString::number(combo->mods) : QStringLiteral("none");
}

// Another window with a real action on Ctrl+W (the key of "Chiudi scheda") and one on
// Ctrl+Q: while a key is recorded neither may run.
struct ActionWindow {
    QWidget window;
    QAction closeTab { QStringLiteral("Chiudi scheda") };
    QAction quit { QStringLiteral("Esci") };
    int closed = 0, quitted = 0;
    ActionWindow()
    {
        // A QAction's shortcut works by default only while its window is active, hence the
        // activation at the end and the tests' wait for it before they send keys.
        closeTab.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
        quit.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
        window.addAction(&closeTab);
        window.addAction(&quit);
        // The lambdas capture `this`, and the actions are members of the same struct, so no
        // connection outlives the counters it writes to.
        QObject::connect(&closeTab, &QAction::triggered, [this] { ++closed; });
        QObject::connect(&quit, &QAction::triggered, [this] { ++quitted; });
        window.resize(200, 100);
        window.show();
        window.activateWindow();
    }
};
} // namespace

class ShortcutSettingsTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<UserDefaults> m_defaults;
    // Built on *m_defaults and declared after it, so it is destroyed first.
    std::unique_ptr<ShortcutStore> m_store;

    UserDefaults& freshDefaults()
    {
        // The old store goes before the settings it was built on are replaced. The same order
        // holds at destruction.
        m_store.reset();
        m_defaults = std::make_unique<UserDefaults>(TestEnvironment::makeTempDir() + QStringLiteral("/defaults.json"));
        m_store = std::make_unique<ShortcutStore>(*m_defaults);
        return *m_defaults;
    }

private slots:
    // Qt Test runs this before every test function and every data row, so a key recorded in one
    // row is not taken in the next.
    void init() { freshDefaults(); }

    // Keys sent through the application while `newTab` is being recorded.
    void recordsKeys_data()
    {
        // Each row is one key press. A refused key leaves the combination as it was, gives a
        // message and keeps the recording running; an accepted one is stored and ends it.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("stored"); // newTab's combination afterwards
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("stillRecording");
        const int ctrl = Qt::ControlModifier;
        const QString unchanged = QStringLiteral("t/1");
        const QString unusable = QStringLiteral("Questo tasto non si può usare.");
        QTest::newRow("escape cancels") << int(Qt::Key_Escape) << 0 << unchanged << QString() << false;
        QTest::newRow("new key") << int(Qt::Key_K) << ctrl << "k/1" << QString() << false;
        // Ctrl+T is already the combination of the command being recorded. That is no conflict:
        // the recording ends without a message.
        QTest::newRow("own default") << int(Qt::Key_T) << ctrl << unchanged << QString() << false;
        QTest::newRow("arrow") << int(Qt::Key_Right) << ctrl << "right/1" << QString() << false;
        QTest::newRow("reserved copy") << int(Qt::Key_C) << ctrl << unchanged
                                       << "«Ctrl+C» non si può usare: è già usata da «Copia»." << true;
        QTest::newRow("taken by another command")
            << int(Qt::Key_W) << ctrl << unchanged << "«Ctrl+W» non si può usare: è già usata da «Chiudi scheda»." << true;
        QTest::newRow("plain letter") << int(Qt::Key_T) << 0 << unchanged
                                      << "«T» non si può usare: serve almeno Ctrl, Alt o Meta, altrimenti blocca la digitazione."
                                      << true;
        QTest::newRow("shift and letter")
            << int(Qt::Key_T) << int(Qt::ShiftModifier) << unchanged
            << "«Maiusc+T» non si può usare: serve almeno Ctrl, Alt o Meta, altrimenti blocca la digitazione." << true;
        // A function key needs no modifier, so F2 is refused only because "Rinomina" has it; F9,
        // which is free, is stored below.
        QTest::newRow("fixed key of the panes")
            << int(Qt::Key_F2) << 0 << unchanged << "«F2» non si può usare: è già usata da «Rinomina»." << true;
        QTest::newRow("free function key") << int(Qt::Key_F9) << 0 << "f9/0" << QString() << false;
        // The keypad's digits are the digits; its Enter is no key of ours.
        QTest::newRow("keypad digit") << int(Qt::Key_5) << int(ctrl | Qt::KeypadModifier) << "5/1" << QString() << false;
        QTest::newRow("keypad enter") << int(Qt::Key_Enter) << int(ctrl | Qt::KeypadModifier) << unchanged << unusable << true;
        // AltGr types "[" on an Italian keyboard; it is no modifier of a shortcut.
        QTest::newRow("ctrl altgr bracket") << int(Qt::Key_BracketLeft) << int(ctrl | Qt::GroupSwitchModifier) << "[/1"
                                            << QString() << false;
        QTest::newRow("altgr bracket alone")
            << int(Qt::Key_BracketLeft) << int(Qt::GroupSwitchModifier) << unchanged
            << "«[» non si può usare: serve almeno Ctrl, Alt o Meta, altrimenti blocca la digitazione." << true;
        QTest::newRow("dead key") << int(Qt::Key_Dead_Circumflex) << 0 << unchanged << unusable << true;
        QTest::newRow("dead key with ctrl") << int(Qt::Key_Dead_Grave) << ctrl << unchanged << unusable << true;
        // A modifier alone is the start of a combination, not a wrong key: nothing is stored, no
        // message appears and the recording waits for the rest.
        QTest::newRow("modifier alone waits") << int(Qt::Key_Control) << ctrl << unchanged << QString() << true;
        QTest::newRow("altgr alone waits") << int(Qt::Key_AltGr) << 0 << unchanged << QString() << true;
    }
    void recordsKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, stored);
        QFETCH(QString, message);
        QFETCH(bool, stillRecording);
        ShortcutSettingsView view(*m_store);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto* recorder = view.findChild<QPushButton*>("record-newTab");
        // The starting point of every row: newTab has its default, "t/1" in the store and Ctrl+T
        // on the button.
        QCOMPARE(recorder->text(), QStringLiteral("Ctrl+T"));
        recorder->click();
        QCOMPARE(recorder->text(), QStringLiteral("Premi i tasti…"));
        QCOMPARE(
            view.statusText(), QStringLiteral("Premi la nuova combinazione (Esc per annullare). Serve almeno Ctrl, Alt o Meta."));

        // Without text: QTest has none for dead keys, and the combination comes from the key.
        QTest::sendKeyEvent(QTest::Click, recorder, Qt::Key(key), QString(), Qt::KeyboardModifiers(modifiers));
        // In the row "new key", Ctrl+K leaves "k/1" in the store, an empty message and no
        // recording; in "plain letter" the store keeps "t/1", the message says why and the
        // recording goes on.
        QCOMPARE(recorded(*m_store, ShortcutAction::newTab), stored);
        QCOMPARE(view.message(), message);
        QCOMPARE(view.recording().has_value(), stillRecording);
        // The label is compared only when a message is expected: with an empty message() it can
        // still show other text, such as the prompt checked above.
        if (!message.isEmpty())
            QCOMPARE(view.findChild<QLabel*>("status")->text(), message);
        // Once the recording is over the button shows the stored combination again, whether that
        // is the new one or the old one after Escape.
        if (!stillRecording)
            QCOMPARE(recorder->text(), m_store->combo(ShortcutAction::newTab)->nativeText());
    }

    // In the settings window's fixed frame, the prompt of a recording key reads whole.
    void recorderPromptIsWhole()
    {
        ShortcutSettingsView view(*m_store);
        // The tab gets no more room than this in the real window, so a prompt cut short there is
        // cut short here.
        view.setFixedSize(SettingsWindow::frameSize());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto* scroll = view.findChild<QScrollArea*>(QStringLiteral("shortcutList"));
        for (QPushButton* recorder : view.findChildren<QPushButton*>()) {
            // The view has other buttons too, such as "resetAll", and a click on those would do
            // something else.
            if (!recorder->objectName().startsWith(QLatin1String("record-")))
                continue;
            recorder->click();
            QCOMPARE(recorder->text(), QStringLiteral("Premi i tasti…"));
            // Lets the layout react to the longer prompt text before the button is measured.
            QApplication::processEvents();
            QVERIFY2(recorder->width() >= recorder->sizeHint().width(), qPrintable(recorder->objectName()));
            // Width alone proves little, since a wide button may stick out of the scrolled list;
            // so its place is worked out in the viewport's coordinates. QRect::right() is the last
            // column inside the rectangle, so in a viewport 400 wide a button may reach column 399
            // and "<" still holds.
            const QRect inList(recorder->mapTo(scroll->viewport(), QPoint()), recorder->size());
            QVERIFY2(inList.right() < scroll->viewport()->width(), qPrintable(recorder->objectName()));
            // A second click on the recording button stops it, so the next button starts with no
            // recording running.
            recorder->click();
            QVERIFY(!view.recording());
        }
    }

    void recordingTakesKeysFromEveryAction()
    {
        ActionWindow other;
        QVERIFY(QTest::qWaitForWindowActive(&other.window));
        // Not recording: the real actions run.
        QTest::keyClick(&other.window, Qt::Key_W, Qt::ControlModifier);
        // The control case: it proves that the window is active and its shortcuts work, so a count
        // that stays at 1 later means the recording took the key.
        QCOMPARE(other.closed, 1);

        // This view is never shown and has no focus, so keys can reach the recording only through
        // the application.
        ShortcutSettingsView view(*m_store);
        view.startRecording(ShortcutAction::newTab);
        // Keys pressed in another window of the application are recorded too.
        QTest::keyClick(&other.window, Qt::Key_W, Qt::ControlModifier);
        QTest::keyClick(&other.window, Qt::Key_Q, Qt::ControlModifier);
        // Still the 1 of the control press. Both keys were refused as shortcuts and yet ran
        // nothing; message() tells of the last one, Ctrl+Q.
        QCOMPARE(other.closed, 1);
        QCOMPARE(other.quitted, 0);
        QCOMPARE(view.message(), QStringLiteral("«Ctrl+Q» non si può usare: è già usata da «Esci»."));
        QVERIFY(view.recording());

        // Once "Chiudi scheda" lets Ctrl+W go, the same key is recorded, and runs nothing.
        QVERIFY(!m_store->set(std::nullopt, ShortcutAction::closeTab));
        // With Ctrl+W free in the store, the press that was refused above is now accepted. The
        // action in the other window still has that shortcut, so the count below shows that the
        // accepted key is swallowed as well.
        QTest::keyClick(&other.window, Qt::Key_W, Qt::ControlModifier);
        QCOMPARE(recorded(*m_store, ShortcutAction::newTab), QStringLiteral("w/1"));
        QCOMPARE(other.closed, 1);
        QVERIFY(!view.recording());
        // The recording is over: keys reach the actions again.
        QTest::keyClick(&other.window, Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(other.quitted, 1);
    }

    // A recording that outlived its view would go on taking keys from every window with no prompt
    // in sight. After hide() Ctrl+W has to run its action again, and the command that was being
    // recorded keeps its default, "left/4".
    void hidingEndsTheRecording()
    {
        ActionWindow other;
        ShortcutSettingsView view(*m_store);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.startRecording(ShortcutAction::back);
        view.hide(); // another tab chosen, or the window closed
        QVERIFY(!view.recording());
        other.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other.window));
        QTest::keyClick(&other.window, Qt::Key_W, Qt::ControlModifier);
        QCOMPARE(other.closed, 1);
        QCOMPARE(recorded(*m_store, ShortcutAction::back), QStringLiteral("left/4"));
    }

    // Something else wanting the keyboard ends a recording: a dialog opening, "Importa…"
    // and "Esporta…" (their file dialogs), the focus going to another control. Their keys
    // then reach them: typed text, Return, Ctrl+K.
    void dialogsAndFocusEndTheRecording()
    {
        ShortcutSettingsView view(*m_store);
        view.show();
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));

        view.startRecording(ShortcutAction::newTab);
        QDialog dialog(&view);
        auto* field = new QLineEdit(&dialog);
        // Showing the dialog is enough: the recording has to be over before the dialog is even
        // active.
        dialog.show();
        QVERIFY(!view.recording());
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QTest::keyClicks(field, QStringLiteral("ciao"));
        // Ctrl+K is a free combination: a recording still running would store it as "k/1". With
        // the cursor at the end of the text it changes nothing in the field either.
        QTest::keyClick(field, Qt::Key_K, Qt::ControlModifier);
        QCOMPARE(field->text(), QStringLiteral("ciao"));
        QCOMPARE(recorded(*m_store, ShortcutAction::newTab), QStringLiteral("t/1"));
        dialog.close();

        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        view.startRecording(ShortcutAction::newTab);
        QVERIFY(view.recording());
        // Only the focus moves; the button is not clicked, so no shortcut is reset.
        view.findChild<QPushButton*>(QStringLiteral("resetAll"))->setFocus();
        QVERIFY(!view.recording());

        for (const QString& button : { QStringLiteral("Importa…"), QStringLiteral("Esporta…") }) {
            view.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&view));
            view.startRecording(ShortcutAction::newTab);
            QVERIFY(view.recording());
            QPushButton* open = nullptr;
            // These two buttons are found by their label, so a changed label makes the QVERIFY
            // below fail rather than skip the case.
            for (QPushButton* b : view.findChildren<QPushButton*>()) {
                if (b->text() == button)
                    open = b;
            }
            QVERIFY(open);
            // The file dialog runs its own loop: it is looked at from inside it.
            bool looked = false;
            QString typed;
            // Starts as true, the failing value, so that the check passes only if the timer really
            // looked inside the dialog.
            bool recordingInDialog = true;
            QTimer poll;
            poll.setInterval(20);
            int polls = 0;
            // The lambda writes to locals of this round of the loop; the timer is one of them, so
            // it cannot fire after they are gone.
            QObject::connect(&poll, &QTimer::timeout, [&] {
                auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                // No file dialog yet. After 500 polls of 20 ms, about ten seconds, the modal
                // widget is closed so that click() can return and the test fails at `looked`
                // instead of hanging.
                if (!files || !files->isVisible()) {
                    // Bounded: whatever runs its own loop by then is ended.
                    if (++polls > 500 && QApplication::activeModalWidget())
                        QApplication::activeModalWidget()->close();
                    return;
                }
                // Stopped before the dialog is used, so this part runs once.
                poll.stop();
                recordingInDialog = view.recording().has_value();
                // "fileNameEdit" is the name field inside Qt's own file dialog. If it is not
                // found, `typed` stays empty and the comparison after the loop fails.
                if (auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
                    name->clear();
                    QTest::keyClicks(name, QStringLiteral("abc"));
                    QTest::keyClick(name, Qt::Key_K, Qt::ControlModifier);
                    typed = name->text();
                }
                looked = true;
                // Ends the dialog's loop without a file, so nothing is imported or written and the
                // click below returns.
                files->reject();
            });
            poll.start();
            // Blocks until the dialog is closed, so the timer has to be running already.
            open->click();
            poll.stop();
            QVERIFY(looked);
            QVERIFY(!recordingInDialog);
            QCOMPARE(typed, QStringLiteral("abc"));
            QCOMPARE(recorded(*m_store, ShortcutAction::newTab), QStringLiteral("t/1"));
        }
    }

    void removeAndRestore()
    {
        ShortcutSettingsView view(*m_store);
        view.show();
        auto* recorder = view.findChild<QPushButton*>("record-closeTab");
        auto* remove = view.findChild<QToolButton*>("remove-closeTab");
        auto* reset = view.findChild<QToolButton*>("reset-closeTab");
        // With the default in place there is something to remove and nothing to restore. After the
        // removal the two buttons swap.
        QVERIFY(remove->isEnabled());
        QVERIFY(!reset->isEnabled());
        QCOMPARE(reset->toolTip(), QStringLiteral("Ripristina il valore predefinito (Ctrl+W)"));

        view.startRecording(ShortcutAction::newTab);
        remove->click(); // ends the recording too
        QVERIFY(!view.recording());
        QCOMPARE(recorder->text(), QStringLiteral("nessuna"));
        QVERIFY(!remove->isEnabled());
        QVERIFY(reset->isEnabled());

        // Meanwhile "Nuova scheda" takes Ctrl+W: the default cannot come back, since Qt
        // would then run neither command on that key.
        QVERIFY(!m_store->set(KeyCombo { QStringLiteral("w"), 1 }, ShortcutAction::newTab));
        // A refused restore leaves the command with no combination and says who has the key.
        reset->click();
        QCOMPARE(view.message(), QStringLiteral("«Ctrl+W» non si può usare: è già usata da «Nuova scheda»."));
        QCOMPARE(recorded(*m_store, ShortcutAction::closeTab), QStringLiteral("none"));

        // Gives "Nuova scheda" its own default back, which frees Ctrl+W and clears the old
        // refusal. Only then can the same click on `reset` succeed.
        view.findChild<QToolButton*>("reset-newTab")->click();
        QVERIFY(view.message().isEmpty());
        reset->click();
        QCOMPARE(recorded(*m_store, ShortcutAction::closeTab), QStringLiteral("w/1"));
        QVERIFY(!reset->isEnabled());

        // One change in the store and one recording running, so "resetAll" has both to deal with.
        QVERIFY(!m_store->set(KeyCombo { QStringLiteral("k"), 1 }, ShortcutAction::up));
        view.startRecording(ShortcutAction::back);
        view.findChild<QPushButton*>("resetAll")->click();
        QVERIFY(!view.recording());
        QVERIFY(m_store->overrides().isEmpty());
    }

    // Each row starts with `up` changed to "k/1", so `upAfter` tells what happened to the earlier
    // changes. An accepted file replaces them, even when it holds only defaults or its key is
    // refused: `up` is then back at "up/4". An invalid file leaves "k/1" alone.
    void importFiles_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("upAfter");
        const QString invalid = QStringLiteral("File non valido: ");
        QTest::newRow("one override") << QByteArray(R"({"up":{"combo":{"key":"u","mods":5}}})") << QString() << "u/5";
        QTest::newRow("only defaults") << QByteArray(R"({"up":{"combo":{"key":"up","mods":4}}})")
                                       << "Il file non conteneva scorciatoie diverse da quelle predefinite."
                                       << "up/4";
        // An entry without "combo" means the command has no key, which differs from a command that
        // is not in the file.
        QTest::newRow("removal") << QByteArray(R"({"up":{}})") << QString() << "none";
        // A key left out is named by its command's title, with why.
        QTest::newRow("key already used") << QByteArray(R"({"up":{"combo":{"key":"w","mods":1}}})")
                                          << "Non importate: «Cartella superiore»: Ctrl+W è già usata da «Chiudi scheda»."
                                          << "up/4";
        // The bad entry belongs to closeTab, yet `up` stays "k/1": one invalid combination rejects
        // the whole file.
        QTest::newRow("key not valid") << QByteArray(R"({"closeTab":{"combo":{"key":"ww","mods":1}}})")
                                       << "File non valido: la combinazione di «Chiudi scheda» non è valida"
                                       << "k/1";
        // Hostile or damaged files change nothing and say why.
        QTest::newRow("not json") << QByteArray("scorciatoie") << invalid + "il contenuto non è JSON (errore al carattere "
                                  << "k/1";
        QTest::newRow("array") << QByteArray("[]") << invalid << "k/1";
        QTest::newRow("truncated") << QByteArray(R"({"up":{"combo":{"key":"u")") << invalid << "k/1";
        QTest::newRow("two keys") << QByteArray(R"({"up":{"combo":{"key":"uu","mods":1}}})") << invalid << "k/1";
        // In a raw string the backslash stays, so the file holds the JSON escape and the control
        // character appears only once it is parsed.
        QTest::newRow("control key") << QByteArray(R"({"up":{"combo":{"key":"\u001b","mods":1}}})") << invalid << "k/1";
        QTest::newRow("modifier bits") << QByteArray(R"({"up":{"combo":{"key":"u","mods":255}}})") << invalid << "k/1";
        QTest::newRow("modifier text") << QByteArray(R"({"up":{"combo":{"key":"u","mods":"1"}}})") << invalid << "k/1";
        // One byte over the limit, the smallest size that is too large.
        QTest::newRow("too large") << QByteArray(ShortcutSettingsView::maxImportBytes + 1, ' ') << invalid << "k/1";
        // Brackets opened and never closed: the import has to answer with a message, however deep
        // the nesting goes.
        QTest::newRow("deep nesting") << QByteArray(100000, '[') << invalid << "k/1";
    }
    void importFiles()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, message);
        QFETCH(QString, upAfter);
        // The earlier change that the file may or may not replace.
        QVERIFY(!m_store->set(KeyCombo { QStringLiteral("k"), 1 }, ShortcutAction::up));
        const QString path = TestEnvironment::makeTempDir() + QStringLiteral("/Scorciatoie.json");
        TestEnvironment::writeFile(path, file);
        ShortcutSettingsView view(*m_store);
        view.startRecording(ShortcutAction::back); // an import leaves a recording running
        view.importFrom(path);
        // Every string starts with the empty one, so for a row that expects no message the first
        // half alone would accept any text. The second half demands that both are empty or neither
        // is.
        QVERIFY2(
            view.message().startsWith(message) && (message.isEmpty() == view.message().isEmpty()), qPrintable(view.message()));
        // These rows name only the common beginning, so the text has to go on with a reason.
        if (message == QLatin1String("File non valido: "))
            QVERIFY(view.message().size() > message.size()); // says why
        QCOMPARE(recorded(*m_store, ShortcutAction::up), upAfter);
        QVERIFY(view.recording());
    }

    void importNeverOpensAFifo()
    {
        // A FIFO under a JSON name: opening it would wait for a writer, who could then
        // send "{}" and reset every shortcut. It is refused without being opened.
        QVERIFY(!m_store->set(KeyCombo { QStringLiteral("k"), 1 }, ShortcutAction::up));
        const QString path = TestEnvironment::makeTempDir() + QStringLiteral("/Scorciatoie.json");
        QVERIFY(FifoFixture::make(path));
        // Something has to wait at the writing end: if the import opened the pipe, this writer
        // would be let through.
        const auto writer = FifoFixture::startWriter(path);
        QVERIFY(writer);
        ShortcutSettingsView view(*m_store);
        {
            // Meant for an import that hangs: fired() has to be false, which shows that the call
            // came back on its own.
            FifoFixture::Watchdog watchdog({ QFile::encodeName(path) });
            view.importFrom(path);
            QVERIFY(!watchdog.fired());
        }
        QVERIFY2(view.message().startsWith(QStringLiteral("File non valido: Non è un file normale")), qPrintable(view.message()));
        QCOMPARE(recorded(*m_store, ShortcutAction::up), QStringLiteral("k/1"));
        // Opening a FIFO for writing waits until someone opens it for reading, so a writer still
        // waiting shows that nobody did.
        QVERIFY(writer->stillWaiting());
    }

    void exportRoundTrip()
    {
        // Both kinds of change go into the file: a combination, here with a letter outside ASCII,
        // and a removed one.
        QVERIFY(!m_store->set(KeyCombo { QStringLiteral("è"), 5 }, ShortcutAction::compare));
        QVERIFY(!m_store->set(std::nullopt, ShortcutAction::up));
        const QString folder = TestEnvironment::makeTempDir();
        ShortcutSettingsView view(*m_store);
        view.exportTo(folder + QStringLiteral("/Scorciatoie Brivel.json"));
        QVERIFY(view.message().isEmpty());
        // Hidden files are listed too, so a temporary file left beside the export would be
        // noticed.
        QVERIFY(QDir(folder).entryList(QDir::Files | QDir::Hidden) == QStringList { QStringLiteral("Scorciatoie Brivel.json") });

        const auto before = m_store->overrides();
        // Empties the store first; otherwise an import that does nothing would pass the
        // comparison.
        m_store->resetAll();
        view.importFrom(folder + QStringLiteral("/Scorciatoie Brivel.json"));
        QCOMPARE(m_store->overrides(), before);

        // The folder "manca" does not exist, so the file cannot be created and the view has to say
        // so.
        view.exportTo(folder + QStringLiteral("/manca/Scorciatoie Brivel.json"));
        QVERIFY2(view.message().startsWith(QStringLiteral("Impossibile salvare il file: ")), qPrintable(view.message()));
    }
};

BRIVEL_TEST_WIDGETS_MAIN(ShortcutSettingsTest)
#include "tst_shortcutsettings.moc"
