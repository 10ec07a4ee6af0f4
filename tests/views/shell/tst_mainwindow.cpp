/*
 * Drives a live main window with synthesized keys, mouse clicks and gestures, and checks what they
 * do to the workspace, the panes and the disk. Before a test, init() builds a fresh folder tree,
 * opens the window on a/b and waits until it is active; afterwards cleanup() deletes the window
 * and lets background work end. Tests typically act through press() or a toolbar control, then
 * read the models behind tab() and workspace() or the widgets under content(). Preferences, the
 * transfer queue, saved layouts, shortcuts and registered sheets or columns outlive one window, so
 * a test that changes them must restore them or start by clearing them; init() does this for the
 * shortcuts.
 */
#include "TestEnvironment.h"

#include "core/activity/ActivityLog.h"
#include "core/base/AppError.h"
#include "core/files/FileBrowserModel.h"
#include "core/transfers/JobControl.h"
#include "core/transfers/TransferQueue.h"
#include "core/workspace/ShortcutStore.h"
#include "core/workspace/WorkspaceLayoutStore.h"
#include "core/workspace/WorkspaceModel.h"
#include "platform/FileOps.h"
#include "platform/UserDefaults.h"
#include "views/base/ShellIcons.h"
#include "views/folderviews/BreadcrumbBar.h"
#include "views/folderviews/FileListView.h"
#include "views/folderviews/PaneHeader.h"
#include "views/folderviews/PaneView.h"
#include "views/folderviews/QuickLookController.h"
#include "views/shell/ContentView.h"
#include "views/shell/MainToolbar.h"
#include "views/shell/MainWindow.h"
#include "views/shell/MenuCommands.h"
#include "views/shell/TabBar.h"
#include "views/shell/TabContent.h"
#include "views/shell/ToolbarSearchField.h"
#include "views/shell/WindowRouter.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QThreadPool>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sys/stat.h>

// A real main window, offscreen, driven by real key and mouse events.
class MainWindowTest : public QObject
{
    Q_OBJECT

    QString m_root;
    // Owned by the test and deleted in cleanup(). A test in which the window closes and destroys
    // itself must set this to null, or cleanup() would delete it a second time; deleting null does
    // nothing.
    MainWindow* m_window = nullptr;

    WorkspaceModel* workspace() const { return m_window->workspace(); }
    TabState* tab() const { return workspace()->currentTab(); }
    // Looked up again at each call instead of being cached: after a change of tab or pane it
    // yields the list of the pane that is active now, so press() follows the switch.
    QWidget* focusTarget() const { return m_window->content()->tabContent()->paneView(tab()->activePane())->fileList(); }
    static QUrl u(const QString& path) { return QUrl::fromLocalFile(path); }
    // Sends the key to the active pane's list, whether or not that list has the keyboard focus.
    // Tests in which the focus itself matters send their keys to QApplication::focusWidget()
    // instead.
    void press(int key, Qt::KeyboardModifiers mods) { QTest::keyClick(focusTarget(), Qt::Key(key), mods); }

private slots:
    void init()
    {
        m_root = TestEnvironment::makeTempDir(QStringLiteral("win"));
        // The start folder a/b has a parent to go up to and one subfolder, c. That is why tests
        // that add two files to it wait for three visible items. The folder x lies outside that
        // branch, as a target to navigate, copy or move to.
        for (const char* d : { "a/b/c", "x" })
            QDir().mkpath(m_root + QLatin1Char('/') + QString::fromLatin1(d));
        // Has to be set before the window opens, because the first pane starts in this folder. The
        // tests compare against paths below m_root and would fail if the window came up elsewhere.
        qputenv("BRIVEL_START_FOLDER", (m_root + QStringLiteral("/a/b")).toUtf8());
        // The store is shared by the whole process. Without the reset, the bracket keys stored by
        // tabKeys() or the shortcut removed by removedShortcutNoLongerFires() would still hold in
        // the next test.
        ShortcutStore::shared().resetAll();
        m_window = WindowRouter::shared().openMainWindow();
        m_window->activateWindow();
        // Shortcuts and focus depend on an active window. If this check fails inside init(), Qt
        // Test skips the test function instead of running it against a window that can't take
        // keys.
        QVERIFY(QTest::qWaitForWindowActive(m_window));
    }
    void cleanup()
    {
        delete m_window;
        m_window = nullptr;
        // Waits for work still running on the global pool, so that it doesn't go on into the next
        // test, where the folders and the window are new.
        QThreadPool::globalInstance()->waitForDone();
    }

    // A folder whose name is not UTF-8 (Latin-1 "Caffè") is a folder in the pane's head:
    // its icon and its volume's free space, found by the path's bytes.
    void headerOfAFolderNamedInLatin1()
    {
        // The byte 0xE8 is "è" in Latin-1, but at the end of a name it is an incomplete sequence
        // in UTF-8. The path is therefore built as bytes and the folder made with mkdir(2), which
        // returns 0 on success; passing the name through a QString could change it.
        const QByteArray folder = QFile::encodeName(m_root) + "/Caff\xe8";
        QCOMPARE(::mkdir(folder.constData(), 0755), 0);
        const QUrl url = FileOps::localUrl(folder);
        tab()->pane(0)->navigate(url);
        PaneHeader* header = m_window->content()->tabContent()->paneView(0)->header();
        // The free space reaches the header some time after navigate() returns, so the text is
        // polled rather than read once.
        QTRY_VERIFY(header->statusText().contains(QStringLiteral("disponibili")));
        const QImage folderIcon = ShellIcons::file(url, true).pixmap(30, 30).toImage();
        // A guard for the check that follows: if folders and plain files had the same icon,
        // finding that image in the header would not prove that the path was recognised as a
        // folder.
        QVERIFY(folderIcon != ShellIcons::file(url, false).pixmap(30, 30).toImage());
        const QList<QLabel*> labels = header->findChildren<QLabel*>();
        // Compares the pixels of the labels in the header with the folder icon, so the check
        // doesn't depend on which label holds it. One match is enough.
        QVERIFY(std::any_of(
            labels.begin(), labels.end(), [&](const QLabel* label) { return label->pixmap().toImage() == folderIcon; }));
    }

    void titleAndSizes()
    {
        QCOMPARE(m_window->windowTitle(), QStringLiteral("Brivel"));
        QCOMPARE(m_window->minimumSize(), QSize(800, 480));
        QCOMPARE(WorkspaceModel::lastActive(), workspace());
    }

    void tabKeys_data()
    {
        // Ctrl+PgGiù and Ctrl+PgSu by default. A user who stored the bracket keys keeps
        // them, however the layout reports the shifted bracket: as a brace (US, and the
        // Italian Shift+AltGr, which X11 reports as the group switch) or as the bracket.
        QTest::addColumn<bool>("storedBrackets");
        QTest::addColumn<int>("nextKey");
        QTest::addColumn<int>("prevKey");
        QTest::addColumn<int>("mods");
        QTest::newRow("page keys") << false << int(Qt::Key_PageDown) << int(Qt::Key_PageUp) << int(Qt::ControlModifier);
        QTest::newRow("stored brace") << true << int(Qt::Key_BraceRight) << int(Qt::Key_BraceLeft)
                                      << int(Qt::ControlModifier | Qt::ShiftModifier);
        QTest::newRow("stored bracket") << true << int(Qt::Key_BracketRight) << int(Qt::Key_BracketLeft)
                                        << int(Qt::ControlModifier | Qt::ShiftModifier);
        QTest::newRow("stored brace with AltGr") << true << int(Qt::Key_BraceRight) << int(Qt::Key_BraceLeft)
                                                 << int(Qt::ControlModifier | Qt::ShiftModifier | Qt::GroupSwitchModifier);
    }
    void tabKeys()
    {
        QFETCH(bool, storedBrackets);
        QFETCH(int, nextKey);
        QFETCH(int, prevKey);
        QFETCH(int, mods);
        // The store was just reset by init(), so a row without stored brackets tests the default
        // keys. set() gives a result that is false when the combo is accepted, hence the negation
        // here and in the other tests that store a shortcut.
        if (storedBrackets) {
            QVERIFY(!ShortcutStore::shared().set(KeyCombo { QStringLiteral("]"), 3 }, ShortcutAction::nextTab));
            QVERIFY(!ShortcutStore::shared().set(KeyCombo { QStringLiteral("["), 3 }, ShortcutAction::prevTab));
        }
        // Ctrl+T twice leaves three tabs with index 2 current. The next tab from 2 has to wrap
        // round to 0, and the previous one from 0 has to wrap back to 2, so one press in each
        // direction covers both ends of the row.
        press(Qt::Key_T, Qt::ControlModifier);
        press(Qt::Key_T, Qt::ControlModifier);
        QCOMPARE(workspace()->tabs().size(), 3);
        QCOMPARE(workspace()->currentTab(), workspace()->tabs().at(2));
        QCOMPARE(m_window->content()->tabBar()->tabButtons().size(), 3);
        press(nextKey, Qt::KeyboardModifiers(mods));
        QCOMPARE(workspace()->currentTab(), workspace()->tabs().at(0));
        press(prevKey, Qt::KeyboardModifiers(mods));
        QCOMPARE(workspace()->currentTab(), workspace()->tabs().at(2));
        // Closing the last tab in the row makes its left neighbour current, index 1 of the two
        // that remain. The content area must change along with the model, or it would go on
        // showing the closed tab.
        press(Qt::Key_W, Qt::ControlModifier);
        QCOMPARE(workspace()->tabs().size(), 2);
        QCOMPARE(workspace()->currentTab(), workspace()->tabs().at(1));
        QCOMPARE(m_window->content()->tabContent()->tab(), workspace()->currentTab());
    }

    // Checks that navigation follows the active pane. Both panes start in a/b; once the right one
    // is active, Up takes it to a, Back to a/b and Forward to a again, while the left pane must
    // not move.
    void keysReachTheActivePane()
    {
        press(Qt::Key_Backslash, Qt::ControlModifier);
        QVERIFY(tab()->isDual());
        QVERIFY(m_window->content()->tabContent()->paneView(1)->isVisible());
        // A click on the right pane's header makes it active.
        PaneHeader* right = m_window->content()->tabContent()->paneView(1)->header();
        QTest::mouseClick(right, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(tab()->activePane(), 1);
        QVERIFY(right->isActiveLineShown());
        QVERIFY(!m_window->content()->tabContent()->paneView(0)->header()->isActiveLineShown());

        press(Qt::Key_Up, Qt::AltModifier);
        QCOMPARE(tab()->pane(1)->currentURL(), u(m_root + QStringLiteral("/a")));
        QCOMPARE(tab()->pane(0)->currentURL(), u(m_root + QStringLiteral("/a/b")));
        press(Qt::Key_Left, Qt::AltModifier);
        QCOMPARE(tab()->pane(1)->currentURL(), u(m_root + QStringLiteral("/a/b")));
        press(Qt::Key_Right, Qt::AltModifier);
        QCOMPARE(tab()->pane(1)->currentURL(), u(m_root + QStringLiteral("/a")));
        // The tooltip ends with the current shortcut in brackets. removedShortcutNoLongerFires()
        // checks that this part goes away together with the key.
        QCOMPARE(m_window->toolbar()->control(QStringLiteral("up"))->toolTip(), QStringLiteral("Cartella superiore (Alt+Su)"));

        // The mouse's back button, released over the pane, goes back too.
        QTest::mouseRelease(focusTarget(), Qt::BackButton, {}, QPoint(20, 20));
        QCOMPARE(tab()->pane(1)->currentURL(), u(m_root + QStringLiteral("/a/b")));
        QTest::mouseRelease(focusTarget(), Qt::ForwardButton, {}, QPoint(20, 20));
        QCOMPARE(tab()->pane(1)->currentURL(), u(m_root + QStringLiteral("/a")));
    }

    void swipesGoBackAndForthAtMostOncePerInterval()
    {
        FileBrowserModel* pane = tab()->pane(0);
        // Builds the history a/b, x, a. One step back gives x and a second gives a/b, so a swipe
        // that should have been swallowed but was taken would show up at once as a different
        // folder.
        pane->navigate(u(m_root + QStringLiteral("/x")));
        pane->navigate(u(m_root + QStringLiteral("/a")));
        // Builds the event by hand, since QTest has no helper for native gestures: two fingers,
        // the same local and window position, and the direction in delta. A delta of (1, 0) goes
        // back and (-1, 0) goes forward.
        auto swipe = [](QWidget* target, QPointF delta) {
            QNativeGestureEvent event(Qt::SwipeNativeGesture, QPointingDevice::primaryPointingDevice(), 2, QPointF(10, 10),
                QPointF(10, 10), target->mapToGlobal(QPointF(10, 10)), 0, delta);
            QApplication::sendEvent(target, &event);
            return event.isAccepted();
        };
        swipe(focusTarget(), QPointF(1, 0));
        QCOMPARE(pane->currentURL(), u(m_root + QStringLiteral("/x")));
        // Within 0.4 s every swipe is swallowed, whatever its direction.
        QVERIFY(!m_window->takesSwipeNow());
        swipe(focusTarget(), QPointF(1, 0));
        swipe(focusTarget(), QPointF(0, 1));
        QCOMPARE(pane->currentURL(), u(m_root + QStringLiteral("/x")));
        // Polls until the window takes swipes again rather than sleeping for a fixed time. The
        // next swipe then falls outside the interval even on a slow machine.
        QTRY_VERIFY(m_window->takesSwipeNow());
        swipe(focusTarget(), QPointF(1, 0));
        QCOMPARE(pane->currentURL(), u(m_root + QStringLiteral("/a/b")));
        QTRY_VERIFY(m_window->takesSwipeNow());
        swipe(focusTarget(), QPointF(-1, 0));
        QCOMPARE(pane->currentURL(), u(m_root + QStringLiteral("/x")));

        // Another main window's swipes and side buttons leave this window's panes alone.
        MainWindow* other = WindowRouter::shared().openMainWindow();
        QWidget* otherList = other->content()->tabContent()->paneView(0)->fileList();
        // The interval has to be over first. Otherwise a swipe on the other window could be
        // ignored just for coming too soon, and the check that this pane stayed in x would say
        // nothing about which window the swipe belongs to.
        QTRY_VERIFY(m_window->takesSwipeNow());
        swipe(otherList, QPointF(1, 0));
        QTest::mouseRelease(otherList, Qt::BackButton, {}, QPoint(20, 20));
        QCOMPARE(pane->currentURL(), u(m_root + QStringLiteral("/x")));
        // cleanup() knows only m_window, so a second window has to be deleted by the test that
        // opened it.
        delete other;
    }

    void spaceTogglesThePreviewOfTheSelection()
    {
        const QString file = m_root + QStringLiteral("/a/b/nota.txt");
        TestEnvironment::writeFile(file, "testo\n");
        // The file was written after the window had opened this folder, so the pane has to read
        // the folder again before the file can be selected.
        tab()->pane(0)->reload();
        tab()->pane(0)->setSelection({ u(file) });
        QuickLookController& preview = QuickLookController::shared();
        static_cast<FileListView*>(focusTarget())->currentPresentation()->setFocus();
        // With a modifier held the space is left alone.
        press(Qt::Key_Space, Qt::ShiftModifier);
        QVERIFY(!preview.isVisible());
        press(Qt::Key_Space, Qt::NoModifier);
        QVERIFY(preview.isVisible());
        QCOMPARE(preview.urls(), QList<QUrl> { u(file) });
        // The second Space also goes to the list, not to the preview, and still has to close it:
        // the key toggles the preview from the pane.
        press(Qt::Key_Space, Qt::NoModifier);
        QVERIFY(!preview.isVisible());
    }

    void editKeysActOnTheActivePane()
    {
        // Works in pane 1 rather than pane 0, so that a key wired to the first pane instead of the
        // active one would be caught. Pane 0 shows the same folder and its selection has to stay
        // empty to the end.
        tab()->toggleDual();
        tab()->setActivePane(1);
        FileBrowserModel* pane = tab()->pane(1);
        for (const char* name : { "uno.txt", "due.txt" })
            TestEnvironment::writeFile(m_root + QStringLiteral("/a/b/") + QString::fromLatin1(name), "x");
        pane->reload();
        QTRY_COMPARE(pane->visibleItems().size(), 3); // c, uno.txt, due.txt
        const QUrl one = u(m_root + QStringLiteral("/a/b/uno.txt"));
        pane->setSelection({ one });
        // Copy right after selecting, with no menu opened in between.
        press(Qt::Key_C, Qt::ControlModifier);
        QVERIFY(QGuiApplication::clipboard()->mimeData());
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->urls(), QList<QUrl> { one });
        press(Qt::Key_A, Qt::ControlModifier);
        // Select All takes the folder c as well as the two files, hence 3.
        QCOMPARE(pane->selection().size(), 3);
        QVERIFY(tab()->pane(0)->selection().isEmpty());
    }

    void italianEqualsTypedWithShiftSelects()
    {
        // A factory that returns null opens no dialog, so the request stays in the workspace,
        // where its mode can be read, and no sheet takes the focus between the two key presses.
        ContentView::registerSheet(ContentView::Sheet::quickSelect, [](QWidget*, WorkspaceModel*) { return nullptr; });
        // "=" is Shift+0 on an Italian keyboard: Ctrl+Shift+0 arrives as Ctrl+Shift+"=".
        press(Qt::Key_Equal, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(workspace()->quickSelectRequest());
        QCOMPARE(workspace()->quickSelectRequest()->mode, QuickSelectMode::replace);
        press(Qt::Key_Minus, Qt::ControlModifier);
        QCOMPARE(workspace()->quickSelectRequest()->mode, QuickSelectMode::exclude);
        // The registration is static and would outlast this window. Setting it back to null keeps
        // the factory from answering requests in later tests.
        ContentView::registerSheet(ContentView::Sheet::quickSelect, nullptr);
    }

    void removedShortcutNoLongerFires()
    {
        // A null combo takes the key away from the action. The tooltip loses its bracketed part
        // straight away, and Alt+Up must then leave the pane in a/b, where it would otherwise go
        // to a.
        QVERIFY(!ShortcutStore::shared().set(std::nullopt, ShortcutAction::up));
        QCOMPARE(m_window->toolbar()->control(QStringLiteral("up"))->toolTip(), QStringLiteral("Cartella superiore"));
        press(Qt::Key_Up, Qt::AltModifier);
        QCOMPARE(tab()->pane(0)->currentURL(), u(m_root + QStringLiteral("/a/b")));
        QVERIFY(!ShortcutStore::shared().set(KeyCombo { QStringLiteral("u"), 5 }, ShortcutAction::up));
        // Checks only up to the opening bracket, which is enough to prove that a key is shown
        // again without fixing how the combo is spelled. The press that follows proves that the
        // new combo works.
        QVERIFY(m_window->toolbar()->control(QStringLiteral("up"))->toolTip().startsWith(QStringLiteral("Cartella superiore (")));
        press(Qt::Key_U, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(tab()->pane(0)->currentURL(), u(m_root + QStringLiteral("/a")));
    }

    void tabBarCloseButtons()
    {
        // Gives one value for each tab, in the order of the row. It asks the tab bar for its
        // buttons again at every call, because they come and go with the tabs and QTRY_COMPARE
        // repeats the call until the result matches.
        auto closeVisible = [this] {
            QList<bool> out;
            for (QWidget* b : m_window->content()->tabBar()->tabButtons())
                out << b->findChild<QToolButton*>(QStringLiteral("tabClose"))->isVisible();
            return out;
        };
        // A lone tab shows no close button. With two tabs both show one, and when one of them is
        // closed the button of the other disappears again.
        QTRY_COMPARE(closeVisible(), QList<bool> { false });
        QTest::mouseClick(m_window->content()->tabBar()->newTabButton(), Qt::LeftButton);
        QTRY_COMPARE(closeVisible(), (QList<bool> { true, true }));
        QVERIFY(m_window->content()->tabBar()->newTabButton()->toolTip().startsWith(QStringLiteral("Nuova scheda (")));
        // The tab is titled after its active pane's folder.
        auto* title = m_window->content()->tabBar()->tabButtons().last()->findChild<QToolButton*>(QStringLiteral("tabTitle"));
        // The new tab starts in a/b, so its title is "b". The same title button is kept through
        // the navigations that follow, since the title must change in place.
        QCOMPARE(title->text(), QStringLiteral("b"));
        tab()->pane(0)->navigate(u(m_root + QStringLiteral("/x")));
        QCOMPARE(title->text(), QStringLiteral("x"));
        // A name is shown as it is: its "&" is no mnemonic.
        QVERIFY(QDir().mkpath(m_root + QStringLiteral("/R&D")));
        tab()->pane(0)->navigate(u(m_root + QStringLiteral("/R&D")));
        // Qt reads a single "&" in a button's text as the mark of a mnemonic and hides it.
        // Doubled, it is drawn as one "&", so the text "R&&D" appears on screen as "R&D".
        QCOMPARE(title->text(), QStringLiteral("R&&D"));
        QTest::mouseClick(
            m_window->content()->tabBar()->tabButtons().first()->findChild<QToolButton*>(QStringLiteral("tabClose")),
            Qt::LeftButton);
        QCOMPARE(workspace()->tabs().size(), 1);
        QTRY_COMPARE(closeVisible(), QList<bool> { false });
    }

    void toolbarFollowsTheActivePane()
    {
        MainToolbar* bar = m_window->toolbar();
        // The starting state: one pane with no history and nothing selected. Back, synchronised
        // browsing and Copy are off and Copy Across is hidden, while Paste is on, since it doesn't
        // need a selection.
        QVERIFY(!bar->control(QStringLiteral("back"))->isEnabled());
        QVERIFY(!bar->control(QStringLiteral("syncBrowsing"))->isEnabled());
        QVERIFY(!bar->control(QStringLiteral("copyAcross"))->isVisible());
        QVERIFY(!bar->control(QStringLiteral("copy"))->isEnabled());
        QVERIFY(bar->control(QStringLiteral("paste"))->isEnabled());
        tab()->pane(0)->navigate(u(m_root + QStringLiteral("/x")));
        QVERIFY(bar->control(QStringLiteral("back"))->isEnabled());
        bar->control(QStringLiteral("dualPane"))->trigger();
        QVERIFY(tab()->isDual());
        QVERIFY(bar->control(QStringLiteral("syncBrowsing"))->isEnabled());
        QVERIFY(bar->control(QStringLiteral("copyAcross"))->isVisible());
        // Dual mode brought the other pane to this folder, and it can go back.
        tab()->setActivePane(1);
        QCOMPARE(tab()->pane(1)->currentURL(), u(m_root + QStringLiteral("/x")));
        QVERIFY(bar->control(QStringLiteral("back"))->isEnabled());
        QVERIFY(!bar->control(QStringLiteral("forward"))->isEnabled());
        // The view mode belongs to the pane, not to the tab: icons chosen while pane 1 is active
        // must leave pane 0 as a list. The slider is checked with each pane active in turn, its
        // minimum of 48 for the icons and its maximum of 64 for the list.
        bar->control(QStringLiteral("icons"))->trigger();
        QCOMPARE(tab()->pane(1)->viewMode(), ViewMode::icons);
        QCOMPARE(tab()->pane(0)->viewMode(), ViewMode::list);
        QCOMPARE(bar->iconSlider()->minimum(), 48);
        tab()->setActivePane(0);
        QCOMPARE(bar->iconSlider()->maximum(), 64);
        QVERIFY(bar->control(QStringLiteral("list"))->isChecked());
        bar->control(QStringLiteral("syncBrowsing"))->trigger();
        QVERIFY(tab()->syncBrowsing());
        // The root folder has no parent, so Up must be disabled there.
        tab()->pane(0)->navigate(u(QStringLiteral("/")));
        QVERIFY(!bar->control(QStringLiteral("up"))->isEnabled());
    }

    void searchFieldKeepsEachPanesText()
    {
        tab()->toggleDual();
        ToolbarSearchField* field = m_window->toolbar()->searchField();
        // isVisibleTo() tells whether the button would show if the field were shown, so the result
        // doesn't depend on the state of the window around it.
        QVERIFY(!field->clearButton()->isVisibleTo(field));
        field->textField()->setFocus();
        QTest::keyClicks(field->textField(), QStringLiteral("ab c"));
        QCOMPARE(tab()->pane(0)->filter(), QStringLiteral("ab c")); // the space was typed, not a preview
        QVERIFY(field->clearButton()->isVisibleTo(field));
        QCOMPARE(field->textField()->placeholderText(), QStringLiteral("Filtra"));
        // The one field serves both panes, so a switch has to load the new pane's text: empty for
        // pane 1, then "ab c" again for pane 0. If the field kept its own text, one pane's filter
        // would appear to belong to the other.
        tab()->setActivePane(1);
        QCOMPARE(field->textField()->text(), QString());
        tab()->pane(1)->setSearchScope(SearchScope::contentFolder);
        QCOMPARE(field->textField()->placeholderText(), QStringLiteral("Cerca nel contenuto"));
        QCOMPARE(field->scopeButton()->toolTip(), QStringLiteral("Nel testo dei file: questa cartella"));
        tab()->setActivePane(0);
        QCOMPARE(field->textField()->text(), QStringLiteral("ab c"));
        // The button has to empty the pane's filter as well as the text shown, or the list would
        // stay filtered with an empty field.
        QTest::mouseClick(field->clearButton(), Qt::LeftButton);
        QCOMPARE(tab()->pane(0)->filter(), QString());
    }

    // The pane's selection is what the user sees selected: once a filter or a search
    // hides an item, neither the toolbar's trash, nor copying, nor F5 reaches it.
    void hiddenItemsAreNeverActedOn_data()
    {
        QTest::addColumn<int>("scope");
        QTest::newRow("filter") << int(SearchScope::filter);
        QTest::newRow("search of the folder") << int(SearchScope::folder);
    }
    void hiddenItemsAreNeverActedOn()
    {
        QFETCH(int, scope);
        // With the confirmation off, a trash command that did reach the hidden file would remove
        // it at once, and the check on disk would notice. The preference is shared, so it is
        // switched on again at the end.
        UserDefaults::shared().setBool(QStringLiteral("confirmTrash"), false);
        const QString folder = m_root + QStringLiteral("/a/b");
        const QString hidden = folder + QStringLiteral("/solo_b.txt");
        TestEnvironment::writeFile(hidden, "x");
        TestEnvironment::writeFile(folder + QStringLiteral("/altro.txt"), "x");
        tab()->toggleDual();
        // Gives a copy somewhere visible to land: if Copy Across or F5 still acted on the hidden
        // file, solo_b.txt would turn up in x.
        tab()->pane(1)->navigate(u(m_root + QStringLiteral("/x")));
        tab()->setActivePane(0);
        FileBrowserModel* pane = tab()->pane(0);
        pane->reload();
        // The three items are the folder c and the two files just written.
        QTRY_COMPARE(pane->visibleItems().size(), 3);
        pane->setSelection({ u(hidden) });
        // The text "1 di 3 selezionato " is 19 characters long with its final space. The rest of
        // the status is left out of the comparison.
        QCOMPARE(m_window->content()->tabContent()->paneView(0)->header()->statusText().left(19),
            QStringLiteral("1 di 3 selezionato "));
        pane->setSearchScope(SearchScope(scope));
        ToolbarSearchField* field = m_window->toolbar()->searchField();
        field->textField()->setFocus();
        QTest::keyClicks(field->textField(), QStringLiteral("altro"));
        // Checked with no wait: typing "altro" must drop solo_b.txt from the selection straight
        // away, not when results arrive. In the interval a command would still act on an item the
        // user can no longer see.
        QVERIFY(pane->selection().isEmpty());
        QVERIFY(!m_window->content()->tabContent()->paneView(0)->header()->statusText().contains(QStringLiteral("selezion")));
        m_window->toolbar()->control(QStringLiteral("trash"))->trigger();
        m_window->toolbar()->control(QStringLiteral("copy"))->trigger();
        QWidget* view = static_cast<FileListView*>(focusTarget())->currentPresentation();
        // The focus moves from the search field to the list, since F5 and Delete are keys of the
        // list.
        view->setFocus();
        QTest::keyClick(view, Qt::Key_F5);
        QTest::keyClick(view, Qt::Key_Delete);
        // Waits for both the thread pool and the transfer queue before looking at the disk.
        // Without this, an operation that had wrongly started might not have touched the files yet
        // and the checks would pass too early.
        QVERIFY(QThreadPool::globalInstance()->waitForDone());
        QVERIFY(TransferQueue::shared().waitForIdle());
        QVERIFY(QFileInfo::exists(hidden));
        QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/x/solo_b.txt")));
        QVERIFY(!m_window->findChild<QMessageBox*>());
        UserDefaults::shared().setBool(QStringLiteral("confirmTrash"), true);
    }

    void saveLayoutPrompt_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("save");
        QTest::addColumn<QString>("stored");
        QTest::newRow("trimmed") << "  \tLavoro  " << true << "Lavoro";
        // A name made only of blanks is empty once trimmed, so pressing Save stores no layout, yet
        // the prompt still closes. An empty "stored" value stands for no layout at all.
        QTest::newRow("only blanks") << "   " << true << "";
        QTest::newRow("cancelled") << "Altro" << false << "";
    }
    void saveLayoutPrompt()
    {
        QFETCH(QString, typed);
        QFETCH(bool, save);
        QFETCH(QString, stored);
        // The store is shared between the rows: the "Lavoro" saved by the first would otherwise
        // appear among the names compared in the others.
        for (const WorkspaceLayout& l : WorkspaceLayoutStore::shared().layouts())
            WorkspaceLayoutStore::shared().remove(l);
        workspace()->setShowSaveLayout(true);
        QDialog* dialog = m_window->content()->saveLayoutDialog();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("layoutName"));
        QCOMPARE(name->placeholderText(), QStringLiteral("Nome"));
        name->setText(typed);
        QTest::mouseClick(dialog->findChild<QPushButton*>(save ? QStringLiteral("saveButton") : QStringLiteral("cancelButton")),
            Qt::LeftButton);
        // Save and Cancel both have to withdraw the request in the workspace. Were it left set,
        // the workspace would go on asking for a prompt that is already gone.
        QVERIFY(!workspace()->showSaveLayout());
        QStringList names;
        for (const WorkspaceLayout& l : WorkspaceLayoutStore::shared().layouts())
            names << l.name;
        QCOMPARE(names, stored.isEmpty() ? QStringList() : QStringList { stored });
    }

    void trashAsksInTheWindow_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("confirmed") << true;
        QTest::newRow("cancelled") << false;
    }
    void trashAsksInTheWindow()
    {
        QFETCH(bool, confirm);
        const QString file = m_root + QStringLiteral("/a/b/vecchio & nuovo.txt");
        TestEnvironment::writeFile(file, "x");
        tab()->pane(0)->reload();
        tab()->pane(0)->setSelection({ u(file) });
        m_window->toolbar()->control(QStringLiteral("trash"))->trigger();
        QMessageBox* box = nullptr;
        // The question may open after trigger() returns, so the box is searched for until it is
        // visible. The assignment sits inside the condition so that the box found last is the one
        // used below.
        QTRY_VERIFY((box = m_window->findChild<QMessageBox*>()) && box->isVisible());
        // The question can quote a file name, and a message box by default guesses whether its
        // text is rich. Plain text keeps a name that looks like markup from being rendered, and
        // the labels inside the box are checked for the same reason.
        QCOMPARE(box->textFormat(), Qt::PlainText);
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (!label->text().isEmpty())
                QCOMPARE(label->textFormat(), Qt::PlainText);
        }
        QAbstractButton* button = nullptr;
        for (QAbstractButton* b : box->buttons()) {
            // The button is found by its role, so the test doesn't depend on its label or
            // position.
            if (box->buttonRole(b) == (confirm ? QMessageBox::AcceptRole : QMessageBox::RejectRole))
                button = b;
        }
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE(QFileInfo::exists(file), !confirm);
    }

    void sheetsFollowTheirRequests()
    {
        int made = 0;
        // The dialog is named after the mode of the request it was made for, so the test can tell
        // which request produced the sheet on show. The factory holds a reference to the local
        // counter and must be unregistered before this function returns.
        ContentView::registerSheet(ContentView::Sheet::quickSelect, [&made](QWidget* window, WorkspaceModel* w) {
            ++made;
            auto* d = new QDialog(window);
            d->setObjectName(w->quickSelectRequest()->mode == QuickSelectMode::exclude ? QStringLiteral("exclude")
                                                                                       : QStringLiteral("replace"));
            return d;
        });
        ContentView* content = m_window->content();
        // A sheet nobody registered shows nothing; its request waits.
        workspace()->setSyncRequest(SyncRequest {});
        QVERIFY(!content->currentSheet());
        workspace()->setSyncRequest(std::nullopt);

        press(Qt::Key_Equal, Qt::ControlModifier);
        QVERIFY(content->currentSheet());
        QCOMPARE(content->currentSheet()->objectName(), QStringLiteral("replace"));
        // A new request replaces the sheet shown.
        press(Qt::Key_Minus, Qt::ControlModifier);
        // Polled, because the new sheet may take the old one's place after the key press returns.
        // The count of 2 then shows that each request made exactly one dialog.
        QTRY_COMPARE(content->currentSheet()->objectName(), QStringLiteral("exclude"));
        QCOMPARE(made, 2);
        // Closing it in any way clears the request.
        content->currentSheet()->reject();
        QVERIFY(!workspace()->quickSelectRequest());
        QVERIFY(!content->currentSheet());
        ContentView::registerSheet(ContentView::Sheet::quickSelect, nullptr);
    }

    void columnsBesideTheTabs()
    {
        // Both columns are registered before the other window opens, so that its content can build
        // the sidebar. m_window was opened earlier, which is why the sidebar is checked only in
        // the new one.
        ContentView::registerColumn(
            ContentView::Column::sidebar, [](WorkspaceModel*) { return new QLabel(QStringLiteral("S")); });
        ContentView::registerColumn(
            ContentView::Column::inspector, [](WorkspaceModel*) { return new QLabel(QStringLiteral("I")); });
        UserDefaults::shared().setBool(QStringLiteral("showInspector"), false);
        MainWindow* other = WindowRouter::shared().openMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(other));
        QWidget* sidebar = other->content()->sidebar();
        QVERIFY(sidebar && sidebar->isVisible());
        QCOMPARE(sidebar->minimumWidth(), 200);
        QCOMPARE(sidebar->maximumWidth(), 360);
        // With the setting off the inspector isn't merely hidden, it hasn't been made. The action
        // that follows has to create it, in the window that was already open as well.
        QVERIFY(!other->content()->inspector());
        // The setting is shared: the inspector appears in every main window at once.
        MenuCommands::shared().action(ShortcutAction::inspector)->trigger();
        for (MainWindow* w : { other, m_window }) {
            QVERIFY(w->content()->inspector());
            QVERIFY(w->content()->inspector()->isVisible());
            QCOMPARE(w->content()->inspector()->minimumWidth(), 260);
        }
        QVERIFY(m_window->toolbar()->control(QStringLiteral("inspector"))->isChecked());
        m_window->toolbar()->control(QStringLiteral("inspector"))->trigger();
        // The default passed here is true, so reading false proves that the setting was stored and
        // isn't just missing.
        QVERIFY(!UserDefaults::shared().boolValue(QStringLiteral("showInspector"), true));
        // Turning the inspector off hides it but keeps the widget, unlike the start of the test,
        // where there was none.
        QVERIFY(!other->content()->inspector()->isVisible());
        ContentView::registerColumn(ContentView::Column::sidebar, nullptr);
        ContentView::registerColumn(ContentView::Column::inspector, nullptr);
        delete other;
    }

    void fixedKeysOfTheViews()
    {
        // Lets Delete act at once, with no question that would take the focus away. It is switched
        // on again at the end because the preference is shared.
        UserDefaults::shared().setBool(QStringLiteral("confirmTrash"), false);
        const QString folder = m_root + QStringLiteral("/a/b");
        for (const char* name : { "uno.txt", "due.txt" })
            TestEnvironment::writeFile(folder + QLatin1Char('/') + QString::fromLatin1(name), "x");
        FileBrowserModel* pane = tab()->pane(0);
        pane->reload();
        QTRY_COMPARE(pane->visibleItems().size(), 3);
        QWidget* view = static_cast<FileListView*>(focusTarget())->currentPresentation();
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
        // Unlike press(), sends the key to the widget that has the focus at that moment. The steps
        // below therefore also depend on the focus being in the right place, and return it to the
        // list whenever a dialog or a text field has taken it.
        auto key = [&](int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(k), mods);
        };

        // F2 renames the one selected item.
        pane->setSelection({ u(folder + QStringLiteral("/uno.txt")) });
        key(Qt::Key_F2);
        auto* list = static_cast<FileListView*>(focusTarget());
        QVERIFY(list->renameDialog());
        QCOMPARE(list->renameField()->text(), QStringLiteral("uno.txt"));
        // Cancelled, so uno.txt keeps its name and stays selected for the Delete that follows. The
        // dialog had taken the activation, so the window and the list need it back before the next
        // key.
        list->renameDialog()->reject();
        view->activateWindow();
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());

        // Canc moves the selection to the Trash.
        key(Qt::Key_Delete);
        QTRY_VERIFY(!QFileInfo::exists(folder + QStringLiteral("/uno.txt")));

        // Ctrl+H shows the hidden files, Ctrl+L edits the path, Ctrl+F goes to the search field.
        const bool hidden = pane->showHidden();
        key(Qt::Key_H, Qt::ControlModifier);
        QCOMPARE(pane->showHidden(), !hidden);
        auto* bar = m_window->content()->tabContent()->paneView(0)->header()->findChild<BreadcrumbBar*>();
        key(Qt::Key_L, Qt::ControlModifier);
        QVERIFY(bar->isEditing());
        // The whole location is selected: what is typed replaces it.
        QCOMPARE(bar->field()->selectedText(), folder);
        bar->stopEditing();
        view->setFocus();
        key(Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(m_window->toolbar()->searchField()->textField()->hasFocus());
        // Escape empties the search field, and so the filter.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("due"));
        QCOMPARE(pane->filter(), QStringLiteral("due"));
        key(Qt::Key_Escape);
        QVERIFY(m_window->toolbar()->searchField()->textField()->text().isEmpty());
        QVERIFY(pane->filter().isEmpty());
        // With uno.txt in the Trash, the folder c and due.txt are left. Both have to come back
        // once the filter is empty.
        QTRY_COMPARE(pane->visibleItems().size(), 2);

        // Backspace goes up to the parent folder, and comes back with Alt+Left.
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
        key(Qt::Key_Backspace);
        QCOMPARE(pane->currentURL(), u(m_root + QStringLiteral("/a")));
        key(Qt::Key_Left, Qt::AltModifier);
        QCOMPARE(pane->currentURL(), u(folder));
        QTRY_COMPARE(pane->visibleItems().size(), 2);
        // Asked for again after the trip to the parent folder and back, so that the focus goes to
        // the presentation the list is using now.
        view = static_cast<FileListView*>(focusTarget())->currentPresentation();
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());

        // In dual mode: Tab to the other pane, F5 copies there, F6 moves there, F7 makes a folder.
        tab()->toggleDual();
        tab()->pane(1)->navigate(u(m_root + QStringLiteral("/x")));
        tab()->setActivePane(0);
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
        // Tab goes from pane 0 to pane 1 and the second Tab comes back, which leaves the pane on
        // a/b as the source for F5 and F6.
        key(Qt::Key_Tab);
        QCOMPARE(tab()->activePane(), 1);
        key(Qt::Key_Tab);
        QCOMPARE(tab()->activePane(), 0);
        pane->setSelection({ u(folder + QStringLiteral("/due.txt")) });
        key(Qt::Key_F5);
        QTRY_VERIFY(QFileInfo::exists(m_root + QStringLiteral("/x/due.txt")));
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/due.txt")));
        // A folder is moved this time, to show that F6 isn't limited to files. Its arrival in x
        // and its removal from a/b are polled separately, since they need not happen together.
        pane->setSelection({ u(folder + QStringLiteral("/c")) });
        key(Qt::Key_F6);
        QTRY_VERIFY(QFileInfo::exists(m_root + QStringLiteral("/x/c")));
        QTRY_VERIFY(!QFileInfo::exists(folder + QStringLiteral("/c")));
        // Counts folders rather than looking for a name, so the test doesn't depend on what the
        // new folder is called. As c has just moved away, the count goes from 0 to 1.
        const int before = int(QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
        key(Qt::Key_F7);
        QTRY_COMPARE(int(QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()), before + 1);
        UserDefaults::shared().setBool(QStringLiteral("confirmTrash"), true);
    }

    // With one pane shown F7 still makes a folder in it; F5 and F6, which need the other
    // pane, say so in the pane's alert, as F2 does with several items selected.
    void keysThatCantActSayWhy()
    {
        const QString folder = m_root + QStringLiteral("/a/b");
        for (const char* name : { "uno.txt", "due.txt" })
            TestEnvironment::writeFile(folder + QLatin1Char('/') + QString::fromLatin1(name), "x");
        QVERIFY(!tab()->isDual());
        FileBrowserModel* pane = tab()->pane(0);
        pane->reload();
        QTRY_COMPARE(pane->visibleItems().size(), 3);
        auto* list = static_cast<FileListView*>(focusTarget());
        QWidget* view = list->currentPresentation();
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
        auto key = [&](int k) { QTest::keyClick(QApplication::focusWidget(), Qt::Key(k)); };
        // Clicking the alert's button has to clear the pane's message too, or the next check could
        // read the previous error. The focus then returns to the list, because key() sends to
        // whichever widget holds it.
        auto closeAlert = [&] {
            QMessageBox* alert = list->errorAlert();
            QVERIFY(alert);
            alert->buttons().first()->click();
            QVERIFY(pane->errorMessage().isEmpty());
            view->activateWindow();
            view->setFocus();
            QTRY_VERIFY(view->hasFocus());
        };

        const int folders = int(QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
        key(Qt::Key_F7);
        QTRY_COMPARE(int(QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()), folders + 1);
        // Making a folder doesn't need a second pane, so F7 must leave no message behind.
        QVERIFY(pane->errorMessage().isEmpty());

        const QSet<QUrl> both { u(folder + QStringLiteral("/uno.txt")), u(folder + QStringLiteral("/due.txt")) };
        pane->setSelection(both);
        // The number of jobs is noted before the keys that can't act. Comparing it afterwards
        // proves that they queued nothing, which the error message alone wouldn't show.
        const qsizetype jobs = TransferQueue::shared().jobs().size();
        key(Qt::Key_F5);
        QCOMPARE(pane->errorMessage(),
            QStringLiteral("F5 copia gli elementi selezionati nell'altro pannello: apri il doppio pannello."));
        closeAlert();
        key(Qt::Key_F6);
        QCOMPARE(pane->errorMessage(),
            QStringLiteral("F6 sposta gli elementi selezionati nell'altro pannello: apri il doppio pannello."));
        closeAlert();
        QCOMPARE(TransferQueue::shared().jobs().size(), jobs);

        pane->setSelection(both);
        key(Qt::Key_F2);
        // With two items selected the rename dialog must not open at all. The message gives the
        // count, 2, and names the command to use for several items.
        QVERIFY(!list->renameDialog());
        QCOMPARE(pane->errorMessage(),
            QStringLiteral("F2 rinomina un elemento alla volta, e ne sono selezionati 2. Per rinominarne diversi insieme usa "
                           "«Rinomina multipla…»."));
        closeAlert();

        // Both panes on one folder: F6 moves nothing and says why.
        tab()->toggleDual();
        // Now there is another pane, but it shows the folder the file is already in. The reason
        // given must therefore differ from the earlier one, naming the file and the folder "b",
        // and again no job may be queued.
        tab()->pane(1)->navigate(u(folder));
        tab()->setActivePane(0);
        pane->setSelection({ u(folder + QStringLiteral("/uno.txt")) });
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
        key(Qt::Key_F6);
        QCOMPARE(pane->errorMessage(), QStringLiteral("Impossibile spostare «uno.txt»: è già in «b»."));
        closeAlert();
        QCOMPARE(TransferQueue::shared().jobs().size(), jobs);
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/uno.txt")));
    }

    // Space opens the preview from the list, but on a focused control it must keep its usual
    // meaning. A file is selected beforehand so that the preview would have something to show if
    // the key were taken away from the check box.
    void spaceOnAButtonPressesIt()
    {
        const QString file = m_root + QStringLiteral("/a/b/nota.txt");
        TestEnvironment::writeFile(file, "testo\n");
        tab()->pane(0)->reload();
        tab()->pane(0)->setSelection({ u(file) });
        // Placed inside the window's content, so that its key events pass through the same window
        // that handles Space for the list.
        auto* box = new QCheckBox(QStringLiteral("prova"), m_window->content());
        box->show();
        box->setFocus();
        QTRY_VERIFY(box->hasFocus());
        QTest::keyClick(box, Qt::Key_Space);
        QVERIFY(box->isChecked());
        QVERIFY(!QuickLookController::shared().isVisible());
        delete box;
    }

    void anyClickMakesThePaneActive_data()
    {
        QTest::addColumn<int>("button");
        QTest::newRow("left") << int(Qt::LeftButton);
        QTest::newRow("right") << int(Qt::RightButton);
        QTest::newRow("middle") << int(Qt::MiddleButton);
    }
    void anyClickMakesThePaneActive()
    {
        QFETCH(int, button);
        tab()->toggleDual();
        tab()->setActivePane(0);
        auto* right = static_cast<FileListView*>(m_window->content()->tabContent()->paneView(1)->fileList());
        QTRY_VERIFY(right->isVisible());
        auto* table = static_cast<QAbstractItemView*>(right->currentPresentation());
        // The blank area below the rows.
        const QPoint blank(10, table->viewport()->height() - 5);
        QTest::mousePress(table->viewport(), Qt::MouseButton(button), {}, blank);
        // Checked between press and release: the pane has to be active from the press on, so that
        // whatever the click goes on to do already acts on the right pane.
        QCOMPARE(tab()->activePane(), 1);
        QTest::mouseRelease(table->viewport(), Qt::MouseButton(button), {}, blank);
        // Lets a context menu opened by the right button appear, so that the loop can close it. An
        // open popup would take the input meant for later steps.
        QApplication::processEvents();
        for (QMenu* menu : m_window->findChildren<QMenu*>()) {
            if (menu->isVisible())
                menu->close();
        }
        // Ctrl+V now pastes into the right pane.
        QCOMPARE(workspace()->activePane(), tab()->pane(1));
    }

    void theInactivePanesSelectionIsGrey()
    {
        tab()->toggleDual();
        tab()->setActivePane(0);
        auto list
            = [this](int i) { return static_cast<FileListView*>(m_window->content()->tabContent()->paneView(i)->fileList()); };
        const QColor accent = m_window->palette().color(QPalette::Active, QPalette::Highlight);
        const QColor grey = FileListView::inactiveHighlight(list(1)->palette());
        // If the two colours were the same, the comparisons that follow couldn't tell the active
        // pane from the other one.
        QVERIFY(grey != accent);
        // Reads the Active colours for both panes on purpose. Qt picks the palette group by
        // whether the window is active, and both lists are in the same active window, so the grey
        // has to be set in the inactive pane's own palette.
        auto highlight
            = [&](int i) { return list(i)->currentPresentation()->palette().color(QPalette::Active, QPalette::Highlight); };
        QCOMPARE(highlight(0), accent);
        QCOMPARE(highlight(1), grey);
        QCOMPARE(list(1)->selectionColour(), grey);
        tab()->setActivePane(1);
        QCOMPARE(highlight(0), grey);
        QCOMPARE(highlight(1), accent);
        // One pane: always the accent.
        tab()->toggleDual();
        QCOMPARE(highlight(0), accent);
    }

    void windowsOpenOverTheWindowThatAsked()
    {
        // A bare widget is enough as content, since only the placement of the window is tested:
        // which window it belongs to, and whether it fits on the screen.
        WindowRouter::shared().registerScene(QStringLiteral("activity"),
            { QStringLiteral("Registro delle attività"), QSize(780, 480), [](const QVariant&) { return new QWidget; }, true });
        // Put near the top left corner, where a window placed relative to this one could end up
        // partly off the screen.
        m_window->move(40, 30);
        QWidget* log = WindowRouter::shared().open(QStringLiteral("activity"));
        QVERIFY(log);
        QVERIFY(QTest::qWaitForWindowExposed(log));
        const QRect screen = m_window->screen()->availableGeometry();
        QVERIFY2(screen.contains(log->frameGeometry()), "partly off-screen");
        // The transient parent is what tells the window manager to keep the new window above the
        // one that asked for it.
        QCOMPARE(log->windowHandle()->transientParent(), m_window->windowHandle());
        QVERIFY(m_window->frameGeometry().intersects(log->geometry()));
        log->close();

        const QString file = m_root + QStringLiteral("/a/b/nota.txt");
        TestEnvironment::writeFile(file, "testo\n");
        tab()->pane(0)->reload();
        tab()->pane(0)->setSelection({ u(file) });
        // The log window may have taken the activation, so the main window needs it back before
        // Space is pressed: the preview should belong to the window that is in use.
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        QWidget* view = static_cast<FileListView*>(focusTarget())->currentPresentation();
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
        press(Qt::Key_Space, Qt::NoModifier);
        QuickLookPanel* panel = QuickLookController::shared().panel();
        QVERIFY(panel && panel->isVisible());
        QCOMPARE(panel->windowHandle()->transientParent(), m_window->windowHandle());
        QVERIFY(screen.contains(panel->frameGeometry()));
        panel->close();
    }

    void closingTheLastTabClosesTheWindow()
    {
        // A QPointer becomes null when the window is destroyed, so it proves deletion and not just
        // hiding. It is polled because the deletion may come after the key press returns.
        QPointer<MainWindow> window(m_window);
        press(Qt::Key_W, Qt::ControlModifier);
        QTRY_VERIFY(!window);
        m_window = nullptr;
    }

    void quittingWithJobsAsksFirst_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("closing the last window") << "close";
        QTest::newRow("closing its last tab") << "tab";
        QTest::newRow("Esci") << "quit";
    }
    void quittingWithJobsAsksFirst()
    {
        // While a job runs, every way of quitting asks first: "Annulla" leaves window and
        // job as they were, "Esci" ends the job (logged as ended by quitting) and quits.
        QFETCH(QString, how);
        TransferQueue::shared().endAll(); // nothing left over from elsewhere
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w != m_window && w->isVisible() && !w->parentWidget())
                w->hide(); // only this window keeps the program open
        }
        // Set from the job's code and read by the test, hence atomic. The job refers to this local
        // by reference, so it must have ended before the function returns.
        std::atomic<bool> stopped { false };
        TransferQueue::shared().enqueueTask(QStringLiteral("Copia di prova"), [&stopped](JobControl& control) {
            // Runs until it is cancelled, looking again at least every 20 ms or so, which keeps
            // the job active for as long as the test needs. Throwing CancelledError is how the
            // task reports that it was stopped and didn't finish.
            while (!control.cancelled())
                control.waitFor(std::chrono::milliseconds(20));
            stopped = true;
            throw CancelledError();
        });
        const auto job = TransferQueue::shared().jobs().last();
        QTRY_VERIFY(job->isActive());
        QPointer<MainWindow> window(m_window);
        // Three ways into the same question: closing the window, closing its only tab, and the
        // Quit command of the menu. The steps below are the same for each row.
        const auto trigger = [&] {
            if (how == "close")
                m_window->close();
            else if (how == "tab")
                press(Qt::Key_W, Qt::ControlModifier);
            else
                MenuCommands::shared().quitAction()->trigger();
        };
        // Searches the top-level widgets of the whole application, since the question need not be
        // a child of this window. Null means that no question is on show, which the test also uses
        // to see that it has gone.
        const auto question = []() -> QMessageBox* {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                    return box;
            }
            return nullptr;
        };
        const auto answer = [&](const QString& label) {
            for (QAbstractButton* button : question()->buttons()) {
                if (button->text() == label) {
                    button->click();
                    return;
                }
            }
            QFAIL("no such button");
        };

        trigger();
        QTRY_VERIFY(question());
        QCOMPARE(question()->text(), QStringLiteral("C'è un'operazione in corso o in attesa."));
        // The line below speaks of the one operation too.
        QCOMPARE(question()->informativeText(),
            QStringLiteral("Se esci adesso verrà annullata: i file già completati restano, quelli a metà no."));
        QCOMPARE(question()->textFormat(), Qt::PlainText);
        answer(QStringLiteral("Annulla"));
        // After "Annulla" the question closes, while the window stays visible and the job goes on
        // running. The second round then starts from the same state as the first.
        QTRY_VERIFY(!question());
        QVERIFY(window && window->isVisible());
        QVERIFY(job->isActive());

        trigger();
        QTRY_VERIFY(question());
        answer(QStringLiteral("Esci"));
        QTRY_VERIFY(!window);
        // The window has destroyed itself, so cleanup() must not delete it again.
        m_window = nullptr;
        // Read without waiting: once the window is gone the job's function must already have
        // ended, since quitting is meant to stop the work and not leave it running.
        QVERIFY(stopped);
        QCOMPARE(job->state().value, TransferJob::State::cancelled);
        // The activity log has to tell this ending from a cancellation asked for by the user: the
        // outcome is "cancelled", and the detail says that it happened on leaving the program.
        const ActivityEntry entry = ActivityLog::shared().entries().first();
        QCOMPARE(entry.title, QStringLiteral("Copia di prova"));
        QCOMPARE(entry.outcome, ActivityEntry::Outcome::cancelled);
        QCOMPARE(entry.detail, std::optional<QString>(QStringLiteral("Annullato all'uscita dal programma")));
    }
};

// Runs the test class as a program of its own. Because the class and its Q_OBJECT are declared in
// a .cpp, the moc output has to be included after the definition.
BRIVEL_TEST_WIDGETS_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
