/*
 * Triggers the shared actions of MenuCommands and checks what they do to a WorkspaceModel, either
 * a bare one on the stack or one inside a real main window. The target is found through
 * process-wide state: the focused window's workspace first, then WorkspaceModel::lastActive(),
 * which tests with a local model set back to null when they finish. Hooks, registered sheets and
 * columns, and user defaults are shared in the same way, so what one test leaves there reaches the
 * next. After a change of selection or panes the tests call updateEnabled() before they read
 * isEnabled().
 */
#include "TestEnvironment.h"

#include "core/compare/DiffPair.h"
#include "core/files/FileBrowserModel.h"
#include "core/workspace/ShortcutStore.h"
#include "core/workspace/TabState.h"
#include "core/workspace/WorkspaceModel.h"
#include "platform/UserDefaults.h"
#include "views/folderviews/PaneView.h"
#include "views/shell/ContentView.h"
#include "views/shell/MainToolbar.h"
#include "views/shell/MainWindow.h"
#include "views/shell/MenuCommands.h"
#include "views/shell/TabContent.h"
#include "views/shell/WindowRouter.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QThreadPool>

// Which workspace the shared commands reach, and what they do to its active pane.
class CommandsTest : public QObject
{
    Q_OBJECT

    QString m_root;
    static QUrl u(const QString& path) { return QUrl::fromLocalFile(path); }
    static QAction* action(ShortcutAction a) { return MenuCommands::shared().action(a); }

private slots:
    // Qt Test runs this before each test function and again before each data row, so every run
    // gets its own folder with one.txt and two.txt, and the default keys, whatever the previous
    // test changed.
    void init()
    {
        m_root = TestEnvironment::makeTempDir(QStringLiteral("cmd"));
        QDir().mkpath(m_root + QStringLiteral("/a/b"));
        TestEnvironment::writeFile(m_root + QStringLiteral("/a/b/one.txt"), "1");
        TestEnvironment::writeFile(m_root + QStringLiteral("/a/b/two.txt"), "2");
        // Has to be set before a workspace is built, because its first pane opens there. The
        // folder sits two levels deep so that going up from /a/b lands in /a, which also belongs
        // to the test.
        qputenv("BRIVEL_START_FOLDER", (m_root + QStringLiteral("/a/b")).toUtf8());
        ShortcutStore::shared().resetAll();
    }
    // Lets background work on the shared pool finish, so that a job started by one test is not
    // still running in the next.
    void cleanup() { QThreadPool::globalInstance()->waitForDone(); }

    // Works with a model that has no window: no window has the focus here, so target() falls back
    // to the last active workspace. The steps build on one another, since the tab count, the
    // history and the selection carry over from one to the next.
    void withoutFocusTheLastActiveWorkspaceIsTheTarget()
    {
        WorkspaceModel::setLastActive(nullptr);
        QVERIFY(!MenuCommands::shared().target());
        action(ShortcutAction::newTab)->trigger(); // nothing to act on: nothing happens
        MenuCommands::shared().updateEnabled();
        QVERIFY(!action(ShortcutAction::compare)->isEnabled());
        QVERIFY(!action(ShortcutAction::multiRename)->isEnabled());
        QVERIFY(!action(ShortcutAction::syncFolders)->isEnabled());

        WorkspaceModel w;
        WorkspaceModel::setLastActive(&w);
        QCOMPARE(MenuCommands::shared().target(), &w);
        // A new tab goes to the end and becomes the current one. With two tabs that is index 1, so
        // nextTab wraps round to index 0 and prevTab wraps back to index 1.
        action(ShortcutAction::newTab)->trigger();
        QCOMPARE(w.tabs().size(), 2);
        action(ShortcutAction::nextTab)->trigger();
        QCOMPARE(w.currentTab(), w.tabs().first());
        action(ShortcutAction::prevTab)->trigger();
        QCOMPARE(w.currentTab(), w.tabs().last());
        action(ShortcutAction::closeTab)->trigger();
        QCOMPARE(w.tabs().size(), 1);

        // The address is compared right after each trigger, with no wait for a listing, so it has
        // to change at once: /a/b to /a, then back to /a/b through the history.
        action(ShortcutAction::up)->trigger();
        QCOMPARE(w.activePane()->currentURL(), u(m_root + QStringLiteral("/a")));
        action(ShortcutAction::back)->trigger();
        QCOMPARE(w.activePane()->currentURL(), u(m_root + QStringLiteral("/a/b")));

        // A sync needs two folders. The item is off with a single pane and comes on once dualPane
        // has added the second and the state has been worked out again.
        MenuCommands::shared().updateEnabled();
        QVERIFY(!action(ShortcutAction::syncFolders)->isEnabled());
        action(ShortcutAction::dualPane)->trigger();
        MenuCommands::shared().updateEnabled();
        QVERIFY(action(ShortcutAction::syncFolders)->isEnabled());
        action(ShortcutAction::syncFolders)->trigger();
        // The command leaves a request on the workspace for a window to pick up, which is why it
        // can be checked without one.
        QVERIFY(w.syncRequest());

        const QUrl one = u(m_root + QStringLiteral("/a/b/one.txt")), two = u(m_root + QStringLiteral("/a/b/two.txt"));
        // Compare needs a pair while the batch rename is content with one file. With one file
        // selected compare is off and rename is on; with two in the same pane compare comes on as
        // well.
        w.activePane()->setSelection({ one });
        MenuCommands::shared().updateEnabled();
        QVERIFY(!action(ShortcutAction::compare)->isEnabled()); // one file, nothing in the other pane
        QVERIFY(action(ShortcutAction::multiRename)->isEnabled());
        w.activePane()->setSelection({ one, two });
        MenuCommands::shared().updateEnabled();
        QVERIFY(action(ShortcutAction::compare)->isEnabled());
        action(ShortcutAction::multiRename)->trigger();
        QCOMPARE(w.renameRequest()->urls, (QList<QUrl> { one, two }));
        // The folder holds just the two files and both are selected, so the inverse cannot contain
        // `one`.
        action(ShortcutAction::invertSelection)->trigger();
        QVERIFY(!w.activePane()->selection().contains(one));

        // Beside a server folder neither the sync nor the batch rename is offered: both
        // work on this computer's files only, and the sync's item says why.
        TabState* tab = w.currentTab();
        // Kept so that the second pane can return to a local folder once the server part is over.
        const QUrl local = tab->pane(1)->currentURL();
        // No server has to answer: the expectations below follow from the URL, and no listing is
        // awaited.
        const QUrl server(QStringLiteral("sftp://anna@127.0.0.1:1/home/anna"));
        tab->pane(1)->navigate(server);
        // The base has no trailing slash, so resolving replaces its last segment: /home/anna with
        // "anna/a.txt" gives /home/anna/a.txt, a file inside the pane's folder.
        tab->pane(1)->setSelection({ server.resolved(QUrl(QStringLiteral("anna/a.txt"))) });
        // The rename works on the active pane's selection, so the server pane has to be the active
        // one for its file to be refused.
        tab->setActivePane(1);
        MenuCommands::shared().updateEnabled();
        QVERIFY(!action(ShortcutAction::syncFolders)->isEnabled());
        // Compares the start of the text, because a tab and the key may follow the label. On
        // failure the whole text is printed.
        QVERIFY2(action(ShortcutAction::syncFolders)
                     ->text()
                     .startsWith(QStringLiteral("Sincronizza cartelle… (solo cartelle di questo computer)")),
            qPrintable(action(ShortcutAction::syncFolders)->text()));
        // The reason names the side: pane 1 is the one on the right ("di destra").
        QCOMPARE(action(ShortcutAction::syncFolders)->toolTip(),
            QStringLiteral("La cartella di destra è su un server: si possono sincronizzare solo cartelle di questo computer."));
        QVERIFY(!action(ShortcutAction::multiRename)->isEnabled());
        QVERIFY2(action(ShortcutAction::multiRename)
                     ->text()
                     .startsWith(QStringLiteral("Rinomina multipla… (solo file di questo computer)")),
            qPrintable(action(ShortcutAction::multiRename)->text()));
        // The reason names the file by the last part of its path, a.txt, and not by its full
        // address.
        QCOMPARE(action(ShortcutAction::multiRename)->toolTip(),
            QStringLiteral("La rinomina multipla funziona solo con i file di questo computer: «a.txt» è su un server."));
        tab->pane(1)->navigate(local);
        tab->setActivePane(0);
        MenuCommands::shared().updateEnabled();
        QVERIFY(action(ShortcutAction::syncFolders)->isEnabled());
        QVERIFY(action(ShortcutAction::syncFolders)->text().startsWith(QStringLiteral("Sincronizza cartelle…")));
        // The startsWith check above would also pass with the note still there, since "Sincronizza
        // cartelle…" begins both forms. This one proves that the note went away with the server
        // folder.
        QVERIFY(!action(ShortcutAction::syncFolders)->text().contains(QStringLiteral("solo cartelle")));
        QVERIFY(!action(ShortcutAction::multiRename)->text().contains(QStringLiteral("solo file")));

        const double before = w.activePane()->iconSize();
        w.activePane()->setViewMode(ViewMode::icons);
        action(ShortcutAction::biggerIcons)->trigger();
        // A size that was already 192 or more may stay as it is; a smaller one has to change.
        QVERIFY(w.activePane()->iconSize() != before || before >= 192);
        // Quick open stays disabled until a sheet is registered for it. A factory that returns
        // null is enough, since the check reads the workspace's flag and not a dialog.
        ContentView::registerSheet(ContentView::Sheet::quickOpen, [](QWidget*, WorkspaceModel*) { return nullptr; });
        action(ShortcutAction::quickOpen)->trigger();
        QVERIFY(w.showQuickOpen());
        // Registering null takes the sheet away again. controlsWaitForTheirSubsystem() starts by
        // expecting quick open to be disabled, so a sheet left here would make it fail.
        ContentView::registerSheet(ContentView::Sheet::quickOpen, nullptr);
        WorkspaceModel::setLastActive(nullptr);
    }

    // Uses two real main windows to set focus and last active against each other, then puts a
    // plain widget in front to reach the fallback.
    void focusedWindowWinsOverLastActive()
    {
        MainWindow* first = WindowRouter::shared().openMainWindow();
        MainWindow* second = WindowRouter::shared().openMainWindow();
        first->activateWindow();
        // Activation arrives from the window system some time after the request, so the focus may
        // be checked only after this wait.
        QVERIFY(QTest::qWaitForWindowActive(first));
        QCOMPARE(WindowRouter::shared().focusedWorkspace(), first->workspace());
        // The last window shown is the last active one, but the focused one is the target.
        WorkspaceModel::setLastActive(second->workspace());
        // Focus points at `first` and last active at `second`, so the tab counts 2 and 1 show
        // which of them was followed.
        action(ShortcutAction::newTab)->trigger();
        QCOMPARE(first->workspace()->tabs().size(), 2);
        QCOMPARE(second->workspace()->tabs().size(), 1);

        // Another kind of window in front: the last active main window is the target.
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        // A plain widget has no workspace and its activation leaves lastActive() alone, so the
        // next new tab goes to `second` and both windows end with two tabs.
        QVERIFY(!WindowRouter::shared().focusedWorkspace());
        QCOMPARE(WorkspaceModel::lastActive(), second->workspace());
        action(ShortcutAction::newTab)->trigger();
        QCOMPARE(second->workspace()->tabs().size(), 2);
        QCOMPARE(first->workspace()->tabs().size(), 2);
        // Making a main window key makes it the last active one.
        first->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(first));
        QCOMPARE(WorkspaceModel::lastActive(), first->workspace());
        // A destroyed workspace must not stay behind as the last active one. With both windows
        // gone the pointer has to be null, or the next command would reach a dead object.
        delete first;
        delete second;
        QVERIFY(!WorkspaceModel::lastActive());
    }

    // Each row gives the stored tool id, the text the launch hook answers with, the message
    // expected on the pane, and whether the built-in window should open.
    void compareWithThePreferredTool_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("launchError");
        QTest::addColumn<QString>("paneError");
        QTest::addColumn<bool>("window");
        QTest::newRow("built-in") << "builtin"
                                  << ""
                                  << "" << true;
        // The hook in the test lists just "meld", so this stored id matches nothing and the
        // comparison falls back to the built-in window.
        QTest::newRow("tool no longer installed") << "kdiff3"
                                                  << ""
                                                  << "" << true;
        QTest::newRow("external tool") << "meld"
                                       << ""
                                       << "" << false;
        // The message is built from the tool's label and the hook's answer: "Impossibile aprire "
        // + "Meld" + ": " + "non trovato". The stored id is the lower-case "meld".
        QTest::newRow("tool fails to start") << "meld"
                                             << "non trovato"
                                             << "Impossibile aprire Meld: non trovato" << false;
    }
    // Nothing is really opened: the scene's factory and the launch hook write down what they were
    // asked for, and the test then checks which of the two was used.
    void compareWithThePreferredTool()
    {
        QFETCH(QString, stored);
        QFETCH(QString, launchError);
        QFETCH(QString, paneError);
        QFETCH(bool, window);
        // Stays invalid unless the "diff" scene is asked for, so isValid() tells whether the
        // built-in window was chosen.
        QVariant shown;
        // Registered again for each row, because the factory writes into that row's own `shown`.
        // It returns null, so there is no widget to show.
        WindowRouter::shared().registerScene(QStringLiteral("diff"),
            { QStringLiteral("Confronto"), QSize(1100, 700),
                [&shown](const QVariant& v) -> QWidget* {
                    shown = v;
                    return nullptr;
                },
                false });
        QStringList launched;
        MenuCommands::hooks().diffTools = [] {
            return QList<MenuCommands::Choice> { { QStringLiteral("meld"), QStringLiteral("Meld") } };
        };
        // An empty optional means the tool started; a text is the reason why it did not.
        MenuCommands::hooks().launchDiffTool
            = [&](const QString& id, const QUrl& left, const QUrl& right) -> std::optional<QString> {
            launched << id << left.fileName() << right.fileName();
            return launchError.isEmpty() ? std::nullopt : std::optional<QString>(launchError);
        };
        UserDefaults::shared().setString(QStringLiteral("diffTool"), stored);
        WorkspaceModel w;
        WorkspaceModel::setLastActive(&w);
        // two.txt is put first on purpose. Both branches below still expect one.txt on the left,
        // so the order of selection does not decide the sides.
        w.activePane()->setSelection({ u(m_root + QStringLiteral("/a/b/two.txt")), u(m_root + QStringLiteral("/a/b/one.txt")) });
        MenuCommands::shared().updateEnabled(); // as the menu does when it opens
        action(ShortcutAction::compare)->trigger();
        QCOMPARE(shown.isValid(), window);
        if (window)
            QCOMPARE(shown.value<DiffPair>().left.fileName(), QStringLiteral("one.txt"));
        else
            QCOMPARE(launched, (QStringList { QStringLiteral("meld"), QStringLiteral("one.txt"), QStringLiteral("two.txt") }));
        QCOMPARE(w.activePane()->errorMessage(), paneError);
        // The hooks hold references to `launched` and `launchError`, which end with this function,
        // so they have to be dropped before it returns.
        MenuCommands::hooks() = {};
        WorkspaceModel::setLastActive(nullptr);
    }

    // A command whose window, sheet or column does not exist yet is disabled in the menu,
    // on the toolbar and for its key; it is enabled as soon as its subsystem registers.
    void controlsWaitForTheirSubsystem()
    {
        MainWindow* window = WindowRouter::shared().openMainWindow();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        // Five commands wait on four registrations: quickSelect and quickExclude share the
        // quickSelect sheet, getInfo needs the "info" scene, quickOpen its own sheet and inspector
        // its column.
        const QList<ShortcutAction> waiting { ShortcutAction::getInfo, ShortcutAction::quickSelect, ShortcutAction::quickExclude,
            ShortcutAction::quickOpen, ShortcutAction::inspector };
        MenuCommands::shared().updateEnabled();
        for (ShortcutAction a : waiting)
            QVERIFY2(!action(a)->isEnabled(), qPrintable(ShortcutActions::rawValue(a)));
        QVERIFY(!window->toolbar()->control(QStringLiteral("info"))->isEnabled());
        QVERIFY(!window->toolbar()->control(QStringLiteral("inspector"))->isEnabled());
        // Their keys do nothing.
        QWidget* list = window->content()->tabContent()->paneView(0)->fileList();
        // Sent to the file list as a real key press, because the actions carry no Qt shortcut of
        // their own. Disabling an action therefore does not by itself prove that its key is dead.
        QTest::keyClick(list, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(!window->workspace()->showQuickOpen());
        QTest::keyClick(list, Qt::Key_Equal, Qt::ControlModifier);
        QVERIFY(!window->workspace()->quickSelectRequest());

        // Registering is all a subsystem does to bring them to life.
        auto sheet = [](QWidget* parent, WorkspaceModel*) { return new QDialog(parent); };
        WindowRouter::shared().registerScene(QStringLiteral("info"),
            { QStringLiteral("Info"), QSize(300, 400), [](const QVariant&) { return new QWidget; }, false });
        ContentView::registerSheet(ContentView::Sheet::quickSelect, sheet);
        ContentView::registerSheet(ContentView::Sheet::quickOpen, sheet);
        ContentView::registerColumn(ContentView::Column::inspector, [](WorkspaceModel*) { return new QWidget; });
        // There is no updateEnabled() since the registrations: registering has to refresh the
        // actions and the toolbar by itself.
        for (ShortcutAction a : waiting)
            QVERIFY2(action(a)->isEnabled(), qPrintable(ShortcutActions::rawValue(a)));
        QVERIFY(window->toolbar()->control(QStringLiteral("info"))->isEnabled());
        QVERIFY(window->toolbar()->control(QStringLiteral("inspector"))->isEnabled());
        // The same key that did nothing above now leaves a request on the workspace.
        QTest::keyClick(list, Qt::Key_Equal, Qt::ControlModifier);
        QVERIFY(window->workspace()->quickSelectRequest());

        // Null withdraws a registration, and the controls have to go back to disabled on their
        // own, again without updateEnabled().
        ContentView::registerSheet(ContentView::Sheet::quickSelect, nullptr);
        ContentView::registerSheet(ContentView::Sheet::quickOpen, nullptr);
        ContentView::registerColumn(ContentView::Column::inspector, nullptr);
        QVERIFY(!action(ShortcutAction::quickOpen)->isEnabled());
        QVERIFY(!window->toolbar()->control(QStringLiteral("inspector"))->isEnabled());
        delete window;
    }

    // Fills a menu bar of its own from fake lists of tools, so the result does not depend on what
    // the computer has installed.
    void viewMenuListsWhatIsInstalled()
    {
        MenuCommands::hooks().diffTools = [] {
            return QList<MenuCommands::Choice> { { QStringLiteral("meld"), QStringLiteral("Meld") } };
        };
        MenuCommands::hooks().terminals = [] {
            return QList<MenuCommands::Choice> { { QStringLiteral("kitty"), QStringLiteral("kitty") },
                { QStringLiteral("xterm"), QStringLiteral("XTerm") } };
        };
        // Sets up the two fallbacks: no terminal stored at all, and a stored diff tool that the
        // hook does not list.
        UserDefaults::shared().remove(QStringLiteral("terminalApp"));
        UserDefaults::shared().setString(QStringLiteral("diffTool"), QStringLiteral("gone"));
        QMenuBar bar;
        MenuCommands::shared().populateMenuBar(&bar);
        // The submenus are filled when they are about to show, so the signal is sent by hand and
        // nothing has to open on screen. A checked entry gets a leading "*", as in "*Integrato",
        // so one list comparison covers both texts and marks.
        auto entries = [&bar](const char* name) {
            auto* menu = bar.findChild<QMenu*>(QString::fromLatin1(name));
            emit menu->aboutToShow();
            QStringList out;
            for (QAction* a : menu->actions())
                out << (a->isChecked() ? QStringLiteral("*") : QString()) + a->text();
            return out;
        };
        // A stored tool that is not installed shows "Integrato"; no stored terminal: the first.
        QCOMPARE(entries("diffToolMenu"), (QStringList { QStringLiteral("*Integrato"), QStringLiteral("Meld") }));
        QCOMPARE(entries("terminalMenu"), (QStringList { QStringLiteral("*kitty"), QStringLiteral("XTerm") }));
        // The last entry is XTerm. Choosing it stores the id "xterm" and not the label, and the
        // mark moves when the menu is next filled.
        bar.findChild<QMenu*>(QStringLiteral("terminalMenu"))->actions().last()->trigger();
        QCOMPARE(UserDefaults::shared().stringValue(QStringLiteral("terminalApp")), QStringLiteral("xterm"));
        QCOMPARE(entries("terminalMenu"), (QStringList { QStringLiteral("kitty"), QStringLiteral("*XTerm") }));
        // No terminal installed: the submenu says so instead of opening empty.
        MenuCommands::hooks().terminals = [] { return QList<MenuCommands::Choice>(); };
        // The line has no "*", so it is not checked, and it is disabled so that it cannot be
        // chosen as if it were a terminal.
        QCOMPARE(entries("terminalMenu"), QStringList { QStringLiteral("Nessun terminale trovato sul computer.") });
        QVERIFY(!bar.findChild<QMenu*>(QStringLiteral("terminalMenu"))->actions().first()->isEnabled());
        MenuCommands::hooks() = {};
    }

    // The undo lives behind two hooks: one says whether there is something to undo, the other does
    // it. Without hooks the item is disabled.
    void undoTheLastBatchRename()
    {
        QAction* undo = MenuCommands::shared().undoRenameAction();
        MenuCommands::shared().updateEnabled();
        QVERIFY(!undo->isEnabled()); // nothing renamed in this run
        MenuCommands::hooks().canUndoRename = [] { return true; };
        // The text returned is the reason for the failure; the pane shows it after "Impossibile
        // annullare: ".
        MenuCommands::hooks().undoRename = [] { return std::optional<QString>(QStringLiteral("«a» è in uso")); };
        MenuCommands::shared().updateEnabled();
        // No workspace is the target yet, so the state follows canUndoRename alone. The workspace
        // made next gives the error a pane to appear on.
        QVERIFY(undo->isEnabled());
        WorkspaceModel w;
        WorkspaceModel::setLastActive(&w);
        undo->trigger();
        QCOMPARE(w.activePane()->errorMessage(), QStringLiteral("Impossibile annullare: «a» è in uso"));
        MenuCommands::hooks() = {};
        WorkspaceModel::setLastActive(nullptr);
    }

    void workspacesMenu()
    {
        QMenu menu;
        MenuCommands::populateWorkspaceMenu(&menu, nullptr);
        QCOMPARE(menu.actions().size(), 1);
        QCOMPARE(menu.actions().first()->text(), QStringLiteral("Nessuna finestra attiva"));
        QVERIFY(!menu.actions().first()->isEnabled());
        WorkspaceModel w;
        // Fills the same menu a second time. The old entries have to be cleared first, or the
        // first one would still be "Nessuna finestra attiva".
        MenuCommands::populateWorkspaceMenu(&menu, &w);
        QCOMPARE(menu.actions().first()->text(), QStringLiteral("Salva la disposizione attuale…"));
        menu.actions().first()->trigger();
        QVERIFY(w.showSaveLayout());
    }

    // An item's text is its label, a tab and the key, so section 0 is the label and section 1 the
    // key. The texts have to follow the store at once, as nothing is refreshed by hand here.
    void menusShowTheUsersKeys()
    {
        QCOMPARE(action(ShortcutAction::newTab)->text().section(QLatin1Char('\t'), 0, 0), QStringLiteral("Nuova scheda"));
        QCOMPARE(action(ShortcutAction::newTab)->text().section(QLatin1Char('\t'), 1),
            QKeySequence(Qt::CTRL | Qt::Key_T).toString(QKeySequence::NativeText));
        // A false result means the store took the change. Passing nullopt leaves the command
        // without a key, and then its text has no tab either.
        QVERIFY(!ShortcutStore::shared().set(std::nullopt, ShortcutAction::compare));
        QVERIFY(!action(ShortcutAction::compare)->text().contains(QLatin1Char('\t')));
        // The mask 9 goes with Ctrl and Meta together, as the expected sequence below shows.
        QVERIFY(!ShortcutStore::shared().set(KeyCombo { QStringLiteral("k"), 9 }, ShortcutAction::newTab));
        QCOMPARE(action(ShortcutAction::newTab)->text().section(QLatin1Char('\t'), 1),
            QKeySequence(Qt::CTRL | Qt::META | Qt::Key_K).toString(QKeySequence::NativeText));
        // Key names in Italian.
        QCOMPARE(action(ShortcutAction::nextTab)->text(), QStringLiteral("Scheda successiva\tCtrl+PagGiù"));
        QCOMPARE(action(ShortcutAction::openTerminal)->text(), QStringLiteral("Apri nel Terminale\tMaiusc+F4"));
        // Help texts put the key in brackets after the label instead of after a tab.
        QCOMPARE(MenuCommands::helpText(QStringLiteral("Cartella superiore"), ShortcutAction::up),
            QStringLiteral("Cartella superiore (Alt+Su)"));
        // No customisable command is registered as a Qt shortcut: keys are matched once.
        for (ShortcutAction a : ShortcutActions::allCases())
            QVERIFY(action(a)->shortcut().isEmpty());
    }
};

// The class with Q_OBJECT is declared in this .cpp and not in a header, so the generated .moc has
// to be included here, after it.
BRIVEL_TEST_WIDGETS_MAIN(CommandsTest)
#include "tst_commands.moc"
