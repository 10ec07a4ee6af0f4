/*
 * Qt Test cases that drive WorkspaceModel, its TabState tabs and their two panes over real
 * folders, checking tab order and selection, dual and synchronized browsing, requests, and links
 * from outside. Each test builds folders and files under a root made by init(), turns their paths
 * into URLs with u(), and compares them with what the panes report. The start folder comes from an
 * environment variable, so tests set it just before constructing the model and unset it right
 * after. Link tests put lambdas into WorkspaceHooks::shared(), which outlives a test, and replace
 * it with a default one when done. Listings run on worker threads, so a pane's currentURL() is
 * compared at once while its items are waited for.
 */
#include "ByteNames.h"
#include "TestEnvironment.h"

#include "core/base/AppEvents.h"
#include "core/base/ArchiveCache.h"
#include "core/base/MadeFiles.h"
#include "core/files/FileBrowserModel.h"
#include "core/remote/ShareLink.h"
#include "core/workspace/WorkspaceHooks.h"
#include "core/workspace/WorkspaceModel.h"
#include "platform/AppPaths.h"
#include "platform/FileOps.h"

#include <QDir>
#include <QThreadPool>

#include <sys/stat.h>

// The workspace and its tabs, on real folders of a private temporary tree.
class WorkspaceModelTest : public QObject
{
    Q_OBJECT

    QString m_root;

    // Creates the folder and its missing parents under the test's root. A folder that already
    // exists is left as it is, so overlapping paths such as A/x/z and A/y can be made in any
    // order.
    QString mk(const QString& relative)
    {
        const QString path = m_root + QLatin1Char('/') + relative;
        QDir().mkpath(path);
        return path;
    }
    // Returns the path rather than a URL, so callers wrap it in u() before handing it to a pane.
    QString file(const QString& relative)
    {
        const QString path = m_root + QLatin1Char('/') + relative;
        TestEnvironment::writeFile(path, "x");
        return path;
    }
    // A path may hold the bytes of a name that is not UTF-8 (FileOps::pathText).
    static QUrl u(const QString& path) { return FileOps::localUrl(FileOps::pathBytes(path)); }
    // A snapshot of the ids in tab order. An index into it keeps its meaning after a tab is
    // closed, which an index into tabs() does not.
    static QStringList ids(const WorkspaceModel& w)
    {
        QStringList out;
        for (TabState* t : w.tabs())
            out << t->id().toString();
        return out;
    }

private slots:
    // Qt Test runs this before each test function and again for each row of a data table. The rows
    // of syncBrowsing() need a root of their own: its plain mkdir() calls would fail on folders
    // left by the row before.
    void init() { m_root = TestEnvironment::makeTempDir(QStringLiteral("ws")); }
    // Listings still running on worker threads must not outlive the test's folders.
    void cleanup() { QThreadPool::globalInstance()->waitForDone(); }

    // With no start folder given, a new model opens Desktop if it exists and the home folder if
    // not. The choice is made at construction, so one model is built with Desktop gone and another
    // after it is created.
    void startsOnDesktopElseHome()
    {
        // A value inherited from the calling shell would otherwise decide the start folder.
        qunsetenv("BRIVEL_START_FOLDER");
        const QString desktop = QDir::homePath() + QStringLiteral("/Desktop");
        QDir(desktop).removeRecursively();
        {
            WorkspaceModel w;
            QCOMPARE(w.tabs().size(), 1);
            QCOMPARE(w.currentTab()->pane(0)->currentURL(), u(QDir::homePath()));
        }
        QDir().mkpath(desktop);
        WorkspaceModel w;
        QCOMPARE(w.currentTab()->pane(0)->currentURL(), u(desktop));
        // The second pane already points at the start folder, though a new tab shows just one
        // pane.
        QCOMPARE(w.currentTab()->pane(1)->currentURL(), u(desktop));
        QCOMPARE(w.selectedID(), w.tabs().first()->id());
    }

    // Constructing a model removes an extraction that has a record, together with the record
    // itself. The tree is made hard to delete on purpose, to show that the purge copes with it.
    void newWindowPurgesCaches()
    {
        // An extraction as the archive layer leaves it, with its record: names that are not
        // UTF-8, a folder without write permission.
        const QString archives = ArchiveCache::root() + QStringLiteral("/00000000000000ab");
        const QString gitDiff = AppPaths::cacheDir() + QStringLiteral("/git-diff/y");
        QDir().mkpath(archives);
        QDir().mkpath(gitDiff);
        // From here the tree is built with bytes and system calls, because the names in it are not
        // valid UTF-8.
        const QByteArray extracted = FileOps::pathBytes(archives);
        ByteNames::writeFile(extracted + '/' + ByteNames::latin1Name, "x");
        QCOMPARE(::mkdir((extracted + "/chiusa").constData(), 0700), 0);
        // The file has to be written before the chmod below, which takes away the right to create
        // entries in this folder.
        ByteNames::writeFile(extracted + "/chiusa/" + ByteNames::latin1Name, "x");
        // Removing an entry needs write permission on the folder that holds it, so with 0500 a
        // plain recursive delete by an ordinary user would fail here.
        QCOMPARE(::chmod((extracted + "/chiusa").constData(), 0500), 0);
        // Taken once the tree is complete and its permissions are final, so that the record
        // describes what the purge will find.
        const std::optional<MadeFiles::Record> record = MadeFiles::walk(extracted);
        QVERIFY(record);
        TestEnvironment::writeFile(ArchiveCache::recordPath(QStringLiteral("00000000000000ab")), MadeFiles::serialize(*record));
        // What no extraction made stays.
        TestEnvironment::writeFile(ArchiveCache::root() + QStringLiteral("/mio/nota.txt"), "x");
        WorkspaceModel w;
        QVERIFY(!QFileInfo::exists(archives));
        QVERIFY(!QFileInfo::exists(ArchiveCache::recordPath(QStringLiteral("00000000000000ab"))));
        QVERIFY(QFileInfo::exists(ArchiveCache::root() + QStringLiteral("/mio/nota.txt")));
        // Compare copies go once per run: an open compare window of another main window
        // may still show one.
        QDir().mkpath(gitDiff);
        // The folder was made again just above, so whether the first model removed it does not
        // matter: this checks the second construction alone.
        WorkspaceModel second;
        QVERIFY(QFileInfo::exists(gitDiff));
    }

    // A tab opened without a folder takes that of the active pane, here c in pane 1, and goes to
    // the end of the list, not next to the selected tab.
    void newTabAppendsAtActiveFolder()
    {
        qputenv("BRIVEL_START_FOLDER", mk(QStringLiteral("a")).toUtf8());
        WorkspaceModel w;
        qunsetenv("BRIVEL_START_FOLDER");
        const QUuid first = w.selectedID();
        w.newTab(u(mk(QStringLiteral("b"))));
        // Going back to the first of two tabs makes the position count: a tab inserted after the
        // selected one would land at index 1, while an appended one lands at index 2.
        w.setSelectedID(first);
        w.currentTab()->toggleDual();
        w.currentTab()->setActivePane(1);
        w.currentTab()->pane(1)->navigate(u(mk(QStringLiteral("c"))));
        w.newTab();
        QCOMPARE(w.tabs().size(), 3);
        QCOMPARE(w.selectedID(), w.tabs().last()->id());
        QCOMPARE(w.currentTab()->pane(0)->currentURL(), u(m_root + QStringLiteral("/c")));
    }

    // close() returns true when it leaves the tabs alone, as for the only tab or an id no tab has,
    // and false when it removed one. A value of -1 in "closed" stands for such an unknown id.
    void closeAndSelect_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("closed");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("selectedAfter"); // index in the original list
        // Of tabs 0, 1, 2 the selected tab 1 goes, and the selection moves to the one after it,
        // originally 2 and now at index 1.
        QTest::newRow("selected middle of three") << 3 << 1 << 1 << false << 2;
        // Nothing follows the last tab, so the selection falls back to the one before it.
        QTest::newRow("selected last") << 3 << 2 << 2 << false << 1;
        // The selected tab moves from index 2 to 1 but stays selected, since the selection is kept
        // by id and not by position.
        QTest::newRow("unselected") << 3 << 2 << 0 << false << 2;
        QTest::newRow("only tab") << 1 << 0 << 0 << true << 0;
        QTest::newRow("unknown id") << 2 << 0 << -1 << true << 0;
    }
    void closeAndSelect()
    {
        QFETCH(int, count);
        QFETCH(int, selected);
        QFETCH(int, closed);
        QFETCH(bool, result);
        QFETCH(int, selectedAfter);
        WorkspaceModel w;
        // The model starts with one tab, so the loop adds count - 1.
        for (int i = 1; i < count; ++i)
            w.newTab();
        // Taken before close(), because selectedAfter counts positions in the list as it was then.
        const QStringList before = ids(w);
        w.setSelectedID(w.tabs().at(selected)->id());
        const QUuid target = closed < 0 ? QUuid::createUuid() : w.tabs().at(closed)->id();
        QCOMPARE(w.close(target), result);
        QCOMPARE(w.tabs().size(), result ? count : count - 1);
        QCOMPARE(w.selectedID().toString(), before.at(selectedAfter));
    }

    // The third tab is selected after the two newTab() calls, so a step forward wraps to the
    // first, and a step back from there wraps to the last.
    void selectNextWraps()
    {
        WorkspaceModel w;
        w.newTab();
        w.newTab();
        w.selectNext(1);
        QCOMPARE(w.selectedID(), w.tabs().first()->id());
        w.selectNext(-1);
        QCOMPARE(w.selectedID(), w.tabs().last()->id());
        w.setSelectedID(QUuid::createUuid());
        w.selectNext(1);
        QCOMPARE(w.currentTab(), w.tabs().first()); // a stale id falls back to the first tab
    }

    void requests()
    {
        qputenv("BRIVEL_START_FOLDER", mk(QStringLiteral("left")).toUtf8());
        WorkspaceModel w;
        qunsetenv("BRIVEL_START_FOLDER");
        // With a single pane there is no second side to synchronize with, so no request is made.
        w.requestSync();
        QVERIFY(!w.syncRequest());
        TabState* tab = w.currentTab();
        tab->toggleDual();
        tab->pane(1)->navigate(u(mk(QStringLiteral("right"))));
        // The right pane is made active so that a request built as "active pane first" would give
        // the sides swapped and fail below.
        tab->setActivePane(1);
        w.requestSync();
        QVERIFY(w.syncRequest());
        // The sides as they stand on screen, though the right pane is the active one.
        QCOMPARE(w.syncRequest()->left, u(m_root + QStringLiteral("/left")));
        QCOMPARE(w.syncRequest()->right, u(m_root + QStringLiteral("/right")));

        w.requestMultiRename();
        // Nothing is selected yet, and an empty selection makes no request.
        QVERIFY(!w.renameRequest());
        const QUrl a = u(file(QStringLiteral("right/a"))), b = u(file(QStringLiteral("right/b"))),
                   c = u(file(QStringLiteral("right/c")));
        // Given out of order as b, a, c, while the request has to list a, b, c: the order in which
        // files were selected must not reach the rename.
        tab->pane(1)->setSelection({ b, a, c });
        w.requestMultiRename();
        QVERIFY(w.renameRequest());
        QCOMPARE(w.renameRequest()->urls, (QList<QUrl> { a, b, c }));
        QVERIFY(!w.renameRequest()->presetName);
        const QUuid firstID = w.renameRequest()->id;
        // The files can also be passed in directly. Each of the two requests has its own id, so
        // the later one can be told from the earlier.
        w.requestMultiRename(QSet<QUrl> { a });
        QVERIFY(w.renameRequest()->id != firstID);
    }

    // The second pane lists nothing until it is first shown (dual mode, restored as dual)
    // or made active; then it lists its folder as the first pane does.
    void secondPaneListsWhenShown_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("dual") << 0;
        QTest::newRow("restored dual") << 1;
        QTest::newRow("made active") << 2;
    }

    // loadGeneration() tells whether a listing was ever started: it is 0 for a pane that has not
    // been asked to list, and above 0 as soon as one begins.
    void secondPaneListsWhenShown()
    {
        QFETCH(int, how);
        QDir(m_root).mkdir(QStringLiteral("sub"));
        TabState tab(QUrl::fromLocalFile(m_root));
        // The first pane's listing is waited for, so that the root is known to hold one entry
        // before the second pane is looked at.
        QTRY_VERIFY(!tab.pane(0)->isLoading() && tab.pane(0)->items().size() == 1);
        QCOMPARE(tab.pane(1)->loadGeneration(), 0u);
        // Files changing elsewhere do not wake it either.
        AppEvents::postFilesChanged();
        // Gives a queued notification the chance to arrive; without it the next check could pass
        // just because nothing had been delivered yet.
        QCoreApplication::processEvents();
        QCOMPARE(tab.pane(1)->loadGeneration(), 0u);
        if (how == 0)
            tab.toggleDual();
        else if (how == 1)
            tab.restoreDual(true);
        else
            tab.setActivePane(1);
        // Checked without returning to the event loop, so the call itself must start the listing.
        // The entries arrive later, hence the waiting check that follows.
        QVERIFY(tab.pane(1)->loadGeneration() > 0);
        QTRY_VERIFY(!tab.pane(1)->isLoading() && tab.pane(1)->items().size() == 1);
        QCOMPARE(tab.pane(1)->items().first().name, QStringLiteral("sub"));
    }

    // Leaving dual mode hides the second pane, so synchronized browsing ends, its roots are
    // dropped, and pane 0 becomes active again even though pane 1 was.
    void dualOffEndsSyncBrowsing()
    {
        WorkspaceModel w;
        TabState* tab = w.currentTab();
        tab->toggleDual();
        tab->toggleSyncBrowsing();
        tab->setActivePane(1);
        QVERIFY(tab->syncRoots());
        tab->toggleDual();
        QVERIFY(!tab->syncBrowsing());
        QVERIFY(!tab->syncRoots());
        QCOMPARE(tab->activePane(), 0);
    }

    // Turning synchronized browsing on fixes the two current folders as roots. When pane 0 moves,
    // its path relative to root0 is applied to root1, and pane 1 follows if that folder exists;
    // otherwise it stays where it is.
    void syncBrowsing_data()
    {
        QTest::addColumn<QString>("root0");
        QTest::addColumn<QString>("root1");
        QTest::addColumn<QString>("go"); // where pane 0 goes
        QTest::addColumn<QString>("expected"); // where pane 1 ends
        QTest::newRow("mirrored") << "A"
                                  << "B"
                                  << "A/x"
                                  << "B/x";
        // A/y exists but B/y does not, so pane 1 keeps its folder.
        QTest::newRow("missing on the other side") << "A"
                                                   << "B"
                                                   << "A/y"
                                                   << "B";
        QTest::newRow("out of the tree") << "A"
                                         << "B"
                                         << "C"
                                         << "B";
        // The text "AB" starts with "A", yet the folder is not inside A. A plain prefix test would
        // treat it as part of the tree, so the match has to end at a path separator.
        QTest::newRow("sibling with the same prefix") << "A"
                                                      << "B"
                                                      << "AB"
                                                      << "B";
        // Two levels in one step: the relative part x/z is carried over whole.
        QTest::newRow("deep") << "A"
                              << "B"
                              << "A/x/z"
                              << "B/x/z";
        // A name that is not UTF-8 is mirrored by its bytes, never by a name shown alike.
        QTest::newRow("not UTF-8") << "A"
                                   << "B" << FileOps::pathText("A/" + ByteNames::cp437Folder)
                                   << FileOps::pathText("B/" + ByteNames::cp437Folder);
        // This folder is created under A only. Pane 1 must stay at B, and not enter the folder
        // there whose different bytes look the same on screen.
        QTest::newRow("shown alike") << "A"
                                     << "B" << FileOps::pathText("A/r\x8asum\x82") << "B";
    }
    void syncBrowsing()
    {
        QFETCH(QString, root0);
        QFETCH(QString, root1);
        QFETCH(QString, go);
        QFETCH(QString, expected);
        for (const char* d : { "A/x/z", "A/y", "B/x/z", "AB", "C" })
            mk(QString::fromLatin1(d));
        // Made with mkdir() because the names are raw bytes. It does not create parents, so the
        // loop above has to make A and B first.
        for (const QByteArray& d : { "A/" + ByteNames::cp437Folder, "B/" + ByteNames::cp437Folder, QByteArray("A/r\x8asum\x82") })
            QCOMPARE(::mkdir((QFile::encodeName(m_root) + '/' + d).constData(), 0755), 0);
        qputenv("BRIVEL_START_FOLDER", (m_root + QLatin1Char('/') + root0).toUtf8());
        WorkspaceModel w;
        qunsetenv("BRIVEL_START_FOLDER");
        TabState* tab = w.currentTab();
        tab->toggleDual();
        tab->pane(1)->navigate(u(m_root + QLatin1Char('/') + root1));
        // Must come after pane 1 has reached root1, since the folders open at this moment become
        // the roots.
        tab->toggleSyncBrowsing();
        tab->pane(0)->navigate(u(m_root + QLatin1Char('/') + go));
        QCOMPARE(tab->pane(1)->currentURL(), u(m_root + QLatin1Char('/') + expected));
    }

    void syncBrowsingBothWaysAndRoot()
    {
        for (const char* d : { "A/app/src", "B/app/src" })
            mk(QString::fromLatin1(d));
        qputenv("BRIVEL_START_FOLDER", (m_root + QStringLiteral("/A")).toUtf8());
        WorkspaceModel w;
        qunsetenv("BRIVEL_START_FOLDER");
        TabState* tab = w.currentTab();
        tab->toggleDual();
        tab->pane(1)->navigate(u(m_root + QStringLiteral("/B")));
        tab->toggleSyncBrowsing();
        tab->pane(0)->navigate(u(m_root + QStringLiteral("/A/app/src")));
        QCOMPARE(tab->pane(1)->currentURL(), u(m_root + QStringLiteral("/B/app/src")));
        // A move in pane 1 drives pane 0 just the same: from B/app/src up to B/app takes the other
        // side from A/app/src to A/app.
        tab->pane(1)->goUp();
        QCOMPARE(tab->pane(0)->currentURL(), u(m_root + QStringLiteral("/A/app")));
        // Back at its own root the relative part is empty, which maps to the other root itself.
        tab->pane(0)->navigate(u(m_root + QStringLiteral("/A")));
        QCOMPARE(tab->pane(1)->currentURL(), u(m_root + QStringLiteral("/B")));

        // Root "/" on one side: the whole path is the relative part.
        tab->toggleSyncBrowsing();
        // Synchronized browsing is off here, so pane 0 goes to "/" alone. Switching it on again
        // takes "/" and B as the new roots.
        tab->pane(0)->navigate(u(QStringLiteral("/")));
        tab->toggleSyncBrowsing();
        tab->pane(0)->navigate(u(QStringLiteral("/app"))); // no such folder in B: stays
        QCOMPARE(tab->pane(1)->currentURL(), u(m_root + QStringLiteral("/B")));
        tab->pane(0)->navigate(u(m_root)); // /<root> mirrored to B/<root>? absent
        QCOMPARE(tab->pane(1)->currentURL(), u(m_root + QStringLiteral("/B")));
    }

    void syncBrowsingNeverMirrorsIntoRemoteFolders()
    {
        mk(QStringLiteral("A/x"));
        mk(QStringLiteral("B/x"));
        qputenv("BRIVEL_START_FOLDER", (m_root + QStringLiteral("/A")).toUtf8());
        WorkspaceModel w;
        qunsetenv("BRIVEL_START_FOLDER");
        TabState* tab = w.currentTab();
        tab->toggleDual();
        tab->pane(1)->navigate(u(m_root + QStringLiteral("/B")));
        tab->toggleSyncBrowsing();
        // The other pane leaves for a server: its local path must not be followed.
        const QUrl remote(QStringLiteral("sftp://u@127.0.0.1:1") + m_root + QStringLiteral("/B"));
        // The remote URL carries the same path as the local B, so code that compared paths without
        // the scheme would take it for the root.
        tab->pane(1)->navigate(remote);
        QCOMPARE(tab->pane(1)->currentURL(), remote);
        // B/x exists locally, so a mirror that ignored the scheme would find a target and pull
        // pane 1 away from the server.
        tab->pane(0)->navigate(u(m_root + QStringLiteral("/A/x")));
        QCOMPARE(tab->pane(1)->currentURL(), remote);
        // Both loads, including the attempt to reach the server, have to end before the model and
        // its panes are destroyed.
        QTRY_VERIFY(!tab->pane(0)->isLoading() && !tab->pane(1)->isLoading());
    }

    // comparePair() takes a selection and the index of the pane it belongs to, and gives a pair of
    // files or nothing. Two files from one pane make a pair by themselves; in dual mode a single
    // file is paired with the single one selected in the other pane.
    void comparePair()
    {
        mk(QStringLiteral("d"));
        const QUrl a = u(file(QStringLiteral("a.txt"))), b = u(file(QStringLiteral("b.txt"))),
                   c = u(file(QStringLiteral("c.txt"))), d = u(m_root + QStringLiteral("/d"));
        WorkspaceModel w;
        TabState* tab = w.currentTab();
        // The files are passed as b, a and come back as a, b, so the pair does not depend on the
        // order of selection.
        QCOMPARE(tab->comparePair({ b, a }, 0), std::make_optional(std::make_pair(a, b)));
        // A folder can't be compared as a file, so a selection holding one gives no pair.
        QVERIFY(!tab->comparePair({ a, d }, 0));
        QVERIFY(!tab->comparePair({ a, b, c }, 0));
        QVERIFY(!tab->comparePair({ a }, 0)); // single pane
        tab->toggleDual();
        tab->pane(0)->setSelection({ c });
        tab->pane(1)->setSelection({ a });
        // Across panes the order is that of the sides: c from pane 0 comes first although a sorts
        // before it. Asking from either pane gives the same pair.
        QCOMPARE(tab->comparePair({ a }, 1), std::make_optional(std::make_pair(c, a)));
        QCOMPARE(tab->comparePair({ c }, 0), std::make_optional(std::make_pair(c, a)));
        // With two files selected on the other side it is unclear which one is meant, so there is
        // no pair.
        tab->pane(1)->setSelection({ a, b });
        QVERIFY(!tab->comparePair({ c }, 0));
    }

    // Every link names its connection by the id's one textual form; anything else is
    // reported, and nothing connects.
    void externalLinks_data()
    {
        QTest::addColumn<QString>("url");
        // "exists" is what the shareExists hook answers for the test's id, "reported" is the
        // expected error text, empty for no error, and "connects" counts the calls to
        // connectShare.
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("reported");
        QTest::addColumn<int>("connects");
        const QString missing = WorkspaceModel::missingConnectionText();
        QTest::newRow("no id") << "brivel://mount" << true << missing << 0;
        QTest::newRow("id not a uuid") << "brivel://mount?id=abc" << true << missing << 0;
        QTest::newRow("id in braces") << "brivel://mount?id=%7B6f9619ff-8b86-d011-b42d-00c04fc964ff%7D" << true << missing << 0;
        QTest::newRow("id without dashes") << "brivel://mount?id=6f9619ff8b86d011b42d00c04fc964ff" << true << missing << 0;
        // The first id decides: a valid second one must not rescue the link.
        QTest::newRow("first id malformed") << "brivel://mount?id=x&id=6f9619ff-8b86-d011-b42d-00c04fc964ff" << true << missing
                                            << 0;
        // Another host or scheme is ignored without an error, unlike a mount link whose id is
        // unusable.
        QTest::newRow("other host") << "brivel://open?id=6f9619ff-8b86-d011-b42d-00c04fc964ff" << true << QString() << 0;
        QTest::newRow("other scheme") << "https://mount?id=6f9619ff-8b86-d011-b42d-00c04fc964ff" << true << QString() << 0;
        QTest::newRow("unknown connection") << "brivel://mount?id=6f9619ff-8b86-d011-b42d-00c04fc964ff" << false << missing << 0;
        // Letter case makes no difference, because the id is compared as a QUuid and not as text.
        QTest::newRow("upper case id") << "brivel://mount?id=6F9619FF-8B86-D011-B42D-00C04FC964FF" << true << QString() << 1;
        QTest::newRow("climbing out") << "brivel://mount?id=6f9619ff-8b86-d011-b42d-00c04fc964ff&sub=../secret" << true
                                      << WorkspaceModel::refusedSubpathText(QStringLiteral("../secret")) << 0;
        QTest::newRow("dots inside") << "brivel://mount?id=6f9619ff-8b86-d011-b42d-00c04fc964ff&sub=docs/../../secret" << true
                                     << WorkspaceModel::refusedSubpathText(QStringLiteral("docs/../../secret")) << 0;
        QTest::newRow("absolute") << "brivel://mount?id=6f9619ff-8b86-d011-b42d-00c04fc964ff&sub=/etc" << true
                                  << WorkspaceModel::refusedSubpathText(QStringLiteral("/etc")) << 0;
        // Control characters would push the question's text apart: refused, shown as codes.
        QTest::newRow("line feeds")
            << "brivel://mount?id=6f9619ff-8b86-d011-b42d-00c04fc964ff&sub=docs%0A%0A%0AConnetti%20qui" << true
            << QStringLiteral("La cartella «docs\\u000A\\u000A\\u000AConnetti qui» indicata nel collegamento è stata "
                              "rifiutata: contiene caratteri di controllo (come un a capo) che un "
                              "collegamento non può portare. Nessuna connessione è stata aperta.")
            << 0;
    }
    void externalLinks()
    {
        QFETCH(QString, url);
        QFETCH(bool, exists);
        QFETCH(QString, reported);
        QFETCH(int, connects);
        const QUuid id(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
        int connected = 0;
        // The hook answers for this one id only, so an id parsed into something else would count
        // as unknown.
        WorkspaceHooks::shared().shareExists = [id, exists](const QUuid& asked) { return exists && asked == id; };
        // Counts the call and never runs the callback. The connection therefore stays pending and
        // no tab is added, which is why one tab is expected at the end.
        WorkspaceHooks::shared().connectShare
            = [&connected](const QUuid&, bool, std::function<void(const WorkspaceHooks::ConnectResult&)>) { ++connected; };
        WorkspaceModel w;
        QSignalSpy errors(&w, &WorkspaceModel::connectionError);
        w.handleExternal(QUrl(url));
        // Done before the checks, because a failing QCOMPARE returns at once and would leave the
        // shared hooks with a lambda that refers to the local counter.
        WorkspaceHooks::shared() = WorkspaceHooks {};
        QCOMPARE(errors.count(), reported.isEmpty() ? 0 : 1);
        if (!reported.isEmpty())
            QCOMPARE(errors.first().first().toString(), reported);
        QCOMPARE(connected, connects);
        QCOMPARE(w.tabs().size(), 1);
    }

    // A desktop shortcut file opens the link it holds; one that can't be read, or holds
    // another kind of link, is reported by name.
    void shortcutFiles()
    {
        const QUuid id = QUuid::createUuid();
        const QString good = m_root + QStringLiteral("/Casa.inetloc");
        // The extension in capitals shows that shortcut files are recognized whatever the case.
        const QString web = m_root + QStringLiteral("/Sito.INETLOC");
        QUuid connected;
        WorkspaceHooks::shared().shareExists = [id](const QUuid& asked) { return asked == id; };
        WorkspaceHooks::shared().connectShare
            = [&connected](
                  const QUuid& asked, bool, std::function<void(const WorkspaceHooks::ConnectResult&)>) { connected = asked; };
        // Stands in for the file reader, so none of these files has to exist: one path gives a
        // connection link, one a link of another kind, and the rest fail with a text.
        WorkspaceHooks::shared().readShortcut = [=](const QString& file, QString* error) -> std::optional<QUrl> {
            if (file == good)
                return QUrl(QStringLiteral("brivel://mount?id=") + id.toString(QUuid::WithoutBraces));
            if (file == web)
                return QUrl(QStringLiteral("https://example.org/"));
            *error = QStringLiteral("illeggibile");
            return std::nullopt;
        };
        WorkspaceModel w;
        QSignalSpy errors(&w, &WorkspaceModel::connectionError);
        QVERIFY(WorkspaceModel::isShortcutFile(QUrl::fromLocalFile(web)));
        // The extension alone is not enough: a remote URL is no shortcut file, even when its name
        // ends the same way.
        QVERIFY(!WorkspaceModel::isShortcutFile(QUrl(QStringLiteral("sftp://u@h/x.inetloc"))));
        w.handleExternal(QUrl::fromLocalFile(good));
        QCOMPARE(connected, id);
        w.handleExternal(QUrl::fromLocalFile(web));
        // Matches neither known path, so the reader fails and its own error text is passed on
        // unchanged. The web link could be read, so there the model words the message and names
        // the file.
        w.handleExternal(QUrl::fromLocalFile(m_root + QStringLiteral("/Rotto.inetloc")));
        WorkspaceHooks::shared() = WorkspaceHooks {};
        QCOMPARE(errors.count(), 2);
        QCOMPARE(errors.at(0).first().toString(),
            QStringLiteral("Il collegamento «Sito.INETLOC» non apre una connessione di Brivel."));
        QCOMPARE(errors.at(1).first().toString(), QStringLiteral("illeggibile"));
    }

    // Both columns are relative: "sub" to the connected folder, "expected" to the test's root. A
    // sub-folder that does not exist opens the share itself instead of failing.
    void externalLinkOpensSubpathInNewTab_data()
    {
        QTest::addColumn<QString>("sub");
        QTest::addColumn<QString>("expected");
        QTest::newRow("sub-folder") << "docs/2024"
                                    << "share/docs/2024";
        QTest::newRow("missing") << "nothing"
                                 << "share";
        QTest::newRow("dots in a name") << "docs/v1..2"
                                        << "share/docs/v1..2";
        QTest::newRow("none") << ""
                              << "share";
    }

    // A subpath is refused if it is absolute, if one of its components is exactly "." or "..", or
    // if it holds characters that could alter how the text is shown. Two dots within a longer
    // name, as in v1..2, are ordinary.
    void safeSubpaths_data()
    {
        QTest::addColumn<QString>("sub");
        QTest::addColumn<bool>("safe");
        QTest::newRow("nested") << "a/b c/d" << true;
        QTest::newRow("dots in a name") << "a/v1..2" << true;
        // Refused although it would resolve to b, still inside the share: the components are
        // judged as written, not after resolving them.
        QTest::newRow("dots") << "a/../b" << false;
        QTest::newRow("dot") << "./b" << false;
        QTest::newRow("dots at the end") << "a/.." << false;
        QTest::newRow("absolute") << "/etc" << false;
        // The length is given because the text would otherwise end at the NUL, leaving just "a",
        // which is allowed.
        QTest::newRow("NUL") << QString::fromUtf8("a\0b", 3) << false;
        QTest::newRow("line feed") << "a\nb" << false;
        QTest::newRow("carriage return") << "a\rb" << false;
        QTest::newRow("tab") << "a\tb" << false;
        QTest::newRow("escape") << "a\x1b[2Jb" << false;
        QTest::newRow("delete") << "a\x7f" << false;
        QTest::newRow("C1 control") << QStringLiteral("a\u0085b") << false;
        QTest::newRow("line separator") << QStringLiteral("a\u2028b") << false;
        // The override makes the text after it run right to left, so "gnp.exe" would be displayed
        // as "exe.png".
        QTest::newRow("right-to-left override") << QStringLiteral("a\u202Egnp.exe") << false;
        QTest::newRow("isolate") << QStringLiteral("a\u2067b") << false;
        // The emoji is joined by U+200D, an invisible format character, so refusing all invisible
        // characters would reject ordinary names.
        QTest::newRow("accents and emoji") << QStringLiteral("Città/👨\u200D👩/naïve") << true;
    }
    // The form in which a subpath is shown to the user: a character that could disturb the text
    // becomes a backslash, "u" and four hex digits, and a very long path loses its middle.
    void shownSubpaths_data()
    {
        QTest::addColumn<QString>("sub");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << "a/b c"
                               << "a/b c";
        QTest::newRow("line feed") << "a\nb"
                                   << "a\\u000Ab";
        QTest::newRow("override") << QStringLiteral("x\u202Ey") << "x\\u202Ey";
        // Of 1000 characters the first and last 150 remain with an ellipsis between them, 301 in
        // all, so both ends of the path stay visible.
        QTest::newRow("long") << QString(1000, QLatin1Char('a'))
                              << QString(150, QLatin1Char('a')) + QStringLiteral("…") + QString(150, QLatin1Char('a'));
    }
    void shownSubpaths()
    {
        QFETCH(QString, sub);
        QTEST(ShareLink::shownSubpath(sub), "shown");
    }
    void safeSubpaths()
    {
        QFETCH(QString, sub);
        QTEST(ShareLink::isSafeSubpath(sub), "safe");
    }
    void externalLinkOpensSubpathInNewTab()
    {
        QFETCH(QString, sub);
        QFETCH(QString, expected);
        mk(QStringLiteral("share/docs/2024"));
        mk(QStringLiteral("share/docs/v1..2"));
        mk(QStringLiteral("secret"));
        const QUuid id = QUuid::createUuid();
        const QString share = m_root + QStringLiteral("/share");
        WorkspaceHooks::shared().shareExists = [id](const QUuid& asked) { return asked == id; };
        // Reports success at once, from within the call, so the new tab can be checked right after
        // handleExternal() without waiting.
        WorkspaceHooks::shared().connectShare
            = [share](const QUuid&, bool, std::function<void(const WorkspaceHooks::ConnectResult&)> done) {
                  done(WorkspaceHooks::ConnectResult { QUrl::fromLocalFile(share), {}, false });
              };
        WorkspaceModel w;
        QUrl url(QStringLiteral("brivel://mount"));
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("id"), id.toString(QUuid::WithoutBraces));
        // For the "none" row the parameter is left out altogether, rather than sent with an empty
        // value.
        if (!sub.isEmpty())
            q.addQueryItem(QStringLiteral("sub"), sub);
        url.setQuery(q);
        w.handleExternal(url);
        WorkspaceHooks::shared() = WorkspaceHooks {};
        QCOMPARE(w.tabs().size(), 2);
        // The link must not reuse the tab already open: it adds one at the end and selects it.
        QCOMPARE(w.currentTab(), w.tabs().last());
        QCOMPARE(w.activePane()->currentURL(), u(m_root + QLatin1Char('/') + expected));
    }

    // A link from outside connects only after the user has seen which connection it opens.
    void externalLinkWaitsForConfirmation()
    {
        const QUuid id = QUuid::createUuid();
        int connects = 0;
        // Keeps the continuation handed to the hook, so that the test decides when the user
        // agrees.
        std::function<void()> proceed;
        QString askedSub;
        WorkspaceHooks::shared().shareExists = [](const QUuid&) { return true; };
        WorkspaceHooks::shared().connectShare
            = [&connects](const QUuid&, bool, std::function<void(const WorkspaceHooks::ConnectResult&)>) { ++connects; };
        WorkspaceHooks::shared().confirmExternal = [&](const QUuid& asked, const QString& sub, std::function<void()> go) {
            // A failure here returns from the lambda only, leaving proceed empty, which the check
            // before the call then catches.
            QCOMPARE(asked, id);
            askedSub = sub;
            proceed = std::move(go);
        };
        WorkspaceModel w;
        w.handleExternal(
            QUrl(QStringLiteral("brivel://mount?id=") + id.toString(QUuid::WithoutBraces) + QStringLiteral("&sub=a")));
        // Nothing may connect while the question is still open.
        QCOMPARE(connects, 0);
        QCOMPARE(askedSub, QStringLiteral("a"));
        // Calling an empty std::function would throw, so it is checked first.
        QVERIFY(proceed);
        proceed();
        WorkspaceHooks::shared() = WorkspaceHooks {};
        QCOMPARE(connects, 1);
    }

    // A connection the user called off is not an error: no message, no request to bring the window
    // forward and no new tab.
    void cancelledConnectionShowsNothing()
    {
        const QUuid id = QUuid::createUuid();
        WorkspaceHooks::shared().shareExists = [](const QUuid&) { return true; };
        WorkspaceHooks::shared().connectShare
            = [](const QUuid&, bool, std::function<void(const WorkspaceHooks::ConnectResult&)> done) {
                  // No folder, no error text, and the last flag set to mark the cancellation; the
                  // successful connection in externalLinkOpensSubpathInNewTab() passes false
                  // there.
                  done(WorkspaceHooks::ConnectResult { std::nullopt, {}, true });
              };
        WorkspaceModel w;
        QSignalSpy errors(&w, &WorkspaceModel::connectionError);
        QSignalSpy activated(&w, &WorkspaceModel::activationRequested);
        w.handleExternal(QUrl(QStringLiteral("brivel://mount?id=") + id.toString(QUuid::WithoutBraces)));
        WorkspaceHooks::shared() = WorkspaceHooks {};
        QCOMPARE(errors.count(), 0);
        QCOMPARE(activated.count(), 0);
        QCOMPARE(w.tabs().size(), 1);
    }

    // lastActive() must turn null when its model is destroyed, or later callers would get a
    // dangling pointer. The model is on the heap so that the test can delete it and still ask
    // afterwards.
    void lastActiveEmptiesWithItsWindow()
    {
        auto* w = new WorkspaceModel;
        WorkspaceModel::setLastActive(w);
        QCOMPARE(WorkspaceModel::lastActive(), w);
        delete w;
        QVERIFY(!WorkspaceModel::lastActive());
    }
};

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// after it; without that the meta-object code would be missing when linking.
BRIVEL_TEST_MAIN(WorkspaceModelTest)
#include "tst_workspacemodel.moc"
