/*
 * Drives one pane's list table, icon grid and column browser with real clicks, keys, wheel,
 * gestures and drops, then checks the pane model, the menus or the disk. A FileListView is built
 * over a TabState and a pane index; events go to a viewport, and the outcome is read back from
 * that pane's FileBrowserModel. Tests that leave files alone share the folder in m_dir, while
 * those that move, rename or create files build their own. Listings, transfers and thumbnails
 * finish after the call that starts them, so they are awaited. Changes to the folder size setting
 * and the dock are undone by the test that makes them.
 */
#include "ByteNames.h"
#include "ProgramApplication.h"
#include "TestEnvironment.h"
#include "core/base/AppEvents.h"
#include "core/files/DockStore.h"
#include "core/files/FileBrowserModel.h"
#include "core/files/FolderSizes.h"
#include "core/files/TagStore.h"
#include "core/thumbnails/ThumbnailService.h"
#include "core/workspace/TabState.h"
#include "platform/FileOps.h"
#include "platform/UserDefaults.h"
#include "views/folderviews/ColumnBrowserView.h"
#include "views/folderviews/FileDrops.h"
#include "views/folderviews/FileItemModel.h"
#include "views/folderviews/FileListView.h"
#include "views/folderviews/FileTableView.h"
#include "views/folderviews/IconGridView.h"
#include "views/folderviews/ThumbnailView.h"
#include "views/shell/WindowRouter.h"

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>

#include <sys/time.h>
#include <utime.h>

namespace
{
// Gives a file or folder a fixed time, so date order doesn't depend on how fast the fixture was
// written. QVERIFY leaves only this helper when it fails: the running test is marked as failed,
// but its caller goes on.
void setTime(const QString& path, qint64 secs)
{
    // The first field is the access time, the second the modification time; both get the same
    // second.
    struct utimbuf t {
        static_cast<time_t>(secs), static_cast<time_t>(secs)
    };
    // encodeName turns the path into the bytes the file system uses, which matters for names such
    // as "café.md".
    QVERIFY(::utime(QFile::encodeName(path).constData(), &t) == 0);
}

// Flattens a menu into texts that can be compared with a list in one step. A separator becomes
// "-", and a submenu shows up as the title of its own entry, without its contents.
QStringList titles(const QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

// Keeps the order of the items, since the sorting tests compare whole lists and not sets.
QStringList names(const QList<FileItem>& items)
{
    QStringList out;
    for (const FileItem& i : items)
        out << i.name;
    return out;
}

// Builds the URL the way the tests compare it with the pane's own URLs. The name is a plain path
// part, not URL text, so spaces and accents need no escaping by the caller, and it may hold a
// slash, as in "Alpha/inside.txt".
QUrl urlOf(const QString& folder, const QString& name)
{
    return QUrl::fromLocalFile(folder + QLatin1Char('/') + name);
}
} // namespace

// QTest runs the private slots in the order they are declared, and a slot with a matching "_data"
// slot runs once per row of it. The helpers above the slots are ordinary methods, so they are not
// run as tests.
class TestFileListView : public QObject
{
    Q_OBJECT

    QString m_dir;

    // A folder with two subfolders and files of known sizes, dates and kinds.
    QString makeFixture()
    {
        // Creates seven entries: two folders and five files. In name order the rows are 0 Alpha, 1
        // beta, 2 café.md, 3 CAFETERIA, 4 file 2.txt, 5 file 10.txt, 6 zeta.png, and the tests
        // that click by row number rely on this. An added entry shifts those rows and breaks the
        // counts of 7.
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("pane"));
        QDir(dir).mkdir(QStringLiteral("beta"));
        QDir(dir).mkdir(QStringLiteral("Alpha"));
        TestEnvironment::writeFile(dir + QStringLiteral("/file 10.txt"), QByteArray(300, 'x'));
        TestEnvironment::writeFile(dir + QStringLiteral("/file 2.txt"), QByteArray(20, 'x'));
        TestEnvironment::writeFile(dir + QStringLiteral("/café.md"), QByteArray(1000, 'x'));
        TestEnvironment::writeFile(dir + QStringLiteral("/CAFETERIA"), QByteArray(5, 'x'));
        // A real picture, so that the thumbnail tests have something to decode. Its size in bytes
        // is up to the PNG encoder, unlike the other four files, whose sizes are 300, 20, 1000 and
        // 5.
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        image.save(dir + QStringLiteral("/zeta.png"));
        // Times are set after all the writing, because a write would replace them with the current
        // time. From oldest to newest they run Alpha, beta, café.md, zeta.png, file 10.txt,
        // CAFETERIA, file 2.txt, an order that differs from both names and sizes.
        setTime(dir + QStringLiteral("/file 10.txt"), 1'600'000'000);
        setTime(dir + QStringLiteral("/file 2.txt"), 1'700'000'000);
        setTime(dir + QStringLiteral("/café.md"), 1'500'000'000);
        setTime(dir + QStringLiteral("/CAFETERIA"), 1'650'000'000);
        setTime(dir + QStringLiteral("/zeta.png"), 1'550'000'000);
        // Two mkdir calls may or may not fall in one clock tick: the folders get their own times.
        setTime(dir + QStringLiteral("/Alpha"), 1'400'000'000);
        setTime(dir + QStringLiteral("/beta"), 1'450'000'000);
        return dir;
    }

    // Opens a tab whose two panes show the same folder and returns once both have listed it. The
    // caller owns the tab and must keep it alive longer than the views built on it.
    std::unique_ptr<TabState> makeTab(const QString& dir)
    {
        auto tab = std::make_unique<TabState>(QUrl::fromLocalFile(dir));
        // The second pane lists when it is first shown; the tests use both at once.
        tab->pane(1)->ensureListed();
        // The expected count comes from the disk, without "." and "..", and without hidden
        // entries, as QDir::Hidden is not asked for. A folder holding a hidden file would thus
        // still match a pane that hides it.
        const qsizetype n = QDir(dir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size();
        // qWaitFor runs the event loop while it waits, which lets the listings arrive. If it times
        // out, the tab is still returned after a warning, and the checks in the calling test then
        // show what is missing.
        const bool listed
            = QTest::qWaitFor([&] { return tab->pane(0)->items().size() == n && tab->pane(1)->items().size() == n; });
        if (!listed)
            qWarning("the panes did not list %s", qPrintable(dir));
        return tab;
    }

    // Clicks the centre of the row's cell in column 1, so the row is picked by a click beside the
    // name. Rows count in the order shown, and visualRect gives viewport coordinates, which is why
    // the event goes to the viewport and not to the table.
    void clickRow(FileTableView* table, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const QRect r = table->visualRect(table->model()->index(row, 1));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, modifiers, r.center());
    }

private slots:
    // Runs once, before the first test. The folder is then shared by the whole class, so a test
    // using m_dir must not add, remove or rename anything in it.
    void initTestCase() { m_dir = makeFixture(); }

    // The column numbers are those of the table: 0 is the name, 1 the date, 3 the size. The order
    // travels as an int and is cast back in the test.
    void sorting_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("order");
        QTest::addColumn<QStringList>("expected");
        // Folders first in every order; numbers inside names compare by value.
        QTest::newRow("name ascending") << 0 << int(Qt::AscendingOrder)
                                        << QStringList { "Alpha", "beta", "café.md", "CAFETERIA", "file 2.txt", "file 10.txt",
                                               "zeta.png" };
        // Descending reverses each group on its own: beta comes before Alpha, yet both stay above
        // the files.
        QTest::newRow("name descending") << 0 << int(Qt::DescendingOrder)
                                         << QStringList { "beta", "Alpha", "zeta.png", "file 10.txt", "file 2.txt", "CAFETERIA",
                                                "café.md" };
        // Follows the times set in makeFixture: café.md at 1.50 billion seconds, zeta.png at 1.55,
        // file 10.txt at 1.60, CAFETERIA at 1.65, file 2.txt at 1.70.
        QTest::newRow("date ascending") << 1 << int(Qt::AscendingOrder)
                                        << QStringList { "Alpha", "beta", "café.md", "zeta.png", "file 10.txt", "CAFETERIA",
                                               "file 2.txt" };
        // The folders stay in ascending name order here, though the sizes descend. Only these
        // first two names are compared by position; the test checks the files as a set and then by
        // their sizes.
        QTest::newRow("size descending") << 3 << int(Qt::DescendingOrder)
                                         << QStringList { "Alpha", "beta", "café.md", "file 10.txt", "file 2.txt", "CAFETERIA",
                                                "zeta.png" };
    }

    void sorting()
    {
        QFETCH(int, column);
        QFETCH(int, order);
        QFETCH(QStringList, expected);
        auto tab = makeTab(m_dir);
        FileListView view(nullptr, tab.get(), 0);
        view.resize(700, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The header is clicked like a user does: once sorts ascending, twice reverses.
        QHeaderView* header = view.tableView()->horizontalHeader();
        // The middle of the section, because a press near its edge would grab the resize handle
        // instead of sorting.
        const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
        // A new view starts sorted by name ascending, so that row needs no click. For "name
        // descending" one click on the already sorted column reverses it; for any other column
        // this click sorts it ascending.
        if (column != 0 || order == Qt::DescendingOrder)
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
        // The second click comes only if the first left the wrong order. "date ascending" is done
        // after one click, while "size descending" goes ascending first and is reversed here.
        if (view.itemModel()->sortOrder() != Qt::SortOrder(order))
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
        QCOMPARE(view.itemModel()->sortColumn(), column);
        QCOMPARE(int(view.itemModel()->sortOrder()), order);
        if (column == 3) {
            // Files: sizes descending; "zeta.png" size depends on the encoder, so find it.
            QStringList got = names(view.sortedItems());
            QCOMPARE(got.mid(0, 2), expected.mid(0, 2));
            QCOMPARE(QSet<QString>(got.begin() + 2, got.end()), QSet<QString>(expected.begin() + 2, expected.end()));
            // Starts at the largest value, so the first file passes whatever its size. Each later
            // file must be no larger than the one before it; mid(2) leaves out the two folders.
            qint64 previous = std::numeric_limits<qint64>::max();
            for (const FileItem& item : view.sortedItems().mid(2)) {
                QVERIFY(item.sortSize() <= previous);
                previous = item.sortSize();
            }
            return;
        }
        QCOMPARE(names(view.sortedItems()), expected);
    }

    // The filter has blanks before it and a tab after it, and neither an accent nor a capital. It
    // still has to find both "café.md" and "CAFETERIA", so trimming, accents and case are covered
    // by one string.
    void filterIsTrimmedAndIgnoresAccents()
    {
        auto tab = makeTab(m_dir);
        FileListView view(nullptr, tab.get(), 0);
        tab->pane(0)->setFilter(QStringLiteral("  cafe\t"));
        QCOMPARE(names(view.sortedItems()), (QStringList { "café.md", "CAFETERIA" }));
        // Select All selects what is shown, not the whole folder.
        view.selectAll();
        QCOMPARE(tab->pane(0)->selection(), (QSet<QUrl> { urlOf(m_dir, "café.md"), urlOf(m_dir, "CAFETERIA") }));
    }

    // Checks both directions between table and pane: clicks in the table change the pane's
    // selection, and a selection set on the pane shows in the table. It needs two views on one tab
    // to see the active frame pass from one to the other.
    void tableSelectionClicks()
    {
        auto tab = makeTab(m_dir);
        tab->toggleDual();
        FileListView left(nullptr, tab.get(), 0);
        FileListView right(nullptr, tab.get(), 1);
        left.resize(600, 400);
        right.resize(600, 400);
        left.show();
        right.show();
        QVERIFY(QTest::qWaitForWindowExposed(&right));
        FileTableView* table = right.tableView();
        FileBrowserModel* pane = tab->pane(1);
        // The left pane is made active first; otherwise the checks after the click couldn't tell
        // that the click itself switched panes.
        tab->setActivePane(0);
        QVERIFY(left.showsActiveFrame());
        QVERIFY(!right.showsActiveFrame());

        // Row 2 is café.md and becomes the start of the range. Shift on row 4 then takes rows 2 to
        // 4, and Ctrl on row 3 removes CAFETERIA from the middle, leaving rows 2 and 4.
        clickRow(table, 2);
        QCOMPARE(pane->selection(), QSet<QUrl> { urlOf(m_dir, "café.md") });
        // Working in a pane makes it the active one, and the frame follows.
        QCOMPARE(tab->activePane(), 1);
        QVERIFY(right.showsActiveFrame());
        QVERIFY(!left.showsActiveFrame());
        clickRow(table, 4, Qt::ShiftModifier);
        QCOMPARE(
            pane->selection(), (QSet<QUrl> { urlOf(m_dir, "café.md"), urlOf(m_dir, "CAFETERIA"), urlOf(m_dir, "file 2.txt") }));
        clickRow(table, 3, Qt::ControlModifier);
        QCOMPARE(pane->selection(), (QSet<QUrl> { urlOf(m_dir, "café.md"), urlOf(m_dir, "file 2.txt") }));
        // A selection made by a command shows in the table.
        pane->setSelection({ urlOf(m_dir, "zeta.png") });
        QCOMPARE(table->selectedUrls(), QSet<QUrl> { urlOf(m_dir, "zeta.png") });
    }

    // Moves through the seven rows by key: from row 0, Down twice reaches row 2, Shift+Down
    // extends to row 3, End goes to row 6 and Home back to row 0. End and Home without Shift
    // replace the selection, so only one item is left each time.
    void keyboardNavigation()
    {
        auto tab = makeTab(m_dir);
        FileListView view(nullptr, tab.get(), 0);
        view.resize(600, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        FileTableView* table = view.tableView();
        table->setFocus();
        FileBrowserModel* pane = tab->pane(0);
        clickRow(table, 0);
        QTest::keyClick(table, Qt::Key_Down);
        QTest::keyClick(table, Qt::Key_Down);
        QCOMPARE(pane->selection(), QSet<QUrl> { urlOf(m_dir, "café.md") });
        QTest::keyClick(table, Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(pane->selection(), (QSet<QUrl> { urlOf(m_dir, "café.md"), urlOf(m_dir, "CAFETERIA") }));
        QTest::keyClick(table, Qt::Key_End);
        QCOMPARE(pane->selection(), QSet<QUrl> { urlOf(m_dir, "zeta.png") });
        QTest::keyClick(table, Qt::Key_Home);
        QCOMPARE(pane->selection(), QSet<QUrl> { urlOf(m_dir, "Alpha") });
        // Return opens the selected folder in the pane.
        QTest::keyClick(table, Qt::Key_Return);
        // Home left the folder Alpha selected, so Return has something to open. This comes last
        // because the pane then shows another folder and the row numbers no longer hold.
        QTRY_COMPARE(pane->currentURL(), urlOf(m_dir, "Alpha"));
    }

    // Follows the anchor through a series of clicks. A plain or Ctrl click moves the anchor, while
    // a Shift click keeps it, so two Shift clicks in a row both count from the same item.
    void iconGridClicks()
    {
        auto tab = makeTab(m_dir);
        // The mode is set before the view is built, so the view has to come up with the grid as
        // its current presentation.
        tab->pane(0)->setViewMode(ViewMode::icons);
        FileListView view(nullptr, tab.get(), 0);
        view.resize(800, 500);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        IconGridView* grid = view.iconGrid();
        QCOMPARE(view.currentPresentation(), grid);
        FileBrowserModel* pane = tab->pane(0);
        auto click = [&](int row, Qt::KeyboardModifiers m = {}) {
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, m, grid->visualRect(grid->model()->index(row, 0)).center());
        };
        // Turns row numbers into the URLs the pane keeps, so the expected selections can be
        // written as rows.
        auto rows = [&](std::initializer_list<int> r) {
            QSet<QUrl> s;
            for (int i : r)
                s.insert(view.itemModel()->urlAt(i));
            return s;
        };
        // Shift without an anchor selects only the clicked item and anchors there.
        click(1, Qt::ShiftModifier);
        QCOMPARE(pane->selection(), rows({ 1 }));
        click(0);
        // The range is rebuilt from the anchor each time: 0 to 3 gives four items, and the next
        // Shift click on 1 gives 0 to 1, dropping 2 and 3.
        click(3, Qt::ShiftModifier);
        QCOMPARE(pane->selection(), rows({ 0, 1, 2, 3 }));
        click(1, Qt::ShiftModifier); // the anchor is still the first item
        QCOMPARE(pane->selection(), rows({ 0, 1 }));
        // With Ctrl added, the range from anchor 0 to 5 joins the selection instead of replacing
        // it.
        click(5, Qt::ShiftModifier | Qt::ControlModifier);
        QCOMPARE(pane->selection(), rows({ 0, 1, 2, 3, 4, 5 }));
        click(2, Qt::ControlModifier); // toggles off and becomes the anchor
        QCOMPARE(pane->selection(), rows({ 0, 1, 3, 4, 5 }));
        // Item 2 has just been deselected, yet it is the anchor: the anchor need not be part of
        // the selection.
        QCOMPARE(*grid->selectionAnchor(), view.itemModel()->urlAt(2));
        // A click beside the cells clears the selection.
        const QRect last = grid->visualRect(grid->model()->index(6, 0));
        // Near the right edge and 40 points below the last item, where no cell lies.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(grid->viewport()->width() - 3, last.bottom() + 40));
        QVERIFY(pane->selection().isEmpty());
    }

    // Drags a band over the grid in small steps and checks the selection after each. Seven items
    // in three columns give the rows 0 1 2, 3 4 5 and 6, and the positions used below depend on
    // that layout.
    void iconGridRubberBand()
    {
        auto tab = makeTab(m_dir);
        tab->pane(0)->setViewMode(ViewMode::icons);
        FileListView view(nullptr, tab.get(), 0);
        view.resize(460, 700); // three columns at the default icon size
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        IconGridView* grid = view.iconGrid();
        FileBrowserModel* pane = tab->pane(0);
        // For the icon size 72 a column must be between 104 and 128 points wide.
        QVERIFY(grid->columnWidth() >= 72 + 32 && grid->columnWidth() <= 72 + 56);
        // Item 3 begins at the same left edge as item 0, which proves that there are exactly three
        // columns.
        QCOMPARE(grid->visualRect(grid->model()->index(3, 0)).left(), grid->visualRect(grid->model()->index(0, 0)).left());
        const QRect first = grid->visualRect(grid->model()->index(0, 0));
        const QRect second = grid->visualRect(grid->model()->index(1, 0));
        QVERIFY(second.left() > first.left());
        const QRect below = grid->visualRect(grid->model()->index(6, 0));
        // The band starts at the right edge, below item 6, so it can grow up and left over the
        // cells. A press on a cell would act on that item, hence the check that no index lies
        // here.
        const QPoint start(grid->viewport()->width() - 2, below.bottom() + 20); // blank area
        QVERIFY(!grid->indexAt(start).isValid());
        QWidget* vp = grid->viewport();
        QTest::mousePress(vp, Qt::LeftButton, {}, start);
        // Less than 4 points is no rubber band.
        QMouseEvent small(
            QEvent::MouseMove, start + QPoint(-2, 0), vp->mapToGlobal(start + QPoint(-2, 0)), Qt::NoButton, Qt::LeftButton, {});
        // The move events are built by hand so that they say the left button is held. As for any
        // move, no button caused the event: the held one belongs in the second button argument.
        QApplication::sendEvent(vp, &small);
        QVERIFY(!grid->rubberBand());
        // Up and left across the cells of the last row and the one above.
        const QPoint end = grid->visualRect(grid->model()->index(3, 0)).center();
        // The band now runs from the blank corner to the centre of item 3. It touches the second
        // row and item 6 below it, but ends beneath the first row, so item 0 stays out.
        QMouseEvent move(QEvent::MouseMove, end, vp->mapToGlobal(end), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(vp, &move);
        QVERIFY(grid->rubberBand());
        QSet<QUrl> hit = pane->selection();
        QVERIFY(hit.contains(view.itemModel()->urlAt(6)));
        QVERIFY(hit.contains(view.itemModel()->urlAt(3)));
        QVERIFY(!hit.contains(view.itemModel()->urlAt(0)));
        // Shrinking the band drops the cells that leave it.
        const QPoint shrink = grid->visualRect(grid->model()->index(6, 0)).center();
        // The far corner moves back down to item 6. The selection is worked out again from the
        // band as it is now, so item 3 leaves it although the button was never released.
        QMouseEvent back(QEvent::MouseMove, shrink, vp->mapToGlobal(shrink), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(vp, &back);
        QVERIFY(!pane->selection().contains(view.itemModel()->urlAt(3)));
        QVERIFY(pane->selection().contains(view.itemModel()->urlAt(6)));
        QTest::mouseRelease(vp, Qt::LeftButton, {}, shrink);
        QVERIFY(!grid->rubberBand());
        // Releasing ends the band but keeps what it held last.
        QCOMPARE(pane->selection(), QSet<QUrl> { view.itemModel()->urlAt(6) });

        // With Ctrl the band adds to what was selected.
        pane->setSelection({ view.itemModel()->urlAt(0) });
        // Item 0 was selected beforehand and lies outside the band. Ctrl is held from the press to
        // the release, so item 0 stays and item 6 joins it.
        QTest::mousePress(vp, Qt::LeftButton, Qt::ControlModifier, start);
        QMouseEvent add(QEvent::MouseMove, shrink, vp->mapToGlobal(shrink), Qt::NoButton, Qt::LeftButton, Qt::ControlModifier);
        QApplication::sendEvent(vp, &add);
        QTest::mouseRelease(vp, Qt::LeftButton, Qt::ControlModifier, shrink);
        QCOMPARE(pane->selection(), (QSet<QUrl> { view.itemModel()->urlAt(0), view.itemModel()->urlAt(6) }));
    }

    // Each row gives the items the menu is for, whether the second pane is shown, and the titles
    // expected from top to bottom. An empty subject stands for the blank area.
    void contextMenus_data()
    {
        QTest::addColumn<QStringList>("subject");
        QTest::addColumn<bool>("dual");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("blank area of the grid")
            << QStringList {} << false
            << QStringList { "Nuova cartella", "Incolla", "-", "Mostra la dimensione delle cartelle", "-", "Apri nel Terminale" };
        QTest::newRow("one file") << QStringList { "file 2.txt" } << false
                                  << QStringList { "Apri", "Apri con", "Anteprima rapida", "-", "Taglia", "Copia", "Incolla", "-",
                                         "Tag", "Comprimi", "Rinomina…", "Sposta nel cestino", "-", "Mostra nella cartella" };
        // Compared with a file, a single folder also gets "Apri in nuova scheda", "Calcola la
        // dimensione" and "Apri nel Terminale".
        QTest::newRow("one folder") << QStringList { "Alpha" } << false
                                    << QStringList { "Apri", "Apri con", "Anteprima rapida", "Apri in nuova scheda", "-",
                                           "Taglia", "Copia", "Incolla", "-", "Tag", "Comprimi", "Rinomina…",
                                           "Calcola la dimensione", "Sposta nel cestino", "-", "Apri nel Terminale",
                                           "Mostra nella cartella" };
        // Two panes add the copy and move entries for the other pane. With several items the
        // rename entry turns into the batch one, and the new tab and terminal entries are left out
        // even though one of the items is a folder.
        QTest::newRow("several items, two panes")
            << QStringList { "Alpha", "file 2.txt" } << true
            << QStringList { "Apri", "Apri con", "Anteprima rapida", "Copia nell'altro pannello", "Sposta nell'altro pannello",
                   "-", "Taglia", "Copia", "Incolla", "-", "Tag", "Comprimi", "Rinomina multipla…", "Calcola la dimensione",
                   "Sposta nel cestino", "-", "Mostra nella cartella" };
    }

    void contextMenus()
    {
        QFETCH(QStringList, subject);
        QFETCH(bool, dual);
        QFETCH(QStringList, expected);
        // Must be set before the WorkspaceModel is built: the workspace's first tab is expected to
        // open on this folder, and the next check waits for its seven items.
        qputenv("BRIVEL_START_FOLDER", QFile::encodeName(m_dir));
        WorkspaceModel workspace;
        TabState* tab = workspace.currentTab();
        QTRY_COMPARE(tab->pane(0)->items().size(), 7);
        if (dual)
            tab->toggleDual();
        // This view gets a real workspace, where many tests here pass null, because the batch
        // rename is handed over through workspace.renameRequest().
        FileListView view(&workspace, tab, 0);
        QSet<QUrl> urls;
        for (const QString& name : subject)
            urls.insert(urlOf(m_dir, name));
        QMenu* menu = view.contextMenu(urls);
        QStringList got = titles(menu);
        // Separators at the end are ignored; those between entries still have to match.
        while (!got.isEmpty() && got.last() == QLatin1String("-"))
            got.removeLast();
        QCOMPARE(got, expected);
        // Several items open the batch rename for exactly them, sorted by path.
        for (QAction* action : menu->actions()) {
            // Only the row with several items has this entry, and the comparison above has already
            // proved that it is there. The request holds a list, so its order is checked as well.
            if (action->text() == QLatin1String("Rinomina multipla…")) {
                action->trigger();
                QVERIFY(workspace.renameRequest());
                QCOMPARE(workspace.renameRequest()->urls, QList<QUrl>({ urlOf(m_dir, "Alpha"), urlOf(m_dir, "file 2.txt") }));
            }
        }
        delete menu;
    }

    // Copies a file, so it works on its own fixture and not on m_dir. The dock folder is added
    // before the menu is built, since the menu is expected to offer it.
    void menuActsOnItsSubjectAndDockMenus()
    {
        const QString dir = makeFixture();
        const QString dockFolder = TestEnvironment::makeTempDir(QStringLiteral("dock"));
        DockStore::shared().add({ QUrl::fromLocalFile(dockFolder) });
        auto tab = makeTab(dir);
        FileListView view(nullptr, tab.get(), 0);
        FileBrowserModel* pane = tab->pane(0);
        pane->setSelection({ urlOf(dir, "zeta.png") });
        // The subject differs from the selection on purpose: the menu is for "file 2.txt" while
        // "zeta.png" is selected.
        QMenu* menu = view.contextMenu({ urlOf(dir, "file 2.txt") });
        QStringList got = titles(menu);
        const int move = got.indexOf(QStringLiteral("Sposta nel dock"));
        QVERIFY(move >= 0);
        QCOMPARE(got.at(move + 1), QStringLiteral("Copia nel dock"));
        // The selection changes after the menu was built: the item still copies its subject.
        pane->setSelection({ urlOf(dir, "file 10.txt") });
        // The submenu holds one entry per dock folder, and a single folder was added.
        QMenu* copyMenu = menu->actions().at(move + 1)->menu();
        QCOMPARE(copyMenu->actions().size(), 1);
        copyMenu->actions().first()->trigger();
        // The copy runs in the background. Waiting for the right file first gives the next check
        // its meaning: by then a copy of the new selection would have been asked for too.
        QTRY_VERIFY(QFile::exists(dockFolder + QStringLiteral("/file 2.txt")));
        QVERIFY(!QFile::exists(dockFolder + QStringLiteral("/file 10.txt")));
        QVERIFY(QFile::exists(dir + QStringLiteral("/file 2.txt")));
        delete menu;
        // The store is shared by the whole run, so the folder is taken out again.
        DockStore::shared().remove(QUrl::fromLocalFile(dockFolder));
    }

    // Uses the view of pane 1 while pane 0 is active, to show that the menu acts on the pane it
    // belongs to.
    void blankAreaMenu()
    {
        const QString dir = makeFixture();
        auto tab = makeTab(dir);
        tab->toggleDual();
        tab->setActivePane(0);
        FileListView view(nullptr, tab.get(), 1);
        // The third entry changes its title with this setting, so the setting is put into a known
        // state first.
        UserDefaults::shared().setBool(QStringLiteral("showFolderSizes"), false);
        QMenu* menu = view.blankAreaMenu();
        QCOMPARE(titles(menu), (QStringList { "Nuova cartella", "Incolla", "Mostra la dimensione delle cartelle" }));
        // Triggering the entry turns the setting on. The title is chosen when a menu is built, so
        // a new menu is needed to see "Nascondi" in place of "Mostra".
        menu->actions().at(2)->trigger();
        delete menu;
        menu = view.blankAreaMenu();
        QCOMPARE(menu->actions().at(2)->text(), QStringLiteral("Nascondi la dimensione delle cartelle"));
        tab->pane(1)->setSelection({ urlOf(dir, "zeta.png") });
        // Pane 0 is made active once more, so that the next check proves that the menu entry
        // itself switched to pane 1.
        tab->setActivePane(0);
        menu->actions().at(0)->trigger(); // "Nuova cartella"
        QCOMPARE(tab->activePane(), 1);
        // A new folder drops the old selection at once, before the folder is seen on the disk.
        QVERIFY(!tab->pane(1)->selection().contains(urlOf(dir, "zeta.png")));
        QTRY_VERIFY(QFileInfo(dir + QStringLiteral("/Nuova cartella")).isDir());
        delete menu;
        UserDefaults::shared().setBool(QStringLiteral("showFolderSizes"), false);

        // A right click below the last row is the blank area; on a row it is not.
        view.resize(600, 500);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        FileTableView* table = view.tableView();
        QSignalSpy blank(table, &FileTableView::blankMenuRequested);
        QSignalSpy file(table, &FileTableView::fileMenuRequested);
        // Five points above the bottom of the viewport. The view is tall enough for its eight
        // rows, the fixture's seven and the new folder, to end above this point.
        const QPoint belowAt(20, table->viewport()->height() - 5);
        QContextMenuEvent below(QContextMenuEvent::Mouse, belowAt, table->viewport()->mapToGlobal(belowAt));
        QApplication::sendEvent(table->viewport(), &below);
        QCOMPARE(blank.count(), 1);
        QCOMPARE(file.count(), 0);
        const QPoint rowAt = table->visualRect(table->model()->index(1, 0)).center();
        QContextMenuEvent onRow(QContextMenuEvent::Mouse, rowAt, table->viewport()->mapToGlobal(rowAt));
        QApplication::sendEvent(table->viewport(), &onRow);
        QCOMPARE(blank.count(), 1);
        QCOMPARE(file.count(), 1);
        // Closes any popup the two requests opened; an open popup takes the mouse and keyboard
        // away from the tests that follow.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* m = qobject_cast<QMenu*>(w))
                m->close();
    }

    // What the filter hides leaves the selection: the status counts, the trash and the
    // copy act on what the user sees.
    void filterDropsHiddenItemsFromTheSelection()
    {
        auto tab = makeTab(m_dir);
        FileBrowserModel* pane = tab->pane(0);
        // Two selected items shrink to one under "café" and to none under a filter that matches
        // nothing. The items are removed from the selection and not merely hidden, so lifting the
        // filter can't bring them back.
        pane->setSelection({ urlOf(m_dir, "café.md"), urlOf(m_dir, "file 2.txt") });
        pane->setFilter(QStringLiteral("café"));
        QCOMPARE(pane->selection(), QSet<QUrl> { urlOf(m_dir, "café.md") });
        pane->setFilter(QStringLiteral("nulla di simile"));
        QVERIFY(pane->selection().isEmpty());
        // Clearing the filter brings nothing back into the selection.
        pane->setFilter(QString());
        QVERIFY(pane->selection().isEmpty());
    }

    // Only files and the program's own servers are transferred: a web link dropped on a
    // folder is refused, and its path is never taken for a local file.
    void webLinksAreRefusedAsDrops_data()
    {
        // %1 takes an absolute path, which begins with a slash and therefore follows the host
        // directly. The result has the path of a file that really exists on this machine, so a
        // program that looked at the path alone would find it.
        QTest::addColumn<QString>("link");
        QTest::newRow("https") << "https://example.com%1";
        QTest::newRow("http") << "http://example.com%1";
        QTest::newRow("smb") << "smb://server%1";
        QTest::newRow("file on another host") << "file://server%1";
    }
    void webLinksAreRefusedAsDrops()
    {
        QFETCH(QString, link);
        const QString source = TestEnvironment::makeTempDir(QStringLiteral("web"));
        const QString target = TestEnvironment::makeTempDir(QStringLiteral("webtarget"));
        QDir(target).mkdir(QStringLiteral("inbox"));
        TestEnvironment::writeFile(source + QStringLiteral("/local.txt"), "x");
        auto tab = makeTab(target);
        FileListView view(nullptr, tab.get(), 0);
        view.resize(600, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        FileTableView* table = view.tableView();
        // The target holds only the folder "inbox", so row 0 is a folder that could take a drop.
        const QPoint onFolder = table->visualRect(table->model()->index(0, 0)).center();
        QMimeData data;
        data.setUrls({ QUrl(link.arg(source + QStringLiteral("/local.txt"))) });
        QDragEnterEvent enter(onFolder, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(table->viewport(), &enter);
        QVERIFY(!enter.isAccepted());
        // The drop is sent even though the enter was refused, so the drop handler has to refuse by
        // itself.
        QDropEvent drop(onFolder, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(table->viewport(), &drop);
        QVERIFY(!drop.isAccepted());
        // A transfer started by mistake would run in the background; the pause gives it time to
        // show before the disk is checked.
        QTest::qWait(50);
        QVERIFY(QFile::exists(source + QStringLiteral("/local.txt")));
        QVERIFY(!QFile::exists(target + QStringLiteral("/inbox/local.txt")));
        // Files and the program's remote schemes pass.
        QMimeData mixed;
        mixed.setUrls({ QUrl(link.arg(QStringLiteral("/x"))), QUrl::fromLocalFile(source + QStringLiteral("/local.txt")),
            QUrl(QStringLiteral("sftp://host/y")) });
        // Refused links are filtered out one by one: the other two URLs pass and keep their order.
        QCOMPARE(FileDrops::urls(&mixed),
            (QList<QUrl> { QUrl::fromLocalFile(source + QStringLiteral("/local.txt")), QUrl(QStringLiteral("sftp://host/y")) }));
    }

    // Plays a whole drag from the left pane's data to a folder row of the right pane: hovering, a
    // copy with Ctrl, a move without it, and a drop with nothing to do.
    void dragAndDropBetweenPanes()
    {
        const QString source = makeFixture();
        const QString target = TestEnvironment::makeTempDir(QStringLiteral("target"));
        QDir(target).mkdir(QStringLiteral("inbox"));
        TestEnvironment::writeFile(target + QStringLiteral("/plain.txt"), "x");
        // makeTab isn't used here, as it waits for both panes to list the same folder. The right
        // pane goes to the target instead, and each pane is awaited with its own count: 2 and 7
        // items.
        auto tab = std::make_unique<TabState>(QUrl::fromLocalFile(source));
        tab->toggleDual();
        FileBrowserModel* right = tab->pane(1);
        right->navigate(QUrl::fromLocalFile(target), true);
        QTRY_COMPARE(right->items().size(), 2);
        QTRY_COMPARE(tab->pane(0)->items().size(), 7);
        FileListView leftView(nullptr, tab.get(), 0);
        FileListView rightView(nullptr, tab.get(), 1);
        // Side by side on the screen, as two panes are: the drag finds its target by position.
        leftView.setGeometry(0, 0, 390, 400);
        rightView.setGeometry(400, 0, 390, 400);
        leftView.show();
        rightView.show();
        QVERIFY(QTest::qWaitForWindowExposed(&rightView));

        // The left table's own drag data: the selected rows as file URLs.
        FileTableView* from = leftView.tableView();
        tab->pane(0)->setSelection({ urlOf(source, "file 2.txt"), urlOf(source, "café.md") });
        // The model hands over the mime data it creates, so the unique_ptr has to own it.
        std::unique_ptr<QMimeData> data(from->model()->mimeData(from->selectionModel()->selectedRows()));
        const QList<QUrl> dragged = data->urls();
        QCOMPARE(
            QSet<QUrl>(dragged.begin(), dragged.end()), (QSet<QUrl> { urlOf(source, "file 2.txt"), urlOf(source, "café.md") }));

        FileTableView* to = rightView.tableView();
        QWidget* vp = to->viewport();
        // Folders sort first, so in the target row 0 is "inbox" and row 1 is "plain.txt".
        const QPoint onFile = to->visualRect(to->model()->index(1, 0)).center();
        const QPoint onFolder = to->visualRect(to->model()->index(0, 0)).center();
        // A file row takes no drop.
        QDragEnterEvent enter(onFile, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, {});
        QApplication::sendEvent(vp, &enter);
        QDragMoveEvent overFile(onFile, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, {});
        QApplication::sendEvent(vp, &overFile);
        QVERIFY(!overFile.isAccepted());
        QDragMoveEvent overFolder(onFolder, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, {});
        QApplication::sendEvent(vp, &overFolder);
        QVERIFY(overFolder.isAccepted());
        // No drag of this program is under way, so the data counts as another
        // application's: it is told "copy" even where the pane will move.
        QCOMPARE(overFolder.dropAction(), Qt::CopyAction);

        // Ctrl held at the drop copies into the folder row.
        QDropEvent copyDrop(onFolder, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::ControlModifier);
        QApplication::sendEvent(vp, &copyDrop);
        QVERIFY(copyDrop.isAccepted());
        // Both copies are awaited before the source is checked; a file missing there after that
        // would mean it was moved.
        QTRY_VERIFY(QFile::exists(target + QStringLiteral("/inbox/file 2.txt")));
        QTRY_VERIFY(QFile::exists(target + QStringLiteral("/inbox/café.md")));
        QVERIFY(QFile::exists(source + QStringLiteral("/file 2.txt")));

        // Without Ctrl the files move. The left table starts a real drag (the offscreen
        // platform ends it at once); its data is delivered to the right pane's folder row.
        tab->pane(0)->setSelection({ urlOf(source, "file 10.txt") });
        from->startDrag(Qt::CopyAction | Qt::MoveAction);
        // The drag is a child of the table that started it. Its mime data belongs to the drag, so
        // both events are sent before the waits below let the event loop run and delete it.
        QDrag* drag = from->findChild<QDrag*>();
        QVERIFY(drag);
        QCOMPARE(drag->mimeData()->urls(), QList<QUrl> { urlOf(source, "file 10.txt") });
        QDragEnterEvent enterMove(onFolder, Qt::CopyAction | Qt::MoveAction, drag->mimeData(), Qt::LeftButton, {});
        QApplication::sendEvent(vp, &enterMove);
        QDropEvent moveDrop(onFolder, Qt::CopyAction | Qt::MoveAction, drag->mimeData(), Qt::LeftButton, {});
        QApplication::sendEvent(vp, &moveDrop);
        QVERIFY(moveDrop.isAccepted());
        // The source is told "copy": the receiving pane moves the files itself.
        QCOMPARE(moveDrop.dropAction(), Qt::CopyAction);
        // The file first has to appear at the target and then vanish from the source; the two
        // steps may finish at different moments.
        QTRY_VERIFY(QFile::exists(target + QStringLiteral("/inbox/file 10.txt")));
        QTRY_VERIFY(!QFile::exists(source + QStringLiteral("/file 10.txt")));

        // A drop that leaves nothing to do (a folder onto itself) is refused.
        QMimeData self;
        self.setUrls({ urlOf(target, "inbox") });
        QDropEvent onItself(onFolder, Qt::CopyAction | Qt::MoveAction, &self, Qt::LeftButton, {});
        QApplication::sendEvent(vp, &onItself);
        QVERIFY(!onItself.isAccepted());
    }

    // A drag from another application: whatever it offers and whatever is held, it is told
    // "copy" while hovering and at the drop, so a source that deletes its original after a
    // move never does; the pane moves only where the source allows a move. Here the test
    // plays the source: it deletes the original when it was answered "move".
    void foreignDropsNeverCostTheSourceItsFile_data()
    {
        // Each row gives the actions the source offers and whether Ctrl is held, then what is
        // expected: whether the events are accepted, whether the original is still there, and
        // whether the file reaches the target.
        QTest::addColumn<int>("offered");
        QTest::addColumn<bool>("ctrl");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("keptAtSource");
        QTest::addColumn<bool>("atTarget");
        // Passed as an int because the test data has an int column; the test turns it back into
        // Qt::DropActions.
        const int both = int(Qt::CopyAction | Qt::MoveAction);
        // clang-format off
        QTest::newRow("copy or move offered: moved by the pane") << both << false << true << false << true;
        QTest::newRow("copy or move offered, Ctrl: copied") << both << true << true << true << true;
        QTest::newRow("copy only: copied") << int(Qt::CopyAction) << false << true << true << true;
        QTest::newRow("copy only, Ctrl: copied") << int(Qt::CopyAction) << true << true << true << true;
        // The pane only ever answers "copy", and this source doesn't allow that, so nothing is
        // accepted and no file moves.
        QTest::newRow("move only: refused") << int(Qt::MoveAction) << false << false << true << false;
        // clang-format on
    }
    void foreignDropsNeverCostTheSourceItsFile()
    {
        QFETCH(int, offered);
        QFETCH(bool, ctrl);
        QFETCH(bool, accepted);
        QFETCH(bool, keptAtSource);
        QFETCH(bool, atTarget);
        const QString source = TestEnvironment::makeTempDir(QStringLiteral("altraapp"));
        const QString target = TestEnvironment::makeTempDir(QStringLiteral("destinazione"));
        QDir(target).mkdir(QStringLiteral("inbox"));
        const QByteArray bytes = "foto di prova, byte interi\n";
        TestEnvironment::writeFile(source + QStringLiteral("/foto.jpg"), bytes);
        auto tab = makeTab(target);
        FileListView view(nullptr, tab.get(), 0);
        view.resize(600, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        FileTableView* table = view.tableView();
        QWidget* vp = table->viewport();
        const QPoint onFolder = table->visualRect(table->model()->index(0, 0)).center();
        QMimeData data;
        data.setUrls({ QUrl::fromLocalFile(source + QStringLiteral("/foto.jpg")) });
        const auto actions = Qt::DropActions(offered);
        const Qt::KeyboardModifiers modifiers = ctrl ? Qt::ControlModifier : Qt::NoModifier;

        // Every answer the source sees: entering, hovering, dropping.
        Qt::DropAction told = Qt::IgnoreAction;
        // The three events carry the same offer and modifiers, in the order in which a source
        // would see its answers.
        QDragEnterEvent enter(onFolder, actions, &data, Qt::LeftButton, modifiers);
        QApplication::sendEvent(vp, &enter);
        QDragMoveEvent over(onFolder, actions, &data, Qt::LeftButton, modifiers);
        QApplication::sendEvent(vp, &over);
        QDropEvent drop(onFolder, actions, &data, Qt::LeftButton, modifiers);
        QApplication::sendEvent(vp, &drop);
        // Enter and move events are kinds of QDropEvent, so one list can hold all three. Each must
        // give the same answer, since a source may act on any of them.
        for (const QDropEvent* step : { static_cast<QDropEvent*>(&enter), static_cast<QDropEvent*>(&over), &drop }) {
            QCOMPARE(step->isAccepted(), accepted);
            if (step->isAccepted()) {
                QCOMPARE(step->dropAction(), Qt::CopyAction);
                told = step->dropAction();
            }
        }
        // A source that deletes on "move" would do it now.
        if (told == Qt::MoveAction)
            QFile::remove(source + QStringLiteral("/foto.jpg"));

        // A copy lands under a temporary name first: the final name holds the whole file.
        const QString landed = target + QStringLiteral("/inbox/foto.jpg");
        QTRY_COMPARE(QFile::exists(landed), atTarget);
        QTRY_COMPARE(QFile::exists(source + QStringLiteral("/foto.jpg")), keptAtSource);
        // Comparing the bytes shows that the whole file arrived, not just a file of that name.
        if (atTarget) {
            QFile file(landed);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), bytes);
        }
    }

    // The discard question names what it will discard: the first five in the list's order,
    // then how many more.
    void discardNamesTheFiles_data()
    {
        // The names are given out of order, so the sorting is tested along with the wording.
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("expected");
        // clang-format off
        QTest::newRow("one") << QStringList { "nota.txt" } << "«nota.txt».";
        // Five names fit without a remainder, and "file 2" comes before "file 10" because the
        // numbers are compared by value.
        QTest::newRow("five") << QStringList { "e", "b", "file 10", "file 2", "a" }
                              << "«a», «b», «e», «file 2», «file 10».";
        // One name too many has its own singular wording. With eight names, 8 minus the 5 shown
        // gives "altri 3".
        QTest::newRow("six") << QStringList { "f", "e", "d", "c", "b", "a" } << "«a», «b», «c», «d», «e» e un altro file.";
        QTest::newRow("eight") << QStringList { "h", "g", "f", "e", "d", "c", "b", "a" }
                               << "«a», «b», «c», «d», «e» e altri 3 file.";
        // clang-format on
    }
    void discardNamesTheFiles()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, expected);
        // A QSet has no order of its own, so the order in the text must come from discardedNames.
        // Only the last part of each URL is shown, and the files need not exist.
        QSet<QUrl> urls;
        for (const QString& name : names)
            urls.insert(QUrl::fromLocalFile(QStringLiteral("/repo/") + name));
        QCOMPARE(FileListView::discardedNames(urls), expected);
    }

    // Names from the disk stay text in the question: a name that reads as a link opens
    // nothing, and one that opens a comment hides none of the names after it.
    void discardQuestionShowsNamesAsText()
    {
        const QString dir = makeFixture();
        auto tab = makeTab(dir);
        FileListView view(nullptr, tab.get(), 0);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // "zeta" sorts after the name that opens a comment, so it is the one that would vanish if
        // the text were read as markup.
        const QStringList names { QStringLiteral("<a href=https:evil.example>0"), QStringLiteral("a <!--"),
            QStringLiteral("zeta") };
        QSet<QUrl> urls;
        for (const QString& name : names)
            urls.insert(QUrl::fromLocalFile(dir + QLatin1Char('/') + name));
        // Returns while the question is still open, which is why the box can be examined and
        // answered below.
        view.confirmDiscard(urls);
        QMessageBox* box = view.discardConfirmation();
        QVERIFY(box);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        // QMessageBox keeps its second text in a label of its own, found here by the object name
        // Qt gives it. Its format is checked apart from that of the box, because this label is
        // where the file names appear.
        const auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        QVERIFY(informative);
        QCOMPARE(informative->textFormat(), Qt::PlainText);
        QVERIFY(!informative->openExternalLinks());
        QCOMPARE(informative->text(), FileListView::discardedNames(urls));
        for (const QString& name : names)
            QVERIFY2(informative->text().contains(QStringLiteral("«%1»").arg(name)), qPrintable(name));
        // The default button is the one that discards nothing, so pressing Return by habit does no
        // harm. Clicking it also closes the box for the next test.
        QCOMPARE(box->defaultButton()->text(), QStringLiteral("Non farlo"));
        box->defaultButton()->click();
    }

    // The limit is strict: 32 still shows the icon, and 33 is the first size with a thumbnail.
    void thumbnailsOnlyAboveThirtyTwoPoints_data()
    {
        QTest::addColumn<int>("listIconSize");
        QTest::addColumn<bool>("thumbnail");
        QTest::newRow("16: the icon") << 16 << false;
        QTest::newRow("32: the icon") << 32 << false;
        QTest::newRow("33: a thumbnail") << 33 << true;
        QTest::newRow("64: a thumbnail") << 64 << true;
    }

    void thumbnailsOnlyAboveThirtyTwoPoints()
    {
        QFETCH(int, listIconSize);
        QFETCH(bool, thumbnail);
        auto tab = makeTab(m_dir);
        tab->pane(0)->setListIconSize(listIconSize);
        FileListView view(nullptr, tab.get(), 0);
        const QModelIndex png = view.itemModel()->index(view.itemModel()->rowOf(urlOf(m_dir, "zeta.png")), 0);
        // A thumbnail size of 0 means that the model offers no thumbnails; above the limit it
        // equals the list icon size.
        QCOMPARE(view.itemModel()->thumbnailSize(), thumbnail ? listIconSize : 0);
        // Thumbnails are made in the background. The first request may return an empty image, so
        // the role is read again until a picture is there.
        if (thumbnail)
            QTRY_VERIFY(!png.data(FileItemModel::ThumbnailRole).value<QImage>().isNull());
        else
            QVERIFY(png.data(FileItemModel::ThumbnailRole).value<QImage>().isNull());
        // Back to 16, the size at which the other tests that change it also end.
        tab->pane(0)->setListIconSize(16);
    }

    // A picture that could not be read (still being written, say) is tried again once
    // the file has changed.
    void failedThumbnailIsTriedAgainWhenTheFileChanges()
    {
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("thumbs"));
        const QString path = dir + QStringLiteral("/late.png");
        TestEnvironment::writeFile(path, "not yet a picture");
        // The time and the size of 17 bytes together form the version the thumbnail service is
        // asked for further down, so both have to be known exactly.
        setTime(path, 1'600'000'000);
        auto tab = makeTab(dir);
        tab->pane(0)->setListIconSize(48);
        FileListView view(nullptr, tab.get(), 0);
        // The index is looked up anew on each call, as one kept from before could be stale after
        // the reload.
        auto row = [&] { return view.itemModel()->index(view.itemModel()->rowOf(QUrl::fromLocalFile(path)), 0); };
        // Reading the role is also what starts the first attempt; the next line waits for that
        // attempt to fail.
        QVERIFY(row().data(FileItemModel::ThumbnailRole).value<QImage>().isNull());
        QTRY_VERIFY(ThumbnailService::shared().failed(path, 48));
        // The same file again: no new attempt.
        QVERIFY(!ThumbnailService::shared().request(
            path, 48, ThumbnailService::version(QDateTime::fromSecsSinceEpoch(1'600'000'000), 17)));

        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkRed);
        QVERIFY(image.save(path, "PNG"));
        // A hundred seconds later than before, so the file counts as changed however quickly the
        // test runs.
        setTime(path, 1'600'000'100);
        // The pane has to list the folder again to learn the new time and size; with them the
        // version differs and the earlier failure no longer applies.
        tab->pane(0)->reload();
        QTRY_VERIFY(!row().data(FileItemModel::ThumbnailRole).value<QImage>().isNull());
        QVERIFY(!ThumbnailService::shared().failed(path, 48));
        tab->pane(0)->setListIconSize(16);
    }

    void namesArePlainText()
    {
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("markup"));
        // A name that would read as markup (a file name can't hold "/", so no closing tags).
        TestEnvironment::writeFile(dir + QStringLiteral("/<i>x & <b>y"), "x");
        auto tab = makeTab(dir);
        FileListView view(nullptr, tab.get(), 0);
        const QModelIndex index = view.itemModel()->index(0, 0);
        // The display text keeps the name as it is on the disk. The tooltip must escape it,
        // because Qt shows a tooltip as rich text when it looks like markup.
        QCOMPARE(index.data(Qt::DisplayRole).toString(), QStringLiteral("<i>x & <b>y"));
        const QString tip = index.data(Qt::ToolTipRole).toString();
        QVERIFY(tip.contains(QStringLiteral("&lt;i&gt;x &amp; &lt;b&gt;y")));
        QVERIFY(!tip.contains(QStringLiteral("<i>")));
    }

    // The same tooltip is expected in all three presentations, each of which has its own way to
    // its rows.
    void tagTooltipsNameEveryTag_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("table") << int(ViewMode::list);
        QTest::newRow("icon grid") << int(ViewMode::icons);
        QTest::newRow("columns") << int(ViewMode::columns);
    }

    void tagTooltipsNameEveryTag()
    {
        // Seven tags draw five dots; over the dots the tooltip names all seven, as text.
        QFETCH(int, mode);
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("tagged"));
        TestEnvironment::writeFile(dir + QStringLiteral("/tagged.txt"), "x");
        QList<FileTag> tags;
        // Tags 1 to 6 have plain names; the seventh looks like markup and must appear escaped. It
        // is also beyond the five dots drawn, so finding it proves that the tooltip covers the
        // tags without a dot.
        for (int i = 1; i <= 7; ++i)
            tags.append(FileTag { i == 7 ? QStringLiteral("<b>ultimo</b>") : QStringLiteral("tag %1").arg(i), i });
        // Written before the tab opens, so that the first listing already finds the tags.
        TagStore::write(tags, urlOf(dir, "tagged.txt"));
        auto tab = makeTab(dir);
        tab->pane(0)->setViewMode(ViewMode(mode));
        FileListView view(nullptr, tab.get(), 0);
        view.resize(600, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QAbstractItemView* shown = nullptr;
        QModelIndex index;
        // The column browser has a model per column, so both the index and its wait come from the
        // first column and not from the view's item model.
        if (mode == int(ViewMode::columns)) {
            FolderColumn* column = view.columnBrowser()->column(0);
            QTRY_COMPARE(column->columnModel()->rowCount(), 1);
            shown = column;
            index = column->columnModel()->index(0);
        } else {
            shown = mode == int(ViewMode::icons) ? static_cast<QAbstractItemView*>(view.iconGrid())
                                                 : static_cast<QAbstractItemView*>(view.tableView());
            index = view.itemModel()->index(0, 0);
        }
        const QRect cell = shown->visualRect(index);
        QString found;
        // The test doesn't know where the dots are drawn, so it tries every second point of the
        // cell until a tooltip names the first tag. A tooltip with just the file name doesn't
        // match, as "tagged.txt" doesn't contain "tag 1". Both loops stop at the first hit.
        for (int y = cell.top(); y <= cell.bottom() && found.isEmpty(); y += 2)
            for (int x = cell.left(); x <= cell.right() && found.isEmpty(); x += 2) {
                QHelpEvent help(QEvent::ToolTip, QPoint(x, y), shown->viewport()->mapToGlobal(QPoint(x, y)));
                QApplication::sendEvent(shown->viewport(), &help);
                if (QToolTip::text().contains(QStringLiteral("tag 1")))
                    found = QToolTip::text();
            }
        // The tooltip is shared by the whole application, so it is hidden before the next row
        // runs.
        QToolTip::hideText();
        QVERIFY2(!found.isEmpty(), "no tooltip over the dots");
        QVERIFY(found.contains(QStringLiteral("tag 1, tag 2, tag 3, tag 4, tag 5, tag 6, &lt;b&gt;ultimo&lt;/b&gt;")));
    }

    void getInfoOnceTheInfoWindowExists()
    {
        const QString dir = makeFixture();
        auto tab = makeTab(dir);
        FileListView view(nullptr, tab.get(), 0);
        const QSet<QUrl> two { urlOf(dir, "file 2.txt"), urlOf(dir, "Alpha") };
        // Finds an entry by its title and gives null when there is none, so the same helper proves
        // both presence and absence.
        auto has = [](QMenu* menu, const QString& title) {
            const QList<QAction*> actions = menu->actions();
            QAction* found = nullptr;
            for (QAction* a : actions)
                if (a->text() == title)
                    found = a;
            return found;
        };
        // Without an info window the item is left out.
        QMenu* before = view.contextMenu(two);
        // Holds only while no "info" scene is registered, so this check has to come before
        // registerScene below.
        QVERIFY(!has(before, QStringLiteral("Ottieni info")));
        delete before;

        // The router keeps the scene for the rest of the run: what it records outlives this test.
        auto opened = std::make_shared<QList<QUrl>>();
        WindowRouter::shared().registerScene(QStringLiteral("info"),
            { QStringLiteral("Info"), QSize(380, 640),
                [opened](const QVariant& value) {
                    opened->append(value.toUrl());
                    return new QWidget;
                },
                false });
        const QList<QUrl>& shown = *opened;
        // The menu is built again, because the first one was made before the scene existed.
        QMenu* menu = view.contextMenu(two);
        QAction* info = has(menu, QStringLiteral("Ottieni info"));
        QVERIFY(info);
        // A different selection at the moment of the click changes nothing: the menu's
        // own items are shown, one window each, in path order.
        tab->pane(0)->setSelection({ urlOf(dir, "zeta.png") });
        info->trigger();
        delete menu;
        QCOMPARE(shown, (QList<QUrl> { urlOf(dir, "Alpha"), urlOf(dir, "file 2.txt") }));

        // The column browser's row menu offers it too, for its row alone.
        tab->pane(0)->setViewMode(ViewMode::columns);
        FolderColumn* column = view.columnBrowser()->column(0);
        QTRY_COMPARE(column->columnModel()->rowCount(), 7);
        QMenu* rowMenu = column->rowMenu(column->columnModel()->rowOf(urlOf(dir, "CAFETERIA")));
        QAction* rowInfo = has(rowMenu, QStringLiteral("Ottieni info"));
        QVERIFY(rowInfo);
        // The pane still has "zeta.png" selected, so the URL recorded last shows that the row menu
        // used its own row.
        rowInfo->trigger();
        delete rowMenu;
        QCOMPARE(shown.last(), urlOf(dir, "CAFETERIA"));
        // The windows were created by the scene and have no owner here, so they are found by their
        // title and closed.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->windowTitle() == QStringLiteral("Info"))
                w->close();
    }

    void errorAlertAndRename()
    {
        const QString dir = makeFixture();
        auto tab = makeTab(dir);
        FileBrowserModel* pane = tab->pane(0);
        FileListView view(nullptr, tab.get(), 0);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The message holds markup, which the alert must show letter by letter.
        pane->setErrorMessage(QStringLiteral("Impossibile leggere «<b>a</b>»"));
        QMessageBox* alert = view.errorAlert();
        QVERIFY(alert);
        QCOMPARE(alert->windowTitle(), QStringLiteral("Errore"));
        QCOMPARE(alert->textFormat(), Qt::PlainText);
        QCOMPARE(alert->text(), QStringLiteral("Impossibile leggere «<b>a</b>»"));
        QCOMPARE(alert->buttons().size(), 1);
        QCOMPARE(alert->buttons().first()->text(), QStringLiteral("OK"));
        // Answering the alert clears the message in the pane as well, so the same error isn't left
        // standing there.
        alert->buttons().first()->click();
        QVERIFY(pane->errorMessage().isEmpty());

        // "Rinomina…" shows the prompt with the name; committing renames through the pane.
        QMenu* menu = view.contextMenu({ urlOf(dir, "file 2.txt") });
        for (QAction* a : menu->actions())
            if (a->text() == QStringLiteral("Rinomina…"))
                a->trigger();
        delete menu;
        QVERIFY(view.renameDialog());
        QCOMPARE(view.renameField()->text(), QStringLiteral("file 2.txt"));
        QCOMPARE(view.renameField()->placeholderText(), QStringLiteral("Nome"));
        // Only the part before the extension is selected, so typing at once replaces "file 2" and
        // keeps ".txt".
        QCOMPARE(view.renameField()->selectedText(), QStringLiteral("file 2"));
        view.renameField()->setText(QStringLiteral("secondo.txt"));
        QTest::keyClick(view.renameField(), Qt::Key_Return);
        QTRY_VERIFY(QFile::exists(dir + QStringLiteral("/secondo.txt")));
        QVERIFY(!QFile::exists(dir + QStringLiteral("/file 2.txt")));
    }

    // The rename field shows each byte of a name that is not text as U+FFFD, as the list
    // does; what the user leaves alone keeps its bytes on the disk.
    void renameFieldKeepsTheBytesLeftAlone()
    {
        // The folder is kept as bytes, because the file's name can't pass through a QString
        // without losing its odd byte.
        const QByteArray dir = QFile::encodeName(TestEnvironment::makeTempDir(QStringLiteral("bytes")));
        // The byte E9 followed by "_" is not valid UTF-8. The underscore also ends the escape: a
        // hexadecimal digit in its place would be read as part of it.
        const QByteArray original("srv\xe9_sftp.txt");
        ByteNames::writeFile(dir + '/' + original, "x");
        TabState tab(FileOps::localUrl(dir));
        QTRY_COMPARE(tab.pane(0)->items().size(), 1);
        FileListView view(nullptr, &tab, 0);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The URL is built from the original bytes, since the name as shown, with its replacement
        // character, no longer says which byte was there.
        view.startRename(FileOps::childUrl(FileOps::localUrl(dir), original));
        QVERIFY(view.renameDialog());
        QCOMPARE(view.renameField()->text(), tab.pane(0)->items().first().name);
        QCOMPARE(view.renameField()->text(), QStringLiteral("srv\uFFFD_sftp.txt"));
        QCOMPARE(view.renameField()->selectedText(), QStringLiteral("srv\uFFFD_sftp"));
        // Home only removes the selection and moves the cursor to the front, so "x" is inserted
        // and nothing is replaced. The result on the disk must be the old bytes with an "x" before
        // them, E9 included.
        QTest::keyClick(view.renameField(), Qt::Key_Home);
        QTest::keyClicks(view.renameField(), QStringLiteral("x"));
        QTest::keyClick(view.renameField(), Qt::Key_Return);
        QTRY_COMPARE(ByteNames::entries(dir), QList<QByteArray> { QByteArray("xsrv\xe9_sftp.txt") });
        QVERIFY2(tab.pane(0)->errorMessage().isEmpty(), qPrintable(tab.pane(0)->errorMessage()));
    }

    void folderSizesForTheFirstThreeHundredFolders()
    {
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("many"));
        // Three digits with leading zeros give d000 to d499, so the first 300 folders are d000 to
        // d299 and d300 is the first one left out.
        for (int i = 0; i < 500; ++i)
            QDir(dir).mkdir(QStringLiteral("d%1").arg(i, 3, 10, QLatin1Char('0')));
        auto tab = makeTab(dir);
        // Turned on before the view is built, so that its first listing already asks for sizes.
        UserDefaults::shared().setBool(QStringLiteral("showFolderSizes"), true);
        FileListView view(nullptr, tab.get(), 0);
        QCOMPARE(FolderSizes::shared().wanted().size(), 300);
        QVERIFY(FolderSizes::shared().wanted().contains(urlOf(dir, "d000")));
        QVERIFY(!FolderSizes::shared().wanted().contains(urlOf(dir, "d300")));
        // Icon mode asks for nothing.
        FolderSizes::shared().request({}, true, false);
        // The wanted set was emptied just before, so anything found in it after this reload would
        // have been asked for by icon mode.
        tab->pane(0)->setViewMode(ViewMode::icons);
        tab->pane(0)->reload();
        QTRY_VERIFY(!tab->pane(0)->isLoading());
        QVERIFY(FolderSizes::shared().wanted().isEmpty());
        UserDefaults::shared().setBool(QStringLiteral("showFolderSizes"), false);
    }

    // "magnification" is the total factor of the pinch. Growing from 72 by 1.1 gives 79.2; the
    // other results would be 270, 30, 8 and 80 and are held at the limits, 48 to 192 in the grid
    // and 16 to 64 in the list.
    void pinchResizesIcons_data()
    {
        QTest::addColumn<bool>("icons");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("magnification");
        QTest::addColumn<double>("expected");
        // Continuous sizes: the pinch does not snap to the steps of the size command.
        QTest::newRow("icons grow freely") << true << 72.0 << 1.1 << 79.2;
        QTest::newRow("icons stop at 192") << true << 180.0 << 1.5 << 192.0;
        QTest::newRow("icons stop at 48") << true << 60.0 << 0.5 << 48.0;
        QTest::newRow("list icons never below 16") << false << 16.0 << 0.5 << 16.0;
        QTest::newRow("list icons stop at 64") << false << 40.0 << 2.0 << 64.0;
    }

    void pinchResizesIcons()
    {
        QFETCH(bool, icons);
        QFETCH(double, start);
        QFETCH(double, magnification);
        QFETCH(double, expected);
        auto tab = makeTab(m_dir);
        FileBrowserModel* pane = tab->pane(0);
        pane->setViewMode(icons ? ViewMode::icons : ViewMode::list);
        icons ? pane->setIconSize(start) : pane->setListIconSize(start);
        // Reads the size that belongs to the mode under test; the pane keeps one for the grid and
        // another for the list.
        auto size = [&] { return icons ? pane->iconSize() : pane->listIconSize(); };
        FileListView view(nullptr, tab.get(), 0);
        view.resize(600, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QWidget* target = icons ? view.iconGrid()->viewport() : view.tableView()->viewport();

        // A touchpad pinch reports steps of magnification; they add up from the size the
        // pinch began at.
        const QPointF at(20, 20);
        auto gesture = [&](Qt::NativeGestureType type, double value) {
            QNativeGestureEvent e(type, QPointingDevice::primaryPointingDevice(), 2, at, at, target->mapToGlobal(at), value, {});
            QApplication::sendEvent(target, &e);
        };
        gesture(Qt::BeginNativeGesture, 0);
        // The pinch is sent in two equal steps. For 1.1 each is 0.05; added up they give 72 × 1.1
        // = 79.2, whereas multiplying step by step would give 72 × 1.05 × 1.05 = 79.38.
        gesture(Qt::ZoomNativeGesture, (magnification - 1) / 2);
        QVERIFY(view.pinchBase());
        // The base is still the size at the start of the pinch, although the first step has
        // already changed the icons.
        QCOMPARE(*view.pinchBase(), start);
        gesture(Qt::ZoomNativeGesture, (magnification - 1) / 2);
        // The sizes are floating-point numbers, so a tiny rounding difference is allowed.
        QVERIFY2(qAbs(size() - expected) < 1e-9, qPrintable(QString::number(size(), 'g', 17)));
        gesture(Qt::EndNativeGesture, 0);
        QVERIFY(!view.pinchBase());
        // Once the pinch has ended, the stored setting must equal the size on screen.
        QCOMPARE(
            UserDefaults::shared().doubleValue(icons ? QStringLiteral("iconSize") : QStringLiteral("listIconSize"), 0), size());

        // Ctrl with the wheel: one notch up is a tenth larger, starting from the size now.
        const double before = size();
        // An angle of 120 is one notch of an ordinary wheel.
        QWheelEvent wheel(
            at, target->mapToGlobal(at), {}, QPoint(0, 120), Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &wheel);
        // The same limits apply to the wheel: 79.2 grows to 87.12, while icons already at 192 stay
        // there.
        QVERIFY(qAbs(size() - std::clamp(before * 1.1, icons ? 48.0 : 16.0, icons ? 192.0 : 64.0)) < 1e-9);
        pane->setIconSize(72);
        pane->setListIconSize(16);
    }

    void screenshots()
    {
        const QString dir = makeFixture();
        // Tags are written before the tab opens, so their dots are in the first picture.
        TagStore::write(
            { FileTag { QStringLiteral("Rosso"), 6 }, FileTag { QStringLiteral("Blu"), 4 } }, urlOf(dir, "file 2.txt"));
        auto tab = makeTab(dir);
        FileBrowserModel* pane = tab->pane(0);
        pane->setSelection({ urlOf(dir, "café.md") });
        FileListView view(nullptr, tab.get(), 0);
        view.resize(760, 320);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        TestEnvironment::saveScreenshot(view.grab().toImage(), QStringLiteral("folderviews-list.png"));
        pane->setViewMode(ViewMode::icons);
        QCOMPARE(view.currentPresentation(), view.iconGrid());
        // Waits for the thumbnail of zeta.png, so that the picture doesn't catch the grid with a
        // placeholder.
        QTRY_VERIFY(!view.itemModel()
                         ->index(view.itemModel()->rowOf(urlOf(dir, "zeta.png")), 0)
                         .data(FileItemModel::ThumbnailRole)
                         .value<QImage>()
                         .isNull());
        TestEnvironment::saveScreenshot(view.grab().toImage(), QStringLiteral("folderviews-icons.png"));
        pane->setViewMode(ViewMode::columns);
        ColumnBrowserView* columns = view.columnBrowser();
        QVERIFY(columns);
        QTRY_COMPARE(columns->column(0)->model()->rowCount(), 7);
        // Opens the column for Alpha while the folder is still empty. The file is written
        // afterwards, so its row can only appear if the column follows the change announced below.
        columns->pick(0, { urlOf(dir, "Alpha") });
        TestEnvironment::writeFile(dir + QStringLiteral("/Alpha/inside.txt"), "testo di prova\nseconda riga\n");
        AppEvents::postFilesChanged();
        // The column may not exist yet while this is being tried, so a missing one counts as 0
        // rows.
        QTRY_COMPARE(columns->column(1) ? columns->column(1)->model()->rowCount() : 0, 1);
        // Highlights the row in the column itself; the pick that follows tells the browser, which
        // then shows the preview.
        columns->column(1)->setSelectedUrls({ urlOf(dir, "Alpha/inside.txt") });
        columns->pick(1, { urlOf(dir, "Alpha/inside.txt") });
        QVERIFY(columns->previewColumn() && columns->previewColumn()->isVisible());
        QTRY_VERIFY(columns->previewColumn()->thumbnail()->hasThumbnail());
        // The path shown is that of the folder holding the file, without the file's own name.
        QCOMPARE(columns->previewColumn()->valueText(QStringLiteral("Percorso")), dir + QStringLiteral("/Alpha"));
        view.resize(760, 420); // room for every line of the preview
        TestEnvironment::saveScreenshot(view.grab().toImage(), QStringLiteral("folderviews-columns.png"));
    }
};

// The moc code is included after the class because the class, with its Q_OBJECT, is declared in
// this source file and not in a header.
BRIVEL_TEST_PROGRAM_MAIN(TestFileListView)
#include "tst_filelistview.moc"
