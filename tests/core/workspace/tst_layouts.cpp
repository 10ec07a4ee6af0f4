/*
 * Checks that a window captured as a layout can be rebuilt from it, and that odd or damaged
 * layouts still give a window with tabs. captureLayout turns one WorkspaceModel's tabs and panes
 * into plain values, and apply puts such values into another model. The folders live in a
 * temporary directory made anew before each test. The start-folder variable and the archive hook
 * belong to the whole process, so the tests that set them also clear them.
 */
#include "ByteNames.h"
#include "TestEnvironment.h"

#include "core/files/FileBrowserModel.h"
#include "core/files/PaneHooks.h"
#include "core/workspace/WorkspaceModel.h"
#include "platform/FileOps.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QThreadPool>

// Capturing a window into a layout and rebuilding a window from one.
class LayoutsTest : public QObject
{
    Q_OBJECT

    QString m_root;
    QString mk(const QString& relative)
    {
        const QString path = m_root + QLatin1Char('/') + relative;
        QDir().mkpath(path);
        return path;
    }
    static QUrl u(const QString& path) { return QUrl::fromLocalFile(path); }
    QUrl desktop() const { return u(QDir::homePath() + QStringLiteral("/Desktop")); }

private slots:
    void initTestCase() { QDir().mkpath(QDir::homePath() + QStringLiteral("/Desktop")); }
    void init() { m_root = TestEnvironment::makeTempDir(QStringLiteral("layouts")); }
    // Listings still running on worker threads must not outlive the test's folders.
    void cleanup() { QThreadPool::globalInstance()->waitForDone(); }

    void captureThenApplyRestoresTabs()
    {
        // The first tab takes its folder from this variable when the model is built, so it is set
        // before the constructor and cleared right after. Otherwise target below would start on
        // the same folder, and a pane that apply left alone would look restored.
        qputenv("BRIVEL_START_FOLDER", mk(QStringLiteral("one")).toUtf8());
        WorkspaceModel source;
        qunsetenv("BRIVEL_START_FOLDER");
        TabState* first = source.currentTab();
        first->toggleDual();
        first->pane(1)->navigate(u(mk(QStringLiteral("two"))));
        first->setActivePane(1);
        first->pane(0)->setViewMode(ViewMode::icons);
        first->pane(0)->setIconSize(112);
        first->pane(1)->setShowHidden(true);
        source.newTab(u(mk(QStringLiteral("three"))));
        source.setSelectedID(source.tabs().last()->id());

        const WorkspaceLayout layout = source.captureLayout(QStringLiteral("Lavoro"));
        QCOMPARE(layout.name, QStringLiteral("Lavoro"));
        QCOMPARE(layout.tabs.size(), 2);
        QCOMPARE(layout.selectedTab, 1);
        QCOMPARE(layout.tabs[0].panes.size(), 2);
        QCOMPARE(layout.tabs[0].panes[0], (PaneLayout { m_root + QStringLiteral("/one"), QStringLiteral("icons"), 112, false }));
        QCOMPARE(layout.tabs[0].panes[1].path, m_root + QStringLiteral("/two"));
        QVERIFY(layout.tabs[0].panes[1].showHidden);
        QVERIFY(layout.tabs[0].isDual);
        QCOMPARE(layout.tabs[0].activePane, 1);
        // A second capture under the same name gets another id, so the name alone does not
        // identify a layout.
        QVERIFY(layout.id != source.captureLayout(QStringLiteral("Lavoro")).id);

        WorkspaceModel target;
        target.apply(layout);
        // Two and not three: the tab the new model opened with is replaced by those of the layout.
        QCOMPARE(target.tabs().size(), 2);
        QCOMPARE(target.currentTab(), target.tabs().last());
        TabState* restored = target.tabs().first();
        QVERIFY(restored->isDual());
        QCOMPARE(restored->activePane(), 1);
        QCOMPARE(restored->pane(0)->currentURL(), u(m_root + QStringLiteral("/one")));
        QCOMPARE(restored->pane(1)->currentURL(), u(m_root + QStringLiteral("/two")));
        QCOMPARE(restored->pane(0)->viewMode(), ViewMode::icons);
        QVERIFY(restored->pane(1)->showHidden());
        QCOMPARE(target.tabs().last()->pane(0)->currentURL(), u(m_root + QStringLiteral("/three")));
        // The icon-size setter stores the setting: the last pane applied wins.
        QCOMPARE(UserDefaults::shared().doubleValue(QStringLiteral("iconSize")), layout.tabs[1].panes[1].iconSize);
    }

    // Indices out of range move to the nearest valid one. With three tabs of two panes, tab 7
    // becomes 2 and pane 5 becomes 1, while -1 and -3 both become 0. A view mode name that is not
    // known, here grid, gives the list.
    void applyEdgeCases_data()
    {
        QTest::addColumn<int>("selectedTab");
        QTest::addColumn<int>("activePane");
        QTest::addColumn<QString>("viewMode");
        QTest::addColumn<int>("expectedTab");
        QTest::addColumn<int>("expectedPane");
        QTest::addColumn<int>("expectedMode");
        QTest::newRow("tab past the end") << 7 << 5 << "grid" << 2 << 1 << int(ViewMode::list);
        QTest::newRow("negative tab") << -1 << -3 << "columns" << 0 << 0 << int(ViewMode::columns);
        QTest::newRow("in range") << 1 << 0 << "icons" << 1 << 0 << int(ViewMode::icons);
    }
    void applyEdgeCases()
    {
        QFETCH(int, selectedTab);
        QFETCH(int, activePane);
        QFETCH(QString, viewMode);
        QFETCH(int, expectedTab);
        QFETCH(int, expectedPane);
        QFETCH(int, expectedMode);
        WorkspaceLayout layout;
        layout.id = QUuid::createUuid();
        layout.name = QStringLiteral("x");
        const PaneLayout pane { mk(QStringLiteral("p")), viewMode, 64, false };
        // The tabs are not dual, yet the first row expects pane 1 to be active: the index is
        // limited to the two panes and not reset because the dual flag is off.
        for (int i = 0; i < 3; ++i)
            layout.tabs.append(TabLayout { { pane, pane }, false, activePane });
        layout.selectedTab = selectedTab;
        WorkspaceModel w;
        w.apply(layout);
        QCOMPARE(w.currentTab(), w.tabs().at(expectedTab));
        QCOMPARE(w.currentTab()->activePane(), expectedPane);
        QCOMPARE(int(w.currentTab()->pane(0)->viewMode()), expectedMode);
    }

    void missingFoldersFallBackToDesktop()
    {
        WorkspaceLayout layout;
        layout.id = QUuid::createUuid();
        // This path exists but is a file. It must be turned down like a missing folder, so testing
        // for existence alone would not be enough.
        const QString aFile = m_root + QStringLiteral("/file");
        TestEnvironment::writeFile(aFile, "x");
        const PaneLayout gone { m_root + QStringLiteral("/gone"), QStringLiteral("list"), 72, false };
        const PaneLayout kept { mk(QStringLiteral("kept")), QStringLiteral("list"), 72, false };
        layout.tabs = { TabLayout { { gone, PaneLayout { aFile, QStringLiteral("list"), 72, false } }, true, 0 },
            TabLayout { { kept }, false, 0 }, TabLayout { {}, false, 0 }, TabLayout { { kept, kept, gone }, false, 0 } };
        WorkspaceModel w;
        w.apply(layout);
        QCOMPARE(w.tabs().size(), 4);
        QCOMPARE(w.tabs()[0]->pane(0)->currentURL(), desktop());
        QCOMPARE(w.tabs()[0]->pane(1)->currentURL(), desktop());
        // One entry: both panes on that folder.
        QCOMPARE(w.tabs()[1]->pane(1)->currentURL(), u(m_root + QStringLiteral("/kept")));
        // An empty pane list still gives a tab instead of being skipped, so the tab positions keep
        // matching the layout.
        QCOMPARE(w.tabs()[2]->pane(0)->currentURL(), desktop());
        // The missing third folder does not push the second pane to the Desktop, as a tab has two
        // panes and takes the first two entries.
        QCOMPARE(w.tabs()[3]->pane(1)->currentURL(), u(m_root + QStringLiteral("/kept")));
    }

    // A pane on a folder whose name is not UTF-8 comes back on that folder, not on the
    // Desktop nor on a "r\uFFFDsum\uFFFD" no one has; text paths stay plain paths.
    void folderWithAByteNameIsRestored()
    {
        const QByteArray folder = ByteNames::makeFolder(ByteNames::cp437Folder);
        WorkspaceModel source;
        source.currentTab()->pane(0)->navigate(FileOps::localUrl(folder));
        source.currentTab()->toggleDual();
        source.currentTab()->pane(1)->navigate(u(mk(QStringLiteral("testo"))));
        const WorkspaceLayout layout = source.captureLayout(QStringLiteral("Vecchio disco"));
        // The captured path takes URL form for this pane, since a URL can carry bytes that plain
        // text cannot.
        QVERIFY(layout.tabs[0].panes[0].path.startsWith(QStringLiteral("file:///")));
        QCOMPARE(layout.tabs[0].panes[1].path, m_root + QStringLiteral("/testo"));
        WorkspaceModel target;
        target.apply(layout);
        QCOMPARE(FileOps::nativePath(target.tabs().first()->pane(0)->currentURL()), folder);
        QCOMPARE(target.tabs().first()->pane(1)->currentURL(), u(m_root + QStringLiteral("/testo")));
    }

    void emptyLayoutChangesNothing()
    {
        WorkspaceModel w;
        const QUuid before = w.tabs().first()->id();
        // A layout without tabs would leave nothing to show, so apply keeps the existing tab. The
        // unchanged id shows that it was not closed and replaced by a similar one.
        w.apply(WorkspaceLayout { QUuid::createUuid(), QStringLiteral("vuoto"), {}, 0 });
        QCOMPARE(w.tabs().size(), 1);
        QCOMPARE(w.tabs().first()->id(), before);
    }

    void paneInsideArchiveIsCapturedOnItsFolder()
    {
        const QString holder = mk(QStringLiteral("holder"));
        const QString root = mk(QStringLiteral("cache/extract"));
        // Makes folders under root count as the extracted content of holder/a.zip. The lambda
        // copies both strings, as the hook is shared by the process and not tied to this
        // function's locals. The zip is never created: the capture needs only its path.
        PaneHooks::shared().archiveContext = [root, holder](const QUrl& url) -> std::optional<PaneHooks::ArchiveContext> {
            if (url.toLocalFile().startsWith(root))
                return PaneHooks::ArchiveContext { QUrl::fromLocalFile(root),
                    QUrl::fromLocalFile(holder + QStringLiteral("/a.zip")) };
            return std::nullopt;
        };
        qputenv("BRIVEL_START_FOLDER", root.toUtf8());
        WorkspaceModel w;
        qunsetenv("BRIVEL_START_FOLDER");
        const WorkspaceLayout layout = w.captureLayout(QStringLiteral("a"));
        // Cleared after the capture, which needs the hook, and before the comparison, because a
        // failing QCOMPARE returns at once and would leave the hook in place for later tests.
        PaneHooks::shared().archiveContext = nullptr;
        QCOMPARE(layout.tabs[0].panes[0].path, holder);
    }
};

BRIVEL_TEST_MAIN(LayoutsTest)
#include "tst_layouts.moc"
