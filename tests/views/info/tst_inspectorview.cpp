/*
 * Drives InspectorView through a WorkspaceModel, or through a whole main window, over a small
 * folder tree rebuilt for each test. A test waits until the pane has listed the tree, changes the
 * selection, the folder, the pane or the tab, and polls until the inspector shows the matching
 * item. Depending on the selection the inspector holds either one InfoContent, with a player above
 * it for media files, or a summary of several items. The inspector catches up after the change, so
 * the first check after a step is usually a QTRY one and the plain checks follow it. Guarded
 * pointers tell a replaced widget from one that was kept.
 */
#include "ProgramApplication.h"
#include "TestEnvironment.h"
#include "core/base/ByteCountFormatter.h"
#include "core/files/FileBrowserModel.h"
#include "core/info/FileInfoModel.h"
#include "core/workspace/TabState.h"
#include "core/workspace/WorkspaceModel.h"
#include "platform/UserDefaults.h"
#include "views/folderviews/ThumbnailView.h"
#include "views/info/InfoContent.h"
#include "views/info/InspectorView.h"
#include "views/info/MediaModule.h"
#include "views/info/MediaPlayerView.h"
#include "views/shell/ContentView.h"
#include "views/shell/MainWindow.h"
#include "views/shell/MenuCommands.h"
#include "views/shell/WindowRouter.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>

#include <unistd.h>

// The inspector column on real files: it follows the active pane's selection.
class TestInspectorView : public QObject
{
    Q_OBJECT

    QString m_root;
    // Selections and comparisons use file URLs throughout, so all paths go through the same
    // conversion.
    static QUrl u(const QString& path) { return QUrl::fromLocalFile(path); }
    static QString row(QWidget* info, const QString& label)
    {
        // Takes a null widget too, because infoContent() is null while several items are selected;
        // that reads as "<absent>", like a row that is hidden or not built.
        auto* value = info ? info->findChild<QLabel*>(label) : nullptr;
        return value && value->parentWidget()->isVisibleTo(info) ? value->text() : QStringLiteral("<absent>");
    }
    static QUrl shown(const InspectorView& inspector)
    {
        // An empty URL stands for "no single item shown", so the function can be polled while the
        // inspector is changing over.
        return inspector.infoContent() ? inspector.infoContent()->model()->url() : QUrl();
    }
    static QList<ThumbnailView*> thumbnails(InspectorView& inspector)
    {
        // Searched by object name as well as by type. Without a summary the list is empty rather
        // than an error, which lets a test poll its size.
        QWidget* summary = inspector.multipleSelection();
        return summary ? summary->findChildren<ThumbnailView*>(QStringLiteral("thumbnail")) : QList<ThumbnailView*>();
    }
    FileBrowserModel* listedPane(WorkspaceModel& workspace, int items)
    {
        FileBrowserModel* pane = workspace.activePane();
        // QTRY_COMPARE returns from the enclosing function with no value when it fails, which
        // wouldn't compile in a function that returns a pointer; the lambda gives it a void
        // function to leave. After a failure the pane is still returned and the calling test runs
        // on, already marked as failed.
        [&] { QTRY_COMPARE(pane->items().size(), items); }();
        return pane;
    }

private slots:
    void initTestCase()
    {
        // The players come from the media module of the build tree.
        MediaModule::setLocation(qEnvironmentVariable("BRIVEL_MEDIA_MODULE"));
    }

    void init()
    {
        // A fresh tree for each test, so selections and listings can't be affected by an earlier
        // one. Its top level has eight entries, the number the tests wait for: three text files,
        // the folders sub and other, song.mp3, film.mp4 and link.
        m_root = TestEnvironment::makeTempDir(QStringLiteral("inspector"));
        TestEnvironment::writeFile(m_root + QStringLiteral("/one.txt"), QByteArray(1000, 'a'));
        TestEnvironment::writeFile(m_root + QStringLiteral("/two.txt"), QByteArray(2000, 'b'));
        TestEnvironment::writeFile(m_root + QStringLiteral("/three.txt"), QByteArray(3000, 'c'));
        TestEnvironment::writeFile(m_root + QStringLiteral("/sub/inner.txt"), QByteArray(500, 'd'));
        TestEnvironment::writeFile(m_root + QStringLiteral("/other/x.txt"), "x");
        TestEnvironment::writeFile(m_root + QStringLiteral("/song.mp3"), "not really a song");
        QDir().mkpath(m_root + QStringLiteral("/film.mp4")); // a folder named like a film
        // The target is relative and is resolved from the link's own folder. The info row later
        // shows it as stored, "one.txt", not as a full path.
        QVERIFY(QFile::link(QStringLiteral("one.txt"), m_root + QStringLiteral("/link")));
        // Has to be set before a test builds its workspace: the tests never navigate to m_root,
        // yet expect the first pane to list it.
        qputenv("BRIVEL_START_FOLDER", QFile::encodeName(m_root));
    }
    // Background work started by one test must end before the next one begins, or it could still
    // be running while the tree is replaced and would occupy workers that
    // folderSizeIsMeasuredThenShown() counts on.
    void cleanup() { QThreadPool::globalInstance()->waitForDone(); }

    void oneItemShowsItsInfo()
    {
        WorkspaceModel workspace;
        InspectorView inspector(&workspace);
        inspector.show();
        FileBrowserModel* pane = listedPane(workspace, 8);
        // Nothing selected: the pane's folder.
        QTRY_VERIFY(inspector.infoContent());
        QCOMPARE(shown(inspector), u(m_root));

        pane->setSelection({ u(m_root + QStringLiteral("/two.txt")) });
        // Polled because the inspector follows the selection later; the checks after it can be
        // plain ones, as the view for the new item is then in place.
        QTRY_COMPARE(shown(inspector), u(m_root + QStringLiteral("/two.txt")));
        QVERIFY(!inspector.mediaPlayer());
        QCOMPARE(
            row(inspector.infoContent(), QStringLiteral("Dimensione")), InfoContent::sizeText(*inspector.infoContent()->model()));
        // The row above is only compared with sizeText(), so this check ties the model to the real
        // 2000 bytes.
        QCOMPARE(inspector.infoContent()->model()->size(), qint64(2000));
        QCOMPARE(row(inspector.infoContent(), QStringLiteral("Collegamento a")), QStringLiteral("<absent>"));
        // The same item stays selected: the same model stays.
        QPointer<InfoContent> first = inspector.infoContent();
        // The spy is connected before the reload so that the signal can't be missed. Waiting for
        // it matters: without a finished update, the unchanged pointer below would prove nothing.
        QSignalSpy rendered(&inspector, &InspectorView::rendered);
        pane->reload();
        QVERIFY(rendered.wait());
        QCOMPARE(inspector.infoContent(), first.data());

        pane->setSelection({ u(m_root + QStringLiteral("/link")) });
        QTRY_COMPARE(shown(inspector), u(m_root + QStringLiteral("/link")));
        // The guarded pointer becomes null when its object is destroyed, so this shows that the
        // view was deleted and not just hidden.
        QVERIFY(!first); // the old item's view went with its model
        QCOMPARE(row(inspector.infoContent(), QStringLiteral("Collegamento a")), QStringLiteral("one.txt"));

        // Cleared again, then in another folder: each folder's own info.
        pane->setSelection({});
        QTRY_COMPARE(shown(inspector), u(m_root));
        pane->navigate(u(m_root + QStringLiteral("/other")));
        QTRY_COMPARE(shown(inspector), u(m_root + QStringLiteral("/other")));
    }

    void folderSizeIsMeasuredThenShown()
    {
        WorkspaceModel workspace;
        InspectorView inspector(&workspace);
        // Not painted: the raster painter needs the workers held here.
        FileBrowserModel* pane = listedPane(workspace, 8);
        // Every worker busy: the measurement waits, so "being measured" can be seen.
        QThreadPool* pool = QThreadPool::globalInstance();
        // Starts with nothing to acquire, so each task started below blocks its worker until the
        // test releases it.
        QSemaphore release;
        const int workers = pool->maxThreadCount();
        for (int i = 0; i < workers; ++i)
            pool->start([&release] { release.acquire(); });
        // A failed check returns early from the test. Without this guard the workers would then
        // stay blocked, and waitForDone() in cleanup() would never come back.
        const auto freeWorkers = qScopeGuard([&] { release.release(workers - release.available()); });
        pane->setSelection({ u(m_root + QStringLiteral("/sub")) });
        QTRY_COMPARE(shown(inspector), u(m_root + QStringLiteral("/sub")));
        InfoContent* info = inspector.infoContent();
        // With no worker free the measurement can't finish, so this state holds for as long as the
        // test needs it and doesn't depend on timing.
        QCOMPARE(row(info, QStringLiteral("Dimensione")), QStringLiteral("Calcolo in corso…"));
        QCOMPARE(row(info, QStringLiteral("Elementi")), QStringLiteral("<absent>"));
        release.release(workers);
        // One element, inner.txt, whose 500 bytes are also the folder's size below.
        QTRY_COMPARE(row(info, QStringLiteral("Elementi")), QStringLiteral("1"));
        QCOMPARE(info->model()->size(), qint64(500));
        QCOMPARE(row(info, QStringLiteral("Dimensione")), InfoContent::sizeText(*info->model()));
    }

    void severalItemsAreSummed()
    {
        WorkspaceModel workspace;
        InspectorView inspector(&workspace);
        inspector.show();
        FileBrowserModel* pane = listedPane(workspace, 8);
        const QUrl one = u(m_root + QStringLiteral("/one.txt")), two = u(m_root + QStringLiteral("/two.txt")),
                   three = u(m_root + QStringLiteral("/three.txt"));
        pane->setSelection({ one, two, three });
        QTRY_VERIFY(inspector.multipleSelection());
        // The summary and the single item's info exclude each other.
        QVERIFY(!inspector.infoContent());
        auto text = [&](const char* name) {
            // Looks the summary up at each call, so the lambda can be polled across updates. It
            // needs a non-null multipleSelection(), which the wait above has established. A label
            // that isn't there reads as "<absent>".
            auto* label = inspector.multipleSelection()->findChild<QLabel*>(QString::fromLatin1(name));
            return label ? label->text() : QStringLiteral("<absent>");
        };
        QCOMPARE(text("count"), QStringLiteral("3 elementi selezionati"));
        // 1000 + 2000 + 3000 bytes, passed through the formatter so that the test doesn't fix the
        // wording of sizes.
        QCOMPARE(text("total"), ByteCountFormatter::file(6000));
        QCOMPARE(thumbnails(inspector).size(), 3);

        // Five items: three thumbnails, in the list's order.
        pane->setSelection({ one, two, three, u(m_root + QStringLiteral("/sub")), u(m_root + QStringLiteral("/song.mp3")) });
        QTRY_COMPARE(text("count"), QStringLiteral("5 elementi selezionati"));
        // The expected order comes from the pane's visible items, not from the order in which the
        // URLs were passed to setSelection(). Only the first three of the five collected here are
        // compared.
        QList<QUrl> listed;
        for (const FileItem& item : pane->visibleItems()) {
            if (pane->selection().contains(item.url))
                listed.append(item.url);
        }
        const QList<ThumbnailView*> shown = thumbnails(inspector);
        // Besides checking the limit of three, this stops the test before the loop could index
        // past a shorter list.
        QCOMPARE(shown.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(shown[i]->url(), listed[i]);

        // Folders have no size: no size line.
        pane->setSelection({ u(m_root + QStringLiteral("/sub")), u(m_root + QStringLiteral("/other")) });
        QTRY_COMPARE(text("count"), QStringLiteral("2 elementi selezionati"));
        QCOMPARE(text("total"), QStringLiteral("<absent>"));
        QCOMPARE(thumbnails(inspector).size(), 2);

        // A filter hides two of them: every selected item is counted, the visible ones summed.
        pane->setFilter(QStringLiteral("THREE"));
        pane->setSelection({ one, two, three });
        // The summary before this one had two thumbnails, so a single one shows that the update
        // has arrived and the count and total can be read at once.
        QTRY_COMPARE(thumbnails(inspector).size(), 1);
        QCOMPARE(text("count"), QStringLiteral("3 elementi selezionati"));
        QCOMPARE(text("total"), ByteCountFormatter::file(3000));
    }

    void playerAboveTheInfoOfAMediaFile()
    {
        // Set before a player is built, so the result doesn't depend on whether the machine has a
        // sound server running.
        qputenv("PULSE_SERVER", "unix:/nonexistent/brivel-no-audio");
        WorkspaceModel workspace;
        InspectorView inspector(&workspace);
        inspector.show();
        FileBrowserModel* pane = listedPane(workspace, 8);
        pane->setSelection({ u(m_root + QStringLiteral("/song.mp3")) });
        QTRY_VERIFY(inspector.mediaPlayer());
        // Guarded so that the check after the next selection can tell that the player was
        // destroyed, not merely detached from the inspector.
        QPointer<MediaPlayerView> player = inspector.mediaPlayer();
        QVERIFY(!player->isVideo());
        QCOMPARE(player->minimumHeight(), 54);
        QCOMPARE(shown(inspector), u(m_root + QStringLiteral("/song.mp3")));
        // A folder named like a film gets no player; the old player goes.
        pane->setSelection({ u(m_root + QStringLiteral("/film.mp4")) });
        QTRY_COMPARE(shown(inspector), u(m_root + QStringLiteral("/film.mp4")));
        QVERIFY(!player);
        QVERIFY(!inspector.mediaPlayer());
    }

    void followsTheActivePaneAndTab()
    {
        WorkspaceModel workspace;
        InspectorView inspector(&workspace);
        inspector.show();
        listedPane(workspace, 8);
        TabState* tab = workspace.currentTab();
        // The second pane, pane(1), is used only after the tab has been made dual.
        tab->toggleDual();
        tab->pane(1)->navigate(u(m_root + QStringLiteral("/sub")));
        tab->setActivePane(1);
        // The inspector has to switch to the other pane's model first; the URL it shows is then
        // that pane's folder, since nothing is selected there.
        QTRY_COMPARE(inspector.model(), tab->pane(1));
        QTRY_COMPARE(shown(inspector), u(m_root + QStringLiteral("/sub")));
        // The new tab becomes the current one, so activePane() now means a pane of that tab and
        // the inspector must have left the old tab's.
        workspace.newTab(u(m_root + QStringLiteral("/other")));
        QTRY_COMPARE(inspector.model(), workspace.activePane());
        QTRY_COMPARE(shown(inspector), u(m_root + QStringLiteral("/other")));
    }

    void columnToggledThroughItsAction()
    {
        InspectorView::install();
        // Written before the window opens, so the column starts closed whatever value was stored
        // before, and the first trigger opens it.
        UserDefaults::shared().setBool(QStringLiteral("showInspector"), false);
        MainWindow* window = WindowRouter::shared().openMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QAction* toggle = MenuCommands::shared().action(ShortcutAction::inspector);
        // Brings the action's enabled state up to date with the open window before it is read; the
        // test doesn't wait for that to happen by itself.
        MenuCommands::shared().updateEnabled();
        QVERIFY(toggle->isEnabled());
        QVERIFY(!window->content()->inspector());

        toggle->trigger();
        // The content has no inspector until the first toggle. The cast also checks that the
        // column holds an InspectorView and nothing else.
        auto* inspector = qobject_cast<InspectorView*>(window->content()->inspector());
        QVERIFY(inspector);
        QVERIFY(inspector->isVisible());
        FileBrowserModel* pane = window->workspace()->activePane();
        QTRY_COMPARE(pane->items().size(), 8);
        pane->setSelection({ u(m_root + QStringLiteral("/one.txt")) });
        QTRY_COMPARE(shown(*inspector), u(m_root + QStringLiteral("/one.txt")));

        // Closed: its model goes with it; opened again, it reads the selection afresh.
        toggle->trigger();
        // Closing hides the widget without deleting it, so the same pointer is used on through the
        // next opening; only its info content is gone.
        QVERIFY(!inspector->isVisible());
        QVERIFY(!inspector->infoContent());
        toggle->trigger();
        QVERIFY(inspector->isVisible());
        // The content is rebuilt after reopening, hence the wait. The pane kept its selection
        // meanwhile, so the same file must come back.
        QTRY_VERIFY(inspector->infoContent());
        QCOMPARE(shown(*inspector), u(m_root + QStringLiteral("/one.txt")));
        toggle->trigger();
        // Replaces the column registered for the inspector with none, so the registration doesn't
        // outlive the test. The window was left to the test, which deletes it here.
        ContentView::registerColumn(ContentView::Column::inspector, nullptr);
        delete window;
    }
};

BRIVEL_TEST_PROGRAM_MAIN(TestInspectorView)
#include "tst_inspectorview.moc"
