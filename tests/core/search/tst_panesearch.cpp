/*
 * Drives the searches of a file pane the way a user does, by setting scope, filter text, tag or
 * smart folder on a FileBrowserModel, and checks the results, the state and the messages the pane
 * shows. PaneSearch is installed once at the start and does the work behind the model. A change of
 * text first waits out a short delay, during which the pane already counts as searching, and then
 * one search starts. Tests therefore set everything up, poll until isSearching() turns false and
 * read searchResults().
 */
#include "core/files/FileBrowserModel.h"
#include "core/files/PaneHooks.h"
#include "core/files/TagStore.h"
#include "core/search/FolderWatch.h"
#include "core/search/PaneSearch.h"
#include "platform/FileOps.h"

#include "../../support/ByteNames.h"
#include "../../support/TestEnvironment.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest/QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Keeps the names and drops the folders, sorted, since the order of results is not what these
// tests check. Two files of the same name in different folders would look alike here.
QStringList names(const QList<FileItem>& items)
{
    QStringList out;
    for (const FileItem& i : items)
        out.append(i.name);
    out.sort();
    return out;
}

// Sets the text alone and leaves the other fields at their defaults, which the tests below use as
// "the name contains this text".
SmartCriterion named(const QString& text)
{
    SmartCriterion c;
    c.text = text;
    return c;
}
} // namespace

// Most slots read the tree made in initTestCase under m_root, and none changes it. A test that has
// to alter files makes a folder of its own, so the slots don't depend on their order.
class TestPaneSearch : public QObject
{
    Q_OBJECT

    QString m_root;

private slots:
    void initTestCase()
    {
        // Done before the first pane is created.
        PaneSearch::install();
        PaneSearch::timing().searchDelayMs = 150;
        PaneSearch::timing().contentDelayMs = 150;
        m_root = TestEnvironment::makeTempDir("pane");
        TestEnvironment::writeFile(m_root + "/Report.pdf", "niente");
        // Matches "report" by name and "cercato" by content, but has no tag; the tests on tags
        // rely on it being left out.
        TestEnvironment::writeFile(m_root + "/sub/rapport-REPORT.txt", "il testo cercato");
        // The accent in the text is deliberate: a search for "cercato" must find it.
        TestEnvironment::writeFile(m_root + "/sub/altro.txt", "Testo Cercàto qui");
        TestEnvironment::writeFile(m_root + "/vuoto.txt", "");
        TagStore::write({ FileTag { "Verde", 2 } }, QUrl::fromLocalFile(m_root + "/sub/altro.txt"));
        TagStore::write({ FileTag { "Verde", 2 } }, QUrl::fromLocalFile(m_root + "/Report.pdf"));
    }

    // Runs after each slot and waits for folder listings still under way, so none runs on into the
    // next test.
    void cleanup() { QVERIFY(FileBrowserModel::waitForListings()); }

    // Five texts are set without returning to the event loop, well inside the delay of 150 ms.
    // Each replaces the one before, and just the last, with its outer spaces dropped, leads to a
    // search.
    void typingStartsOneSearch()
    {
        FileBrowserModel pane(QUrl::fromLocalFile(m_root));
        pane.setSearchScope(SearchScope::folder);
        for (const char* text : { "r", "re", "rep", "repo", " report " })
            pane.setFilter(QString::fromUtf8(text));
        // The delay already counts as searching although nothing has started, so a pane doesn't
        // look finished with no results while the user types.
        QVERIFY(pane.isSearching());
        QCOMPARE(PaneSearch::startedSearches(&pane), 0);
        QTRY_VERIFY(!pane.isSearching());
        QCOMPARE(PaneSearch::startedSearches(&pane), 1);
        QCOMPARE(names(pane.searchResults()), (QStringList { "Report.pdf", "rapport-REPORT.txt" }));
    }

    // Each row is a scope and a text that give nothing to look for; the test expects no search at
    // all rather than an empty or a full result.
    void inactiveSearches_data()
    {
        QTest::addColumn<int>("scope");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain filter") << int(SearchScope::filter) << "report";
        QTest::newRow("blank name search") << int(SearchScope::computer) << "  \t ";
        // Marks alone fold to nothing, which every name would contain.
        QTest::newRow("combining mark") << int(SearchScope::folder) << QStringLiteral("\u0301");
        // Spaces around a mark: trimming alone still leaves a character, so the text must also be
        // checked after marks are dropped.
        QTest::newRow("variation selector") << int(SearchScope::computer) << QStringLiteral(" \uFE0F ");
        QTest::newRow("combining mark, content") << int(SearchScope::contentFolder) << QStringLiteral("\u0301");
    }
    void inactiveSearches()
    {
        QFETCH(int, scope);
        QFETCH(QString, text);
        FileBrowserModel pane(QUrl::fromLocalFile(m_root));
        pane.setSearchScope(SearchScope(scope));
        pane.setFilter(text);
        QVERIFY(!pane.isSearchActive());
        QVERIFY(!pane.isSearching());
        QVERIFY(pane.searchResults().isEmpty());
        // Waits 200 ms, 50 more than the delay, so a search scheduled by mistake would have
        // started and been counted.
        QTest::qWait(PaneSearch::timing().searchDelayMs + 50);
        QCOMPARE(PaneSearch::startedSearches(&pane), 0);
    }

    void tagAndTextTogether()
    {
        FileBrowserModel pane(QUrl::fromLocalFile(m_root));
        pane.setSearchScope(SearchScope::folder);
        // A tag is enough to start a search while the filter text is still empty.
        pane.setActiveTag(FileTag { "Verde", 2 });
        QTRY_VERIFY(!pane.isSearching());
        QCOMPARE(names(pane.searchResults()), (QStringList { "Report.pdf", "altro.txt" }));
        pane.setFilter("report");
        QTRY_VERIFY(!pane.isSearching());
        // Both conditions must hold: rapport-REPORT.txt has the right name but no tag, altro.txt
        // the tag but not the name.
        QCOMPARE(names(pane.searchResults()), QStringList { "Report.pdf" });
        // With a tag the content scope searches text through the engine.
        pane.setFilter("cercato");
        pane.setSearchScope(SearchScope::contentFolder);
        QTRY_VERIFY(!pane.isSearching());
        // rapport-REPORT.txt contains the word too, so its absence shows that the tag still counts
        // in the content scope.
        QCOMPARE(names(pane.searchResults()), QStringList { "altro.txt" });
    }

    void contentScan()
    {
        FileBrowserModel pane(QUrl::fromLocalFile(m_root));
        pane.setSearchScope(SearchScope::contentFolder);
        // The outer spaces must go before the search: "il testo cercato" ends with the word, so
        // the text with its last space would not be found there.
        pane.setFilter(" CERCATO ");
        QVERIFY(pane.isSearching());
        QTRY_VERIFY(!pane.isSearching());
        QCOMPARE(names(pane.searchResults()), (QStringList { "altro.txt", "rapport-REPORT.txt" }));
    }

    void contentScanPastTheLimitIsTheSameEveryTime()
    {
        // More matches than the pane shows: the results are the first 500 of a walk by
        // name, not those the reading threads reached first.
        const QString root = TestEnvironment::makeTempDir("molti");
        QStringList all;
        for (int i = 0; i < 1200; ++i) {
            const QString name = QString("f%1.txt").arg(i, 4, 10, QChar('0'));
            // One file in four is 11 bytes long, the others 30006, so short files late in the walk
            // can be read before long ones at its start.
            TestEnvironment::writeFile(
                QString("%1/c%2/%3").arg(root).arg(i % 9).arg(name), QByteArray(i % 4 ? 30000 : 5, 'x') + "parola");
            all.append(QString("c%1/%2").arg(i % 9).arg(name));
        }
        all.sort();
        // The pane's results are compared by name, so the first 500 paths are cut down to their
        // file names. Folders c0 to c2 hold 134 files each, 402 together, and the other 98 come
        // from c3.
        QStringList expected;
        for (const QString& path : all.mid(0, 500))
            expected.append(path.section('/', 1));
        // Without the folders the order changes: c0/f0009.txt comes before c1/f0001.txt, but
        // f0009.txt after f0001.txt.
        expected.sort();
        FileBrowserModel pane(QUrl::fromLocalFile(root));
        pane.setSearchScope(SearchScope::contentFolder);
        pane.setFilter("parola");
        QTRY_VERIFY_WITH_TIMEOUT(!pane.isSearching(), 30000);
        QCOMPARE(names(pane.searchResults()), expected);
        // Another text with the same meaning, since case is ignored: it asks for a second scan,
        // which must keep the same 500.
        pane.setFilter("PAROLA");
        QTRY_VERIFY_WITH_TIMEOUT(!pane.isSearching(), 30000);
        QCOMPARE(names(pane.searchResults()), expected);
    }

    void saysWhenResultsMayBeStale()
    {
        const QString root = TestEnvironment::makeTempDir("tante");
        for (int i = 0; i < 50; ++i)
            QVERIFY(QDir().mkpath(QString("%1/c%2").arg(root).arg(i)));
        TestEnvironment::writeFile(root + "/c7/cercami.txt", "x");
        FileBrowserModel pane(QUrl::fromLocalFile(root));
        pane.setSearchScope(SearchScope::folder);
        {
            // The tree has 51 folders with the root, so 10 watches can't cover it. The block ends
            // before the next search, and the guard gives that one the full budget.
            FolderWatch::shared().setBudget(10);
            const auto restore = qScopeGuard([] { FolderWatch::shared().setBudget(0); });
            pane.setFilter("cercami");
            QTRY_VERIFY(!pane.isSearching());
            // Too few watches don't cost results: the walk still visits each folder. What suffers
            // is how soon later changes are seen, and the note tells the user so.
            QCOMPARE(names(pane.searchResults()), QStringList { "cercami.txt" });
            QCOMPARE(pane.searchNote(), PaneSearch::partlyWatchedText());
            QVERIFY(pane.statusText().endsWith(PaneSearch::partlyWatchedText()));
        }
        // One more character still matches cercami.txt but makes it a new search.
        pane.setFilter("cercami.");
        // Checked before the new search has run: the old note must go at once, as it spoke of
        // results that no longer count.
        QVERIFY(pane.searchNote().isEmpty());
        QTRY_VERIFY(!pane.isSearching());
        QCOMPARE(names(pane.searchResults()), QStringList { "cercami.txt" });
        QVERIFY(pane.searchNote().isEmpty());
        QVERIFY(!pane.statusText().contains(PaneSearch::partlyWatchedText()));
    }

    void namesThatAreNotText_data()
    {
        QTest::addColumn<int>("scope");
        QTest::addColumn<QString>("query");
        QTest::newRow("names") << int(SearchScope::folder) << "VECCHIO";
        QTest::newRow("content") << int(SearchScope::contentFolder) << "parola rara";
    }
    // Runs once by name and once by content. The folder and file are made with system calls on raw
    // bytes, because a QString can't hold bytes that are not valid text and would give back
    // another path.
    void namesThatAreNotText()
    {
        // An old Latin-1 file in a folder whose CP437 name is not text either: the pane
        // searches that folder by its bytes, and the result names the file by its bytes,
        // so it opens.
        QFETCH(int, scope);
        QFETCH(QString, query);
        const QByteArray folder = QFile::encodeName(TestEnvironment::makeTempDir("byte")) + "/r\x82sum\x82";
        const QByteArray file = folder + "/caf\xe9 vecchio.txt";
        QVERIFY(::mkdir(folder.constData(), 0755) == 0);
        // O_EXCL makes the call fail if the file already exists, so the test surely reads what it
        // has just written.
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "una parola rara", 15), ssize_t(15));
        ::close(fd);

        // localUrl takes the path as bytes, and nativePath further down has to give the same bytes
        // back.
        FileBrowserModel pane(FileOps::localUrl(folder));
        pane.setSearchScope(SearchScope(scope));
        pane.setFilter(query);
        QTRY_VERIFY(!pane.isSearching());
        QCOMPARE(pane.searchResults().size(), 1);
        const FileItem found = pane.searchResults().first();
        QCOMPARE(FileOps::nativePath(found.url), file);
        // The name is for showing: the byte that can't be decoded appears as U+FFFD. It can't lead
        // back to the file, so the url has to do that.
        QCOMPARE(found.name, QStringLiteral("caf\uFFFD vecchio.txt"));
        QCOMPARE(found.size, std::optional<qint64>(15));

        QList<QUrl> opened;
        auto& hooks = PaneHooks::shared();
        // The hooks are shared by the whole process. The guard empties this one even if a check
        // fails, because the lambda set below refers to the local list `opened`.
        const auto restore = qScopeGuard([&hooks] { hooks.openWithDefaultApplication = {}; });
        hooks.openWithDefaultApplication = [&opened](const QUrl& url) { opened.append(url); };
        pane.open({ found.url });
        QCOMPARE(opened.size(), 1);
        QByteArray content;
        // Reads through the url handed to the hook, which shows that it leads to the real file and
        // not just to a similar name.
        QCOMPARE(FileOps::readRegularFile(FileOps::nativePath(opened.first()), 100, &content), 0);
        QCOMPARE(content, QByteArray("una parola rara"));
    }

    void serverFoldersAreNeverSearched_data()
    {
        QTest::addColumn<int>("scope");
        QTest::addColumn<QString>("message");
        QTest::newRow("content") << int(SearchScope::contentFolder) << PaneSearch::contentOnServerText();
        QTest::newRow("names") << int(SearchScope::folder) << PaneSearch::searchOnServerText();
    }
    // For a folder on a server both kinds of search are refused, each with its own message. The
    // refusal must start no search, leave no results and raise no error.
    void serverFoldersAreNeverSearched()
    {
        QFETCH(int, scope);
        QFETCH(QString, message);
        FileBrowserModel pane(QUrl("sftp://anna@127.0.0.1:1/home/anna"));
        QVERIFY(FileBrowserModel::waitForListings());
        // Removes whatever message the listing left, so the checks below see only what the search
        // does.
        pane.clearErrorMessage();
        pane.setSearchScope(SearchScope(scope));
        // The refusal is known before anything is typed, so the field can say it at once.
        QCOMPARE(pane.searchRefusal(), message);
        // Created after the message is cleared, so that change isn't counted.
        QSignalSpy errors(&pane, &FileBrowserModel::errorMessageChanged);
        pane.setFilter("x");
        QVERIFY(!pane.isSearching());
        QVERIFY(!pane.isSearchActive());
        QVERIFY(pane.searchResults().isEmpty());
        QCOMPARE(PaneSearch::startedSearches(&pane), 0);
        // Said in the field, not as an error that stops the typing.
        QCOMPARE(errors.count(), 0);
        QVERIFY(pane.errorMessage().isEmpty());
        QCOMPARE(pane.searchRefusal(), message);
        // The plain filter works on the items the server listed: never refused.
        pane.setSearchScope(SearchScope::filter);
        QVERIFY(pane.searchRefusal().isEmpty());
        // A smart folder searches its own scope on this computer, wherever the pane is.
        pane.setSearchScope(SearchScope(scope));
        SmartFolder local;
        local.scopePath = m_root;
        local.criteria = { named("r") };
        pane.setActiveSmartFolder(local);
        QVERIFY(pane.searchRefusal().isEmpty());
        // The scope is still one that was refused a moment ago: the smart folder's local path is
        // what decides now.
        QVERIFY(pane.isSearchActive());
        pane.setActiveSmartFolder(std::nullopt);
    }

    // A smart folder made in a folder whose name is not UTF-8 searches that folder, also
    // once its scope has been through the settings' JSON.
    void smartFolderScopedToAByteName()
    {
        const QByteArray folder = ByteNames::makeFolder(ByteNames::cp437Folder);
        ByteNames::writeFile(folder + "/fattura.pdf", "x");
        FileBrowserModel pane(FileOps::localUrl(folder));
        pane.setSearchScope(SearchScope::folder);
        // The draft takes its scope from the folder the pane shows, here one whose name is not
        // valid UTF-8.
        SmartFolder draft = pane.smartFolderDraft();
        QVERIFY(draft.scopePath);
        draft.name = QStringLiteral("Fatture");
        draft.criteria = { named("fattura") };
        // Goes through the JSON text and back, as saved settings do. JSON holds Unicode text, so
        // the folder's bytes survive only if the scope is written in a form that keeps them.
        const std::optional<SmartFolder> stored
            = SmartFolder::fromJson(QJsonDocument::fromJson(QJsonDocument(draft.toJson()).toJson()).object());
        QVERIFY(stored);
        // This pane shows an unrelated folder, so the match can come only from the stored scope.
        FileBrowserModel elsewhere(QUrl::fromLocalFile(TestEnvironment::makeTempDir("altrove")));
        elsewhere.runSmartFolder(*stored);
        QTRY_VERIFY(!elsewhere.isSearching());
        QCOMPARE(elsewhere.searchResults().size(), 1);
        QCOMPARE(FileOps::nativePath(elsewhere.searchResults().first().url), folder + "/fattura.pdf");
    }

    void smartFolders()
    {
        FileBrowserModel pane(QUrl::fromLocalFile(m_root + "/sub"));
        SmartFolder blank;
        // A criterion of spaces gives nothing to look for, so running the folder doesn't even
        // enter the searching state.
        blank.criteria = { named("  ") };
        pane.runSmartFolder(blank);
        QVERIFY(!pane.isSearching());
        QVERIFY(pane.searchResults().isEmpty());

        // The smart folder searches its own scope; a filter text narrows it.
        SmartFolder texts;
        // The pane stands in "sub" while the scope is its parent: finding Report.pdf proves that
        // the scope is what gets searched.
        texts.scopePath = m_root;
        texts.criteria = { named("r") };
        pane.runSmartFolder(texts);
        QTRY_VERIFY(!pane.isSearching());
        QCOMPARE(names(pane.searchResults()), (QStringList { "Report.pdf", "altro.txt", "rapport-REPORT.txt" }));
        pane.setSearchScope(SearchScope::folder);
        pane.setFilter("report");
        QTRY_VERIFY(!pane.isSearching());
        // Choosing the folder scope doesn't narrow the smart folder to "sub", as Report.pdf is
        // still there; altro.txt drops out because of the text.
        QCOMPARE(names(pane.searchResults()), (QStringList { "Report.pdf", "rapport-REPORT.txt" }));
    }

    void resultsFollowFilesInTheScope()
    {
        // A name search and a smart folder stay live: files created, renamed and deleted
        // in their scope come and go from the results.
        const QString root = TestEnvironment::makeTempDir("live");
        TestEnvironment::writeFile(root + "/fattura 1.pdf", "x");
        FileBrowserModel byName(QUrl::fromLocalFile(root));
        byName.setSearchScope(SearchScope::folder);
        byName.setFilter("fattura");
        // The folder "sotto" doesn't exist yet. The smart folder searches `root`, so it can still
        // run, and the file written later brings "sotto" with it.
        FileBrowserModel bySmartFolder(QUrl::fromLocalFile(root + "/sotto"));
        SmartFolder smart;
        smart.scopePath = root;
        smart.criteria = { named("FATTURA") };
        bySmartFolder.runSmartFolder(smart);
        QTRY_VERIFY(!byName.isSearching() && !bySmartFolder.isSearching());
        QCOMPARE(names(byName.searchResults()), QStringList { "fattura 1.pdf" });

        TestEnvironment::writeFile(root + "/sotto/Fattura 2.pdf", "x");
        // The new name no longer contains the text, so the file must leave the results although it
        // is still in the folder.
        QVERIFY(QFile::rename(root + "/fattura 1.pdf", root + "/pagata.pdf"));
        const QStringList expected { "Fattura 2.pdf" };
        QTRY_COMPARE(names(byName.searchResults()), expected);
        QTRY_COMPARE(names(bySmartFolder.searchResults()), expected);
        QVERIFY(QFile::remove(root + "/sotto/Fattura 2.pdf"));
        QTRY_VERIFY(byName.searchResults().isEmpty() && bySmartFolder.searchResults().isEmpty());
        // Following changes is not searching: the panes must not go back to that state with each
        // file.
        QVERIFY(!byName.isSearching() && !bySmartFolder.isSearching());
    }

    void changingScopeStopsTheScan()
    {
        const QString root = TestEnvironment::makeTempDir("many");
        for (int i = 0; i < 400; ++i)
            TestEnvironment::writeFile(QString("%1/d%2/f%3.txt").arg(root).arg(i % 9).arg(i), "parola");
        FileBrowserModel pane(QUrl::fromLocalFile(root));
        pane.setSearchScope(SearchScope::contentFolder);
        pane.setFilter("parola");
        // Waits for the first results, not for the end, so the scope can change while the scan is
        // still under way.
        QTRY_VERIFY(!pane.searchResults().isEmpty());
        pane.setSearchScope(SearchScope::filter);
        QVERIFY(pane.searchResults().isEmpty());
        QVERIFY(!pane.isSearching());
        // Gives the stopped scan time to deliver anything left over; late results must not reach
        // the pane.
        QTest::qWait(300);
        QVERIFY(pane.searchResults().isEmpty());
    }

    // The batcher gets the time as an argument, so the test moves its own clock and needn't wait.
    // A batch is due at 10 items, or once more than 300 ms have passed since the last one was
    // taken.
    void batches()
    {
        qint64 clock = 0;
        PaneSearch::Batcher batcher(clock);
        QList<int> sizes;
        for (int i = 0; i < 23; ++i) {
            clock += 10;
            // Items come 10 ms apart: the tenth arrives at 100 and the twentieth at 200, both
            // before the time is up, so it is the count that makes them due. Three items are left
            // for the final take.
            if (batcher.add(FileItem(), clock))
                sizes.append(int(batcher.take(clock).size()));
        }
        sizes.append(int(batcher.take(clock).size()));
        QCOMPARE(sizes, (QList<int> { 10, 10, 3 }));
        // The last take was at 230 and the clock is now 730, so a single item is due by time
        // alone.
        clock += 500;
        QVERIFY(batcher.add(FileItem(), clock));
        QCOMPARE(batcher.take(clock).size(), 1);
        clock += 300;
        // Exactly 300 ms after the last take is not yet enough; one more makes it 301 and the
        // batch is due.
        QVERIFY(!batcher.add(FileItem(), clock));
        clock += 1;
        QVERIFY(batcher.add(FileItem(), clock));
    }
};

BRIVEL_TEST_GUI_MAIN(TestPaneSearch)
#include "tst_panesearch.moc"
