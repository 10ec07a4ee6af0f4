/*
 * Drives a live main window with synthetic key presses and checks which part of it holds the
 * keyboard focus afterwards. Before each test, init() fills a new folder with two files and a
 * subfolder, opens the window on it and gives the first list the keys; cleanup() tears this down
 * again. Keys go to whatever widget has the focus, and focusedPart() turns that widget into a
 * short name that the tests compare. Favourites, shortcuts and the transfer queue are shared
 * singletons that outlive a window, so what one test leaves in them reaches the next. Much of the
 * window reacts asynchronously, so the usual order is to act, poll with a QTRY_ macro, then
 * compare what must already hold.
 */
#include "TestEnvironment.h"

#include "core/base/AppError.h"
#include "core/files/FavoritesStore.h"
#include "core/files/FileBrowserModel.h"
#include "core/transfers/JobControl.h"
#include "core/transfers/TransferQueue.h"
#include "core/workspace/ShortcutStore.h"
#include "core/workspace/WorkspaceModel.h"
#include "views/folderviews/BreadcrumbBar.h"
#include "views/folderviews/ColumnBrowserView.h"
#include "views/folderviews/FileListView.h"
#include "views/folderviews/PaneHeader.h"
#include "views/folderviews/PaneView.h"
#include "views/folderviews/QuickLookController.h"
#include "views/quickopen/QuickOpenView.h"
#include "views/quickopen/QuickOpenWiring.h"
#include "views/shell/ContentView.h"
#include "views/shell/MainToolbar.h"
#include "views/shell/MainWindow.h"
#include "views/shell/TabContent.h"
#include "views/shell/ToolbarSearchField.h"
#include "views/shell/WindowRouter.h"
#include "views/sidebar/SidebarView.h"
#include "views/transfers/TransferPanel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSemaphore>
#include <QThreadPool>

// Every part of a real main window, offscreen, reached from the keyboard alone.
class KeyboardReachTest : public QObject
{
    Q_OBJECT

    QString m_root;
    // Set in init(), deleted and nulled in cleanup(). The accessors below dereference it
    // unchecked, so they work only between those two.
    MainWindow* m_window = nullptr;

    WorkspaceModel* workspace() const { return m_window->workspace(); }
    // Follows the active pane, so in dual mode the same call gives another model after
    // setActivePane().
    FileBrowserModel* pane() const { return workspace()->activePane(); }
    PaneView* paneView(int i) const { return m_window->content()->tabContent()->paneView(i); }
    // The cast is unchecked: fileList() has to return a FileListView, and the pane at this index
    // has to exist.
    FileListView* list(int i) const { return static_cast<FileListView*>(paneView(i)->fileList()); }
    SidebarView* sidebar() const { return qobject_cast<SidebarView*>(m_window->content()->sidebar()); }
    QLineEdit* searchText() const { return m_window->toolbar()->searchField()->textField(); }
    static QUrl u(const QString& path) { return QUrl::fromLocalFile(path); }

    // Sends the key to the focus widget rather than to a widget the test picks, so a key lands
    // wrong when the focus is wrong. Some widget must have the focus when this is called.
    static void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(k), mods);
    }

    // Which part of the window has the keys.
    QString focusedPart() const
    {
        QWidget* focus = QApplication::focusWidget();
        if (!focus)
            return QStringLiteral("none");
        // Pane 1 is asked for only in a dual tab, since list(1) dereferences its pane view. The
        // ancestor test makes a focused child, such as one column of the column view, count as the
        // list.
        for (int i : { 0, 1 }) {
            if (workspace()->currentTab()->isDual() || i == 0) {
                if (list(i)->isAncestorOf(focus))
                    return QStringLiteral("list%1").arg(i);
            }
        }
        if (focus == sidebar())
            return QStringLiteral("sidebar");
        if (focus == searchText())
            return QStringLiteral("search");
        // The panel has several controls, so the tool tip is added to tell them apart, as in
        // "transfer:Annulla".
        if (m_window->content()->transferPanel()->isAncestorOf(focus))
            return QStringLiteral("transfer:") + focus->toolTip();
        // Any other widget is named by its class, so a failed comparison shows where the keys went
        // instead.
        return QString::fromLatin1(focus->metaObject()->className());
    }

    void focusList(int i)
    {
        // The focus goes to the view now presenting the files (list, icons or columns), not to the
        // FileListView around it.
        QWidget* view = list(i)->currentPresentation();
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
    }

    // Finds a row by its visible title among the direct children of the section; the first match
    // wins and a missing row gives null. Call it again after the section changes instead of
    // keeping the pointer, because the rows are made anew.
    QTreeWidgetItem* sidebarRow(SidebarView::Section section, const QString& title) const
    {
        QTreeWidgetItem* parent = sidebar()->sectionItem(section);
        for (int i = 0; i < parent->childCount(); ++i) {
            if (parent->child(i)->text(0) == title)
                return parent->child(i);
        }
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        SidebarView::install();
        QuickOpenWiring::install();
        WindowRouter::shared().registerScene(QStringLiteral("help"),
            { QStringLiteral("Guida"), QSize(400, 300),
                [](const QVariant&) -> QWidget* {
                    auto* help = new QWidget();
                    help->setObjectName(QStringLiteral("helpWindow"));
                    return help;
                },
                true });
    }

    void init()
    {
        // A folder of its own for each test and each data row, so files written by one do not
        // change the row counts another expects.
        m_root = TestEnvironment::makeTempDir(QStringLiteral("keys"));
        for (const char* name : { "alfa.txt", "beta.txt" })
            TestEnvironment::writeFile(m_root + QLatin1Char('/') + QString::fromLatin1(name), "x");
        QDir().mkpath(m_root + QStringLiteral("/gamma"));
        FavoritesStore& favorites = FavoritesStore::shared();
        // Walks a copy, because remove() changes the store's list during the loop.
        for (const QUrl& url : QList<QUrl>(favorites.urls()))
            favorites.remove(url);
        // The store was just emptied, so this toggle adds gamma and leaves it as the one
        // favourite.
        favorites.toggle(u(m_root + QStringLiteral("/gamma")));
        // Has to be set before the window is opened below, as the window's first pane is expected
        // to start in this folder.
        qputenv("BRIVEL_START_FOLDER", m_root.toUtf8());
        ShortcutStore::shared().resetAll();
        m_window = WindowRouter::shared().openMainWindow();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        // The three items are alfa.txt, beta.txt and gamma. Waiting for them keeps a test from
        // pressing keys in a list that is still loading.
        QTRY_COMPARE(pane()->visibleItems().size(), 3);
        focusList(0);
    }

    void cleanup()
    {
        // Closes windows a failed test may have left open, such as the help; menus are left to the
        // popup step that follows.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget != m_window && widget->isVisible() && !qobject_cast<QMenu*>(widget))
                widget->close();
        }
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        // The window goes first, then the thread pool is drained, so background work started by
        // this test is over before the next init().
        delete m_window;
        m_window = nullptr;
        QThreadPool::globalInstance()->waitForDone();
    }

    // Ctrl+L and Ctrl+F lead into the path and the search field; Return or Escape there
    // hands the keys back to the list.
    void leavingAFieldGivesTheKeysBack_data()
    {
        QTest::addColumn<int>("into"); // Ctrl+ this key
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("leave");
        // An empty value means the pane must still be at the root, since it is appended to m_root
        // as it stands.
        QTest::addColumn<QString>("folder"); // where the pane is then, inside the root
        // A bare name is taken relative to the folder shown: "gamma" with Return must end in
        // m_root + "/gamma", while the same text with Escape must leave the pane at m_root.
        QTest::newRow("path, Return") << int(Qt::Key_L) << "gamma" << int(Qt::Key_Return) << "/gamma";
        QTest::newRow("path, Escape") << int(Qt::Key_L) << "gamma" << int(Qt::Key_Escape) << "";
        QTest::newRow("filter, Escape") << int(Qt::Key_F) << "alfa" << int(Qt::Key_Escape) << "";
        QTest::newRow("empty filter, Escape") << int(Qt::Key_F) << "" << int(Qt::Key_Escape) << "";
    }
    void leavingAFieldGivesTheKeysBack()
    {
        QFETCH(int, into);
        QFETCH(QString, typed);
        QFETCH(int, leave);
        QFETCH(QString, folder);
        key(into, Qt::ControlModifier);
        auto* bar = paneView(0)->header()->findChild<BreadcrumbBar*>();
        // Ctrl+L is expected to put the path bar into editing and Ctrl+F to focus the toolbar's
        // field, so the key decides which field to watch.
        QLineEdit* field = into == Qt::Key_L ? static_cast<QLineEdit*>(bar->field()) : searchText();
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClicks(field, typed);
        // Compared without polling: the filter has to follow the typing directly. For the empty
        // row this checks that it is still empty.
        if (into == Qt::Key_F)
            QCOMPARE(pane()->filter(), typed);
        key(leave);
        QTRY_COMPARE(focusedPart(), QStringLiteral("list0"));
        QCOMPARE(pane()->currentURL(), u(m_root + folder));
        // These hold for every row, so they also catch a path bar left in editing or a filter text
        // that outlives Escape.
        QVERIFY(!bar->isEditing());
        QVERIFY(pane()->filter().isEmpty());
        QVERIFY(searchText()->text().isEmpty());
    }

    // Tab and Maiusc+Tab go round the sidebar, the list, the transfer panel's controls
    // and the search field; in dual mode Tab from a list goes to the other pane.
    void tabGoesRound_data()
    {
        QTest::addColumn<bool>("dual");
        QTest::addColumn<bool>("transfer");
        QTest::addColumn<bool>("fromCrumb");
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QStringList>("parts");
        const int tab = Qt::Key_Tab;
        const int back = Qt::Key_Backtab;
        // Starting in list0, which init() focused, three Tabs pass the search field and the
        // sidebar and come back to the list.
        QTest::newRow("Tab") << false << false << false << QList<int> { tab, tab, tab }
                             << QStringList { "search", "sidebar", "list0" };
        QTest::newRow("Maiusc+Tab") << false << false << false << QList<int> { back, back, back }
                                    << QStringList { "sidebar", "search", "list0" };
        // The running job adds one stop between list and search. Three Tabs reach the sidebar,
        // then two steps back retrace search and the Annulla button.
        QTest::newRow("with a transfer") << false << true << false << QList<int> { tab, tab, tab, back, back }
                                         << QStringList { "transfer:Annulla", "search", "sidebar", "search", "transfer:Annulla" };
        // Tab alternates between the lists, list0 to list1 to list0, and does not leave them;
        // Maiusc+Tab from list0 goes out to the sidebar, and Tab from there comes back to list0.
        QTest::newRow("dual") << true << false << false << QList<int> { tab, tab, back, tab, tab }
                              << QStringList { "list1", "list0", "sidebar", "list0", "list1" };
        QTest::newRow("from a crumb") << false << false << true << QList<int> { tab } << QStringList { "list0" };
    }
    void tabGoesRound()
    {
        QFETCH(bool, dual);
        QFETCH(bool, transfer);
        QFETCH(bool, fromCrumb);
        QFETCH(QList<int>, keys);
        QFETCH(QStringList, parts);
        // Holds the job open for the length of the walk. The task captures it by reference, so the
        // job has to end before this function returns; waitForIdle() below sees to that.
        QSemaphore open;
        if (transfer) {
            TransferQueue::shared().enqueueTask(QStringLiteral("Comprimi «gamma»"), [&open](JobControl& control) {
                // Waits in slices of 5 ms and looks at the cancel flag between them, so the job
                // ends on either a cancel or the release() below.
                while (!open.tryAcquire(1, 5))
                    if (control.cancelled())
                        throw CancelledError();
            });
            // Without this wait the first Tab could come before the panel has any control to stop
            // at, and the round would look like the one without a transfer.
            QTRY_VERIFY(!m_window->content()->transferPanel()->keyboardControls().isEmpty());
        }
        if (dual) {
            workspace()->currentTab()->toggleDual();
            // The expected parts count from the first pane, so it is made active and focused
            // whichever pane toggleDual() leaves active.
            workspace()->currentTab()->setActivePane(0);
            focusList(0);
        }
        if (fromCrumb) {
            auto* bar = paneView(0)->header()->findChild<BreadcrumbBar*>();
            QVERIFY(!bar->crumbs().isEmpty());
            bar->crumbs().last()->setFocus();
            QTRY_VERIFY(bar->crumbs().last()->hasFocus());
        }
        QStringList reached;
        for (int k : keys) {
            // Backtab is sent with Shift, the way a real keyboard produces it.
            key(k, k == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
            reached << focusedPart();
        }
        QCOMPARE(reached, parts);
        // The queue is shared by all tests: a job left in it could keep its controls in the panel
        // and add a stop to the next round. Hence cancel, wait until idle, then dismiss.
        if (transfer) {
            for (const auto& job : TransferQueue::shared().jobs())
                TransferQueue::shared().cancel(job);
            open.release(1);
            QVERIFY(TransferQueue::shared().waitForIdle());
            for (const auto& job : TransferQueue::shared().jobs())
                TransferQueue::shared().dismiss(job);
        }
    }

    // Return and Space on a sidebar row open it as a click does: the rows that act on
    // the pane hand it the keys, the "Nuova …" rows ask for their sheet.
    void sidebarRowsOpenFromTheKeyboard_data()
    {
        QTest::addColumn<int>("section");
        QTest::addColumn<QString>("row");
        QTest::addColumn<int>("key");
        // The section travels through the data table as an int and is cast back to the enum in the
        // test.
        const int favorites = int(SidebarView::Section::favorites);
        QTest::newRow("favourite, Return") << favorites << "gamma" << int(Qt::Key_Return);
        QTest::newRow("favourite, Space") << favorites << "gamma" << int(Qt::Key_Space);
        QTest::newRow("tag, Enter") << int(SidebarView::Section::tags) << "Rosso" << int(Qt::Key_Enter);
        QTest::newRow("new smart folder, Space")
            << int(SidebarView::Section::smartFolders) << "Nuova cartella intelligente…" << int(Qt::Key_Space);
        QTest::newRow("new connection, Return")
            << int(SidebarView::Section::connections) << "Nuova connessione di rete…" << int(Qt::Key_Return);
    }
    void sidebarRowsOpenFromTheKeyboard()
    {
        QFETCH(int, section);
        QFETCH(QString, row);
        // This local hides the static helper key(), which is why the calls below name it with the
        // class.
        QFETCH(int, key);
        QTreeWidgetItem* item = sidebarRow(SidebarView::Section(section), row);
        QVERIFY(item);
        // Reached by Maiusc+Tab from the list, the row chosen with the arrows.
        KeyboardReachTest::key(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(focusedPart(), QStringLiteral("sidebar"));
        sidebar()->setCurrentItem(item);
        // Qt::Key_Enter is the key of the numeric keypad, so it carries the keypad modifier;
        // Return and Space go without.
        KeyboardReachTest::key(key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        switch (SidebarView::Section(section)) {
        case SidebarView::Section::favorites:
            // The folder is compared at once and only the focus is polled: opening the row sets
            // the pane's URL directly, while the keys may follow later.
            QCOMPARE(pane()->currentURL(), u(m_root + QStringLiteral("/gamma")));
            QTRY_COMPARE(focusedPart(), QStringLiteral("list0"));
            break;
        case SidebarView::Section::tags:
            // Checked first because the next line dereferences the tag.
            QVERIFY(pane()->activeTag());
            QCOMPARE(pane()->activeTag()->name, row);
            QTRY_COMPARE(focusedPart(), QStringLiteral("list0"));
            break;
        case SidebarView::Section::smartFolders:
            QVERIFY(workspace()->smartFolderRequest());
            QTRY_VERIFY(m_window->content()->currentSheet());
            break;
        // Reached by the connections row. Only the request is checked, and it is then cleared so
        // that none is pending when the window is deleted.
        default:
            QVERIFY(workspace()->shareRequest());
            workspace()->setShareRequest(std::nullopt);
            break;
        }
    }

    // A sheet opened by a click on a sidebar row keeps the keys when the window below is
    // activated again, as the second click of a double click does.
    void sheetKeepsTheKeysAfterADoubleClick()
    {
        QTreeWidgetItem* item = sidebarRow(SidebarView::Section::smartFolders, QStringLiteral("Nuova cartella intelligente…"));
        QVERIFY(item);
        // visualItemRect() is in viewport coordinates, so both clicks are sent to the viewport and
        // not to the tree itself.
        const QPoint at = sidebar()->visualItemRect(item).center();
        QTest::mouseClick(sidebar()->viewport(), Qt::LeftButton, {}, at);
        QPointer<QDialog> sheet;
        // The assignment sits inside the condition so that each poll asks for the sheet again; it
        // may not exist at the first try.
        QTRY_VERIFY((sheet = m_window->content()->currentSheet()) && sheet->isVisible());
        QTest::mouseDClick(sidebar()->viewport(), Qt::LeftButton, {}, at);
        // Activates the window below on purpose: the sheet must take the activation back, and the
        // focus must be inside it and not merely on an active window.
        m_window->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(sheet.data()));
        QTRY_VERIFY(sheet->isAncestorOf(QApplication::focusWidget()));
        sheet->reject();
    }

    // The Menu key and Maiusc+F10 open the context menu of the current row, beside it,
    // wherever the pointer is: in the list, the icons, the columns and the sidebar.
    void contextMenuAtTheCurrentRow_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("mods");
        // Four places with two keys each give eight rows, named like "icons, Menu".
        for (const char* where : { "list", "icons", "columns", "sidebar" }) {
            QTest::addRow("%s, Menu", where) << QString::fromLatin1(where) << int(Qt::Key_Menu) << int(Qt::NoModifier);
            QTest::addRow("%s, Maiusc+F10", where) << QString::fromLatin1(where) << int(Qt::Key_F10) << int(Qt::ShiftModifier);
        }
    }
    void contextMenuAtTheCurrentRow()
    {
        QFETCH(QString, where);
        QFETCH(int, key);
        QFETCH(int, mods);
        // The pointer rests far from every row.
        QTest::mouseMove(m_window, QPoint(m_window->width() - 5, m_window->height() - 5));
        QAbstractItemView* view = nullptr;
        QModelIndex current;
        if (where == QLatin1String("sidebar")) {
            QTreeWidgetItem* item = sidebarRow(SidebarView::Section::favorites, QStringLiteral("gamma"));
            QVERIFY(item);
            sidebar()->setFocus();
            QTRY_VERIFY(sidebar()->hasFocus());
            sidebar()->setCurrentItem(item);
            view = sidebar();
        } else {
            if (where == QLatin1String("icons"))
                pane()->setViewMode(ViewMode::icons);
            if (where == QLatin1String("columns"))
                pane()->setViewMode(ViewMode::columns);
            focusList(0);
            // In column mode the keys belong to a single column, so the first one is taken as the
            // view once it exists and lists its three items.
            if (where == QLatin1String("columns")) {
                QTRY_VERIFY(list(0)->columnBrowser() && list(0)->columnBrowser()->column(0));
                view = list(0)->columnBrowser()->column(0);
                QTRY_COMPARE(view->model()->rowCount(), 3);
                view->setFocus();
                QTRY_VERIFY(view->hasFocus());
            } else {
                view = qobject_cast<QAbstractItemView*>(list(0)->currentPresentation());
            }
            QVERIFY(view);
        }
        // Takes the second row when there is one: with three items, row 1. A menu that opened at
        // the first row regardless would then be noticed.
        current = view->model()->index(view->model()->rowCount(view->rootIndex()) > 1 ? 1 : 0, 0, view->rootIndex());
        // The sidebar keeps the gamma row made current above, as its top-level rows are sections
        // and not favourites.
        if (where == QLatin1String("sidebar"))
            current = view->currentIndex();
        // NoUpdate moves the current row and leaves the selection alone, so the menu is tested
        // against the current row.
        view->selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
        // Scrolling comes before measuring, since the rectangle of a row out of view would not lie
        // on the visible part.
        view->scrollTo(current);
        // Mapped to global coordinates because a popup menu is a window and reports its position
        // on the screen.
        const QRect row(view->viewport()->mapToGlobal(view->visualRect(current).topLeft()), view->visualRect(current).size());
        QVERIFY(!row.isEmpty());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::KeyboardModifiers(mods));
        // Read right after the key press, so the menu has to open without blocking: one run with
        // exec() would hold keyClick() until it closed.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY2(menu, "no menu opened");
        // Only the menu's top left corner has to be inside the row. QRect::bottom() is top +
        // height - 1, so a row at y 100 with height 20 accepts 100 to 119.
        QVERIFY2(menu->y() >= row.top() && menu->y() <= row.bottom() && menu->x() >= row.left() && menu->x() <= row.right(),
            qPrintable(QStringLiteral("menu at %1,%2, row %3,%4 %5×%6")
                           .arg(menu->x())
                           .arg(menu->y())
                           .arg(row.x())
                           .arg(row.y())
                           .arg(row.width())
                           .arg(row.height())));
        // The first action shows that the menu is the one for a favourite and not for another kind
        // of row.
        if (where == QLatin1String("sidebar"))
            QCOMPARE(menu->actions().first()->text(), QStringLiteral("Rimuovi dai preferiti"));
        menu->close();
    }

    // A name clash asks in the transfer panel and takes the keys where the user pressed F5:
    // Return keeps both, Escape cancels; answered, the keys go back to the list.
    void conflictQuestionTakesTheKeys_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("inOther"); // the files of the other pane's folder after
        QTest::newRow("Escape") << int(Qt::Key_Escape) << QStringList { "alfa.txt" };
        // Keeping both adds "alfa 2.txt" beside the file already there. It comes first because the
        // list is sorted by name and a space sorts before a dot.
        QTest::newRow("Return") << int(Qt::Key_Return) << QStringList { "alfa 2.txt", "alfa.txt" };
    }
    void conflictQuestionTakesTheKeys()
    {
        QFETCH(int, answer);
        QFETCH(QStringList, inOther);
        const QString other = m_root + QStringLiteral("/gamma");
        // Creates the clash: a file of the same name in the target folder, written before the
        // second pane goes there.
        TestEnvironment::writeFile(other + QStringLiteral("/alfa.txt"), "y");
        workspace()->currentTab()->toggleDual();
        workspace()->currentTab()->pane(1)->navigate(u(other));
        // The copy goes from the active pane to the other, so the first pane must be active and
        // focused before F5.
        workspace()->currentTab()->setActivePane(0);
        focusList(0);
        pane()->setSelection({ u(m_root + QStringLiteral("/alfa.txt")) });
        key(Qt::Key_F5);
        // The question is asked once the running job meets the clash, so the focus is polled until
        // it is on a button; the text then shows that keeping both is the default.
        QTRY_VERIFY(qobject_cast<QPushButton*>(QApplication::focusWidget()));
        QCOMPARE(static_cast<QPushButton*>(QApplication::focusWidget())->text(), QStringLiteral("Mantieni entrambi"));
        QVERIFY(m_window->content()->transferPanel()->isAncestorOf(QApplication::focusWidget()));
        key(answer);
        // The folder is read only after the job has ended, otherwise the copy might not be there
        // yet.
        QVERIFY(TransferQueue::shared().waitForIdle());
        QTRY_COMPARE(focusedPart(), QStringLiteral("list0"));
        QCOMPARE(QDir(other).entryList(QDir::Files, QDir::Name), inOther);
        // Iterates over a copy, because dismissing takes jobs out of the queue.
        for (const auto& job : QList(TransferQueue::shared().jobs()))
            TransferQueue::shared().dismiss(job);
    }

    // The column view chosen from the command palette has the keys at once: Down picks the
    // row after the one shown selected, the Menu key opens that row's menu.
    void columnViewFromThePaletteHasTheKeys()
    {
        pane()->setSelection({ u(m_root + QStringLiteral("/alfa.txt")) });
        workspace()->setShowQuickOpen(true);
        // Guarded, since the palette may be deleted when it closes; the wait further down accepts
        // both a deleted and a hidden one.
        QPointer<QuickOpenView> palette;
        QTRY_VERIFY((palette = qobject_cast<QuickOpenView*>(m_window->content()->currentSheet())));
        QTRY_VERIFY(palette->searchField()->hasFocus());
        QTest::keyClicks(palette->searchField(), QStringLiteral("vista a colonne"));
        QTest::keyClick(palette->searchField(), Qt::Key_Return);
        QTRY_COMPARE(pane()->viewMode(), ViewMode::columns);
        QTRY_VERIFY(!palette || !palette->isVisible());
        ColumnBrowserView* columns = nullptr;
        QTRY_VERIFY((columns = list(0)->columnBrowser()) && columns->column(0));
        // The column must have its rows before Down is pressed, or there would be no next row to
        // go to.
        QTRY_COMPARE(columns->column(0)->model()->rowCount(), 3);
        // The window manager hands the window back its activation when the sheet goes.
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(columns->column(0)));
        // alfa.txt is selected: Down goes to beta.txt, not to the top row.
        QTRY_VERIFY(columns->column(0)->selectionModel()->isSelected(columns->column(0)->currentIndex()));
        key(Qt::Key_Down);
        QTRY_COMPARE(pane()->selection(), QSet<QUrl> { u(m_root + QStringLiteral("/beta.txt")) });
        key(Qt::Key_Menu);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY2(menu, "no menu opened");
        menu->close();
    }

    // The columns made again for another folder keep the keys.
    void columnViewKeepsTheKeysInAnotherFolder()
    {
        pane()->setViewMode(ViewMode::columns);
        ColumnBrowserView* columns = nullptr;
        QTRY_VERIFY((columns = list(0)->columnBrowser()) && columns->column(0));
        // No focusList() here: the list had the keys from init(), and changing the view mode must
        // pass them on to the first column.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(columns->column(0)));
        pane()->navigate(u(m_root + QStringLiteral("/gamma")));
        // The new folder becomes the only column; it is not added to the right of the old one.
        QTRY_COMPARE(columns->columns(), QList<QUrl> { u(m_root + QStringLiteral("/gamma")) });
        // column(0) is asked for again at each poll, because the column focused before has been
        // replaced.
        QTRY_VERIFY(columns->column(0) && QApplication::focusWidget() == columns->column(0));
    }

    // Down goes on from the row shown selected in the list too, after a filter was cleared.
    void downFromTheSelectedRowAfterAFilter()
    {
        TestEnvironment::writeFile(m_root + QStringLiteral("/x.bin"), "x");
        // The file was written behind the pane's back, so it is listed by an explicit reload
        // before its rows are counted.
        pane()->reload();
        QTRY_COMPARE(pane()->visibleItems().size(), 4);
        key(Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(searchText()->hasFocus());
        // "x.b" fits x.bin alone; a plain "x" would also fit the two .txt names.
        QTest::keyClicks(searchText(), QStringLiteral("x.b"));
        QTRY_COMPARE(pane()->visibleItems().size(), 1);
        // Selected while it is the single row, so clearing the filter moves it from row 0 of 1 to
        // the last of 4. The selection has to follow the file and not the row number.
        pane()->setSelection({ u(m_root + QStringLiteral("/x.bin")) });
        key(Qt::Key_Escape);
        QTRY_COMPARE(focusedPart(), QStringLiteral("list0"));
        QTRY_COMPARE(pane()->visibleItems().size(), 4);
        QCOMPARE(pane()->selection(), QSet<QUrl> { u(m_root + QStringLiteral("/x.bin")) });
        // Up from x.bin must give beta.txt, which holds because the folder gamma is listed ahead
        // of the files. A current row left at the filter's position would give something else.
        key(Qt::Key_Up);
        QTRY_COMPARE(pane()->selection(), QSet<QUrl> { u(m_root + QStringLiteral("/beta.txt")) });
    }

    // A file made outside shows in the column view after Ctrl+R, with the pick kept.
    void columnViewReloads()
    {
        TestEnvironment::writeFile(m_root + QStringLiteral("/gamma/dentro.txt"), "x");
        pane()->setViewMode(ViewMode::columns);
        ColumnBrowserView* columns = nullptr;
        QTRY_VERIFY((columns = list(0)->columnBrowser()) && columns->column(0));
        QTRY_COMPARE(columns->column(0)->model()->rowCount(), 3);
        // Selecting a folder opens its contents as the second column, here with dentro.txt as its
        // one row.
        pane()->setSelection({ u(m_root + QStringLiteral("/gamma")) });
        QTRY_VERIFY(columns->column(1));
        QTRY_COMPARE(columns->column(1)->model()->rowCount(), 1);
        // One new file for each open column: the first must grow from 3 rows to 4 and the second
        // from 1 to 2, so a reload of the first alone is not enough.
        TestEnvironment::writeFile(m_root + QStringLiteral("/delta.txt"), "x");
        TestEnvironment::writeFile(m_root + QStringLiteral("/gamma/altro.txt"), "x");
        columns->column(0)->setFocus();
        QTRY_VERIFY(columns->column(0)->hasFocus());
        key(Qt::Key_R, Qt::ControlModifier);
        QTRY_COMPARE(pane()->visibleItems().size(), 4);
        QTRY_COMPARE(columns->column(0)->model()->rowCount(), 4);
        QTRY_COMPARE(columns->column(1)->model()->rowCount(), 2);
        // The second column must survive the reload, and gamma must still be the pick that keeps
        // it open.
        QCOMPARE(columns->columns().size(), 2);
        QCOMPARE(columns->column(0)->selectedUrls(), QSet<QUrl> { u(m_root + QStringLiteral("/gamma")) });
    }

    // A tab opened or chosen from the keyboard has the keys in its list.
    void tabsFromTheKeyboardHaveTheKeys()
    {
        key(Qt::Key_T, Qt::ControlModifier);
        QTRY_COMPARE(workspace()->tabs().size(), 2);
        // focusedPart() knows only the tab on show, so the number of tabs or the current tab is
        // compared first to tell which tab this list belongs to.
        QTRY_COMPARE(focusedPart(), QStringLiteral("list0"));
        key(Qt::Key_PageDown, Qt::ControlModifier); // the next tab, round to the first
        QTRY_COMPARE(workspace()->currentTab(), workspace()->tabs().first());
        QTRY_COMPARE(focusedPart(), QStringLiteral("list0"));
    }

    // Closing the second pane with the keys in it hands them to the first.
    void closingTheSecondPaneKeepsTheKeys()
    {
        workspace()->currentTab()->toggleDual();
        workspace()->currentTab()->setActivePane(1);
        // The view of the second pane has to exist before focusList(1) dereferences it.
        QTRY_VERIFY(paneView(1));
        focusList(1);
        // Leaves dual mode while the second list has the focus, so the keys must move and not
        // vanish with the closing pane.
        workspace()->currentTab()->toggleDual();
        QTRY_COMPARE(focusedPart(), QStringLiteral("list0"));
    }

    // Escape from the list closes the preview, as Space does.
    void escapeClosesQuickLook()
    {
        pane()->setSelection({ u(m_root + QStringLiteral("/alfa.txt")) });
        key(Qt::Key_Space);
        QTRY_VERIFY(QuickLookController::shared().isVisible());
        // The preview must not take the keys. Escape is sent to the focus widget, so this also
        // ensures that it is the list that closes the preview.
        QCOMPARE(focusedPart(), QStringLiteral("list0"));
        key(Qt::Key_Escape);
        QTRY_VERIFY(!QuickLookController::shared().isVisible());
        QCOMPARE(focusedPart(), QStringLiteral("list0"));
    }

    // Maiusc+Tab into the sidebar lands on the row last used, also after its section was
    // made again.
    void sidebarKeepsTheRowLastUsed()
    {
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(focusedPart(), QStringLiteral("sidebar"));
        QTreeWidgetItem* gamma = sidebarRow(SidebarView::Section::favorites, QStringLiteral("gamma"));
        QVERIFY(gamma);
        sidebar()->setCurrentItem(gamma);
        key(Qt::Key_Return);
        QTRY_COMPARE(focusedPart(), QStringLiteral("list0"));
        // The favourites change meanwhile: the section is made again.
        FavoritesStore::shared().toggle(u(m_root));
        // The root was no favourite, so the toggle added it under its folder name. Its row
        // appearing shows that the section was rebuilt, and the gamma pointer from above must not
        // be used after that.
        QTRY_VERIFY(sidebarRow(SidebarView::Section::favorites, QFileInfo(m_root).fileName()));
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(focusedPart(), QStringLiteral("sidebar"));
        QVERIFY(sidebar()->currentItem());
        // Compared by title, as the row is a new item even when it stands for the same favourite.
        QCOMPARE(sidebar()->currentItem()->text(0), QStringLiteral("gamma"));
    }

    // F1 opens the help; Ctrl+R lists the pane's folder again (F5 is the dual mode's copy).
    void helpAndReload()
    {
        key(Qt::Key_F1);
        QWidget* help = nullptr;
        // The lambda runs again at each poll and gives the visible top-level window with the
        // help's object name, or null while there is none.
        QTRY_VERIFY((help = [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("helpWindow") && w->isVisible())
                    return w;
            // The cast gives both returns the same type, which the lambda needs to deduce its own.
            return static_cast<QWidget*>(nullptr);
        }()));
        help->close();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        focusList(0);
        TestEnvironment::writeFile(m_root + QStringLiteral("/delta.txt"), "x");
        // Still three right after writing the file, so the fourth item below is put down to
        // Ctrl+R.
        QCOMPARE(pane()->visibleItems().size(), 3);
        key(Qt::Key_R, Qt::ControlModifier);
        QTRY_COMPARE(pane()->visibleItems().size(), 4);
        QCOMPARE(focusedPart(), QStringLiteral("list0"));
    }
};

// The class with Q_OBJECT is declared in this .cpp, so its generated meta-object code has to be
// included at the end, after the class.
BRIVEL_TEST_WIDGETS_MAIN(KeyboardReachTest)
#include "tst_keyboardreach.moc"
