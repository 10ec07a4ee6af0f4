/*
 * Checks that a search keeps its results up to date after its walk has ended, on real folders that
 * change under it. The usual course is to build a folder, start a Live on it, wait for `finished`,
 * change files and then poll until the last report holds the expected names. The wait matters: a
 * change made earlier could be found by the walk and would prove nothing about the watching. The
 * tests also cover the limit on watches, which belongs to a FolderWatch shared by the whole
 * process and must be put back after each change.
 */
#include "core/files/TagStore.h"
#include "core/search/FolderWatch.h"
#include "core/search/SearchEngine.h"
#include "core/search/SmartFolderPreview.h"

#include "../../support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QtTest/QtTest>

#include <utility>

using Attribute = SearchPredicate::Attribute;
using Operator = SearchPredicate::Operator;

// A search stays live after its walk: its results follow the files that change in the
// folders it walked.
namespace
{
// A search together with what it last reported. The callback holds `this`, so a Live must stay
// where it is while its search can still report; the tests keep it as a local variable.
struct Live {
    SearchEngine search;
    QString root;
    QStringList names; // the last report, relative to the root, sorted
    int reports = 0;
    bool finished = false;

    // The root is stored before the search starts because the callback uses its length to cut the
    // paths. Each report carries the whole result, so the names are cleared and rebuilt rather
    // than added to.
    void start(const SearchPredicate& predicate, const QString& folder, bool showHidden = false)
    {
        root = folder;
        search.start(predicate, QUrl::fromLocalFile(folder), showHidden, [this](const QList<QUrl>& urls, bool done) {
            names.clear();
            for (const QUrl& u : urls)
                names.append(u.toLocalFile().mid(root.size() + 1));
            names.sort();
            ++reports;
            // Once set it stays set, whatever later reports pass, so a test can wait on it at any
            // time after the walk.
            finished = finished || done;
        });
    }
};

SearchPredicate nameContains(const QString& text)
{
    return SearchPredicate::compare(Attribute::name, Operator::contains, text, true);
}

// A plain rename moves a file or a whole folder in one step, without copying, and works only
// within one file system. The QVERIFY2 here leaves just this helper: the test is marked as failed
// but its next lines still run.
void move(const QString& from, const QString& to)
{
    QVERIFY2(::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0, qPrintable(from));
}
} // namespace

class TestLiveSearch : public QObject
{
    Q_OBJECT

private slots:
    void followsCreatedRenamedAndDeletedFiles()
    {
        const QString root = TestEnvironment::makeTempDir("live");
        const QString outside = TestEnvironment::makeTempDir("outside");
        TestEnvironment::writeFile(root + "/a/rapporto 1.txt", "x");
        TestEnvironment::writeFile(root + "/b.txt", "x");
        // These wait outside the searched root until their folder is moved in. The folder's own
        // name, "rapporti", does not contain "rapporto", so the folder is no match itself.
        TestEnvironment::writeFile(outside + "/rapporti/rapporto 4", "x");
        TestEnvironment::writeFile(outside + "/rapporti/sotto/Rapporto 5", "x");
        Live live;
        live.start(nameContains("rapporto"), root);
        QTRY_VERIFY(live.finished);
        QCOMPARE(live.names, QStringList { "a/rapporto 1.txt" });

        TestEnvironment::writeFile(root + "/RAPPORTO nuovo.md", "x");
        // Capitals sort before small letters, hence this order in the expected list.
        QTRY_COMPARE(live.names, (QStringList { "RAPPORTO nuovo.md", "a/rapporto 1.txt" }));
        // A name that begins to match, one that stops matching and a deletion, all without a wait
        // between them: the reports in between may differ, the last must be right.
        move(root + "/b.txt", root + "/rapporto b.txt");
        move(root + "/a/rapporto 1.txt", root + "/a/uno.txt");
        QVERIFY(QFile::remove(root + "/RAPPORTO nuovo.md"));
        QTRY_COMPARE(live.names, QStringList { "rapporto b.txt" });

        // New folders are walked and watched in turn.
        QVERIFY(QDir().mkpath(root + "/c/d"));
        // Written right after its folders are made, so it may exist before anyone watches "d". It
        // has to be found by looking into the new folder, not just by hearing of the file.
        TestEnvironment::writeFile(root + "/c/d/rapporto 3", "x");
        QTRY_COMPARE(live.names, (QStringList { "c/d/rapporto 3", "rapporto b.txt" }));
        // By now "d" has been found and looked into, so this file tests that the new folder is
        // followed as well.
        TestEnvironment::writeFile(root + "/c/d/rapporto 3b", "x");
        QTRY_COMPARE(live.names, (QStringList { "c/d/rapporto 3", "c/d/rapporto 3b", "rapporto b.txt" }));

        // A folder moved in brings its matches; moved out, it takes them away.
        move(outside + "/rapporti", root + "/c/arrivati");
        QTRY_COMPARE(live.names,
            (QStringList {
                "c/arrivati/rapporto 4", "c/arrivati/sotto/Rapporto 5", "c/d/rapporto 3", "c/d/rapporto 3b", "rapporto b.txt" }));
        move(root + "/c/arrivati", outside + "/indietro");
        QTRY_COMPARE(live.names, (QStringList { "c/d/rapporto 3", "c/d/rapporto 3b", "rapporto b.txt" }));
        // Files written in the folder that left are no longer heard.
        TestEnvironment::writeFile(outside + "/indietro/rapporto 6", "x");

        // A folder renamed to a hidden name hides what it holds; a hidden folder shown again.
        move(root + "/c", root + "/.c");
        // Besides the matches under "c", this list would show "rapporto 6" if the folder that left
        // were still heard under its old path.
        QTRY_COMPARE(live.names, QStringList { "rapporto b.txt" });
        move(root + "/.c", root + "/e");
        QTRY_COMPARE(live.names, (QStringList { "e/d/rapporto 3", "e/d/rapporto 3b", "rapporto b.txt" }));
        // The matching files are untouched here: a changed .hidden in their parent's folder is
        // enough to take away all that "d" holds.
        TestEnvironment::writeFile(root + "/e/.hidden", "d\n");
        QTRY_COMPARE(live.names, QStringList { "rapporto b.txt" });
    }

    // Three searches run on one folder at once, each waiting on another kind of change: size,
    // tags, text. No file is renamed, so the names alone would give no reason to look again.
    void followsSizesTagsAndText()
    {
        const QString root = TestEnvironment::makeTempDir("changes");
        TestEnvironment::writeFile(root + "/piccolo.txt", "poco");
        TestEnvironment::writeFile(root + "/etichetta.txt", "x");
        TestEnvironment::writeFile(root + "/nota.txt", "niente di speciale");
        Live big, tagged, text;
        big.start(SearchPredicate::compareNumber(Attribute::size, Operator::greaterOrEqual, 1000), root);
        tagged.start(SearchPredicate::compare(Attribute::tags, Operator::equal, QStringLiteral("Rosso"), false), root);
        text.start(SearchPredicate::compare(Attribute::textContent, Operator::contains, QStringLiteral("Segreto"), true), root);
        // All three walks must be over before the first change, or a walk could pick up the new
        // state by itself.
        QTRY_VERIFY(big.finished && tagged.finished && text.finished);
        QCOMPARE(big.names, QStringList {});

        // From 4 bytes to 2000, across the threshold of 1000; the resize to 10 further down
        // crosses it back.
        TestEnvironment::writeFile(root + "/piccolo.txt", QByteArray(2000, 'x'));
        TagStore::write({ FileTag { "Rosso", 6 } }, QUrl::fromLocalFile(root + "/etichetta.txt"));
        // Matches "Segreto" although both case and accent differ.
        TestEnvironment::writeFile(root + "/nota.txt", "un SEGRETÒ qui");
        QTRY_COMPARE(big.names, QStringList { "piccolo.txt" });
        QTRY_COMPARE(tagged.names, QStringList { "etichetta.txt" });
        QTRY_COMPARE(text.names, QStringList { "nota.txt" });

        QVERIFY(QFile(root + "/piccolo.txt").resize(10));
        // Writing an empty list takes the tag away.
        TagStore::write({}, QUrl::fromLocalFile(root + "/etichetta.txt"));
        TestEnvironment::writeFile(root + "/nota.txt", "di nuovo niente");
        QTRY_COMPARE(big.names, QStringList {});
        QTRY_COMPARE(tagged.names, QStringList {});
        QTRY_COMPARE(text.names, QStringList {});
    }

    void burstsAreGathered()
    {
        const QString root = TestEnvironment::makeTempDir("burst");
        Live live;
        live.start(nameContains("foto"), root);
        QTRY_VERIFY(live.finished);
        // Leaves out the reports made by the walk, so the difference counts just those caused by
        // the burst.
        const int before = live.reports;
        for (int i = 0; i < 200; ++i)
            TestEnvironment::writeFile(QString("%1/foto%2.jpg").arg(root).arg(i), "x");
        QTRY_COMPARE(live.names.size(), 200);
        // Two hundred new files, a few reports.
        QVERIFY2(live.reports - before <= 10, qPrintable(QString::number(live.reports - before)));
    }

    void followsATreeOfThreeThousandFolders()
    {
        // A home folder has thousands of folders: the system's watches cover them all.
        const QString root = TestEnvironment::makeTempDir("tremila");
        for (int i = 0; i < 3000; ++i)
            QVERIFY(QDir().mkpath(QString("%1/g%2/c%3").arg(root).arg(i % 60).arg(i)));
        Live live;
        live.start(nameContains("trovami"), root);
        QTRY_VERIFY_WITH_TIMEOUT(live.finished, 30000);
        // 3000 inner folders, 60 "g" folders and the root make 3061: each folder has one watch,
        // the root included.
        QCOMPARE(live.search.watchedFolders(), size_t(3061));
        QVERIFY(live.search.watchesEverything());
        QStringList made;
        for (int i = 0; i < 3000; i += 7) {
            // The path must repeat the layout built above: for i = 63 it is g3/c63/trovami 63,
            // since 63 % 60 is 3. The loop makes 429 files.
            made.append(QString("g%1/c%2/trovami %2").arg(i % 60).arg(i));
            TestEnvironment::writeFile(root + "/" + made.last(), "x");
        }
        // The files were made in order of number, while Live sorts as text, where c14 comes before
        // c7.
        made.sort();
        QTRY_COMPARE_WITH_TIMEOUT(live.names, made, 30000);
    }

    void foldersPastTheBudgetAreLookedAtAgain()
    {
        // Past the watches it may take, a search looks at its other folders again now and
        // then: what is made, renamed or deleted there shows at the next look.
        FolderWatch::shared().setBudget(100);
        // Stores the old interval while setting a short one, so that the next look comes within
        // the test's timeout.
        const int interval = std::exchange(SearchEngine::rescanIntervalMs, 300);
        // Budget and interval are shared by all searches in the process. The guard puts them back
        // even when a failed check leaves the test early. A budget of 0 means the system's own
        // again, which systemBudget relies on.
        const auto restore = qScopeGuard([interval] {
            FolderWatch::shared().setBudget(0);
            SearchEngine::rescanIntervalMs = interval;
        });
        const QString root = TestEnvironment::makeTempDir("oltre");
        for (int i = 0; i < 400; ++i)
            QVERIFY(QDir().mkpath(QString("%1/g%2/c%3").arg(root).arg(i % 20).arg(i)));
        TestEnvironment::writeFile(root + "/g3/c3/trovami prima", "x");
        Live live;
        live.start(nameContains("trovami"), root);
        QTRY_VERIFY(live.finished);
        QCOMPARE(live.names, QStringList { "g3/c3/trovami prima" });
        // The tree has 421 folders: 400 inner ones, 20 "g" folders and the root. With 100 watched,
        // 321 can be followed only by looking again.
        QCOMPARE(live.search.watchedFolders(), size_t(100));
        QVERIFY(!live.search.watchesEverything());

        QStringList made;
        // Every third inner folder gets a match, 134 in all, far more folders than there are
        // watches.
        for (int i = 0; i < 400; i += 3) {
            made.append(QString("g%1/c%2/trovami %2").arg(i % 20).arg(i));
            TestEnvironment::writeFile(root + "/" + made.last(), "x");
        }
        // A folder made in an unwatched folder, with a match inside.
        TestEnvironment::writeFile(root + "/g5/c5/nuova/trovami dentro", "x");
        made.append("g5/c5/nuova/trovami dentro");
        // The old name must vanish as well as the new one appear, so a look has to drop what is
        // gone and not just add.
        move(root + "/g3/c3/trovami prima", root + "/g3/c3/trovami dopo");
        made.append("g3/c3/trovami dopo");
        made.sort();
        QTRY_COMPARE_WITH_TIMEOUT(live.names, made, 30000);

        // takeFirst both names the file to delete and drops it from the expected list.
        QVERIFY(QFile::remove(root + "/" + made.takeFirst()));
        QVERIFY(QDir(root + "/g5/c5/nuova").removeRecursively());
        made.removeOne("g5/c5/nuova/trovami dentro");
        QTRY_COMPARE_WITH_TIMEOUT(live.names, made, 30000);
    }

    // The tree has 401 folders, 360 inner ones, 40 "g" folders and the root, against a budget of
    // 300. The budget has to be set before the search starts taking watches.
    void watchesAreBounded()
    {
        FolderWatch::shared().setBudget(300);
        const auto restore = qScopeGuard([] { FolderWatch::shared().setBudget(0); });
        const QString root = TestEnvironment::makeTempDir("many");
        const int folders = 360;
        for (int i = 0; i < folders; ++i)
            QVERIFY(QDir().mkpath(QString("%1/g%2/c%3").arg(root).arg(i % 40).arg(i)));
        Live live;
        live.start(nameContains("trovami"), root);
        QTRY_VERIFY(live.finished);
        QCOMPARE(live.search.watchedFolders(), size_t(300));
        // The root and the folders met first are among the watched.
        TestEnvironment::writeFile(root + "/trovami.txt", "x");
        TestEnvironment::writeFile(root + "/g0/trovami.txt", "x");
        QTRY_COMPARE(live.names, (QStringList { "g0/trovami.txt", "trovami.txt" }));
        // A folder moved in once every watch is taken still brings what it holds.
        const QString outside = TestEnvironment::makeTempDir("arrivo");
        TestEnvironment::writeFile(outside + "/dentro/trovami 2", "x");
        move(outside + "/dentro", root + "/arrivato");
        QTRY_COMPARE(live.names, (QStringList { "arrivato/trovami 2", "g0/trovami.txt", "trovami.txt" }));
    }

    void systemBudget()
    {
        QFile limit(QStringLiteral("/proc/sys/fs/inotify/max_user_watches"));
        if (!limit.open(QIODevice::ReadOnly))
            QSKIP("the system's limit of watches can't be read here");
        // The file holds a number and a line break; trimmed() removes the break before the
        // conversion.
        const qulonglong granted = limit.readAll().trimmed().toULongLong();
        // A quarter of what the system grants is left to others. The division rounds down: of 10
        // watches, 10 - 2 = 8 may be used.
        QCOMPARE(FolderWatch::systemBudget(), size_t(granted - granted / 4));
        // Holds only while no test has left its own budget behind, which is why the others reset
        // it to 0.
        QCOMPARE(FolderWatch::shared().budget(), FolderWatch::systemBudget());
    }

    void resultsCutAtTheLimitAreLookedForAgain()
    {
        const QString root = TestEnvironment::makeTempDir("limit");
        for (int i = 0; i < SearchEngine::limit + 10; ++i)
            TestEnvironment::writeFile(QString("%1/d%2/voce%3").arg(root).arg(i % 5).arg(i), "x");
        Live live;
        live.start(nameContains("voce"), root);
        QTRY_VERIFY(live.finished);
        QCOMPARE(live.names.size(), SearchEngine::limit);
        // Twenty of the reported go: the ten left out until now come in.
        for (int i = 0; i < 20; ++i)
            QVERIFY(QFile::remove(root + "/" + live.names.at(i)));
        // There were limit + 10 files and 20 are gone, so limit - 10 remain. Merely dropping the
        // deleted ones from the list would leave limit - 20. The removal loop can index live.names
        // because no report arrives while it runs: it never returns to the event loop.
        QTRY_COMPARE(live.names.size(), SearchEngine::limit - 10);
    }

    // Two searches for the same name share a folder and one is stopped. The other acts as the
    // control: once it shows a new file, the change has been delivered, so the silence of the
    // stopped one is not mere delay.
    void stoppedSearchHearsNothing()
    {
        const QString root = TestEnvironment::makeTempDir("stopped");
        Live stopped, other;
        stopped.start(nameContains("carta"), root);
        QTRY_VERIFY(stopped.finished);
        stopped.search.stop();
        const int reports = stopped.reports;
        other.start(nameContains("carta"), root);
        QTRY_VERIFY(other.finished);
        TestEnvironment::writeFile(root + "/carta 1", "x");
        QTRY_COMPARE(other.names, QStringList { "carta 1" });
        TestEnvironment::writeFile(root + "/carta 2", "x");
        QTRY_COMPARE(other.names, (QStringList { "carta 1", "carta 2" }));
        QCOMPARE(stopped.reports, reports);
        // Stopping also gives the watches back, which matters because the budget is shared.
        QCOMPARE(stopped.search.watchedFolders(), size_t(0));
    }

    void smartFolderPreviewCountFollows()
    {
        const QString root = TestEnvironment::makeTempDir("smart");
        TestEnvironment::writeFile(root + "/fattura 1.pdf", "x");

        SmartFolderPreview preview;
        SmartFolder draft;
        draft.scopePath = root;
        SmartCriterion criterion;
        criterion.text = QStringLiteral("fattura");
        draft.criteria = { criterion };
        preview.update(draft);
        // The count is an optional, so "not known yet" differs from a count of 0.
        QTRY_COMPARE(preview.count(), std::optional<int>(1));
        // Waits for the end of the first run, so that the changes below are met by following and
        // not by the walk.
        QTRY_VERIFY(!preview.isRunning());

        TestEnvironment::writeFile(root + "/Fattura 2.pdf", "x");
        QTRY_COMPARE(preview.count(), std::optional<int>(2));
        QVERIFY(QFile::remove(root + "/fattura 1.pdf"));
        QTRY_COMPARE(preview.count(), std::optional<int>(1));
        // Following changes updates the count without showing the preview as running again.
        QVERIFY(!preview.isRunning());
    }
};

BRIVEL_TEST_MAIN(TestLiveSearch)
#include "tst_livesearch.moc"
