/*
 * Opens a main window on a folder of a FUSE volume, freezes the volume, runs one command and
 * checks that the GUI thread keeps turning. It then thaws the volume and checks that commands with
 * a visible result reach it. The order matters: whatever needs an answer from the volume, such as
 * the first listing or the sidebar's rows, is done before freeze(), and cleanup() thaws before it
 * waits for anything.
 */
#include "FrozenMount.h"
#include "GuiThreadWatch.h"
#include "TestEnvironment.h"

#include "core/files/FavoritesStore.h"
#include "core/files/FileBrowserModel.h"
#include "core/search/PaneSearch.h"
#include "core/search/VolumeStore.h"
#include "core/workspace/ShortcutStore.h"
#include "core/workspace/WorkspaceModel.h"
#include "platform/MountTable.h"
#include "views/archives/ArchiveWiring.h"
#include "views/base/ShellIcons.h"
#include "views/folderviews/FileListView.h"
#include "views/folderviews/PaneView.h"
#include "views/git/GitWiring.h"
#include "views/info/InfoWiring.h"
#include "views/shell/ContentView.h"
#include "views/shell/MainWindow.h"
#include "views/shell/MenuCommands.h"
#include "views/shell/TabContent.h"
#include "views/shell/WindowRouter.h"
#include "views/sidebar/SidebarView.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QScopeGuard>
#include <QTreeWidgetItemIterator>

// A main window with a pane on a FUSE volume whose server stopped: every command of the
// window (reload, tabs, the sidebar, the info window, closing, quitting) answers at once,
// and the event loop keeps turning while the volume holds the calls made on it.
class HungWindowTest : public QObject
{
    Q_OBJECT
    FrozenMount m_mount;
    QString m_local; // a folder on the test's own disk
    QString m_frozen; // the pane's folder on the volume
    // Turns null if the window is deleted on closing, so the closing rows can test it and
    // cleanup() can delete it either way.
    QPointer<MainWindow> m_window;

    static QUrl u(const QString& path) { return QUrl::fromLocalFile(path); }
    WorkspaceModel* workspace() const { return m_window->workspace(); }
    FileBrowserModel* pane() const { return workspace()->activePane(); }
    SidebarView* sidebar() const { return qobject_cast<SidebarView*>(m_window->content()->sidebar()); }
    // trigger() on a disabled QAction does nothing and reports nothing, so the state is refreshed
    // and checked first. A failed QVERIFY leaves this helper only; the calling test goes on,
    // already marked as failed.
    void trigger(ShortcutAction action)
    {
        QAction* command = MenuCommands::shared().action(action);
        MenuCommands::shared().updateEnabled();
        QVERIFY(command->isEnabled());
        command->trigger();
    }

    // The sidebar's row of `url` among the rows of `kind`; null when there is none.
    QTreeWidgetItem* sidebarRow(SidebarView::Row kind, const QUrl& url) const
    {
        // The iterator also visits nested rows. Kind and address are both compared, because one
        // folder can appear under more than one kind.
        for (QTreeWidgetItemIterator it(sidebar()); *it; ++it) {
            if (SidebarView::Row((*it)->data(0, SidebarView::RowRole).toInt()) == kind
                && (*it)->data(0, SidebarView::ValueRole).toUrl() == url)
                return *it;
        }
        return nullptr;
    }

    // A key of the window, pressed in the active pane's list.
    void press(int key, Qt::KeyboardModifiers modifiers)
    {
        // The key goes to the view the list is presenting at the moment, where a user's key press
        // would arrive.
        auto* list = static_cast<FileListView*>(m_window->content()->tabContent()->paneView(0)->fileList());
        QTest::keyClick(list->currentPresentation(), Qt::Key(key), modifiers);
    }

private slots:
    void initTestCase()
    {
        // Where the volume cannot be mounted, skipping here skips the whole class.
        if (!m_mount.start())
            QSKIP(qPrintable(m_mount.error()));
        // The layers main() installs that reach into panes and windows.
        ShellIcons::useDesktopTheme();
        QApplication::setStyle(QStringLiteral("Fusion"));
        // Installed before init() opens the first window. Commands that wait for their subsystem
        // would otherwise be disabled and stop at the check in trigger().
        PaneSearch::install();
        SidebarView::install();
        InfoWiring::install();
        GitWiring::install();
        ArchiveWiring::install();
        ShortcutStore::shared().resetAll();
        m_local = TestEnvironment::makeTempDir(QStringLiteral("disco"));
    }

    void init()
    {
        // Each row gets new names, cartella1, cartella2 and so on, so nothing remembered about an
        // earlier row's folder can answer for this one.
        static int n = 0;
        const QString name = QStringLiteral("cartella%1").arg(++n);
        // Folders are made in the backing directory and then seen through the mount point.
        // "dentro" is where the pane opens, "accanto" is a sibling to go to.
        for (const char* sub : { "/dentro", "/accanto" })
            QVERIFY(QDir().mkpath(m_mount.backing() + QLatin1Char('/') + name + QLatin1String(sub)));
        TestEnvironment::writeFile(m_mount.backing() + QLatin1Char('/') + name + QStringLiteral("/dentro/nota.txt"), "x");
        m_frozen = m_mount.mountPoint() + QLatin1Char('/') + name + QStringLiteral("/dentro");
        qputenv("BRIVEL_START_FOLDER", QFile::encodeName(m_frozen));
        m_window = WindowRouter::shared().openMainWindow();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        // The listing has to be complete before the test freezes the volume; the one item is
        // nota.txt.
        QVERIFY(FileBrowserModel::waitForListings());
        QTRY_COMPARE(pane()->items().size(), 1);
        // A file of the volume selected, as the user leaves it.
        pane()->setSelection({ u(m_frozen + QStringLiteral("/nota.txt")) });
    }

    void cleanup()
    {
        // Comes first because a row may have failed while the volume was frozen, and the deletion
        // and waits below could then hang on it.
        m_mount.thaw();
        delete m_window;
        QVERIFY(FileBrowserModel::waitForListings());
        // By now the test's guard has put the normal mount source back; reading it again drops the
        // added volume from the store.
        VolumeStore::shared().refresh();
        QThreadPool::globalInstance()->waitForDone();
    }

    void commandsAnswerAtOnce_data()
    {
        QTest::addColumn<QString>("command");
        for (const char* command : { "reload", "new tab", "switch tabs", "go up", "dual pane", "info window", "inspector",
                 "sidebar favourite", "sidebar outline", "close the window", "quit" })
            QTest::newRow(command) << QString::fromLatin1(command);
    }
    void commandsAnswerAtOnce()
    {
        QFETCH(QString, command);
        const QString sibling = QFileInfo(m_frozen).path() + QStringLiteral("/accanto");
        // Preparation that needs the volume or the sidebar, done while calls are still answered.
        // For "switch tabs" the first tab stays on the volume and the second moves to the local
        // disk.
        if (command == QLatin1String("switch tabs")) {
            trigger(ShortcutAction::newTab);
            pane()->navigate(u(m_local));
            QVERIFY(FileBrowserModel::waitForListings());
        } else if (command == QLatin1String("sidebar favourite")) {
            FavoritesStore::shared().toggle(u(sibling));
            QVERIFY(sidebarRow(SidebarView::Row::favorite, u(sibling)));
        } else if (command == QLatin1String("sidebar outline")) {
            // The volume among the devices, as a network volume mounted under /mnt would be.
            MountTable::Entry volume;
            volume.mountPoint = volume.root = m_mount.mountPoint();
            volume.fsType = QStringLiteral("fuse.rclone");
            // Adds the entry to the real volumes instead of replacing them. It is captured by
            // value, since the source is called after this block has ended.
            VolumeStore::shared().setMountSource(
                [volume] { return MountTable::userVolumes(MountTable::read(), MountTable::currentUser()) + QList { volume }; });
            VolumeStore::shared().refresh();
            QTRY_VERIFY(sidebarRow(SidebarView::Row::volume, u(m_mount.mountPoint())));
        }
        // Also runs when a QVERIFY returns early. toggle() would add the favourite if it were
        // missing, hence the contains() check.
        const auto forget = qScopeGuard([&] {
            if (FavoritesStore::shared().contains(u(sibling)))
                FavoritesStore::shared().toggle(u(sibling));
            VolumeStore::shared().setMountSource({});
        });

        GuiThreadWatch watch(m_mount);
        m_mount.freeze();
        if (command == QLatin1String("reload")) {
            press(Qt::Key_R, Qt::ControlModifier);
        } else if (command == QLatin1String("new tab")) {
            trigger(ShortcutAction::newTab);
        } else if (command == QLatin1String("switch tabs")) {
            trigger(ShortcutAction::prevTab);
            // The loop has to turn while the tab on the frozen volume is in front, before the
            // switch back to the local one.
            QVERIFY(watch.turns());
            trigger(ShortcutAction::nextTab);
        } else if (command == QLatin1String("go up")) {
            trigger(ShortcutAction::up);
        } else if (command == QLatin1String("dual pane")) {
            trigger(ShortcutAction::dualPane);
        } else if (command == QLatin1String("info window")) {
            trigger(ShortcutAction::getInfo);
        } else if (command == QLatin1String("inspector")) {
            trigger(ShortcutAction::inspector);
        } else if (command == QLatin1String("sidebar favourite")) {
            sidebar()->open(sidebarRow(SidebarView::Row::favorite, u(sibling)));
        } else if (command == QLatin1String("sidebar outline")) {
            sidebarRow(SidebarView::Row::volume, u(m_mount.mountPoint()))->setExpanded(true);
        } else if (command == QLatin1String("close the window")) {
            m_window->close();
        } else if (command == QLatin1String("quit")) {
            press(Qt::Key_Q, Qt::ControlModifier);
        }
        QVERIFY2(watch.turns(5), qPrintable(watch.held()));
        // Shows that the turns were made with the volume still held, not because it had started
        // answering again.
        QVERIFY(m_mount.isFrozen());
        if (command == QLatin1String("close the window") || command == QLatin1String("quit"))
            QTRY_VERIFY(!m_window || !m_window->isVisible());

        // Once the server answers, the window does what it was asked.
        m_mount.thaw();
        // Results that need the volume are waited for, as they arrive some time after the thaw.
        // The closing rows have no branch here, since their window may be gone.
        if (command == QLatin1String("go up")) {
            QTRY_COMPARE(pane()->currentURL(), u(QFileInfo(m_frozen).path()));
        } else if (command == QLatin1String("sidebar favourite")) {
            QTRY_COMPARE(pane()->currentURL(), u(sibling));
        } else if (command == QLatin1String("sidebar outline")) {
            // Looks the row up afresh at each try, so no pointer is kept to a row that a refresh
            // may have replaced.
            QTRY_VERIFY(sidebarRow(SidebarView::Row::volume, u(m_mount.mountPoint()))
                && sidebarRow(SidebarView::Row::volume, u(m_mount.mountPoint()))->childCount() > 0);
        } else if (command == QLatin1String("new tab")) {
            // The count is compared without waiting, because the tab was made during the freeze.
            // Its content comes later: nota.txt, as the new tab opens the start folder.
            QCOMPARE(workspace()->tabs().size(), 2);
            QTRY_COMPARE(pane()->items().size(), 1);
        } else if (command == QLatin1String("switch tabs")) {
            QCOMPARE(pane()->currentURL(), u(m_local));
        }
    }
};

BRIVEL_TEST_WIDGETS_MAIN(HungWindowTest)
#include "tst_hungwindow.moc"
