#include "TestEnvironment.h"

#include "core/files/FileBrowserModel.h"
#include "core/workspace/ShortcutStore.h"
#include "core/workspace/WorkspaceModel.h"
#include "views/MainWindow.h"
#include "views/MenuCommands.h"
#include "views/WindowRouter.h"

#include <QAction>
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
    void init()
    {
        m_root = TestEnvironment::makeTempDir(QStringLiteral("cmd"));
        QDir().mkpath(m_root + QStringLiteral("/a/b"));
        TestEnvironment::writeFile(m_root + QStringLiteral("/a/b/one.txt"), "1");
        TestEnvironment::writeFile(m_root + QStringLiteral("/a/b/two.txt"), "2");
        qputenv("BRIVEL_START_FOLDER", (m_root + QStringLiteral("/a/b")).toUtf8());
        ShortcutStore::shared().resetAll();
    }
    void cleanup() { QThreadPool::globalInstance()->waitForDone(); }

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
        action(ShortcutAction::newTab)->trigger();
        QCOMPARE(w.tabs().size(), 2);
        action(ShortcutAction::nextTab)->trigger();
        QCOMPARE(w.currentTab(), w.tabs().first());
        action(ShortcutAction::prevTab)->trigger();
        QCOMPARE(w.currentTab(), w.tabs().last());
        action(ShortcutAction::closeTab)->trigger();
        QCOMPARE(w.tabs().size(), 1);

        action(ShortcutAction::up)->trigger();
        QCOMPARE(w.activePane()->currentURL(), u(m_root + QStringLiteral("/a")));
        action(ShortcutAction::back)->trigger();
        QCOMPARE(w.activePane()->currentURL(), u(m_root + QStringLiteral("/a/b")));

        MenuCommands::shared().updateEnabled();
        QVERIFY(!action(ShortcutAction::syncFolders)->isEnabled());
        action(ShortcutAction::dualPane)->trigger();
        MenuCommands::shared().updateEnabled();
        QVERIFY(action(ShortcutAction::syncFolders)->isEnabled());
        action(ShortcutAction::syncFolders)->trigger();
        QVERIFY(w.syncRequest());

        const QUrl one = u(m_root + QStringLiteral("/a/b/one.txt")), two = u(m_root + QStringLiteral("/a/b/two.txt"));
        w.activePane()->setSelection({ one });
        MenuCommands::shared().updateEnabled();
        QVERIFY(!action(ShortcutAction::compare)->isEnabled()); // one file, nothing in the other pane
        QVERIFY(action(ShortcutAction::multiRename)->isEnabled());
        w.activePane()->setSelection({ one, two });
        MenuCommands::shared().updateEnabled();
        QVERIFY(action(ShortcutAction::compare)->isEnabled());
        action(ShortcutAction::multiRename)->trigger();
        QCOMPARE(w.renameRequest()->urls, (QList<QUrl> { one, two }));
        action(ShortcutAction::invertSelection)->trigger();
        QVERIFY(!w.activePane()->selection().contains(one));

        const double before = w.activePane()->iconSize();
        w.activePane()->setViewMode(ViewMode::icons);
        action(ShortcutAction::biggerIcons)->trigger();
        QVERIFY(w.activePane()->iconSize() != before || before >= 192);
        action(ShortcutAction::quickOpen)->trigger();
        QVERIFY(w.showQuickOpen());
        WorkspaceModel::setLastActive(nullptr);
    }

    void focusedWindowWinsOverLastActive()
    {
        MainWindow* first = WindowRouter::shared().openMainWindow();
        MainWindow* second = WindowRouter::shared().openMainWindow();
        first->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(first));
        QCOMPARE(WindowRouter::shared().focusedWorkspace(), first->workspace());
        // The last window shown is the last active one, but the focused one is the target.
        WorkspaceModel::setLastActive(second->workspace());
        action(ShortcutAction::newTab)->trigger();
        QCOMPARE(first->workspace()->tabs().size(), 2);
        QCOMPARE(second->workspace()->tabs().size(), 1);

        // Another kind of window in front: the last active main window is the target.
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QVERIFY(!WindowRouter::shared().focusedWorkspace());
        QCOMPARE(WorkspaceModel::lastActive(), second->workspace());
        action(ShortcutAction::newTab)->trigger();
        QCOMPARE(second->workspace()->tabs().size(), 2);
        QCOMPARE(first->workspace()->tabs().size(), 2);
        // Making a main window key makes it the last active one.
        first->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(first));
        QCOMPARE(WorkspaceModel::lastActive(), first->workspace());
        delete first;
        delete second;
        QVERIFY(!WorkspaceModel::lastActive());
    }

    void workspacesMenu()
    {
        QMenu menu;
        MenuCommands::populateWorkspaceMenu(&menu, nullptr);
        QCOMPARE(menu.actions().size(), 1);
        QCOMPARE(menu.actions().first()->text(), QStringLiteral("Nessuna finestra attiva"));
        QVERIFY(!menu.actions().first()->isEnabled());
        WorkspaceModel w;
        MenuCommands::populateWorkspaceMenu(&menu, &w);
        QCOMPARE(menu.actions().first()->text(), QStringLiteral("Salva la disposizione attuale…"));
        menu.actions().first()->trigger();
        QVERIFY(w.showSaveLayout());
    }

    void menusShowTheUsersKeys()
    {
        QCOMPARE(action(ShortcutAction::newTab)->text().section(QLatin1Char('\t'), 0, 0), QStringLiteral("Nuova scheda"));
        QCOMPARE(action(ShortcutAction::newTab)->text().section(QLatin1Char('\t'), 1),
            QKeySequence(Qt::CTRL | Qt::Key_T).toString(QKeySequence::NativeText));
        QVERIFY(!ShortcutStore::shared().set(std::nullopt, ShortcutAction::compare));
        QVERIFY(!action(ShortcutAction::compare)->text().contains(QLatin1Char('\t')));
        QVERIFY(!ShortcutStore::shared().set(KeyCombo { QStringLiteral("k"), 9 }, ShortcutAction::newTab));
        QCOMPARE(action(ShortcutAction::newTab)->text().section(QLatin1Char('\t'), 1),
            QKeySequence(Qt::CTRL | Qt::META | Qt::Key_K).toString(QKeySequence::NativeText));
        // No customisable command is registered as a Qt shortcut: keys are matched once.
        for (ShortcutAction a : ShortcutActions::allCases())
            QVERIFY(action(a)->shortcut().isEmpty());
    }
};

BRIVEL_TEST_WIDGETS_MAIN(CommandsTest)
#include "tst_commands.moc"
