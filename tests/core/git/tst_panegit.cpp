/*
 * Runs the Git side of a file pane against real repositories and checks each outcome from two
 * ends: what the pane reports, and what git or the files on disk say afterwards. A typical test
 * builds a GitRepo, opens a FileBrowserModel on it, waits for its state, starts a PaneGit
 * operation, waits for it to end and compares. State and results mostly arrive through the event
 * loop, so the waits are part of the required order. The git executable and the showGit default
 * are shared by the whole process, so a test that changes one must not leave it changed for the
 * next.
 */
#include "ByteNames.h"
#include "GitRepo.h"
#include "TestEnvironment.h"
#include "core/base/AppEvents.h"
#include "core/compare/DiffPair.h"
#include "core/files/FileBrowserModel.h"
#include "core/git/GitStatusHub.h"
#include "core/git/GitTool.h"
#include "core/git/PaneGit.h"
#include "platform/FileOps.h"
#include "platform/UserDefaults.h"

#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

#include <cstdio>
#include <cstring>

// Spins the event loop for up to 20 seconds until the pane has a repository state. pane.git() is
// null before that, so the tests wait here before they dereference it. On failure the macro
// returns from the enclosing function, so it belongs in the test method itself.
#define WAIT_FOR_GIT(pane) QTRY_VERIFY_WITH_TIMEOUT((pane).git() != nullptr, 20000)
// An empty gitBusy() means that the operation has ended, not that the pane's state has been read
// again. A stagedCount() or branch that the operation must have changed therefore needs a wait of
// its own.
#define WAIT_IDLE(pane) QTRY_VERIFY_WITH_TIMEOUT((pane).gitBusy().isEmpty(), 20000)

namespace
{
// Another process's start: it purges the compare copies as the first window of a run does.
std::optional<int> purgeDiffCacheChild(int argc, char** argv)
{
    // Any other command line gives nullopt instead of an exit code, so the arguments of an
    // ordinary test run are not taken for a purge.
    if (argc != 2 || std::strcmp(argv[1], "--purge-diff-cache") != 0)
        return std::nullopt;
    GitTool::purgeDiffCache();
    return 0;
}
} // namespace

// A pane inside a repository: its state and badges, the operations, and the sharing of
// one status run between panes.
class PaneGitTest : public QObject
{
    Q_OBJECT

    QString m_bin;

    // The file is looked up under its original name, so this works only while the Trash had no
    // reason to rename it. The tests that look here discard files with differing names.
    static QString trashed(const QString& name)
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash/files/") + name;
    }
    // Compares the whole output, byte for byte and in git's order, so a match also proves that no
    // other file changed. An empty `expected` stands for a tree with nothing to commit.
    static bool statusIs(const GitRepo& repo, const QByteArray& expected)
    {
        // Without core.quotepath=false git would print bytes above 0x7F as octal escapes inside
        // quotes, and the accented names of decomposedNameThroughEveryOperation() would not match.
        const QByteArray status = repo.git({ QStringLiteral("-c"), QStringLiteral("core.quotepath=false"),
            QStringLiteral("status"), QStringLiteral("--porcelain=v1") });
        if (status != expected)
            qWarning() << "status:" << status;
        return status == expected;
    }
    // A git that waits before `command` until the file "release" appears in `dir`.
    QString gatedGit(const QString& dir, const QString& command)
    {
        // The script appends a line to "log" for each argument equal to `command` and then polls
        // every 20 ms for "release", so the log counts the runs that were started. Other git
        // commands pass straight through. Once "release" exists, later runs of `command` are still
        // logged but no longer held.
        return writeScript(m_bin, QStringLiteral("gated-") + command,
            QStringLiteral("for a in \"$@\"; do [ \"$a\" = %1 ] && echo \"$a\" >> '%2/log' && "
                           "while [ ! -e '%2/release' ]; do sleep 0.02; done; done\nexec /usr/bin/git \"$@\"\n")
                .arg(command, dir)
                .toUtf8());
    }

private slots:
    void initTestCase()
    {
        // One folder holds the gate scripts of all tests; gatedGit() writes into it, so it has to
        // be set before the first test.
        m_bin = TestEnvironment::makeTempDir(QStringLiteral("bin"));
        PaneGit::install();
    }
    // Runs after each test, a failed one included, so a gated git never carries over into the next
    // test and blocks it.
    void cleanup() { GitTool::setExecutableForTesting(QStringLiteral("/usr/bin/git")); }

    void badgesOfAListing()
    {
        GitRepo repo;
        repo.write(QStringLiteral("a.txt"), "a");
        repo.write(QStringLiteral("dir/b.txt"), "b");
        repo.write(QStringLiteral(".gitignore"), "*.o\n");
        repo.commitAll();
        repo.write(QStringLiteral("dir/b.txt"), "changed");
        repo.write(QStringLiteral("x.o"), "o");
        repo.write(QStringLiteral("new.txt"), "n");
        FileBrowserModel pane(QUrl::fromLocalFile(repo.dir));
        WAIT_FOR_GIT(pane);
        // The three are dir, new.txt and the ignored x.o. a.txt and .gitignore are as committed
        // and get no badge.
        QTRY_COMPARE(pane.gitBadges().size(), 3);
        // The changed file is dir/b.txt, which this listing does not show, so its folder carries
        // the badge in its place.
        QCOMPARE(int(pane.gitBadges().value(repo.url(QStringLiteral("dir")))), int(GitBadge::modified));
        QCOMPARE(int(pane.gitBadges().value(repo.url(QStringLiteral("new.txt")))), int(GitBadge::untracked));
        QCOMPARE(PaneGit::nameOpacity(pane, repo.url(QStringLiteral("x.o"))), 0.5);
        QVERIFY(!pane.gitBadges().contains(repo.url(QStringLiteral("a.txt"))));
        // Switched off, the state goes at once.
        UserDefaults::shared().setBool(QStringLiteral("showGit"), false);
        // The checks below do not wait, so refresh() must clear the state before it returns and
        // not when some git run ends.
        PaneGit::refresh(pane);
        QVERIFY(pane.git() == nullptr);
        QVERIFY(pane.gitBadges().isEmpty());
        // The stored value was the boolean false until here, so the check below proves that a
        // value of the wrong type counts as on rather than keeping the last setting.
        UserDefaults::shared().setValue(QStringLiteral("showGit"), QJsonValue(QStringLiteral("false")));
        QVERIFY(PaneGit::enabled()); // a text is no switch
        // Also puts the shared default back on, which the later tests need for their panes to get
        // a state at all.
        UserDefaults::shared().setBool(QStringLiteral("showGit"), true);
        PaneGit::refresh(pane);
        QTRY_VERIFY_WITH_TIMEOUT(pane.git() != nullptr, 20000);
        // Outside a repository the state goes at once.
        pane.navigate(QUrl::fromLocalFile(TestEnvironment::makeTempDir()));
        QTRY_VERIFY_WITH_TIMEOUT(pane.git() == nullptr, 20000);
        QVERIFY(pane.gitBadges().isEmpty());
    }

    // Two panes in different folders of one repository ask for its status while the gate holds the
    // first run. Both must be served by that run, which the hub's counter and the script's log
    // confirm independently.
    void panesOfOneRepositoryShareOneStatus()
    {
        GitRepo repo;
        repo.write(QStringLiteral("sub/a.txt"), "a");
        repo.commitAll();
        const QString gate = TestEnvironment::makeTempDir(QStringLiteral("gate"));
        GitTool::setExecutableForTesting(gatedGit(gate, QStringLiteral("status")));
        GitStatusHub& hub = GitStatusHub::shared();
        const int before = hub.statusRuns();
        FileBrowserModel left(QUrl::fromLocalFile(repo.dir));
        FileBrowserModel right(QUrl::fromLocalFile(repo.path(QStringLiteral("sub"))));
        // The hub is asked by the canonical root. If the temporary folder were reached through a
        // symbolic link, the plain path would name a different key and waiting() would not see the
        // panes.
        const QUrl root = QUrl::fromLocalFile(QFileInfo(repo.dir).canonicalFilePath());
        // The gate may open only when both panes are waiting. Released earlier, the first run
        // could end before the second pane asks, and a second run would then be right.
        QTRY_COMPARE_WITH_TIMEOUT(hub.waiting(root), 2, 20000);
        TestEnvironment::writeFile(gate + QStringLiteral("/release"), "");
        WAIT_FOR_GIT(left);
        WAIT_FOR_GIT(right);
        QCOMPARE(hub.statusRuns() - before, 1);
        QFile log(gate + QStringLiteral("/log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.readAll(), QByteArray("status\n"));

        // A burst of refreshes of one pane costs one run, for the last call.
        const int runs = hub.statusRuns();
        // The spy has to exist before the refreshes, or a signal could be missed. The gated script
        // is still in use, but "release" is already there, so this run is not held.
        QSignalSpy changed(&left, &FileBrowserModel::gitChanged);
        PaneGit::refresh(left);
        PaneGit::refresh(left);
        PaneGit::refresh(left);
        QVERIFY(changed.wait(20000));
        QCOMPARE(hub.statusRuns() - runs, 1);
    }

    // Discards five kinds of change at once: a modified file, a modified file whose name reads as
    // a git pattern, a staged new file, an untracked file and a renamed one. keep.txt is modified
    // too but not selected, and serves as the control.
    void discardNeverLosesAFile()
    {
        GitRepo repo;
        repo.write(QStringLiteral("mod.txt"), "v1");
        // Taken as a pathspec instead of a plain name, this would match every file of the
        // repository, and the discard would also put keep.txt back to "k1".
        repo.write(QStringLiteral(":(glob)**"), "magic v1");
        repo.write(QStringLiteral("keep.txt"), "k1");
        repo.write(QStringLiteral("old name.txt"), "moved");
        repo.commitAll();
        repo.write(QStringLiteral("mod.txt"), "v2");
        repo.write(QStringLiteral(":(glob)**"), "magic v2");
        repo.write(QStringLiteral("keep.txt"), "k2");
        repo.write(QStringLiteral("added.txt"), "staged but never committed");
        repo.write(QStringLiteral("loose.txt"), "untracked");
        repo.git({ QStringLiteral("add"), QStringLiteral("added.txt") });
        // git mv stages the rename, so "old name.txt" is gone from the folder and only the last
        // commit still holds it under that name.
        repo.git({ QStringLiteral("mv"), QStringLiteral("old name.txt"), QStringLiteral("new name.txt") });
        FileBrowserModel pane(QUrl::fromLocalFile(repo.dir));
        WAIT_FOR_GIT(pane);
        // A rename is listed under its new name, which is also the one that the selection below
        // gives. The old name is not selected, yet the discard has to bring it back.
        QTRY_VERIFY_WITH_TIMEOUT(pane.git()->statuses.contains(QStringLiteral("new name.txt")), 20000);
        PaneGit::discard(pane,
            { repo.url(QStringLiteral("mod.txt")), repo.url(QStringLiteral(":(glob)**")), repo.url(QStringLiteral("added.txt")),
                repo.url(QStringLiteral("loose.txt")), repo.url(QStringLiteral("new name.txt")) });
        // The busy text must be set before discard() returns. Otherwise WAIT_IDLE would pass at
        // once and the files would be read before git touched them.
        QVERIFY(!pane.gitBusy().isEmpty());
        WAIT_IDLE(pane);
        QCOMPARE(pane.errorMessage(), QString());
        QCOMPARE(repo.read(QStringLiteral("mod.txt")), QByteArray("v1"));
        QCOMPARE(repo.read(QStringLiteral(":(glob)**")), QByteArray("magic v1"));
        // The pattern-like name discarded only itself.
        QCOMPARE(repo.read(QStringLiteral("keep.txt")), QByteArray("k2"));
        // Content the last commit does not hold goes to the Trash, never away for good.
        QCOMPARE(repo.read(QStringLiteral("old name.txt")), QByteArray("moved"));
        QVERIFY(!QFile::exists(repo.path(QStringLiteral("added.txt"))));
        QVERIFY(QFile::exists(trashed(QStringLiteral("added.txt"))));
        QVERIFY(QFile::exists(trashed(QStringLiteral("loose.txt"))));
        QVERIFY(QFile::exists(trashed(QStringLiteral("new name.txt"))));
        // The single line left shows that the index is restored as well: neither the staged
        // addition nor the staged rename remains.
        QVERIFY(statusIs(repo, " M keep.txt\n"));
    }

    // Only the folder is selected, and the discard must reach the files below it at any depth, a
    // modified one and a deleted one.
    void discardOfAFolder()
    {
        GitRepo repo;
        repo.write(QStringLiteral("dir/a.txt"), "a1");
        repo.write(QStringLiteral("dir/deep/b.txt"), "b1");
        repo.commitAll();
        repo.write(QStringLiteral("dir/a.txt"), "a2");
        // Removed from the disk but not from the index, so there is no file left to select and
        // only its folder can stand for it.
        QFile::remove(repo.path(QStringLiteral("dir/deep/b.txt")));
        FileBrowserModel pane(QUrl::fromLocalFile(repo.dir));
        WAIT_FOR_GIT(pane);
        PaneGit::discard(pane, { repo.url(QStringLiteral("dir")) });
        WAIT_IDLE(pane);
        QCOMPARE(pane.errorMessage(), QString());
        QCOMPARE(repo.read(QStringLiteral("dir/a.txt")), QByteArray("a1"));
        QCOMPARE(repo.read(QStringLiteral("dir/deep/b.txt")), QByteArray("b1"));
    }

    // Two panes show the same repository. While a held fetch of one is running, a commit from the
    // other is refused; once the fetch has ended, the same kind of commit goes through.
    void oneOperationPerRepository()
    {
        GitRepo repo;
        repo.write(QStringLiteral("a.txt"), "a");
        repo.commitAll();
        repo.write(QStringLiteral("a.txt"), "b");
        repo.git({ QStringLiteral("add"), QStringLiteral("a.txt") });
        const QString gate = TestEnvironment::makeTempDir(QStringLiteral("gate"));
        FileBrowserModel left(QUrl::fromLocalFile(repo.dir));
        FileBrowserModel right(QUrl::fromLocalFile(repo.dir));
        WAIT_FOR_GIT(left);
        WAIT_FOR_GIT(right);
        // Only fetch is held, so other git commands of the two panes still run while the gate is
        // closed.
        GitTool::setExecutableForTesting(gatedGit(gate, QStringLiteral("fetch")));
        PaneGit::fetch(left);
        QCOMPARE(left.gitBusy(), QStringLiteral("Fetch…"));
        // The log appears when the script has started and reached its waiting loop, so from here
        // on the fetch is surely in progress.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(gate + QStringLiteral("/log")), 20000);
        std::optional<QString> refused;
        bool answered = false;
        PaneGit::commit(right, QStringLiteral("insieme"), false, [&](std::optional<QString> error) {
            refused = error;
            answered = true;
        });
        // Checked without a wait: the refusal has to reach the callback before commit() returns.
        QVERIFY(answered);
        QCOMPARE(refused.value_or(QString()),
            QStringLiteral("Un'altra operazione Git è in corso in questo repository: attendi che finisca."));
        TestEnvironment::writeFile(gate + QStringLiteral("/release"), "");
        WAIT_IDLE(left);
        QCOMPARE(left.errorMessage(), QString());

        // Still true from the refusal. Without the reset the wait below would pass at once, and
        // `refused` would be read before the second commit answers.
        answered = false;
        PaneGit::commit(right, QStringLiteral("dopo"), false, [&](std::optional<QString> error) {
            refused = error;
            answered = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(answered, 20000);
        // The callback overwrote the earlier refusal with nullopt, which is how a commit reports
        // success.
        QVERIFY(!refused.has_value());
        QVERIFY(statusIs(repo, ""));
    }

    void hostileBranchAndEmptySelection()
    {
        GitRepo repo;
        repo.write(QStringLiteral("a.txt"), "a");
        repo.commitAll();
        FileBrowserModel pane(QUrl::fromLocalFile(repo.dir));
        WAIT_FOR_GIT(pane);
        // No branch has this name: git says so, and HEAD is not detached.
        PaneGit::switchTo(pane, QStringLiteral("--detach"));
        WAIT_IDLE(pane);
        QVERIFY(pane.errorMessage().contains(QStringLiteral("--detach")));
        // Reads the state directly from the repository, because the pane's own copy could be older
        // than the switch.
        QVERIFY(!GitTool::state(repo.dir)->isDetached);
        // Emptied by hand so that the empty message checked after the next switch says something
        // about that switch.
        pane.setErrorMessage(QString());
        // A listed branch named "-x" is switched to.
        repo.git({ QStringLiteral("update-ref"), QStringLiteral("refs/heads/-x"), QStringLiteral("HEAD") });
        // The branch was created behind the pane's back, so the pane has to read its list again
        // before it can know the name.
        PaneGit::refresh(pane);
        QTRY_VERIFY_WITH_TIMEOUT(pane.git()->branches.contains(QStringLiteral("-x")), 20000);
        PaneGit::switchTo(pane, QStringLiteral("-x"));
        WAIT_IDLE(pane);
        QCOMPARE(pane.errorMessage(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(pane.git()->branch, QStringLiteral("-x"), 20000);
        // A selection outside the repository stages nothing, rather than everything.
        repo.write(QStringLiteral("b.txt"), "b");
        PaneGit::stage(pane, { QUrl::fromLocalFile(TestEnvironment::makeTempDir() + QStringLiteral("/x")) });
        WAIT_IDLE(pane);
        QCOMPARE(pane.errorMessage(), QStringLiteral("Nessun file del repository è selezionato."));
        // Had the empty selection become an add of everything, this line would read "A  b.txt".
        QVERIFY(statusIs(repo, "?? b.txt\n"));
    }

    // A commit from the pane in "repo " lands in "repo ", not in its sibling "repo".
    void commitInARepositoryNamedWithATrailingBlank()
    {
        // The path is made canonical because the root that git reports is compared below with
        // repo.dir as plain text.
        const QString parent = QFileInfo(TestEnvironment::makeTempDir(QStringLiteral("siblings"))).canonicalFilePath();
        // The sibling is a valid repository of its own. If the trailing blank were trimmed
        // anywhere, the commands would not fail but quietly work on this one.
        GitRepo sibling = GitRepo::in(parent + QStringLiteral("/repo"));
        sibling.write(QStringLiteral("s.txt"), "s");
        sibling.commitAll();
        GitRepo repo = GitRepo::in(parent + QStringLiteral("/repo "));
        repo.write(QStringLiteral("a.txt"), "a");
        // There is no commit here yet, so the one made by the pane is the first, and the log below
        // must hold exactly one line.
        repo.git({ QStringLiteral("add"), QStringLiteral("a.txt") });
        FileBrowserModel pane(QUrl::fromLocalFile(repo.dir));
        WAIT_FOR_GIT(pane);
        QCOMPARE(pane.git()->root.toLocalFile(), repo.dir);
        QCOMPARE(pane.git()->stagedCount(), 1);
        bool answered = false;
        std::optional<QString> failure;
        PaneGit::commit(pane, QStringLiteral("nel posto giusto"), false, [&](std::optional<QString> error) {
            failure = error;
            answered = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(answered, 20000);
        QCOMPARE(failure.value_or(QString()), QString());
        QCOMPARE(repo.git({ QStringLiteral("log"), QStringLiteral("--format=%s") }), QByteArray("nel posto giusto\n"));
        // "base" is the message of commitAll(), so the sibling still has its single commit and
        // received nothing.
        QCOMPARE(sibling.git({ QStringLiteral("log"), QStringLiteral("--format=%s") }), QByteArray("base\n"));
    }

    // A decomposed "é" is a name of its own on Linux: every operation gives git the
    // name's own spelling, and the badge is found under either spelling.
    void decomposedNameThroughEveryOperation()
    {
        // Here the accent is a code point of its own after the "e", bytes 65 CC 81. The composed
        // form below is the single code point U+00E9, bytes C3 A9.
        const QString name = QStringLiteral("cafe\u0301.txt");
        const QString composed = QStringLiteral("caf\u00e9.txt");
        const QString fresh = QStringLiteral("nuovo-cafe\u0301.txt");
        GitRepo repo;
        repo.write(name, "v1");
        repo.write(QStringLiteral("other.txt"), "o");
        repo.commitAll();
        repo.write(name, "v2");
        repo.write(fresh, "n");
        // Makes sure that the file system keeps the two spellings apart; on one that treats them
        // as equal the test would prove nothing.
        QVERIFY(!QFile::exists(repo.path(composed)));
        FileBrowserModel pane(QUrl::fromLocalFile(repo.dir));
        WAIT_FOR_GIT(pane);
        // The default is `ignored`, so a badge missing under this spelling cannot pass for
        // `modified`.
        QTRY_COMPARE_WITH_TIMEOUT(int(pane.gitBadges().value(repo.url(name), GitBadge::ignored)), int(GitBadge::modified), 20000);
        QCOMPARE(int(*pane.git()->badge(composed, false)), int(GitBadge::modified));
        const QByteArray nameBytes = name.toUtf8();

        PaneGit::stage(pane, { repo.url(name) });
        WAIT_IDLE(pane);
        QCOMPARE(pane.errorMessage(), QString());
        // The first column is the index and the second the work tree: "M " is a staged change, and
        // after the unstage below the same file reads " M".
        QVERIFY(statusIs(repo, "M  " + nameBytes + "\n?? " + fresh.toUtf8() + "\n"));
        QTRY_COMPARE_WITH_TIMEOUT(pane.git()->stagedCount(), 1, 20000);

        PaneGit::unstage(pane, { repo.url(name) });
        WAIT_IDLE(pane);
        QCOMPARE(pane.errorMessage(), QString());
        QVERIFY(statusIs(repo, " M " + nameBytes + "\n?? " + fresh.toUtf8() + "\n"));
        QTRY_COMPARE_WITH_TIMEOUT(pane.git()->stagedCount(), 0, 20000);

        // Collects the pairs handed to the open action, which is called later from the event loop.
        // The list is a local captured by reference, so the test waits for its entry before going
        // on.
        QList<std::pair<QUrl, QUrl>> opened;
        PaneGit::showChanges(pane, repo.url(name), [&](const QString&, const QVariant& value) {
            const DiffPair pair = value.value<DiffPair>();
            opened.append({ pair.left, pair.right });
        });
        QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 20000);
        QCOMPARE(pane.errorMessage(), QString());
        QFile copy(opened[0].first.toLocalFile());
        QVERIFY(copy.open(QIODevice::ReadOnly));
        // The left side is a copy of the committed content, although the file itself holds "v2".
        // The right side is the file in the work tree.
        QCOMPARE(copy.readAll(), QByteArray("v1"));
        QCOMPARE(opened[0].second, repo.url(name));

        // One call takes both routes: the tracked name goes back to "v1", while the untracked one
        // moves to the Trash under its decomposed spelling.
        PaneGit::discard(pane, { repo.url(name), repo.url(fresh) });
        WAIT_IDLE(pane);
        QCOMPARE(pane.errorMessage(), QString());
        QCOMPARE(repo.read(name), QByteArray("v1"));
        QVERIFY(QFile::exists(trashed(fresh)));
        QVERIFY(statusIs(repo, ""));
    }

    // Names that are not UTF-8: a repository in such a folder is read (git starts in it by
    // its bytes), and a file with such a name gets its badge. git takes paths as text, so
    // an operation on that file is refused with the reason and changes nothing.
    void namesThatAreNotText()
    {
        // The repository is made under an ordinary name first and then moved, since GitRepo takes
        // its paths as text.
        GitRepo made;
        made.write(QStringLiteral("a.txt"), "a");
        made.commitAll();
        made.write(QStringLiteral("a.txt"), "changed");
        const QByteArray dir = ByteNames::makeFolder() + '/' + ByteNames::cp437Folder;
        // Renamed through the C library because the target is not valid UTF-8 and is handled
        // purely as bytes. made.dir no longer exists afterwards, so the rest of the test works
        // with `dir` and `root`.
        QCOMPARE(std::rename(QFile::encodeName(made.dir).constData(), dir.constData()), 0);
        ByteNames::writeFile(dir + '/' + ByteNames::latin1Name, "nuovo");
        const QUrl root = FileOps::localUrl(dir);
        const QUrl file = FileOps::childUrl(root, ByteNames::latin1Name);

        FileBrowserModel pane(root);
        WAIT_FOR_GIT(pane);
        // The two are the changed a.txt and the new file with the Latin-1 name.
        QTRY_COMPARE_WITH_TIMEOUT(pane.gitBadges().size(), 2, 20000);
        QCOMPARE(int(pane.gitBadges().value(FileOps::childUrl(root, "a.txt"))), int(GitBadge::modified));
        QCOMPARE(int(pane.gitBadges().value(file)), int(GitBadge::untracked));

        PaneGit::stage(pane, { file });
        WAIT_IDLE(pane);
        QVERIFY2(pane.errorMessage().contains(QStringLiteral("«%1» non è testo UTF-8").arg(ByteNames::latin1Shown)),
            qPrintable(pane.errorMessage()));
        // Together with the content check below this shows that the refusal came before anything
        // changed in the index or on the disk.
        QCOMPARE(pane.git()->stagedCount(), 0);
        QCOMPARE(ByteNames::contentOf(dir + '/' + ByteNames::latin1Name), QByteArray("nuovo"));
    }

    void showChangesWritesTheCommittedCopy()
    {
        GitRepo repo;
        repo.write(QStringLiteral("notes.txt"), "old");
        repo.write(QStringLiteral("Makefile"), "all:");
        repo.commitAll();
        repo.write(QStringLiteral("notes.txt"), "new");
        QFile::remove(repo.path(QStringLiteral("Makefile")));
        repo.write(QStringLiteral("fresh.txt"), "f");
        FileBrowserModel pane(QUrl::fromLocalFile(repo.dir));
        WAIT_FOR_GIT(pane);
        QList<std::pair<QUrl, QUrl>> opened;
        // Takes the place of the window opener. A failed QCOMPARE in here leaves only the lambda,
        // so nothing is appended and the wait on `opened` fails as well.
        const OpenWindowAction open = [&](const QString& id, const QVariant& value) {
            QCOMPARE(id, QStringLiteral("diff"));
            const DiffPair pair = value.value<DiffPair>();
            opened.append({ pair.left, pair.right });
        };
        PaneGit::showChanges(pane, repo.url(QStringLiteral("notes.txt")), open);
        QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 20000);
        // The mark goes before the extension, so the copy keeps its file type. Makefile has no
        // extension and gets the mark at its end.
        QCOMPARE(opened[0].first.fileName(), QStringLiteral("notes (ultimo commit).txt"));
        QCOMPARE(opened[0].second, repo.url(QStringLiteral("notes.txt")));
        QFile copy(opened[0].first.toLocalFile());
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), QByteArray("old"));
        PaneGit::showChanges(pane, repo.url(QStringLiteral("Makefile")), open);
        QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 2, 20000);
        QCOMPARE(opened[1].first.fileName(), QStringLiteral("Makefile (ultimo commit)"));
        // The deleted file has nothing on the disk to compare with, so a file with this name takes
        // the right side. Its existence is checked at the end of the test.
        QCOMPARE(opened[1].second.fileName(), QStringLiteral("Makefile (eliminato)"));
        PaneGit::showChanges(pane, repo.url(QStringLiteral("fresh.txt")), open);
        // No wait is needed here: with no committed version to fetch, the refusal is set before
        // showChanges() returns.
        QCOMPARE(pane.errorMessage(), QStringLiteral("Il file è nuovo: non c'è una versione precedente con cui confrontarlo."));

        // A compare window may show the copies at any time of this run: no purge takes them,
        // neither this process's nor another's.
        GitTool::purgeDiffCache();
        QVERIFY(QFileInfo::exists(opened[0].first.toLocalFile()));
        QProcess other;
        // Starts this same test program again; the argument leads it into purgeDiffCacheChild()
        // instead of the tests. The purge then comes from a second process while this one, the
        // owner of the copies, is still alive.
        other.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--purge-diff-cache") });
        QVERIFY(other.waitForFinished());
        QCOMPARE(other.exitCode(), 0);
        QVERIFY(QFileInfo::exists(opened[0].first.toLocalFile()));
        QVERIFY(QFileInfo::exists(opened[1].second.toLocalFile()));
    }
};

// The child function is passed along so that the program can also play the second process that
// showChangesWritesTheCommittedCopy() starts.
BRIVEL_TEST_GUI_MAIN_CHILD(PaneGitTest, purgeDiffCacheChild)
#include "tst_panegit.moc"
