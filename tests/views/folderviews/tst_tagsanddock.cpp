/*
 * Exercises folder tags and the dock through real widgets, menus and files in temporary
 * directories. The tag tests write tags to disk, trigger entries of a built menu and read the
 * files' tags back. The dock tests send synthetic drags, drops and clicks to a bar or its chips,
 * then compare the store, the chips and the pane. Effects that may arrive later through the event
 * loop are awaited with the QTRY macros before the next step relies on them. Menu entries are
 * found by position or by their Italian text, so reordering or rewording a menu breaks these
 * tests.
 */
#include "TestEnvironment.h"
#include "core/base/ArchiveCache.h"
#include "core/files/DockStore.h"
#include "core/files/FileBrowserModel.h"
#include "core/files/TagPalette.h"
#include "core/files/TagStore.h"
#include "core/workspace/WorkspaceModel.h"
#include "platform/UserDefaults.h"
#include "views/folderviews/DockBar.h"
#include "views/folderviews/FileContextMenu.h"
#include "views/folderviews/TagDots.h"
#include "views/folderviews/TagMenu.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

namespace
{
// Builds the URL without a trailing slash. Folder URLs read back from a pane or the store may
// carry one, so the tests strip it before comparing with this result.
QUrl at(const QString& dir, const QString& name)
{
    return QUrl::fromLocalFile(dir + QLatin1Char('/') + name);
}
// Keeps the stored order of the tags, so comparisons against it check the order as well as the
// colours.
QList<int> colours(const QUrl& url)
{
    QList<int> out;
    for (const FileTag& t : TagStore::read(url))
        out << t.color;
    return out;
}
} // namespace

// The tests share no members: each builds its own temporary directory, stores and widgets. The
// exception is the process-wide state, namely the environment variable, the archive cache and the
// shared dock store.
class TestTagsAndDock : public QObject
{
    Q_OBJECT

private slots:
    // The expected width is 9 for the first dot plus 6 for each further one, with at most five
    // drawn. Three tags give 9 + 2 * 6 = 21; seven give 9 + 4 * 6 = 33, the same as five would.
    void tagDots_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("width");
        QTest::newRow("none takes no room") << 0 << 0;
        QTest::newRow("one") << 1 << 9;
        QTest::newRow("three overlap by 3") << 3 << 9 + 2 * 6;
        QTest::newRow("seven draw five") << 7 << 9 + 4 * 6;
    }

    // Width and names follow different limits: with seven tags the width stops at five dots, yet
    // the names still list all seven, joined by a comma and a space.
    void tagDots()
    {
        QFETCH(int, count);
        QFETCH(int, width);
        QList<FileTag> tags;
        for (int i = 0; i < count; ++i)
            tags.append(FileTag { QStringLiteral("t%1").arg(i), i % 8 });
        QCOMPARE(TagDots::width(tags), width);
        QStringList names;
        for (const FileTag& t : tags)
            names << t.name;
        QCOMPARE(TagDots::names(tags), names.join(QStringLiteral(", ")));
    }

    // Walks one pair of files through a mixed state, adding a colour and removing one, then a
    // single file whose tag has no colour. The steps build on each other: the later expected lists
    // depend on the earlier triggers.
    void tagMenu()
    {
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("tags"));
        TestEnvironment::writeFile(dir + "/a.txt", "a");
        TestEnvironment::writeFile(dir + "/b.txt", "b");
        TestEnvironment::writeFile(dir + "/c.txt", "c");
        // Red is on both files and blue on b.txt alone, which gives the menu one shared colour and
        // one partial colour to tell apart.
        TagStore::write({ FileTag { QStringLiteral("Rosso"), 6 } }, at(dir, "a.txt"));
        TagStore::write({ FileTag { QStringLiteral("Rosso"), 6 }, FileTag { QStringLiteral("Blu"), 4 } }, at(dir, "b.txt"));
        TagStore::write({ FileTag { QStringLiteral("senza colore"), 0 } }, at(dir, "c.txt"));
        FileBrowserModel model(QUrl::fromLocalFile(dir));
        const QSet<QUrl> both { at(dir, "a.txt"), at(dir, "b.txt") };

        // Built with a null parent, so the unique_ptr is the menu's owner; each reset below
        // destroys the previous menu.
        std::unique_ptr<QMenu> menu(TagMenu::build(&model, both, nullptr));
        QCOMPARE(menu->title(), QStringLiteral("Tag"));
        QList<QAction*> actions = menu->actions();
        QCOMPARE(actions.size(), 9); // seven colours, a separator, remove all
        // Each colour is a drawn dot, as in the sidebar: no colour emoji, which a desktop
        // without a colour-emoji font shows as empty boxes.
        QCOMPARE(actions.at(5)->text(), QStringLiteral("Rosso"));
        QCOMPARE(actions.at(0)->text(), QStringLiteral("Grigio"));
        for (int i = 0; i < 7; ++i) {
            // The position in the menu is not the colour number: Rosso sits at position 5 but is
            // stored as 6, and Blu sits at 3 but is stored as 4. The palette's index list
            // translates between them.
            const int colour = TagPalette::colorIndexes().at(i);
            QVERIFY(!actions.at(i)->icon().isNull());
            // The sample point is taken from the image's own size, because the pixmap can be
            // larger than 14 by 14 on a scaled display. At 14 by 14 it is pixel (7, 3).
            const QImage dot = actions.at(i)->icon().pixmap(14, 14).toImage();
            QCOMPARE(dot.pixelColor(dot.width() / 2, dot.height() / 4).rgb(), TagPalette::color(colour).rgb());
        }
        QVERIFY(actions.at(5)->isChecked()); // red on both
        QVERIFY(!actions.at(3)->isChecked()); // blue on one only
        QCOMPARE(actions.last()->text(), QStringLiteral("Rimuovi tutti i tag"));

        // An unchecked entry adds its colour where it is lacking. b.txt already has blue and must
        // not get it twice, so both files end with 6 followed by 4.
        actions.at(3)->trigger(); // blue for both
        // The extra parentheses keep the comma inside the braces from being read by the
        // preprocessor as a separator between macro arguments.
        QCOMPARE(colours(at(dir, "a.txt")), (QList<int> { 6, 4 }));
        QCOMPARE(colours(at(dir, "b.txt")), (QList<int> { 6, 4 }));
        menu.reset(TagMenu::build(&model, both, nullptr));
        // A checked entry takes its colour off every file of the set and leaves the other tags
        // alone, so 6, 4 becomes 4.
        menu->actions().at(5)->trigger(); // red off for both
        QCOMPARE(colours(at(dir, "a.txt")), QList<int> { 4 });
        QCOMPARE(colours(at(dir, "b.txt")), QList<int> { 4 });

        // A tag without colour checks nothing but offers removal.
        menu.reset(TagMenu::build(&model, { at(dir, "c.txt") }, nullptr));
        for (int i = 0; i < 7; ++i)
            QVERIFY(!menu->actions().at(i)->isChecked());
        QCOMPARE(menu->actions().last()->text(), QStringLiteral("Rimuovi tutti i tag"));
        menu->actions().last()->trigger();
        QVERIFY(TagStore::read(at(dir, "c.txt")).isEmpty());
        menu.reset(TagMenu::build(&model, { at(dir, "c.txt") }, nullptr));
        // With no tag left to remove, the separator and the removal entry are both gone: 9 - 2 = 7
        // actions, just the colours.
        QCOMPARE(menu->actions().size(), 7);
    }

    // One long scenario whose steps depend on each other. The dock goes from empty to two, one;
    // then two, one, gone; then two, gone, one; and back to two, one. The chip positions used
    // below follow from that order.
    void dockBar()
    {
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("dockbar"));
        for (const char* d : { "one", "two", "start", "gone" })
            QDir(dir).mkpath(QString::fromUtf8(d));
        TestEnvironment::writeFile(dir + "/file.txt", "x");
        UserDefaults defaults(dir + "/defaults.json");
        DockStore dock(defaults);
        // The workspace is constructed without a folder argument, so the variable has to be in the
        // environment before the next line runs.
        qputenv("BRIVEL_START_FOLDER", QFile::encodeName(dir + "/start"));
        WorkspaceModel workspace;
        // The bar receives pointers to the workspace and the store. Both are declared before it,
        // so they are destroyed after it.
        DockBar bar(&workspace, &dock);
        bar.resize(600, 32);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        QVERIFY(bar.chips().isEmpty());
        QVERIFY(bar.emptyText()->isVisible());

        // Two folders and a file dropped on the bar: the folders join, in drop order.
        QMimeData data;
        data.setUrls({ at(dir, "two"), at(dir, "file.txt"), at(dir, "one") });
        // Qt's drag events hold a pointer to the mime data rather than a copy, so the data must
        // outlive them. The enter event goes first, as in a real drag.
        QDragEnterEvent enter(QPoint(300, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(&bar, &enter);
        QVERIFY(bar.isAddTargeted());
        QDropEvent drop(QPoint(300, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(&bar, &drop);
        QVERIFY(drop.isAccepted());
        QCOMPARE(dock.urls().size(), 2);
        QCOMPARE(bar.chips().size(), 2);
        // Skipping empty sections yields the folder's name whether or not the path ends in a
        // slash.
        QCOMPARE(bar.chips().at(0)->url().toLocalFile().section('/', -1, -1, QString::SectionSkipEmpty), QStringLiteral("two"));
        QVERIFY(!bar.emptyText()->isVisible());
        // The chips show at once on the bar already on screen, whole, inside the strip.
        auto* strip = bar.findChild<QScrollArea*>();
        for (DockChip* chip : bar.chips()) {
            QTRY_VERIFY(chip->isVisible());
            QVERIFY(chip->height() >= chip->sizeHint().height());
            QVERIFY(strip->height() >= chip->height());
            QVERIFY(!chip->visibleRegion().isEmpty());
        }
        // The same three items again: both folders are already chips and the file can't become
        // one, so the drop adds nothing and stays unaccepted.
        QDragEnterEvent enterAgain(QPoint(300, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(&bar, &enterAgain);
        QDropEvent again(QPoint(300, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(&bar, &again);
        QVERIFY(!again.isAccepted()); // nothing new

        // A click opens the chip's folder in the active pane; Ctrl+click in a new tab.
        FileBrowserModel* pane = workspace.activePane();
        DockChip* one = bar.chips().at(1);
        QTest::mouseClick(one, Qt::LeftButton, {}, one->rect().center());
        QTRY_COMPARE(pane->currentURL().adjusted(QUrl::StripTrailingSlash), at(dir, "one"));
        // Opening in a new tab changes the active pane, so the pointer has to be fetched again
        // before checking where the folder opened.
        QTest::mouseClick(one, Qt::LeftButton, Qt::ControlModifier, one->rect().center());
        QCOMPARE(workspace.tabs().size(), 2);
        pane = workspace.activePane(); // the new tab's
        QTRY_COMPARE(pane->currentURL().adjusted(QUrl::StripTrailingSlash), at(dir, "one"));

        // Files dropped on a chip go into its folder; Ctrl copies.
        QMimeData file;
        file.setUrls({ at(dir, "file.txt") });
        DockChip* two = bar.chips().at(0);
        // The position is in the chip's own coordinates, since the event is sent straight to the
        // chip and not to the bar.
        QDragEnterEvent enterChip(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, &file, Qt::LeftButton, Qt::ControlModifier);
        QApplication::sendEvent(two, &enterChip);
        QVERIFY(two->isTargeted());
        QDropEvent copy(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, &file, Qt::LeftButton, Qt::ControlModifier);
        QApplication::sendEvent(two, &copy);
        QVERIFY(copy.isAccepted());
        // The copy may finish after the drop event has returned, hence the wait. The original must
        // still be there, which tells a copy from a move.
        QTRY_VERIFY(QFile::exists(dir + "/two/file.txt"));
        QVERIFY(QFile::exists(dir + "/file.txt"));

        // The bar's menu adds the active pane's folder, unless it is already there.
        std::unique_ptr<QMenu> menu(bar.buildMenu());
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("Aggiungi la cartella corrente"));
        QVERIFY(!menu->actions().first()->isEnabled()); // "one" is a chip
        // The folder must still exist here: the pane has to enter it before the menu can offer it.
        // It is deleted further down.
        pane->navigate(at(dir, "gone"), true);
        QTRY_COMPARE(pane->currentURL().adjusted(QUrl::StripTrailingSlash), at(dir, "gone"));
        menu.reset(bar.buildMenu());
        QVERIFY(menu->actions().first()->isEnabled());
        menu->actions().first()->trigger();
        QCOMPARE(bar.chips().size(), 3);

        // A folder that disappears is drawn faded and says so.
        QVERIFY(QDir(dir + "/gone").removeRecursively());
        DockChip* gone = bar.chips().at(2);
        // The spy is attached before the refresh so that the change is counted. A single signal is
        // expected for the step from existing to missing.
        QSignalSpy changed(gone, &DockChip::existenceChanged);
        gone->refresh();
        QTRY_VERIFY(!gone->exists());
        QCOMPARE(changed.size(), 1);
        QVERIFY(gone->toolTip().contains(QStringLiteral("Non esiste più (disco scollegato?)")));
        // Existence is re-read in both directions: the folder comes back and the chip recovers,
        // then it is deleted again. The chip menu below is therefore built for a missing folder.
        QVERIFY(QDir().mkpath(dir + "/gone"));
        gone->refresh();
        QTRY_VERIFY(gone->exists());
        QVERIFY(QDir(dir + "/gone").removeRecursively());
        gone->refresh();
        QTRY_VERIFY(!gone->exists());

        // Chip menu: move and remove.
        std::unique_ptr<QMenu> chipMenu(gone->buildMenu());
        QStringList titles;
        // Separators are kept as a dash so that positions in this list match those in the menu: 3
        // is the move to the left and 6 the removal.
        for (QAction* a : chipMenu->actions())
            titles << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(titles,
            (QStringList { "Apri in una nuova scheda", "Mostra nella cartella", "-", "Sposta a sinistra", "Sposta a destra", "-",
                "Togli dal dock" }));
        // Moving left swaps the chip with its neighbour, turning two, one, gone into two, gone,
        // one. The removal then runs from the same menu and must still hit the moved folder,
        // leaving two chips.
        chipMenu->actions().at(3)->trigger();
        QCOMPARE(dock.urls().at(1).adjusted(QUrl::StripTrailingSlash), at(dir, "gone"));
        chipMenu->actions().at(6)->trigger();
        QCOMPARE(dock.urls().size(), 2);
        QCOMPARE(bar.chips().size(), 2);
    }

    // A folder of a browsed archive's temporary copy is gone once the cache is emptied:
    // neither the bar's menu nor a drop makes a chip of it, and the pane says why.
    void dockRefusesArchiveCopies()
    {
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("dockcache"));
        UserDefaults defaults(dir + "/defaults.json");
        DockStore dock(defaults);
        qputenv("BRIVEL_START_FOLDER", QFile::encodeName(dir));
        WorkspaceModel workspace;
        DockBar bar(&workspace, &dock);
        bar.resize(600, 32);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        // Made once the window stands: a new window empties the cache.
        const QString cached = ArchiveCache::root() + QStringLiteral("/0123456789abcdef/cartella");
        // The whole expression is evaluated again on each retry, so the folder is created anew if
        // the cache is emptied between attempts.
        QTRY_VERIFY(QDir().mkpath(cached) && QFileInfo::exists(cached));
        FileBrowserModel* pane = workspace.activePane();
        pane->navigate(QUrl::fromLocalFile(cached), true);
        // The bar's menu takes the active pane's folder, so the pane must have arrived there
        // before the menu is built.
        QTRY_COMPARE(pane->currentURL().adjusted(QUrl::StripTrailingSlash), QUrl::fromLocalFile(cached));

        std::unique_ptr<QMenu> menu(bar.buildMenu());
        // The refusal shows when the entry is triggered: the store stays empty and the reason
        // lands in the pane's error message.
        menu->actions().first()->trigger();
        QVERIFY(dock.urls().isEmpty());
        QCOMPARE(pane->errorMessage(), ArchiveCache::refusalText());

        // Cleared so that the second check proves the drop itself set the message, and not the
        // menu entry before it.
        pane->clearErrorMessage();
        QMimeData data;
        data.setUrls({ QUrl::fromLocalFile(cached) });
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(&bar, &enter);
        QDropEvent drop(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(&bar, &drop);
        QVERIFY(!drop.isAccepted());
        QVERIFY(dock.urls().isEmpty());
        QCOMPARE(pane->errorMessage(), ArchiveCache::refusalText());
        // The cache root lies outside the test's temporary directory, so it is removed separately.
        QDir(ArchiveCache::root()).removeRecursively();
    }

    // A chip is as wide as its label; squeezed, the label ends in "…" instead of being cut.
    void dockChipLabel()
    {
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("dockchip"));
        for (const char* d : { "Documenti", "Progetti del secondo semestre in corso" })
            QDir(dir).mkpath(QString::fromUtf8(d));
        UserDefaults defaults(dir + "/defaults.json");
        DockStore dock(defaults);
        // The folders are stored before the bar exists, so its chips come from the store's content
        // at construction rather than from a later change.
        dock.add({ at(dir, "Documenti"), at(dir, "Progetti del secondo semestre in corso") });
        WorkspaceModel workspace;
        DockBar bar(&workspace, &dock);
        bar.resize(900, 32);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        DockChip* documents = bar.chips().at(0);
        DockChip* projects = bar.chips().at(1);
        // At 900 wide the short name has room for its full size hint, so the label appears without
        // an ellipsis.
        QTRY_COMPARE(documents->width(), documents->sizeHint().width());
        QCOMPARE(documents->shownLabel(), QStringLiteral("Documenti"));
        // A long name stops at the widest chip, elided.
        QVERIFY(projects->width() <= 200);
        QVERIFY(projects->shownLabel().endsWith(QChar(0x2026)));
        // A narrow bar squeezes the chips: "Docum…", never "Document".
        bar.resize(220, 32);
        // The new width reaches the chips through the layout, possibly after resize returns, so
        // the label is read only once the chip has shrunk.
        QTRY_VERIFY(documents->width() < documents->sizeHint().width());
        const QString shown = documents->shownLabel();
        QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
        // Dropping the final ellipsis must leave the beginning of the name: "Docum…" becomes
        // "Docum", which "Documenti" starts with.
        QVERIFY(QStringLiteral("Documenti").startsWith(shown.chopped(1)));
    }

    // The dock items of the file menu leave out the folders that can't take the items:
    // the item itself, a folder inside it, and for a move the folder they are already in.
    void dockMenuTargets_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QStringList>("moveTargets");
        QTest::addColumn<QStringList>("copyTargets");
        // The folder can't go into itself. Its parent is not in the dock, so moving and copying
        // offer the same two targets.
        QTest::newRow("the dock folder itself")
            << "Documenti" << QStringList { "Scrivania", "Dentro" } << QStringList { "Scrivania", "Dentro" };
        // The file already lies in Documenti, so a move there is left out while a copy there is
        // still offered.
        QTest::newRow("a file inside it") << "Documenti/nota.txt" << QStringList { "Scrivania", "Dentro" }
                                          << QStringList { "Documenti", "Scrivania", "Dentro" };
        // Dentro lies inside Casa, so it is left out for both actions; the other two folders are
        // unrelated to Casa and stay.
        QTest::newRow("the folder holding a dock folder")
            << "Casa" << QStringList { "Documenti", "Scrivania" } << QStringList { "Documenti", "Scrivania" };
    }
    void dockMenuTargets()
    {
        QFETCH(QString, subject);
        QFETCH(QStringList, moveTargets);
        QFETCH(QStringList, copyTargets);
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("dockmenu"));
        for (const char* d : { "Documenti", "Scrivania", "Casa/Dentro" })
            QDir(dir).mkpath(QString::fromUtf8(d));
        TestEnvironment::writeFile(dir + "/Documenti/nota.txt", "x");
        const QList<QUrl> folders = { at(dir, "Documenti"), at(dir, "Scrivania"), at(dir, "Casa/Dentro") };
        // The menu's context carries just a model and a workspace, no dock, so the folders go into
        // the shared store instead of a local one.
        DockStore::shared().add(folders);
        qputenv("BRIVEL_START_FOLDER", QFile::encodeName(dir));
        WorkspaceModel workspace;
        FileContextMenu::Context context;
        context.model = workspace.activePane();
        context.workspace = &workspace;
        std::unique_ptr<QMenu> menu(FileContextMenu::build(context, { at(dir, subject) }, nullptr));
        // Matches the title and requires a submenu, then returns its entries in order. If there is
        // no such submenu the list is empty and the comparison fails.
        auto targets = [&menu](const QString& title) {
            QStringList names;
            for (QAction* a : menu->actions()) {
                if (a->text() == title && a->menu()) {
                    for (QAction* item : a->menu()->actions())
                        names << item->text();
                }
            }
            return names;
        };
        // Cleaned up before the comparisons, because a failing QCOMPARE returns at once and would
        // leave these folders in the shared store for the next row. The menu is already built and
        // keeps its entries.
        for (const QUrl& folder : folders)
            DockStore::shared().remove(folder);
        QCOMPARE(targets(QStringLiteral("Sposta nel dock")), moveTargets);
        QCOMPARE(targets(QStringLiteral("Copia nel dock")), copyTargets);
    }
};

// The moc output is included after the class because a Q_OBJECT class defined in a .cpp file needs
// its generated code in the same translation unit.
BRIVEL_TEST_WIDGETS_MAIN(TestTagsAndDock)
#include "tst_tagsanddock.moc"
