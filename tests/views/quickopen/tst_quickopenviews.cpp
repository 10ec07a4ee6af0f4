/*
 * Runs the palette's entries, its sheet and the selection sheet against a folder of three files
 * and one sub-folder. The first slot makes that folder and names it as the start folder, so a new
 * WorkspaceModel lists it in its active pane; tests that need the listing wait for its four items.
 * QuickOpenCatalog::build turns the state of a workspace into a fresh list of entries, whose run
 * functions act later. The dock, the saved connections, the hooks and the application source are
 * shared by the process, so a test that changes one puts it back.
 */
#include "ProgramApplication.h"
#include "TestEnvironment.h"
#include "core/files/DockStore.h"
#include "core/files/FavoritesStore.h"
#include "core/files/FileBrowserModel.h"
#include "core/git/GitState.h"
#include "core/quickopen/QuickOpenModel.h"
#include "core/quickopen/QuickOpenSources.h"
#include "core/shares/NetworkShareStore.h"
#include "core/workspace/TabState.h"
#include "core/workspace/WorkspaceHooks.h"
#include "core/workspace/WorkspaceModel.h"
#include "views/base/TextStyle.h"
#include "views/quickopen/QuickOpenCatalog.h"
#include "views/quickopen/QuickOpenRowDelegate.h"
#include "views/quickopen/QuickOpenView.h"
#include "views/quickopen/QuickSelectView.h"
#include "views/shell/MainWindow.h"
#include "views/shell/WindowRouter.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>

// The command palette and the quick-select sheet, offscreen, on real folders and stores,
// in a process started as the program starts (its icon theme).
class QuickOpenViewsTest : public QObject
{
    Q_OBJECT

    QString m_dir;

    // One title for each item in the same order, so an index found in the titles is also valid in
    // the items.
    static QStringList titles(const QList<QuickOpenItem>& items)
    {
        QStringList out;
        for (const QuickOpenItem& i : items)
            out.append(i.title);
        return out;
    }
    // The active pane at the time of the call: it has to be asked for again after the tab or its
    // panes change.
    static FileBrowserModel* pane(WorkspaceModel& w) { return w.currentTab()->activeModel(); }

    // Both panes shown, "gamma.txt" selected, and a Git repository on "main" with a branch
    // "dev": what makes the palette offer its most entries.
    void showBothPanesAndBranches(WorkspaceModel& w) const
    {
        w.currentTab()->toggleDual();
        // Asked for after the toggle, so the selection goes to the pane that is active with both
        // panes shown.
        pane(w)->setSelection({ QUrl::fromLocalFile(m_dir + QStringLiteral("/gamma.txt")) });
        // Written by hand, with only the branch names filled in: no repository is needed on disk.
        auto git = std::make_shared<GitState>();
        git->branch = QStringLiteral("main");
        git->branches = { QStringLiteral("main"), QStringLiteral("dev") };
        pane(w)->setGit(git);
    }

private slots:
    void initTestCase()
    {
        m_dir = TestEnvironment::makeTempDir(QStringLiteral("palette"));
        // Two names share an extension in different case, which quickSelectLive uses to check that
        // matching ignores case.
        for (const char* name : { "Alfa.jpg", "beta.JPG", "gamma.txt" })
            TestEnvironment::writeFile(m_dir + QLatin1Char('/') + QLatin1String(name), "x");
        QDir().mkpath(m_dir + QStringLiteral("/Progetti"));
        // Has to be set before a test creates its workspace, since the waits for four items count
        // on this folder being the one shown.
        qputenv("BRIVEL_START_FOLDER", m_dir.toUtf8());
    }

    void catalogueFollowsTheWindow()
    {
        WorkspaceModel w;
        // Three files and one sub-folder make four items. The listing arrives through the event
        // loop, and a catalogue built earlier could lack the sub-folder's entry.
        QTRY_COMPARE_WITH_TIMEOUT(pane(w)->items().size(), 4, 20000);
        DockStore::shared().add({ QUrl::fromLocalFile(m_dir + QStringLiteral("/Progetti")) });
        QList<QuickOpenItem> items = QuickOpenCatalog::build(&w, {}, {});
        QStringList all = titles(items);
        QVERIFY(all.contains(QStringLiteral("Progetti"))); // the sub-folder and the dock entry
        // The same folder, reached as a child of the pane's folder and as a dock entry, stays two
        // entries: they are not merged.
        QCOMPARE(all.count(QStringLiteral("Progetti")), 2);
        QVERIFY(all.contains(QStringLiteral("Apri il doppio pannello")));
        // Copying to the other pane needs a second pane, and only one is shown so far.
        QVERIFY(!all.contains(QStringLiteral("Copia nell'altro pannello")));
        QVERIFY(!all.contains(QStringLiteral("Anteprima rapida"))); // nothing selected
        QVERIFY(!all.contains(QStringLiteral("Git: commit…")));
        showBothPanesAndBranches(w);
        all = titles(QuickOpenCatalog::build(&w, {}, {}));
        QVERIFY(all.contains(QStringLiteral("Chiudi il doppio pannello")));
        // Applications come from the layer that knows them, for the first selected file.
        QList<QUrl> opened;
        // The application's name includes the file it was asked about, so the title "Apri con
        // Prova gamma.txt" proves which file the catalogue passed on. Its action only records the
        // files it is given.
        QuickOpenSources::shared().openWith = [&opened](const QUrl& file) -> QList<QuickOpenSources::Application> {
            return { { QStringLiteral("Prova ") + file.fileName(), QIcon(),
                [&opened](const QList<QUrl>& urls) { opened = urls; } } };
        };
        items = QuickOpenCatalog::build(&w, {}, {});
        // Cleared at once, because the function refers to a local list and the source outlives
        // this test. The entries already built keep their own action, which still runs below.
        QuickOpenSources::shared().openWith = nullptr;
        const auto app = std::find_if(items.begin(), items.end(),
            [](const QuickOpenItem& i) { return i.title == QStringLiteral("Apri con Prova gamma.txt"); });
        QVERIFY(app != items.end());
        QCOMPARE(app->subtitle.value_or(QString()), QStringLiteral("«gamma.txt»"));
        QCOMPARE(int(app->category), int(QuickOpenCategory::openWith));
        // The action receives the selected files, not the single file the source was asked about;
        // here both are "gamma.txt".
        app->run();
        QCOMPARE(opened, QList<QUrl>({ QUrl::fromLocalFile(m_dir + QStringLiteral("/gamma.txt")) }));
        all = titles(items);
        QVERIFY(all.contains(QStringLiteral("Copia nell'altro pannello")));
        QVERIFY(all.contains(QStringLiteral("Git: passa al ramo «dev»")));
        // The current branch is not offered, as switching to it would change nothing.
        QVERIFY(!all.contains(QStringLiteral("Git: passa al ramo «main»")));
        const QList<QuickOpenItem> again = QuickOpenCatalog::build(&w, {}, {});
        // The position is checked before it is used: indexOf gives -1 when the title is missing.
        const int push = titles(again).indexOf(QStringLiteral("Git: push"));
        QVERIFY(push >= 0);
        QCOMPARE(again.at(push).subtitle.value_or(QString()), QStringLiteral("il ramo non ha un remoto: lo crea"));
        pane(w)->setGit(nullptr);
        // The dock is shared: left there, this folder would add a second "Progetti" to the tests
        // that follow.
        DockStore::shared().remove(QUrl::fromLocalFile(m_dir + QStringLiteral("/Progetti")));
    }

    // A saved connection is a place of the palette: choosing it connects the way a click in
    // the sidebar does, and the active pane shows the folder it opened.
    void savedConnectionsConnect()
    {
        WorkspaceModel w;
        QTRY_COMPARE_WITH_TIMEOUT(pane(w)->items().size(), 4, 20000);
        NetworkShare server;
        server.name = QStringLiteral("Archivio di rete");
        server.proto = NetworkShare::Proto::sftp;
        server.host = QStringLiteral("archivio.example");
        server.user = QStringLiteral("anna");
        // This one has no name, so its entry takes the host and the path as its title: "nas/foto".
        NetworkShare share;
        share.proto = NetworkShare::Proto::smb;
        share.host = QStringLiteral("nas");
        share.path = QStringLiteral("foto");
        NetworkShareStore& store = NetworkShareStore::shared();
        // The list is shared by the process, so what it held is kept here and put back once the
        // entries are built.
        const QList<NetworkShare> before = store.shares();
        store.setShares({ server, share });
        QList<QUuid> asked;
        WorkspaceHooks& hooks = WorkspaceHooks::shared();
        const auto connectBefore = hooks.connectShare;
        const QUrl opened = QUrl::fromLocalFile(m_dir + QStringLiteral("/Progetti"));
        // Stands in for the real connection: it notes the id and answers at once with a local
        // folder. A QVERIFY that fails here leaves only this function, so nothing would be noted
        // and the comparison of ids below would fail as well.
        hooks.connectShare = [&asked, opened](const QUuid& id, bool chooseAnother, auto done) {
            QVERIFY(!chooseAnother);
            asked.append(id);
            done({ opened, QString(), false });
        };
        const QList<QuickOpenItem> items = QuickOpenCatalog::build(&w, {}, {});
        // The records are taken away before an entry is run, so running it relies on the id the
        // entry holds and not on the store.
        store.setShares(before);
        QList<QuickOpenItem> connections;
        // Copying keeps the catalogue's order, so the first connection is still the SFTP one.
        std::copy_if(items.begin(), items.end(), std::back_inserter(connections),
            [](const QuickOpenItem& i) { return i.category == QuickOpenCategory::connection; });
        QCOMPARE(titles(connections), QStringList({ QStringLiteral("Archivio di rete"), QStringLiteral("nas/foto") }));
        QCOMPARE(connections.first().subtitle.value_or(QString()), server.url()->toDisplayString());
        QCOMPARE(quickOpenCategoryTitle(QuickOpenCategory::connection), QStringLiteral("Connessione"));
        // Found by its name and by the word for what it is.
        QCOMPARE(QuickOpenModel::rank(items, QStringLiteral("connessione nas"), 60).first().title, QStringLiteral("nas/foto"));
        connections.first().run();
        // The replaced hook refers to a local list, so it must not stay in place after this test.
        hooks.connectShare = connectBefore;
        QCOMPARE(asked, QList<QUuid>({ server.id }));
        // No wait is needed, because the hook above calls back before it returns.
        QCOMPARE(pane(w)->currentURL(), opened);
    }

    // "Chiudi scheda" on the only tab closes the window that owns the workspace, also
    // when another window is the active one; with more tabs it closes just the tab.
    void closeTabFromThePalette()
    {
        WindowRouter& router = WindowRouter::shared();
        // These pointers become null when their window is deleted, which is how the closing is
        // noticed further down.
        QPointer<MainWindow> owner = router.openMainWindow();
        QPointer<MainWindow> other = router.openMainWindow();
        owner->workspace()->newTab();
        QCOMPARE(owner->workspace()->tabs().size(), 2);
        // Makes the wrong window the active one, so a command that closed the active window would
        // be caught.
        other->activateWindow();
        // Builds the catalogue anew for each use, as the number of tabs changes in between. The
        // QVERIFY keeps a missing entry from being run.
        auto closeTab = [](WorkspaceModel* w) {
            const QList<QuickOpenItem> items = QuickOpenCatalog::build(w, {}, {});
            const auto entry = std::find_if(
                items.begin(), items.end(), [](const QuickOpenItem& i) { return i.title == QStringLiteral("Chiudi scheda"); });
            QVERIFY(entry != items.end());
            entry->run();
        };
        closeTab(owner->workspace());
        // Two tabs become one, and the window stays open because a tab is left.
        QCOMPARE(owner->workspace()->tabs().size(), 1);
        QVERIFY(owner->isVisible());
        closeTab(owner->workspace());
        // The window may be deleted later by the event loop, so the null pointer is waited for.
        QTRY_VERIFY(!owner);
        QVERIFY(other && other->isVisible());
        QCOMPARE(router.mainWindows(), QList<MainWindow*>({ other.data() }));
        // Deleted by hand, so that no window of this test stays open during the next ones.
        delete other.data();
    }

    // The list is declared outside the inner block, so its entries are still there when the
    // workspace is destroyed at the closing brace.
    void entriesOutliveWhatTheyActOn()
    {
        QList<QuickOpenItem> items;
        {
            WorkspaceModel w;
            items = QuickOpenCatalog::build(&w, {}, {});
        }
        // The window is gone: running its entries does nothing, and nothing crashes.
        for (const QuickOpenItem& item : items) {
            item.run();
        }
    }

    void paletteKeys()
    {
        WorkspaceModel w;
        QTRY_COMPARE_WITH_TIMEOUT(pane(w)->items().size(), 4, 20000);
        QuickOpenView sheet(&w);
        sheet.show();
        // With nothing typed yet the list already offers entries.
        QVERIFY(sheet.resultList()->count() > 0);
        QTest::keyClicks(sheet.searchField(), QStringLiteral("progetti"));
        QCOMPARE(sheet.model()->results().first().title, QStringLiteral("Progetti"));
        // Going up from the first row stays on it: the selection does not wrap to the end.
        QTest::keyClick(sheet.searchField(), Qt::Key_Up);
        QCOMPARE(sheet.model()->selected(), 0);
        // Typed after what is already there, so the search is for "progettizzzz", which matches
        // nothing.
        QTest::keyClicks(sheet.searchField(), QStringLiteral("zzzz"));
        QVERIFY(sheet.resultList()->isHidden());
        QCOMPARE(sheet.emptyLabel()->text(), QStringLiteral("Nessun risultato."));
        QTest::keyClick(sheet.searchField(), Qt::Key_Return); // nothing to run: stays open
        QVERIFY(sheet.isVisible());
        // Replaces the whole search, where typing would have added to it.
        sheet.searchField()->setText(QStringLiteral("progetti"));
        QTest::keyClick(sheet.searchField(), Qt::Key_Return);
        QVERIFY(!sheet.isVisible());
        // The entry runs after the sheet has gone.
        QTRY_COMPARE_WITH_TIMEOUT(pane(w)->currentURL(), QUrl::fromLocalFile(m_dir + QStringLiteral("/Progetti")), 20000);
    }

    // Each row shows its subtitle under the title and its kind at the side: a screenshot of
    // the sheet, offscreen, has text in both places; a long subtitle keeps its end.
    void rowsShowTheirSubtitleAndKind()
    {
        WorkspaceModel w;
        QTRY_COMPARE_WITH_TIMEOUT(pane(w)->items().size(), 4, 20000);
        QuickOpenView sheet(&w);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        QTest::keyClicks(sheet.searchField(), QStringLiteral("progetti"));
        const QuickOpenItem& first = sheet.model()->results().first();
        QCOMPARE(first.title, QStringLiteral("Progetti"));
        // A folder's subtitle is the path of the folder that contains it.
        QCOMPARE(first.subtitle.value_or(QString()), m_dir);
        QListWidget* list = sheet.resultList();
        const QRect row = list->visualItemRect(list->item(0));
        const QFontMetrics title(list->font()), caption(TextStyles::font(TextStyle::Caption));
        // The row must have room for both lines of text, one above the other.
        QVERIFY(row.height() >= title.height() + caption.height());
        const QImage shot = list->viewport()->grab().toImage();
        TestEnvironment::saveScreenshot(shot, QStringLiteral("palette.png"));
        // Taken from inside the row, two pixels from its corner, so the comparison works whatever
        // colour the row is painted in.
        const QColor background = shot.pixelColor(row.left() + 2, row.top() + 2);
        // Counts the pixels that differ clearly from the background, adding up the differences of
        // the three channels. On a background of 240, 240, 240 a pixel of 200, 200, 200 differs by
        // 120 and counts; one of 220, 220, 220 differs by 60 and does not.
        auto inked = [&shot, &background](const QRect& area) {
            int count = 0;
            for (int y = area.top(); y <= area.bottom(); ++y) {
                for (int x = area.left(); x <= area.right(); ++x) {
                    const QColor c = shot.pixelColor(x, y);
                    if (qAbs(c.red() - background.red()) + qAbs(c.green() - background.green())
                            + qAbs(c.blue() - background.blue())
                        > 90)
                        ++count;
                }
            }
            return count;
        };
        const int subtitleTop = row.top() + 6 + title.height();
        // The two areas cannot overlap: in a row 400 pixels wide starting at 0, this band ends at
        // 240 and the one for the kind starts at 300. The band is as high as one caption line; the
        // 1 is taken off because a rectangle built from two points includes both.
        const QRect subtitleBand(
            QPoint(row.left() + 46, subtitleTop), QPoint(row.width() * 3 / 5, subtitleTop + caption.height() - 1));
        const QRect categoryArea(QPoint(row.width() * 3 / 4, row.top() + 6), QPoint(row.right() - 14, row.bottom() - 6));
        // Asks for more than a few pixels, so a stray dot does not pass for text.
        QVERIFY2(inked(subtitleBand) > 20, "no subtitle under the title");
        QVERIFY2(inked(categoryArea) > 20, "no kind at the side");

        const QString path = QStringLiteral("/un/percorso/molto/lungo/che/non/entra/nella/riga/fino/a/Progetti");
        // In 120 pixels the path cannot fit, so its beginning gives way to an ellipsis (0x2026)
        // and the folder's own name stays readable.
        const QString shown = QuickOpenRowDelegate::shownSubtitle(path, 120);
        QVERIFY(shown.startsWith(QChar(0x2026)));
        QVERIFY(shown.endsWith(QStringLiteral("/Progetti")));
    }

    // Every entry shows a symbol, in the icon theme Debian installs too, which lacks some of
    // the names other themes have (a list in detail, a tree of columns, a branch…).
    void everyEntryShowsASymbol()
    {
        WorkspaceModel w;
        QTRY_COMPARE_WITH_TIMEOUT(pane(w)->items().size(), 4, 20000);
        showBothPanesAndBranches(w);
        QuickOpenView sheet(&w);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        QStringList titles;
        for (const QuickOpenItem& item : QuickOpenCatalog::build(&w, {}, {}))
            titles << item.title;
        // The search below finds all rows with a title at once, so a title that occurs twice needs
        // to be tried only once.
        titles.removeDuplicates();
        // Makes sure these entries are in the list at all: the loop below could not report a
        // symbol for an entry that was never built.
        for (const char* needed : { "Vista a elenco", "Vista a colonne", "Vista a icone", "Git: passa al ramo «dev»" })
            QVERIFY2(titles.contains(QString::fromUtf8(needed)), needed);
        QStringList bare;
        for (const QString& title : std::as_const(titles)) {
            // Searching for the full title brings the entry into the list, so the icon checked is
            // the one the sheet really shows.
            sheet.searchField()->setText(title);
            const QList<QListWidgetItem*> rows = sheet.resultList()->findItems(title, Qt::MatchExactly);
            QVERIFY2(!rows.isEmpty(), qPrintable(title));
            // An icon whose name the theme lacks gives a null pixmap. The titles are collected
            // instead of stopping at the first, so a failure names them all.
            for (const QListWidgetItem* row : rows)
                if (row->icon().pixmap(16, 16).isNull())
                    bare << title;
        }
        pane(w)->setGit(nullptr);
        QVERIFY2(bare.isEmpty(), qPrintable(bare.join(QStringLiteral(", "))));
    }

    // Applications are offered for a file on a server too (they get it through remote
    // editing), as for a local one.
    void openWithIsOfferedForServerFiles()
    {
        WorkspaceModel w;
        QTRY_COMPARE_WITH_TIMEOUT(pane(w)->items().size(), 4, 20000);
        // Only the address is used: the source and the action below just record it, so no server
        // has to answer.
        const QUrl remote(QStringLiteral("sftp://server.example/home/anna/nota.txt"));
        pane(w)->setSelection({ remote });
        QList<QUrl> asked, opened;
        QuickOpenSources::shared().openWith = [&](const QUrl& file) -> QList<QuickOpenSources::Application> {
            asked.append(file);
            return { { QStringLiteral("Editor"), QIcon(), [&opened](const QList<QUrl>& urls) { opened = urls; } } };
        };
        const QList<QuickOpenItem> items = QuickOpenCatalog::build(&w, {}, {});
        QuickOpenSources::shared().openWith = nullptr;
        pane(w)->setSelection({});
        // The source is asked exactly once for one catalogue, with the remote address unchanged.
        QCOMPARE(asked, QList<QUrl>({ remote }));
        const auto entry = std::find_if(
            items.begin(), items.end(), [](const QuickOpenItem& i) { return i.title == QStringLiteral("Apri con Editor"); });
        QVERIFY(entry != items.end());
        QCOMPARE(entry->subtitle.value_or(QString()), QStringLiteral("«nota.txt»"));
        entry->run();
        QCOMPARE(opened, QList<QUrl>({ remote }));
    }

    void quickSelectLive()
    {
        WorkspaceModel w;
        FileBrowserModel* p = pane(w);
        QTRY_COMPARE_WITH_TIMEOUT(p->items().size(), 4, 20000);
        const QSet<QUrl> base { QUrl::fromLocalFile(m_dir + QStringLiteral("/gamma.txt")) };
        // Has to be set before the sheet is made, because the sheet works from the selection it
        // finds and restores it when cancelled.
        p->setSelection(base);
        QuickSelectView sheet(p, QuickSelectMode::replace);
        sheet.show();
        QTest::keyClicks(sheet.queryField(), QStringLiteral(".jpg"));
        // "Alfa.jpg" and "beta.JPG" match, and "gamma.txt" is dropped because the mode replaces.
        QCOMPARE(p->selection().size(), 2);
        QCOMPARE(sheet.statusLabel()->text(), QStringLiteral("2 selezionati"));
        sheet.setMode(QuickSelectMode::add);
        // The new mode is applied to the starting selection, not to the current one: "gamma.txt"
        // and the two pictures make 3, while adding to the current selection would have left 2.
        QCOMPARE(p->selection().size(), 3);
        sheet.setMode(QuickSelectMode::exclude);
        // Taking the two pictures away from the starting selection, which never had them, leaves
        // "gamma.txt" alone.
        QCOMPARE(p->selection(), base);
        QCOMPARE(sheet.statusLabel()->text(), QStringLiteral("1 selezionato"));
        // The mode is still to exclude, so a pattern that matches everything empties the
        // selection.
        sheet.queryField()->setText(QStringLiteral("*"));
        QCOMPARE(sheet.statusLabel()->text(), QStringLiteral("Nessun elemento selezionato"));
        sheet.reject(); // "Annulla" puts the starting selection back
        QCOMPARE(p->selection(), base);
    }
};

BRIVEL_TEST_PROGRAM_MAIN(QuickOpenViewsTest)
#include "tst_quickopenviews.moc"
