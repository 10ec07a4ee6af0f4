/*
 * Drives a real main window through an archive's life in a pane: opening it, browsing the
 * extracted copy, leaving it, and the menus, palette and drops around it. Before each test a fresh
 * folder is filled, zipped with the external zip program and shown in a new window; afterwards the
 * transfer queue is drained and the window deleted. Opening an archive moves the pane to a folder
 * under the cache root, whose path the tests rebuild from the archive's URL in order to look at
 * the disk directly. Extraction, listing and compression finish later than the call that starts
 * them, so their results are polled with the QTRY macros, while checks of immediate effects use
 * the plain ones.
 */
#include "TestEnvironment.h"
#include "TestFiles.h"

#include "core/archives/ArchiveBrowser.h"
#include "core/base/ArchiveCache.h"
#include "core/base/ToldItems.h"
#include "core/files/FileBrowserModel.h"
#include "core/transfers/TransferQueue.h"
#include "core/workspace/WorkspaceModel.h"
#include "views/archives/ArchiveWiring.h"
#include "views/base/KeptFilesNotice.h"
#include "views/folderviews/FileContextMenu.h"
#include "views/folderviews/FileItemModel.h"
#include "views/folderviews/FileListView.h"
#include "views/folderviews/FileTableView.h"
#include "views/folderviews/PaneHeader.h"
#include "views/folderviews/PaneView.h"
#include "views/quickopen/QuickOpenCatalog.h"
#include "views/shell/ContentView.h"
#include "views/shell/MainWindow.h"
#include "views/shell/TabContent.h"
#include "views/shell/WindowRouter.h"

#include <QApplication>
#include <QDropEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QThreadPool>

namespace
{
QUrl u(const QString& path)
{
    // Panes, selections and archive folder names are all keyed by URL here, so paths go through
    // this one conversion and compare equal.
    return QUrl::fromLocalFile(path);
}

// Gives the entries in menu order with separators as "-", so that an exact comparison also catches
// a stray separator.
QStringList titles(QMenu* menu)
{
    QStringList list;
    for (QAction* a : menu->actions())
        list << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return list;
}

// Returns the first action whose text matches exactly, or nullptr. It looks at this menu's own
// entries and does not descend into submenus, which is why callers search "Comprimi" first and
// then its menu().
QAction* find(QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions()) {
        if (a->text() == text)
            return a;
    }
    return nullptr;
}
} // namespace

// A pane of a real main window, offscreen, entering an archive and leaving it.
class ArchivePaneTest : public QObject
{
    Q_OBJECT

    QString m_root;
    QString m_zip;
    // Made anew by init() and deleted by cleanup(), so no test inherits another one's tabs or
    // selection.
    MainWindow* m_window = nullptr;

    // Looked up on each call instead of being stored, so the helpers below follow whichever tab is
    // current.
    TabState* tab() const { return m_window->workspace()->currentTab(); }
    FileBrowserModel* pane() const { return tab()->pane(0); }
    PaneHeader* header() const { return m_window->content()->tabContent()->paneView(0)->header(); }
    // Finds a banner button by its visible text, nullptr if there is none; callers verify the
    // result before clicking.
    QPushButton* bannerButton(const QString& text) const
    {
        for (QPushButton* b : header()->archiveBanner()->findChildren<QPushButton*>()) {
            if (b->text() == text)
                return b;
        }
        return nullptr;
    }

private slots:
    // Runs once, before the first init(), so the archive wiring is in place before any window
    // opens.
    void initTestCase() { ArchiveWiring::install(); }
    void init()
    {
        m_root = TestEnvironment::makeTempDir(QStringLiteral("pane"));
        // These two files give the archive exactly two top-level entries, "Progetto" and "b.txt";
        // tests that wait for two items in the pane depend on that.
        TestEnvironment::writeFile(m_root + QStringLiteral("/in/Progetto/a.txt"), "a");
        TestEnvironment::writeFile(m_root + QStringLiteral("/in/b.txt"), "b");
        m_zip = m_root + QStringLiteral("/Foto.zip");
        QProcess zip;
        // Zipping from inside "in" with relative names stores "Progetto/a.txt" rather than a path
        // through the temporary folder.
        zip.setWorkingDirectory(m_root + QStringLiteral("/in"));
        zip.start(QStringLiteral("zip"),
            { QStringLiteral("-r"), QStringLiteral("-q"), m_zip, QStringLiteral("Progetto"), QStringLiteral("b.txt") });
        // waitForFinished() is also false when the program could not be started, so a machine
        // without zip fails here and not later in a test.
        QVERIFY(zip.waitForFinished() && zip.exitCode() == 0);
        // Must be set before the window opens. enterAndLeave() expects to come back to m_root, so
        // the pane has to start there.
        qputenv("BRIVEL_START_FOLDER", QFile::encodeName(m_root));
        m_window = WindowRouter::shared().openMainWindow();
        QTRY_VERIFY(!pane()->items().isEmpty());
    }
    void cleanup()
    {
        // Pending transfers end while the window still exists; only then is it deleted.
        QVERIFY(TransferQueue::shared().waitForIdle());
        delete m_window;
        m_window = nullptr;
        // Work left in the global pool ends before the next init() builds its own folder and
        // window.
        QThreadPool::globalInstance()->waitForDone();
    }

    // A new window's purge leaves a file changed inside an extraction where it is and says
    // where, once: the windows after it keep the file without telling again.
    void aNewWindowTellsWhatItKeptOnce()
    {
        pane()->open({ u(m_zip) });
        const QString root = ArchiveBrowser::cacheRoot() + QLatin1Char('/') + ArchiveBrowser::folderName(u(m_zip));
        QTRY_COMPARE(pane()->currentURL(), u(root));
        // The extracted b.txt held "b"; other content is what makes it a changed file that the
        // purge has to keep.
        TestEnvironment::writeFile(root + QStringLiteral("/b.txt"), "salvato da un'altra applicazione");
        // The pane leaves the extraction first, because a purge spares what a window is showing
        // and would then prove nothing.
        pane()->navigate(u(m_root), true);
        std::unique_ptr<MainWindow> second(WindowRouter::shared().openMainWindow());
        QTRY_COMPARE(KeptFilesNotice::openNotices().size(), 1);
        QMessageBox* box = KeptFilesNotice::openNotices().first();
        QVERIFY2(box->text().startsWith(QStringLiteral("Alcuni file delle copie temporanee degli archivi aperti")),
            qPrintable(box->text()));
        // The notice names the extraction folder in quotes and, indented on the next line, the
        // kept file relative to it.
        QVERIFY2(box->text().contains(QStringLiteral("«%1»\n    b.txt").arg(root)), qPrintable(box->text()));
        QCOMPARE(box->textFormat(), Qt::PlainText);
        box->accept();
        QTRY_VERIFY(KeptFilesNotice::openNotices().isEmpty());
        std::unique_ptr<MainWindow> third(WindowRouter::shared().openMainWindow());
        QCoreApplication::processEvents(); // the notice would come from the next turn of the loop
        QVERIFY(KeptFilesNotice::openNotices().isEmpty());
        QCOMPARE(TestFiles::readFile(root + QStringLiteral("/b.txt")), QByteArray("salvato da un'altra applicazione"));
        // Progetto was not modified, so the purge removed it: files are kept one by one, not the
        // whole extraction.
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/Progetto")));
        // What was told is on the disk, for the starts after this one too; the file changed
        // again is told again.
        const QByteArray kept = QFile::encodeName(root + QStringLiteral("/b.txt"));
        QCOMPARE(ToldItems::untold(ArchiveCache::toldFile(), { kept }), QList<QByteArray>());
        TestEnvironment::writeFile(root + QStringLiteral("/b.txt"), "salvato di nuovo");
        // The same path counts as untold again after the second write, so the record depends on
        // the file's state and not on its path alone.
        QCOMPARE(ToldItems::untold(ArchiveCache::toldFile(), { kept }), QList<QByteArray>({ kept }));
        std::unique_ptr<MainWindow> fourth(WindowRouter::shared().openMainWindow());
        QTRY_COMPARE(KeptFilesNotice::openNotices().size(), 1);
        KeptFilesNotice::openNotices().first()->accept();
        QTRY_VERIFY(KeptFilesNotice::openNotices().isEmpty());
    }

    void enterAndLeave()
    {
        // isVisibleTo() asks whether the banner would show within its header, whatever the state
        // of the window around it.
        QVERIFY(!header()->archiveBanner()->isVisibleTo(header()));
        pane()->open({ u(m_zip) });
        const QString root = ArchiveBrowser::cacheRoot() + QLatin1Char('/') + ArchiveBrowser::folderName(u(m_zip));
        QTRY_COMPARE(pane()->currentURL(), u(root));
        QTRY_COMPARE(pane()->items().size(), 2);
        QVERIFY(header()->archiveBanner()->isVisibleTo(header()));
        // The pane is named after the archive, not after the cache folder it is really in.
        QCOMPARE(pane()->displayName(), QStringLiteral("Foto.zip"));

        // A second window empties the cache, but not what this window shows.
        MainWindow* second = WindowRouter::shared().openMainWindow();
        QVERIFY(QFileInfo::exists(root + QStringLiteral("/Progetto/a.txt")));
        delete second;

        // Inside a sub-folder the banner stays; "Esci" goes back with the archive selected.
        pane()->navigate(u(root + QStringLiteral("/Progetto")), true);
        QVERIFY(header()->archiveBanner()->isVisibleTo(header()));
        QPushButton* leave = bannerButton(QStringLiteral("Esci"));
        QVERIFY(leave);
        leave->click();
        // Leaving from Progetto goes to the folder that holds the archive, not one level up to the
        // extraction's root.
        QCOMPARE(pane()->currentURL(), u(m_root));
        QCOMPARE(pane()->selection(), QSet<QUrl>({ u(m_zip) }));
        QVERIFY(!header()->archiveBanner()->isVisibleTo(header()));

        // "Estrai tutto qui" puts the whole archive next to the real one.
        pane()->open({ u(m_zip) });
        QCOMPARE(pane()->currentURL(), u(root)); // already extracted: at once
        QPushButton* extract = bannerButton(QStringLiteral("Estrai tutto qui"));
        QVERIFY(extract);
        extract->click();
        // The new folder takes the archive's name without its suffix: Foto.zip becomes Foto,
        // beside it.
        QTRY_VERIFY(QFileInfo::exists(m_root + QStringLiteral("/Foto/Progetto/a.txt")));
    }

    // An archive holding a link to a real folder ("casa -> /home/…"): through the link the
    // pane shows real files, so the strip that calls them a temporary copy goes.
    void aLinkOutOfTheArchiveLosesTheBanner()
    {
        const QString in = m_root + QStringLiteral("/conlink");
        TestEnvironment::writeFile(in + QStringLiteral("/nota.txt"), "nota");
        // The link's target is an absolute path to the real "in" folder, so it still leads there
        // once extracted into the cache.
        QVERIFY(QFile::link(m_root + QStringLiteral("/in"), in + QStringLiteral("/casa")));
        const QString archive = m_root + QStringLiteral("/Link.tar");
        QProcess tar;
        tar.setWorkingDirectory(in);
        // Without an option to follow links, bsdtar stores "casa" as a link, which is what the
        // extraction must contain.
        tar.start(
            QStringLiteral("bsdtar"), { QStringLiteral("-cf"), archive, QStringLiteral("casa"), QStringLiteral("nota.txt") });
        QVERIFY(tar.waitForFinished() && tar.exitCode() == 0);
        pane()->open({ u(archive) });
        const QString root = ArchiveBrowser::cacheRoot() + QLatin1Char('/') + ArchiveBrowser::folderName(u(archive));
        QTRY_COMPARE(pane()->currentURL(), u(root));
        QVERIFY(header()->archiveBanner()->isVisibleTo(header()));
        pane()->navigate(u(root + QStringLiteral("/casa")), true);
        QTRY_VERIFY(!pane()->items().isEmpty());
        QVERIFY(!header()->archiveBanner()->isVisibleTo(header()));
        // Through the link the pane also drops the archive's name and shows the folder's own.
        QCOMPARE(pane()->displayName(), QStringLiteral("casa"));
        pane()->goBack();
        QVERIFY(header()->archiveBanner()->isVisibleTo(header()));
    }

    void compressFromTheMenuWithAnOptionLikeName()
    {
        // A name starting with a dash could be taken for an option by a command-line tool; the
        // archive must appear under the full name, "-r.txt.zip", with the source left in place.
        const QString dash = m_root + QStringLiteral("/-r.txt");
        TestEnvironment::writeFile(dash, "trattino");
        FileContextMenu::Context context;
        context.model = pane();
        context.tab = tab();
        context.workspace = m_window->workspace();
        QMenu* menu = FileContextMenu::build(context, { u(dash) }, nullptr);
        QAction* compress = find(menu, QStringLiteral("Comprimi"));
        QVERIFY(compress && compress->menu());
        QCOMPARE(titles(compress->menu()),
            QStringList({ "ZIP (.zip)", "TAR + gzip (.tar.gz)", "TAR + bzip2 (.tar.bz2)", "TAR + xz (.tar.xz)", "7-Zip (.7z)" }));
        find(compress->menu(), QStringLiteral("ZIP (.zip)"))->trigger();
        // The menu was built without a parent, so it is deleted here; the compression already
        // started goes on without it.
        delete menu;
        QVERIFY(TransferQueue::shared().waitForIdle());
        QTRY_VERIFY(QFileInfo::exists(m_root + QStringLiteral("/-r.txt.zip")));
        QVERIFY(QFileInfo::exists(dash));
    }

    // "Comprimi" of the File menu compresses the active pane's selection.
    void fileMenu()
    {
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        QMenu* file = nullptr;
        for (QAction* a : m_window->menuBar()->actions()) {
            if (a->text() == QLatin1String("File"))
                file = a->menu();
        }
        QVERIFY(file);
        QAction* compress = find(file, QStringLiteral("Comprimi"));
        QVERIFY(compress && compress->menu());
        // The menu is never really opened, so the signal is emitted by hand to refresh its
        // entries. It is emitted again after the selection changes, since the enabled state is
        // brought up to date at that moment.
        emit file->aboutToShow();
        QVERIFY(compress->isVisible());
        QVERIFY(!compress->isEnabled()); // nothing selected
        pane()->setSelection({ u(m_zip) });
        emit file->aboutToShow();
        QVERIFY(compress->isEnabled());
        find(compress->menu(), QStringLiteral("TAR + gzip (.tar.gz)"))->trigger();
        QVERIFY(TransferQueue::shared().waitForIdle());
        // The new suffix is added to the whole name, so Foto.zip gives Foto.zip.tar.gz.
        QTRY_VERIFY(QFileInfo::exists(m_root + QStringLiteral("/Foto.zip.tar.gz")));
    }

    // The palette offers the formats and "Estrai qui" for local files only.
    void paletteEntries()
    {
        // Keeps only the archive commands, in the palette's order, so unrelated commands do not
        // affect the comparisons.
        auto archiveEntries = [this](const QSet<QUrl>& selection) {
            QStringList found;
            for (const QuickOpenItem& item : QuickOpenCatalog::commands(m_window->workspace(), selection, {}, {})) {
                if (item.title.startsWith(QLatin1String("Comprimi in ")) || item.title == QLatin1String("Estrai qui"))
                    found.append(item.title);
            }
            return found;
        };
        QCOMPARE(archiveEntries({ u(m_zip) }),
            QStringList({ "Comprimi in ZIP (.zip)", "Comprimi in TAR + gzip (.tar.gz)", "Comprimi in TAR + bzip2 (.tar.bz2)",
                "Comprimi in TAR + xz (.tar.xz)", "Comprimi in 7-Zip (.7z)", "Estrai qui" }));
        // One archive gives six entries, five formats plus "Estrai qui"; adding a plain folder to
        // the selection leaves five.
        QCOMPARE(archiveEntries({ u(m_zip), u(m_root + QStringLiteral("/in")) }).size(), 5);
        // A single server item is enough to remove them all, even next to a local archive.
        QVERIFY(archiveEntries({ u(m_zip), QUrl(QStringLiteral("sftp://server/home/u/b.zip")) }).isEmpty());
    }

    // A file dropped from another application onto a pane that browses an archive is
    // refused, the pane says why, and the file stays where it is.
    void aDropIntoTheArchiveIsRefused()
    {
        const QString outside = m_root + QStringLiteral("/unico.txt");
        TestEnvironment::writeFile(outside, "unico");
        pane()->open({ u(m_zip) });
        const QString root = ArchiveBrowser::cacheRoot() + QLatin1Char('/') + ArchiveBrowser::folderName(u(m_zip));
        QTRY_COMPARE(pane()->currentURL(), u(root));
        QTRY_COMPARE(pane()->items().size(), 2);
        auto* list = qobject_cast<FileListView*>(m_window->content()->tabContent()->paneView(0)->fileList());
        QVERIFY(list);
        FileTableView* table = list->tableView();
        auto* model = qobject_cast<FileItemModel*>(table->model());
        QVERIFY(model);
        // Aims at the middle of the Progetto row, so the drop targets a folder inside the
        // extraction. visualRect() is in viewport coordinates, hence the events below go to the
        // viewport.
        const QPoint onFolder = table->visualRect(model->index(model->rowOf(u(root + QStringLiteral("/Progetto"))), 0)).center();
        QMimeData data;
        data.setUrls({ u(outside) });
        // A drop is normally preceded by a drag enter, so both are sent. Move is offered along
        // with copy, because an accepted move could take the original away.
        QDragEnterEvent enter(onFolder, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(table->viewport(), &enter);
        QDropEvent drop(onFolder, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(table->viewport(), &drop);
        QVERIFY(!drop.isAccepted());
        // Only the start is compared; the rest of the message, after the colon, is left free.
        QVERIFY2(pane()->errorMessage().startsWith(QStringLiteral("Le voci di un archivio aperto sono una copia temporanea: ")),
            qPrintable(pane()->errorMessage()));
        // Any transfer queued by mistake would have finished by now, so the two checks on the disk
        // cannot pass merely by being early.
        QVERIFY(TransferQueue::shared().waitForIdle());
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/Progetto/unico.txt")));
        QVERIFY(QFileInfo::exists(outside));
    }

    // Server items get neither "Comprimi" nor the extract entries.
    void noArchiveEntriesForServerItems()
    {
        FileContextMenu::Context context;
        context.model = pane();
        context.tab = tab();
        // The name ends in .zip like the local archive's, so it is the sftp address that must keep
        // the entries out.
        const QSet<QUrl> remote { QUrl(QStringLiteral("sftp://server/home/u/Foto.zip")) };
        QMenu* menu = FileContextMenu::build(context, remote, nullptr);
        const QStringList entries = titles(menu);
        QVERIFY(!entries.contains(QStringLiteral("Comprimi")));
        QVERIFY(!entries.contains(QStringLiteral("Estrai qui")));
        QVERIFY(!entries.contains(QStringLiteral("Sfoglia archivio")));
        delete menu;
        // The same context with a local archive does show the entries, which proves the absences
        // above are not due to a wrong label.
        menu = FileContextMenu::build(context, { u(m_zip) }, nullptr);
        QVERIFY(titles(menu).contains(QStringLiteral("Estrai qui")));
        QVERIFY(titles(menu).contains(QStringLiteral("Sfoglia archivio")));
        delete menu;
    }
};

// The Q_OBJECT class is defined in this source file, so its moc output is included right below,
// after the class it refers to.
BRIVEL_TEST_WIDGETS_MAIN(ArchivePaneTest)
#include "tst_archivepane.moc"
