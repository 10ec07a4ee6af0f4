/*
 * Works the multi-rename sheet as a user would, clicking and typing into child widgets found by
 * object name, then checks the texts shown, the state of the rename button and the files left on
 * disk. A case fills its folder with make(), opens a view over those files with sheet() and adds
 * cards with addRule(). Previews land later, so a case waits with SETTLED before it trusts the
 * summary or the results. What a finished batch hands back arrives through a callback into
 * m_finished and m_finishCalls, which init() resets along with the folder, settings and history.
 */
#include "TestEnvironment.h"

#include "core/files/FileBrowserModel.h"
#include "core/rename/MultiRename.h"
#include "core/rename/MultiRenameHistory.h"
#include "core/rename/MultiRenameModel.h"
#include "core/rename/RenamePresetStore.h"
#include "core/workspace/WorkspaceModel.h"
#include "platform/UserDefaults.h"
#include "views/rename/MultiRenameView.h"
#include "views/rename/RuleCard.h"
#include "views/shell/ContentView.h"
#include "views/shell/MainWindow.h"
#include "views/shell/MenuCommands.h"
#include "views/shell/WindowRouter.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QToolButton>

#include <atomic>
#include <memory>

// Previews are made on a worker thread; a sheet shows the newest once it has landed.
#define SETTLED(s) QTRY_VERIFY_WITH_TIMEOUT(!(s)->model()->isPreviewing(), 15000)

// The rename sheet offscreen, on real folders, each case with its own settings and
// history; the last case goes through a real main window and its menus.
class RenameSheetTest : public QObject
{
    Q_OBJECT

    QString m_dir;
    // Settings and history are shared with the sheet's model: presets() reads the stored presets
    // back through the first, successHandsBackEveryItem() the last batch through the second. They
    // have to outlive the sheet, which holds because each sheet is a local of its case and init()
    // replaces them only before the next one.
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<MultiRenameHistory> m_history;
    // Filled by the callback that sheet() passes in. An empty list alone cannot tell a batch that
    // never finished from one that handed back nothing, so the calls are counted beside it.
    QList<QUrl> m_finished;
    int m_finishCalls = 0;

    // Reads m_dir at the moment of the call, so a case that changes m_dir also changes where later
    // URLs point; throughTheMainWindow() relies on this.
    QUrl at(const QString& name) const { return QUrl::fromLocalFile(m_dir + QLatin1Char('/') + name); }

    // The URLs come back in the order of the names given, not sorted, so a case can tell the
    // sheet's own ordering from the order it was handed.
    QList<QUrl> make(const QStringList& names, const QList<int>& sizes = {})
    {
        QList<QUrl> urls;
        for (qsizetype i = 0; i < names.size(); ++i) {
            // value(i, 1) falls back to 1 past the end of the list, so without sizes each file
            // holds a single byte.
            TestEnvironment::writeFile(m_dir + QLatin1Char('/') + names.at(i), QByteArray(sizes.value(i, 1), 'x'));
            urls << at(names.at(i));
        }
        return urls;
    }

    // Shows the view before returning it, because cases tell an open sheet from a closed one by
    // isVisible(), and a child of a hidden window reports itself as not visible.
    std::unique_ptr<MultiRenameView> sheet(const QList<QUrl>& urls)
    {
        auto* model = new MultiRenameModel(urls, std::nullopt, *m_defaults, *m_history);
        auto view = std::make_unique<MultiRenameView>(model, [this](const QList<QUrl>& finals) {
            m_finished = finals;
            ++m_finishCalls;
        });
        view->show();
        return view;
    }

    // These helpers use what findChild() returns without a null check, so the object names must
    // stay the same here and in the view.
    static QPushButton* renameButton(QWidget* s) { return s->findChild<QPushButton*>(QStringLiteral("renameButton")); }
    static QString summary(QWidget* s) { return s->findChild<QLabel*>(QStringLiteral("summary"))->text(); }
    static bool summaryIsRed(QWidget* s)
    {
        // Red, as deep as it takes to read on the sheet.
        const QColor c = s->findChild<QLabel*>(QStringLiteral("summary"))->palette().color(QPalette::WindowText);
        // Red sits at both ends of the hue circle, so 355 and 5 both pass. A grey has hue -1,
        // which would also pass the first test; the saturation limit is what keeps it out.
        return (c.hsvHue() <= 10 || c.hsvHue() >= 350) && c.hsvSaturation() > 150;
    }
    // Picks the kind by its title in the menu, and the new card goes to the end of the list, where
    // cases fetch it with cards().last(). When no title matches, QFAIL marks the case as failed
    // but by default leaves only this helper, so the caller runs on.
    static void addRule(QWidget* s, const QString& title)
    {
        for (QAction* a : s->findChild<QToolButton*>(QStringLiteral("addRule"))->menu()->actions()) {
            if (a->text() == title) {
                a->trigger();
                return;
            }
        }
        QFAIL("no such rule kind");
    }
    // A separator is written as a dash, so a single list comparison covers the grouping of the
    // entries as well as their titles and order.
    static QStringList menuTitles(QMenu* menu)
    {
        QStringList out;
        for (QAction* a : menu->actions())
            out << (a->isSeparator() ? QStringLiteral("—") : a->text());
        return out;
    }

private slots:
    // Qt Test runs this before each case and each data row. The settings file goes into a second
    // temporary folder, so it never turns up when a case lists m_dir to see what the batch left
    // behind.
    void init()
    {
        m_dir = TestEnvironment::makeTempDir();
        m_defaults = std::make_unique<UserDefaults>(TestEnvironment::makeTempDir() + QStringLiteral("/defaults.json"));
        m_history = std::make_unique<MultiRenameHistory>();
        m_finished.clear();
        m_finishCalls = 0;
    }

    // A new sheet opens with one replace rule whose search text is empty. Such a rule changes no
    // name, which is why the count is 0 and the button is off although there are three files.
    void threeFilesToStartWith()
    {
        auto s = sheet(make({ "a", "b", "c" }));
        SETTLED(s);
        QCOMPARE(s->cards().size(), 1);
        QCOMPARE(
            s->cards().first()->findChild<QLabel*>(QStringLiteral("kindTitle"))->text(), QStringLiteral("Sostituisci testo"));
        QVERIFY(s->cards().first()->findChild<QLineEdit*>(QStringLiteral("find"))->text().isEmpty());
        QCOMPARE(summary(s.get()), QStringLiteral("Nessun nome cambia"));
        QVERIFY(!summaryIsRed(s.get()));
        QCOMPARE(renameButton(s.get())->text(), QStringLiteral("Rinomina 0 elementi"));
        QVERIFY(!renameButton(s.get())->isEnabled());
        QCOMPARE(s->findChild<QListView*>(QStringLiteral("preview"))->model()->rowCount(), 3);
        QVERIFY(s->minimumSize() == QSize(940, 560));
        // The order matters as well as the wording; these are also the titles addRule() matches
        // against.
        QCOMPARE(menuTitles(s->findChild<QToolButton*>(QStringLiteral("addRule"))->menu()),
            QStringList({ "Sostituisci testo", "Aggiungi testo", "Contatore", "Data", "Maiuscole / minuscole",
                "Rimuovi caratteri", "Cambia estensione" }));
    }

    // The untouched replace card stays in front, hence two cards. A new counter adds a space and
    // two digits at the end, so a, b, c become "a 01", "b 02", "c 03" and all three count as
    // changed.
    void counterChangesEveryName()
    {
        auto s = sheet(make({ "a", "b", "c" }));
        addRule(s.get(), QStringLiteral("Contatore"));
        QCOMPARE(s->cards().size(), 2);
        // Not before the preview of the new rule has landed.
        QVERIFY(!renameButton(s.get())->isEnabled());
        SETTLED(s);
        QCOMPARE(summary(s.get()), QStringLiteral("3 di 3 cambiano"));
        QCOMPARE(renameButton(s.get())->text(), QStringLiteral("Rinomina 3 elementi"));
        QVERIFY(renameButton(s.get())->isEnabled());
        // The rows draw (icons, names, marks) without trouble.
        QVERIFY(!s->findChild<QListView*>(QStringLiteral("preview"))->grab().isNull());
    }

    void duplicatesAndBadExpressions()
    {
        auto s = sheet(make({ "a1", "a2" }));
        auto* find = s->cards().first()->findChild<QLineEdit*>(QStringLiteral("find"));
        // With an empty replacement the match is cut out: a1 becomes a, while a2 has no 1 and
        // stays. One change also brings the singular wording on the button.
        QTest::keyClicks(find, QStringLiteral("1"));
        SETTLED(s);
        QCOMPARE(summary(s.get()), QStringLiteral("1 di 2 cambia"));
        QCOMPARE(renameButton(s.get())->text(), QStringLiteral("Rinomina 1 elemento"));
        QTest::keyClick(find, Qt::Key_Backspace);
        s->cards().first()->findChild<QCheckBox*>(QStringLiteral("useRegex"))->click();
        // As an expression this matches the digit in both names, so a1 and a2 both end up as a.
        // The button still counts two changes but is disabled, because the results clash.
        QTest::keyClicks(find, QStringLiteral("\\d"));
        SETTLED(s);
        QCOMPARE(summary(s.get()), QStringLiteral("2 con problemi: sistemali per continuare"));
        QVERIFY(summaryIsRed(s.get()));
        QCOMPARE(renameButton(s.get())->text(), QStringLiteral("Rinomina 2 elementi"));
        QVERIFY(!renameButton(s.get())->isEnabled());
        QCOMPARE(s->model()->results().first().status.message, QStringLiteral("Nome duplicato nella lista"));
        // A broken expression in another rule is told first.
        addRule(s.get(), QStringLiteral("Sostituisci testo"));
        RuleCard* second = s->cards().last();
        second->findChild<QCheckBox*>(QStringLiteral("useRegex"))->click();
        // An opening bracket with no closing one cannot be compiled. The clash from the first rule
        // is still there, so the summary has two things to report and has to choose.
        QTest::keyClicks(second->findChild<QLineEdit*>(QStringLiteral("find")), QStringLiteral("("));
        SETTLED(s);
        QCOMPARE(summary(s.get()), QStringLiteral("Una regola non è valida"));
        QVERIFY(second->isInvalid());
        QVERIFY(!s->cards().first()->isInvalid());
        // Leaves an empty expression, which counts as valid again. The first rule still produces
        // two equal names, so only the mark on the card is checked here, not the summary.
        QTest::keyClick(second->findChild<QLineEdit*>(QStringLiteral("find")), Qt::Key_Backspace);
        SETTLED(s);
        QVERIFY(!second->isInvalid());
    }

    void movingAndRemovingCards()
    {
        auto s = sheet(make({ "a" }));
        addRule(s.get(), QStringLiteral("Contatore"));
        RuleCard* replace = s->cards().first();
        RuleCard* counter = s->cards().last();
        // The top card has nowhere to go, so the click must leave the order alone.
        replace->findChild<QToolButton*>(QStringLiteral("moveUp"))->click();
        QCOMPARE(s->cards().first(), replace);
        replace->findChild<QToolButton*>(QStringLiteral("moveDown"))->click();
        // Compares pointers, so a move has to keep the very same card widgets rather than build
        // new ones; the lines below go on using both.
        QCOMPARE(s->cards(), QList<RuleCard*>({ counter, replace }));
        auto* noRules = s->findChild<QLabel*>(QStringLiteral("noRules"));
        QVERIFY(!noRules->isVisible());
        replace->findChild<QToolButton*>(QStringLiteral("delete"))->click();
        // Polled, since the card need not be gone from the list by the time click() returns.
        QTRY_COMPARE(s->cards().size(), 1);
        counter->findChild<QToolButton*>(QStringLiteral("delete"))->click();
        QTRY_VERIFY(s->cards().isEmpty());
        QVERIFY(noRules->isVisible());
        QCOMPARE(noRules->text(), QStringLiteral("Nessuna regola: aggiungine una."));
        SETTLED(s);
        QCOMPARE(summary(s.get()), QStringLiteral("Nessun nome cambia"));
    }

    // Presets are keyed by name: saving under a name in use replaces the old one instead of adding
    // a second entry. The menu lists them by name, and the separator and the delete submenu appear
    // only once there is a preset to delete.
    void presets()
    {
        auto s = sheet(make({ "a" }));
        QCOMPARE(menuTitles(s->presetMenu()), QStringList({ "Salva le regole come preset…" }));
        // A blank name saves nothing.
        s->askPresetName();
        // askPresetName() returns while the dialog is still open, so the test can type into it;
        // the accessor gives null again once the dialog has closed.
        QDialog* dialog = s->savePresetDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Salva come preset"));
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("presetName"));
        QCOMPARE(name->placeholderText(), QStringLiteral("Nome del preset"));
        QTest::keyClicks(name, QStringLiteral("   "));
        dialog->findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
        QTRY_VERIFY(!s->savePresetDialog());
        QVERIFY(s->model()->presets().isEmpty());

        // The sheet starts with one card and each round adds a counter before saving: Foto gets 2
        // rules, Documenti 3, then Foto is saved again with 4. That leaves two presets, with Foto
        // last and holding 4 rules.
        for (const char* n : { "Foto", "Documenti", "Foto" }) {
            addRule(s.get(), QStringLiteral("Contatore"));
            s->askPresetName();
            QTRY_VERIFY(s->savePresetDialog());
            auto* field = s->savePresetDialog()->findChild<QLineEdit*>(QStringLiteral("presetName"));
            QVERIFY(field->text().isEmpty()); // a fresh field every time
            QTest::keyClicks(field, QString::fromLatin1(n));
            QTest::keyClick(field, Qt::Key_Return);
            QTRY_VERIFY(!s->savePresetDialog());
        }
        QCOMPARE(menuTitles(s->presetMenu()),
            QStringList({ "Documenti", "Foto", "—", "Salva le regole come preset…", "Elimina preset" }));
        QCOMPARE(RenamePresetStore::load(*m_defaults).last().rules.size(), 4);
        // Loading the first preset brings its two rules back.
        s->presetMenu()->actions().first()->trigger();
        // The first entry is Documenti, saved with one replace and two counter rules, so the four
        // cards on the sheet give way to three.
        QCOMPARE(s->cards().size(), 3);
        QMenu* remove = s->presetMenu()->actions().last()->menu();
        QCOMPARE(menuTitles(remove), QStringList({ "Documenti", "Foto" }));
        remove->actions().first()->trigger();
        QCOMPARE(menuTitles(s->presetMenu()), QStringList({ "Foto", "—", "Salva le regole come preset…", "Elimina preset" }));
        // Deleting a preset leaves the cards that were loaded from it on the sheet.
        QCOMPARE(s->cards().size(), 3);
    }

    void failedBatchKeepsTheSheet()
    {
        auto s = sheet(make({ "a", "b" }));
        addRule(s.get(), QStringLiteral("Contatore"));
        SETTLED(s);
        // Written after the preview has settled, so the preview knows nothing of it and the button
        // stays enabled. The counter turns b into exactly this name, and the clash is met only
        // when the batch runs.
        TestEnvironment::writeFile(m_dir + QStringLiteral("/b 02"), "arrivato dopo");
        renameButton(s.get())->click();
        QTRY_VERIFY(s->errorAlert());
        QMessageBox* alert = s->errorAlert();
        QCOMPARE(alert->windowTitle(), QStringLiteral("Errore"));
        QVERIFY2(alert->text().startsWith(QStringLiteral("Rinomina non riuscita, non è stato cambiato nulla: ")),
            qPrintable(alert->text()));
        alert->buttons().first()->click();
        QTRY_VERIFY(!s->errorAlert());
        // Closing the alert also clears the error in the model, and the button is ready for
        // another try.
        QVERIFY(!s->model()->errorMessage());
        QVERIFY(s->isVisible());
        QVERIFY(renameButton(s.get())->isEnabled());
        QCOMPARE(m_finishCalls, 0);
        // All or nothing: "a 01" must not be there, even though that name was free. Hidden files
        // are listed too, so a leftover with a dotted name would show up.
        QCOMPARE(QDir(m_dir).entryList(QDir::Files | QDir::Hidden), QStringList({ "a", "b", "b 02" }));
    }

    void successHandsBackEveryItem()
    {
        auto s = sheet(make({ "c.txt", "a.txt", "b.md" }));
        QTest::keyClicks(s->cards().first()->findChild<QLineEdit*>(QStringLiteral("find")), QStringLiteral("txt"));
        QTest::keyClicks(s->cards().first()->findChild<QLineEdit*>(QStringLiteral("replacement")), QStringLiteral("TXT"));
        auto* target = s->cards().first()->findChild<QComboBox*>(QStringLiteral("target"));
        // Setting the index from code does not send activated(), which a combo box keeps for a
        // choice made by the user, so the signal is emitted by hand. With this target the rule
        // reaches the extension.
        target->setCurrentIndex(1);
        emit target->activated(1);
        SETTLED(s);
        QCOMPARE(summary(s.get()), QStringLiteral("2 di 3 cambiano"));
        // Return renames once the button is enabled.
        QTest::keyClick(s->cards().first()->findChild<QLineEdit*>(QStringLiteral("find")), Qt::Key_Return);
        QTRY_COMPARE(m_finishCalls, 1);
        // The callback gets the unchanged b.md as well, and the list runs by name although the
        // sheet was given c, a, b.
        QCOMPARE(m_finished, QList<QUrl>({ at("a.TXT"), at("b.md"), at("c.TXT") }));
        QVERIFY(!s->isVisible());
        QCOMPARE(s->result(), int(QDialog::Accepted));
        // The history records only the two files that were renamed.
        QCOMPARE(m_history->last().size(), 2);
    }

    // The batch runs off the GUI thread with its progress below the preview, the rules
    // held as they are; "Annulla" (or Escape) stops it, puts back what it moved and closes
    // the sheet. The seam right before each move holds the batch there.
    void renamingShowsProgressAndStops()
    {
        auto s = sheet(make({ "a", "b", "c" }));
        addRule(s.get(), QStringLiteral("Contatore"));
        SETTLED(s);
        // Static so that the lambda below, which captures nothing, can reach them. Statics keep
        // their values between runs, so both are reset before the hook is set.
        static std::atomic_bool s_reached { false };
        static std::atomic_bool s_release { false };
        s_reached = false;
        s_release = false;
        // exchange() returns the old value, so only the first move waits here and the later ones
        // pass straight through. The release comes from the GUI thread further down; a batch
        // running on that same thread would wait for it forever.
        MultiRename::setBeforeMoveHook([](const QString&) {
            if (!s_reached.exchange(true))
                while (!s_release.load())
                    QThread::msleep(1);
        });
        renameButton(s.get())->click();
        QTRY_VERIFY(s_reached.load());
        auto* progress = s->findChild<QProgressBar*>(QStringLiteral("renameProgress"));
        QVERIFY(progress->isVisible());
        QVERIFY(!renameButton(s.get())->isEnabled());
        QVERIFY(!s->cards().first()->isEnabled());
        QCOMPARE(summary(s.get()), QStringLiteral("Rinomino 3 elementi…"));
        // The batch is still held in the hook, so this can only ask it to stop; the sheet may
        // close only after the release.
        QTest::keyClick(s.get(), Qt::Key_Escape);
        QVERIFY(s->isVisible()); // it waits for the batch to stop
        s_release = true;
        QTRY_VERIFY(!s->isVisible());
        // The hook belongs to MultiRename, not to the sheet, and would stay set for later cases.
        // It is removed only after the sheet has closed, when the batch has stopped.
        MultiRename::setBeforeMoveHook(nullptr);
        // Stopping counts as a rejected dialog, not as an error: no callback, no alert, and the
        // three old names on disk.
        QCOMPARE(s->result(), int(QDialog::Rejected));
        QCOMPARE(m_finishCalls, 0);
        QVERIFY(!s->errorAlert());
        QCOMPARE(QDir(m_dir).entryList(QDir::Files | QDir::Hidden), QStringList({ "a", "b", "c" }));
    }

    // Return with nothing to rename must not close the sheet. Escape with no batch running closes
    // it at once, even while a preview may still be on its way.
    void returnAndEscape()
    {
        auto s = sheet(make({ "a" }));
        QTest::keyClick(s->cards().first()->findChild<QLineEdit*>(QStringLiteral("find")), Qt::Key_Return);
        QVERIFY(s->isVisible());
        addRule(s.get(), QStringLiteral("Contatore"));
        QTest::keyClick(s.get(), Qt::Key_Escape);
        QVERIFY(!s->isVisible());
        QCOMPARE(m_finishCalls, 0);
        QCOMPARE(QDir(m_dir).entryList(QDir::Files), QStringList({ "a" }));
    }

    void orderBySize()
    {
        auto s = sheet(make({ "a", "b", "c" }, { 30, 10, 20 }));
        addRule(s.get(), QStringLiteral("Contatore"));
        auto* order = s->findChild<QComboBox*>(QStringLiteral("order"));
        QCOMPARE(order->toolTip(), QStringLiteral("L'ordine conta per il contatore"));
        QCOMPARE(order->itemText(2), QStringLiteral("Dimensione"));
        // As with the other combo boxes, the index alone does not count as a choice; activated()
        // has to follow.
        order->setCurrentIndex(2);
        emit order->activated(2);
        SETTLED(s);
        QStringList names;
        for (const RenameResult& r : s->model()->results())
            names << r.newName;
        // The sizes are a 30, b 10, c 20, so from small to large the order is b, c, a and the
        // counter numbers them 1, 2, 3. The results follow the chosen order, not the order the
        // files were given in.
        QCOMPARE(names, QStringList({ "b 01", "c 02", "a 03" }));
    }

    // From the menu command to the selection of the new names and the undo in the menu.
    // The batch renames this computer's files only: it is not offered for a server's
    // items, and a sheet given them says why before any rule is written.
    void offeredForLocalFilesOnly_data()
    {
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<bool>("offered");
        const QString server = QStringLiteral("sftp://anna@127.0.0.1:1/home/anna/");
        QTest::newRow("local files") << QStringList { "file:///tmp/a", "file:///tmp/b" } << true;
        QTest::newRow("server files") << QStringList { server + "a", server + "b" } << false;
        // A single server item is enough to withdraw the offer for the whole selection.
        QTest::newRow("one of them on a server") << QStringList { "file:///tmp/a", server + "b" } << false;
        QTest::newRow("nothing") << QStringList {} << false;
    }
    void offeredForLocalFilesOnly()
    {
        QFETCH(QStringList, urls);
        QFETCH(bool, offered);
        QSet<QUrl> set;
        for (const QString& url : urls)
            set.insert(QUrl(url));
        QCOMPARE(MultiRenameView::offeredFor(set), offered);
    }

    void serverItemsAreRefusedBeforeAnyRule()
    {
        const QList<QUrl> urls { QUrl(QStringLiteral("sftp://anna@127.0.0.1:1/home/anna/uno.txt")),
            QUrl(QStringLiteral("sftp://anna@127.0.0.1:1/home/anna/due.txt")) };
        auto s = sheet(urls);
        // Read without waiting for a preview: the refusal has to be there as soon as the sheet
        // opens.
        const QString why = summary(s.get());
        // Only the start and end of the message are fixed, so it may name either of the two items.
        QVERIFY2(why.startsWith(QStringLiteral("La rinomina multipla funziona solo con i file di questo computer: «"))
                && why.endsWith(QStringLiteral(".txt» è su un server.")),
            qPrintable(why));
        QVERIFY(summaryIsRed(s.get()));
        QVERIFY(!renameButton(s.get())->isEnabled());
        addRule(s.get(), QStringLiteral("Contatore"));
        SETTLED(s);
        // A rule that would change both names must not push the refusal aside.
        QCOMPARE(summary(s.get()), why);
        QVERIFY(!renameButton(s.get())->isEnabled());
        // Called directly, past the disabled button, to show that rename() itself refuses: no
        // callback and no alert.
        s->rename();
        QCOMPARE(m_finishCalls, 0);
        QVERIFY(!s->errorAlert());
    }

    // Uses the application's shared window router, commands and history instead of the objects
    // made by init(). The undo action is expected to be off at first, so no earlier case may leave
    // a batch in the shared history.
    void throughTheMainWindow()
    {
        MultiRenameView::install();
        QDir().mkpath(m_dir + QStringLiteral("/finestra"));
        // From here on make() and at() work inside the subfolder.
        m_dir += QStringLiteral("/finestra");
        make({ "uno.txt", "due.txt", "tre.txt" });
        // Must be set before the window opens, as the pane is expected to list the three files of
        // this folder.
        qputenv("BRIVEL_START_FOLDER", m_dir.toUtf8());
        MainWindow* window = WindowRouter::shared().openMainWindow();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        FileBrowserModel* pane = window->workspace()->activePane();
        QTRY_COMPARE(pane->items().size(), 3);
        MenuCommands& commands = MenuCommands::shared();
        // The test refreshes the commands itself before it reads or triggers them, so it does not
        // depend on when the application would do so.
        commands.updateEnabled();
        QVERIFY(!commands.undoRenameAction()->isEnabled());
        pane->setSelection({ at("uno.txt"), at("due.txt") });
        commands.updateEnabled();
        commands.action(ShortcutAction::multiRename)->trigger();
        QTRY_VERIFY(window->content()->currentSheet());
        auto* s = qobject_cast<MultiRenameView*>(window->content()->currentSheet());
        QVERIFY(s);
        // Only the two selected files reach the sheet; tre.txt stays out.
        QCOMPARE(s->model()->results().size(), 2);
        addRule(s, QStringLiteral("Maiuscole / minuscole"));
        auto* mode = s->cards().last()->findChild<QComboBox*>(QStringLiteral("caseMode"));
        // The second choice is upper case and leaves the extension alone: uno.txt becomes UNO.txt.
        mode->setCurrentIndex(1);
        emit mode->activated(1);
        SETTLED(s);
        s->rename();
        QTRY_VERIFY(!window->content()->currentSheet());
        QVERIFY(!window->workspace()->renameRequest());
        // The selection moves along to the new names; the old URLs no longer name anything in the
        // pane.
        QCOMPARE(pane->selection(), QSet<QUrl>({ at("UNO.txt"), at("DUE.txt") }));
        QTRY_VERIFY(pane->items().size() == 3 && !pane->isLoading());
        QVERIFY(commands.undoRenameAction()->isEnabled());
        commands.undoRenameAction()->trigger();
        // The undo runs off the GUI thread too.
        QTRY_COMPARE(QDir(m_dir).entryList(QDir::Files), QStringList({ "due.txt", "tre.txt", "uno.txt" }));
        // The old names can be back on disk a moment before the undo has ended, so the menu is
        // checked only after this.
        QTRY_VERIFY(!MultiRenameHistory::shared().isUndoing());
        commands.updateEnabled();
        // One batch was recorded and it has been undone, so nothing is left to undo.
        QVERIFY(!commands.undoRenameAction()->isEnabled());
        window->close();
    }
};

// The class is declared in a source file, so its generated moc code has to be included here, after
// the class; without it the test would not link.
BRIVEL_TEST_WIDGETS_MAIN(RenameSheetTest)
#include "tst_renamesheet.moc"
