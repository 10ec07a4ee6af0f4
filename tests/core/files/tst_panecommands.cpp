/*
 * Drives a file pane through the commands a user would give it, and checks what it shows, selects,
 * reports or hands to other parts of the program. The tests build a temporary folder or pass
 * made-up URLs, put a FileBrowserModel on the folder, change its filter, scope, tag or selection,
 * then compare the resulting state. Listings arrive asynchronously, so tests that need the
 * folder's items call waitForListings() first, while others go straight to the command. PaneHooks,
 * FavoritesStore and AppEvents are shared by the whole process, so what one test leaves in them
 * could reach the next. Expected texts are the Italian strings of the interface, compared
 * literally.
 */
#include "TestEnvironment.h"
#include "core/base/AppEvents.h"
#include "core/base/ByteCountFormatter.h"
#include "core/files/FavoritesStore.h"
#include "core/files/FileBrowserModel.h"
#include "core/files/PaneHooks.h"
#include "core/files/TagStore.h"
#include "core/search/SmartFolder.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>

namespace
{
QUrl local(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

// A folder of ten items: eight files (f1 is 1000 bytes, the others empty) and two folders.
QString tenItems()
{
    const QString dir = TestEnvironment::makeTempDir();
    // Just one file has a size, so selecting f1.txt together with a folder must give a total of
    // exactly 1000 bytes.
    TestEnvironment::writeFile(dir + "/f1.txt", QByteArray(1000, 'x'));
    for (int i = 2; i <= 8; ++i)
        TestEnvironment::writeFile(dir + QStringLiteral("/f%1.txt").arg(i), {});
    QDir().mkpath(dir + "/d1");
    QDir().mkpath(dir + "/d2");
    return dir;
}

// Returns a pane whose first listing has been waited for, so callers can read visibleItems() or
// invert the selection at once. The pane is a QObject and can't be copied, hence the unique_ptr.
std::unique_ptr<FileBrowserModel> listed(const QString& dir)
{
    auto pane = std::make_unique<FileBrowserModel>(local(dir));
    FileBrowserModel::waitForListings();
    return pane;
}
} // namespace

// Qt Test runs the private slots as tests, with init() before and cleanup() after each of them,
// and again for each data row. A slot ending in _data fills the table for the slot of the same
// name without the suffix, which reads the current row with QFETCH. The column names and types
// must agree between the two.
class TestPaneCommands : public QObject
{
    Q_OBJECT
private slots:
    // Puts the default hooks back before a test. The hooks set in this class can capture local
    // variables by reference, so one that outlived its test would write to a list that no longer
    // exists.
    void init() { PaneHooks::shared() = PaneHooks(); }
    // Waits for listings still running, so that one started by a test doesn't go on into the next,
    // and fails the test if the wait does not succeed.
    void cleanup() { QVERIFY(FileBrowserModel::waitForListings()); }

    void statusLine()
    {
        const QString dir = tenItems();
        FileBrowserModel pane(local(dir));
        // The constructor has already started the listing, but its result hasn't been taken in
        // yet, so the loading text shows until the wait below.
        QVERIFY(pane.statusText().startsWith("Caricamento…"));
        QVERIFY(FileBrowserModel::waitForListings());
        QVERIFY(pane.freeSpace().has_value());
        // The free space is its own part at the end (other programs may change it meanwhile).
        const QRegularExpression freePart(QStringLiteral(", [0-9,]+ (byte|KB|MB|GB|TB) disponibili$"));
        // Cuts the free space off the end, so "10 elementi, 120,5 GB disponibili" becomes "10
        // elementi". When that part is missing the text gets a prefix, which makes the comparison
        // fail: each check through main() therefore also proves that the free space is shown.
        auto main = [&pane, &freePart] {
            const QString text = pane.statusText();
            const auto match = freePart.match(text);
            return match.hasMatch() ? text.left(match.capturedStart()) : QStringLiteral("(senza spazio libero) ") + text;
        };
        QCOMPARE(main(), QStringLiteral("10 elementi"));

        pane.setSelection({ local(dir + "/f1.txt"), local(dir + "/d1") });
        // The folder d1 counts as a selected item but adds nothing to the size, which stays at the
        // 1000 bytes of f1.txt.
        QCOMPARE(main(), QStringLiteral("2 di 10 selezionati (%1)").arg(ByteCountFormatter::file(1000)));
        pane.setSelection({ local(dir + "/f2.txt") });
        // An empty file gives a total of zero, and then the size in brackets is left out
        // altogether.
        QCOMPARE(main(), QStringLiteral("1 di 10 selezionato"));

        pane.setIsSearching(true);
        // The running search takes precedence over the selection: f2.txt is still selected here,
        // yet the text counts the ten items.
        QCOMPARE(main(), QStringLiteral("Ricerca in corso… 10 trovati"));
        pane.setIsSearching(false);
        // During a search the results are counted and the free space is left out.
        pane.setSearchScope(SearchScope::folder);
        // With the folder scope a filter text is a search, so the pane shows results handed to it
        // instead of its own listing. None have been handed over, hence "0 elementi" below
        // although eight names contain an f.
        pane.setFilter("f");
        QVERIFY(pane.isSearchActive());
        pane.setSelection({});
        QCOMPARE(pane.statusText(), QStringLiteral("0 elementi"));
    }

    // Every count of the status line reads right for one and for many.
    void statusCountsOfOneAndMany_data()
    {
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("selected");
        QTest::addColumn<bool>("searching");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no item") << 0 << 0 << false << "0 elementi";
        QTest::newRow("one item") << 1 << 0 << false << "1 elemento";
        QTest::newRow("two items") << 2 << 0 << false << "2 elementi";
        // The participle agrees with the number selected, not with the number shown: "1 di 1
        // selezionato", but "2 di 3 selezionati".
        QTest::newRow("one of one selected") << 1 << 1 << false << "1 di 1 selezionato";
        QTest::newRow("two of three selected") << 3 << 2 << false << "2 di 3 selezionati";
        QTest::newRow("one found") << 1 << 0 << true << "Ricerca in corso… 1 trovato";
        QTest::newRow("three found") << 3 << 0 << true << "Ricerca in corso… 3 trovati";
    }
    void statusCountsOfOneAndMany()
    {
        QFETCH(int, shown);
        QFETCH(int, selected);
        QFETCH(bool, searching);
        QFETCH(QString, expected);
        const QString dir = TestEnvironment::makeTempDir();
        FileBrowserModel pane(local(dir));
        QVERIFY(FileBrowserModel::waitForListings());
        // Search results are counted without the free space: the text is the count alone.
        pane.setSearchScope(SearchScope::folder);
        pane.setFilter("f");
        QList<FileItem> results;
        QSet<QUrl> chosen;
        // Makes f0, f1 and so on, and selects the first ones. The row with 3 shown and 2 selected
        // gives results f0, f1 and f2, with f0 and f1 chosen.
        for (int i = 0; i < shown; ++i) {
            const QString path = dir + QStringLiteral("/f%1").arg(i);
            TestEnvironment::writeFile(path, {});
            results.append(FileItem(local(path)));
            if (i < selected)
                chosen.insert(local(path));
        }
        pane.setSearchResults(results);
        pane.setSelection(chosen);
        pane.setIsSearching(searching);
        QCOMPARE(pane.statusText(), expected);
    }

    void filterMatchesIgnoringCaseAndAccents()
    {
        const QString dir = TestEnvironment::makeTempDir();
        for (const char* name : { "Città.txt", "citta nuova", "altro", "PERCITTAZIONE" })
            TestEnvironment::writeFile(dir + "/" + QString::fromUtf8(name), {});
        auto pane = listed(dir);
        // The blanks around the text must be dropped before matching, or no name would fit. What
        // remains is found anywhere in a name: "PERCITTAZIONE" has it in the middle, "Città.txt"
        // matches despite the accent, and "altro" is the one left out.
        pane->setFilter("  CITTA\t");
        QVERIFY(!pane->isSearchActive()); // the plain filter is no search
        QStringList visible;
        for (const FileItem& item : pane->visibleItems())
            visible.append(item.name);
        // Sorting makes the check independent of the pane's own order. QStringList sorts by
        // character code here, so capitals come before "citta nuova".
        visible.sort();
        QCOMPARE(visible, (QStringList { "Città.txt", "PERCITTAZIONE", "citta nuova" }));
    }

    void invertSelection()
    {
        const QString dir = TestEnvironment::makeTempDir();
        for (const char* name : { "a", "b", "c", "d", "e" })
            TestEnvironment::writeFile(dir + "/" + name, {});
        auto pane = listed(dir);
        // The third URL is not in the folder. Inverting takes the shown items minus the selected
        // ones, so a to e without a and b gives c, d and e, and the stray URL is gone rather than
        // kept.
        pane->setSelection({ local(dir + "/a"), local(dir + "/b"), local(dir + "/elsewhere") });
        pane->invertSelection();
        QCOMPARE(pane->selection(), (QSet<QUrl> { local(dir + "/c"), local(dir + "/d"), local(dir + "/e") }));
        pane->setSelection({});
        pane->invertSelection();
        QCOMPARE(pane->selection().size(), 5);
        pane->setSelection({});
        // With a filter on, inverting an empty selection picks the items that pass the filter and
        // not the whole folder: here b alone out of five.
        pane->setFilter("b");
        pane->invertSelection();
        QCOMPARE(pane->selection(), QSet<QUrl> { local(dir + "/b") });
    }

    void showInfoOpensAtMostFive()
    {
        const QString dir = TestEnvironment::makeTempDir();
        FileBrowserModel pane(local(dir));
        QList<QPair<QString, QUrl>> opened;
        const OpenWindowAction open = [&opened](const QString& id, const QVariant& value) {
            opened.append({ id, value.toUrl() });
        };
        // A QSet has no order of its own, and the names go in shuffled. Getting exactly a to e
        // below shows that the items are sorted by name before the list is cut to five. The files
        // are never created, so the command works from the URLs.
        QSet<QUrl> eight;
        for (const char* name : { "h", "c", "a", "g", "e", "b", "f", "d" })
            eight.insert(local(dir + "/" + name));
        pane.setSelection(eight);
        pane.showInfo(open);
        QCOMPARE(opened.size(), 5);
        QStringList names;
        for (const auto& [id, url] : opened) {
            QCOMPARE(id, QStringLiteral("info"));
            names.append(url.fileName());
        }
        QCOMPARE(names, (QStringList { "a", "b", "c", "d", "e" }));
        opened.clear();
        // With nothing selected the command falls back to the pane's folder, so one window still
        // opens.
        pane.setSelection({});
        pane.showInfo(open);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().second, local(dir));
        opened.clear();
        // URLs passed in are used as they are. The selection is empty here, so without them the
        // folder itself would open again.
        pane.showInfo(open, QSet<QUrl> { local(dir + "/z") });
        QCOMPARE(opened.first().second, local(dir + "/z"));
    }

    void openInTerminal_data()
    {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QString>("expected"); // relative to the folder; "" is the folder itself
        // The terminal opens in a selected folder when it is the sole item selected. A file, two
        // folders or no selection at all lead to the pane's own folder.
        QTest::newRow("one folder") << QStringList { "uno" } << "uno";
        QTest::newRow("one file") << QStringList { "file.txt" } << "";
        QTest::newRow("two folders") << QStringList { "uno", "due" } << "";
        QTest::newRow("nothing") << QStringList {} << "";
    }
    void openInTerminal()
    {
        QFETCH(QStringList, selected);
        QFETCH(QString, expected);
        const QString dir = TestEnvironment::makeTempDir();
        QDir().mkpath(dir + "/uno");
        QDir().mkpath(dir + "/due");
        TestEnvironment::writeFile(dir + "/file.txt", {});
        QList<QUrl> opened;
        // The hook stands in for the real terminal: it records the folder and returns true, which
        // the pane takes as success, so no error message may appear.
        PaneHooks::shared().openInTerminal = [&opened](const QUrl& folder) {
            opened.append(folder);
            return true;
        };
        FileBrowserModel pane(local(dir));
        QSet<QUrl> set;
        for (const QString& s : selected)
            set.insert(local(dir + "/" + s));
        pane.setSelection(set);
        pane.openInTerminal();
        // Comparing the whole list also checks that the hook was called exactly once, even with
        // two folders selected.
        QCOMPARE(opened, QList<QUrl> { expected.isEmpty() ? local(dir) : local(dir + "/" + expected) });
        QVERIFY(pane.errorMessage().isEmpty());
    }

    void noTerminalIsReported()
    {
        FileBrowserModel pane(local(TestEnvironment::makeTempDir()));
        // init() has just restored the default hooks, so no terminal opener has been set, and the
        // pane must report that.
        pane.openInTerminal();
        QCOMPARE(pane.errorMessage(), QStringLiteral("Nessun terminale trovato sul computer."));
        PaneHooks::shared().openInTerminal = [](const QUrl&) { return false; };
        // The message has to be cleared first, or the one left from the first attempt would
        // satisfy the check below. This time an opener exists but returns false, which leads to
        // the same message.
        pane.clearErrorMessage();
        pane.openInTerminal(QSet<QUrl> {});
        QCOMPARE(pane.errorMessage(), QStringLiteral("Nessun terminale trovato sul computer."));
    }

    void smartFolderDraft_data()
    {
        QTest::addColumn<SearchScope>("scope");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<bool>("tag");
        QTest::addColumn<QStringList>("criteria"); // kind:text
        QTest::addColumn<bool>("scoped");
        // The filter text becomes the name criterion with its surrounding blanks removed.
        // Searching the whole computer leaves the draft without a folder.
        QTest::newRow("whole computer") << SearchScope::computer << "  foto\t" << false << QStringList { "name:foto" } << false;
        // The text of a plain filter is not carried over: the draft gets one empty name criterion
        // and is limited to the pane's folder. The content searches below also leave the name
        // empty.
        QTest::newRow("plain filter") << SearchScope::filter << " foto " << false << QStringList { "name:" } << true;
        QTest::newRow("this folder") << SearchScope::folder << "foto" << false << QStringList { "name:foto" } << true;
        QTest::newRow("content here") << SearchScope::contentFolder << "foto" << false << QStringList { "name:" } << true;
        QTest::newRow("content everywhere") << SearchScope::contentComputer << "foto" << false << QStringList { "name:" }
                                            << false;
        // With a tag and no text there is no name criterion at all, and the draft isn't tied to
        // the folder although the scope is the plain filter. When both are present, as in the next
        // row, the name comes before the tag.
        QTest::newRow("tag") << SearchScope::filter << "" << true << QStringList { "tag:Lavoro" } << false;
        QTest::newRow("name and tag") << SearchScope::computer << "foto" << true << QStringList { "name:foto", "tag:Lavoro" }
                                      << false;
    }
    void smartFolderDraft()
    {
        QFETCH(SearchScope, scope);
        QFETCH(QString, filter);
        QFETCH(bool, tag);
        QFETCH(QStringList, criteria);
        QFETCH(bool, scoped);
        const QString dir = TestEnvironment::makeTempDir();
        FileBrowserModel pane(local(dir));
        pane.setSearchScope(scope);
        pane.setFilter(filter);
        if (tag)
            pane.setActiveTag(FileTag { "Lavoro", 0 });
        const SmartFolder draft = pane.smartFolderDraft();
        QVERIFY(draft.name.isEmpty());
        QVERIFY(draft.matchAll);
        // An empty optional means that the draft has no folder limit, so a scoped draft must hold
        // exactly the pane's folder.
        QCOMPARE(draft.scopePath, scoped ? std::optional<QString>(dir) : std::nullopt);
        QStringList got;
        for (const SmartCriterion& c : draft.criteria) {
            got.append((c.kind == SmartCriterion::Kind::tag ? "tag:" : "name:") + c.text);
            // Name and tag criteria alike carry these values in the fields for the number and the
            // file kind, so the draft's criteria start from the same values whatever their kind.
            QCOMPARE(c.number, 7.0);
            QCOMPARE(c.fileKind, SmartCriterion::FileKind::image);
        }
        QCOMPARE(got, criteria);
    }

    void draftOfAnActiveSmartFolderIsACopy()
    {
        FileBrowserModel pane(local(TestEnvironment::makeTempDir()));
        SmartFolder lavoro;
        lavoro.name = "Lavoro";
        lavoro.scopePath = "/srv";
        lavoro.matchAll = false;
        lavoro.criteria = { SmartCriterion {}, SmartCriterion {} };
        // A selection and a filter are set first, so that the checks below prove that running the
        // smart folder clears them.
        pane.setSelection({ local("/x") });
        pane.setFilter("testo");
        // The spy is created after setFilter(), so it counts just the signals sent by
        // runSmartFolder().
        QSignalSpy rebuilt(&pane, &FileBrowserModel::searchResultsChanged);
        pane.runSmartFolder(lavoro);
        QVERIFY(pane.filter().isEmpty());
        QVERIFY(pane.selection().isEmpty());
        QVERIFY(!pane.activeTag());
        QCOMPARE(pane.activeSmartFolder(), std::optional<SmartFolder>(lavoro));
        QCOMPARE(rebuilt.size(), 3); // each of the three search fields rebuilt the search
        const SmartFolder copy = pane.smartFolderDraft();
        // The draft of a running smart folder is taken from that folder, not from the filter and
        // scope: the name gains " copia" and the id is new, so saving it can't be mistaken for the
        // original. matchAll stays false, where the drafts in the test above have true.
        QCOMPARE(copy.name, QStringLiteral("Lavoro copia"));
        QVERIFY(copy.id != lavoro.id);
        QCOMPARE(copy.scopePath, lavoro.scopePath);
        QCOMPARE(copy.matchAll, false);
        QCOMPARE(copy.criteria, lavoro.criteria);
    }

    // The star adds the pane's folder to the favourites and takes it away; a server's
    // folder can't be one, and the pane says why instead of doing nothing.
    void favouriteOfThePanesFolder()
    {
        const QString dir = TestEnvironment::makeTempDir();
        // Nothing here waits for a listing: the star needs just the folder's URL. The second
        // toggle takes the folder out again, which leaves the shared store as this test found it.
        FileBrowserModel pane(local(dir), nullptr, FileBrowserModel::FirstListing::deferred);
        QVERIFY(!FavoritesStore::shared().contains(local(dir)));
        pane.toggleFavorite();
        QVERIFY(FavoritesStore::shared().contains(local(dir)));
        pane.toggleFavorite();
        QVERIFY(!FavoritesStore::shared().contains(local(dir)));
        QVERIFY(pane.errorMessage().isEmpty());

        // The favourites are compared with a copy taken beforehand, so the check holds whatever
        // the shared store already contains.
        const QList<QUrl> before = FavoritesStore::shared().urls();
        FileBrowserModel server(
            QUrl("sftp://anna@server.example:22/home/anna/dati"), nullptr, FileBrowserModel::FirstListing::deferred);
        server.toggleFavorite();
        QCOMPARE(FavoritesStore::shared().urls(), before);
        // The message names the folder by the last part of its path, so /home/anna/dati appears as
        // «dati».
        QCOMPARE(server.errorMessage(),
            QStringLiteral("Impossibile aggiungere «dati» ai preferiti: i preferiti tengono solo le cartelle di questo "
                           "computer. Il server si riapre dalla sua connessione nella barra laterale."));
    }

    void tagCommands()
    {
        const QString dir = TestEnvironment::makeTempDir();
        TestEnvironment::writeFile(dir + "/a.txt", {});
        TestEnvironment::writeFile(dir + "/b.txt", {});
        QVERIFY(QFile::link(dir + "/a.txt", dir + "/link"));
        FileBrowserModel pane(local(dir));
        QSignalSpy changed(&AppEvents::shared(), &AppEvents::filesChanged);
        const QSet<QUrl> both { local(dir + "/a.txt"), local(dir + "/b.txt") };
        pane.toggleTag(4, both);
        QCOMPARE(TagStore::read(local(dir + "/b.txt")), (QList<FileTag> { { "Blu", 4 } }));
        // Two files were tagged, but the signal is sent once for the command and not once per
        // file.
        QCOMPARE(changed.size(), 1);
        pane.removeTags(both); // removes them
        QVERIFY(TagStore::read(local(dir + "/a.txt")).isEmpty());
        pane.removeTags(both); // nothing to remove: no error
        QVERIFY(pane.errorMessage().isEmpty());
        // One signal for the tagging and one for each removal make three: the second removal
        // counts too, although there were no tags left to remove.
        QCOMPARE(changed.size(), 3);

        // A link takes no tags of its own: the failure is shown, the panes still reload.
        pane.toggleTag(6, { local(dir + "/link") });
        // Just the start of the message is compared, since the rest gives the reason for the
        // failure. QVERIFY2 prints the whole text if the check fails.
        QVERIFY2(pane.errorMessage().startsWith("Impossibile cambiare i tag: "), qPrintable(pane.errorMessage()));
        QCOMPARE(changed.size(), 4);
    }

    // Whatever changes what the pane shows, an item no longer shown leaves the selection:
    // no command can then act on it unseen.
    void unshownItemsLeaveTheSelection_data()
    {
        // The text in this column picks the branch to run in the test below, so a new row needs a
        // branch of its own there.
        QTest::addColumn<QString>("change");
        QTest::newRow("filter") << "filter";
        QTest::newRow("search of the folder") << "search";
        QTest::newRow("new search results") << "results";
        QTest::newRow("tag") << "tag";
        QTest::newRow("smart folder") << "smart folder";
        QTest::newRow("listing without the item") << "listing";
        QTest::newRow("listing that fails") << "failed listing";
        QTest::newRow("leaving the column browser") << "columns";
    }
    void unshownItemsLeaveTheSelection()
    {
        QFETCH(QString, change);
        const QString dir = TestEnvironment::makeTempDir();
        QDir().mkpath(dir + "/sotto");
        TestEnvironment::writeFile(dir + "/solo.txt", {});
        TestEnvironment::writeFile(dir + "/resta.txt", {});
        TestEnvironment::writeFile(dir + "/sotto/dentro.txt", {});
        auto pane = listed(dir);
        const QUrl hidden = local(dir + "/solo.txt");
        const QUrl kept = local(dir + "/resta.txt");
        pane->setSelection({ hidden, kept });
        // The spy starts after the first selection is set, so that call is not counted.
        QSignalSpy selection(pane.get(), &FileBrowserModel::selectionChanged);
        // Most branches that keep something keep resta.txt; those that leave nothing shown replace
        // this with an empty set.
        QSet<QUrl> expected { kept };
        if (change == "filter") {
            pane->setFilter("resta");
        } else if (change == "search") {
            pane->setSearchScope(SearchScope::folder);
            pane->setFilter("resta"); // no results yet: nothing is shown
            expected = {};
        } else if (change == "results") {
            pane->setSearchScope(SearchScope::folder);
            pane->setFilter("txt");
            pane->setSearchResults({ FileItem(kept) });
            // Starting the search emptied the selection, so it is set again here. The pane accepts
            // solo.txt although the results don't show it, and it is the next setSearchResults()
            // that drops it and keeps resta.txt, which is in both result lists.
            pane->setSelection({ hidden, kept });
            pane->setSearchResults({ FileItem(kept), FileItem(local(dir + "/sotto/dentro.txt")) });
        } else if (change == "tag") {
            // A tag counts as a search too: until results arrive nothing is shown, so nothing can
            // stay selected.
            pane->setActiveTag(FileTag { "Rosso", 6 });
            expected = {};
        } else if (change == "smart folder") {
            pane->runSmartFolder(SmartFolder {});
            expected = {};
        } else if (change == "listing") {
            QVERIFY(QFile::remove(dir + "/solo.txt"));
            pane->reload();
            QVERIFY(FileBrowserModel::waitForListings());
        } else if (change == "failed listing") {
            // Removing the folder itself makes the reload fail. The old items are then no longer
            // shown, and the whole selection goes with them.
            QVERIFY(QDir(dir).removeRecursively());
            pane->reload();
            QVERIFY(FileBrowserModel::waitForListings());
            expected = {};
        } else if (change == "columns") {
            // The column browser shows what its columns list; the pane keeps a pick made
            // in a deeper column over its own listings, and drops it with the columns.
            pane->setViewMode(ViewMode::columns);
            // This file lies one level below the pane's folder, so the pane's own listing doesn't
            // contain it. It must survive the reload in column mode and be dropped on the change
            // to the list.
            const QUrl deeper = local(dir + "/sotto/dentro.txt");
            pane->setSelection({ deeper });
            pane->reload();
            QVERIFY(FileBrowserModel::waitForListings());
            QCOMPARE(pane->selection(), QSet<QUrl> { deeper });
            pane->setViewMode(ViewMode::list);
            expected = {};
        }
        QCOMPARE(pane->selection(), expected);
        // The change must also be announced, or views that follow the signal would keep showing
        // the old selection.
        QVERIFY(!selection.isEmpty());
        // What the commands are handed is only what is shown.
        for (const QUrl& url : pane->selection()) {
            const QList<FileItem> shown = pane->visibleItems();
            QVERIFY(std::any_of(shown.cbegin(), shown.cend(), [&url](const FileItem& i) { return i.url == url; }));
        }
    }

    void revealEndsTheSearchAndSelects()
    {
        const QString dir = TestEnvironment::makeTempDir();
        QDir().mkpath(dir + "/sotto");
        TestEnvironment::writeFile(dir + "/sotto/trovato.txt", {});
        FileBrowserModel pane(local(dir));
        pane.setSearchScope(SearchScope::computer);
        pane.setFilter("trovato");
        pane.setActiveTag(FileTag { "Lavoro", 0 });
        // The pane moves to the folder that holds the item and selects it, with the text and tag
        // cleared. No listing is waited for, so the selection is already set while the new folder
        // may still be loading.
        pane.reveal(local(dir + "/sotto/trovato.txt"));
        QCOMPARE(pane.currentURL(), local(dir + "/sotto"));
        QCOMPARE(pane.selection(), QSet<QUrl> { local(dir + "/sotto/trovato.txt") });
        QVERIFY(pane.filter().isEmpty());
        QVERIFY(!pane.activeTag());
        QCOMPARE(pane.searchScope(), SearchScope::computer); // the scope stays
        QCOMPARE(pane.backStack(), QList<QUrl> { local(dir) });
        // In the folder shown only the selection changes.
        pane.reveal(local(dir + "/sotto/altro.txt"));
        // The second item is in the folder already shown, so no further step is added to the
        // history. altro.txt was never created, yet it is selected at this point, because
        // revealing doesn't first check that the item is there.
        QCOMPARE(pane.backStack().size(), 1);
        QCOMPARE(pane.selection(), QSet<QUrl> { local(dir + "/sotto/altro.txt") });
    }

    void viewModes()
    {
        QCOMPARE(ViewModes::all(), (QList<ViewMode> { ViewMode::list, ViewMode::icons, ViewMode::columns }));
        QCOMPARE(ViewModes::title(ViewMode::list), QStringLiteral("Elenco"));
        QCOMPARE(ViewModes::title(ViewMode::icons), QStringLiteral("Icone"));
        QCOMPARE(ViewModes::title(ViewMode::columns), QStringLiteral("Colonne"));
        // Converting each mode to its raw value and back must give the same mode, or a mode stored
        // by its raw value would be read back wrongly.
        for (ViewMode mode : ViewModes::all())
            QCOMPARE(ViewModes::fromRawValue(ViewModes::rawValue(mode)), std::optional<ViewMode>(mode));
        // A text that is not exactly a raw value gives an empty optional rather than some default
        // mode, so the caller has to handle that case.
        QVERIFY(!ViewModes::fromRawValue("Columns"));
    }
};

// The class with Q_OBJECT is defined in this .cpp file, so the moc output must be included here,
// after the class. Without it the meta-object through which Qt Test finds the slots would be
// missing at link time.
BRIVEL_TEST_MAIN(TestPaneCommands)

#include "tst_panecommands.moc"
