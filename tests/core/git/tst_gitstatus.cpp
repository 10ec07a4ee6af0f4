/*
 * Checks how git's status output becomes a GitState, and how that state answers questions about
 * badges, counts and paths. The parsing tests build the NUL-separated output by hand with
 * records() and pass it to GitTool::parse, so they need no repository. The relativePath tests fill
 * in only the root of a GitState and use real folders and links, because the answer depends on
 * what is on disk. The table-driven slots take their rows from the matching _data slot.
 */
#include "TestEnvironment.h"
#include "core/git/GitTool.h"

#include <QCoreApplication>
#include <QDir>

// Reading `git status --porcelain=v1 -z --branch` and the badge rules.
class GitStatusTest : public QObject
{
    Q_OBJECT

    static QByteArray records(const QList<QByteArray>& list)
    {
        // Each record, the last one included, ends with a NUL, as with git's -z. The NUL is added
        // as a char: a "\0" literal would count as an empty string and add nothing.
        QByteArray out;
        for (const QByteArray& r : list)
            out += r + '\0';
        return out;
    }

private slots:
    void badgeRule_data()
    {
        // The first letter is the state in the index, the second the state in the working tree; a
        // blank means no change on that side.
        QTest::addColumn<QString>("letters");
        QTest::addColumn<int>("badge");
        QTest::newRow("untracked") << "??" << int(GitBadge::untracked);
        QTest::newRow("ignored") << "!!" << int(GitBadge::ignored);
        // Conflicts are decided on the pair, not on one letter: "AA" is a conflict while "A " is a
        // plain addition, and "DD" is one while "D " is a deletion.
        QTest::newRow("both modified") << "UU" << int(GitBadge::conflict);
        QTest::newRow("added by us") << "AU" << int(GitBadge::conflict);
        QTest::newRow("both added") << "AA" << int(GitBadge::conflict);
        QTest::newRow("both deleted") << "DD" << int(GitBadge::conflict);
        // A later change in the working tree outweighs what the index says: "AM" is modified, not
        // added, just as "RM" below is modified, not renamed.
        QTest::newRow("added then modified") << "AM" << int(GitBadge::modified);
        QTest::newRow("added") << "A " << int(GitBadge::added);
        QTest::newRow("intent to add") << " A" << int(GitBadge::modified);
        QTest::newRow("deleted in index") << "D " << int(GitBadge::deleted);
        QTest::newRow("deleted in tree") << " D" << int(GitBadge::deleted);
        QTest::newRow("renamed") << "R " << int(GitBadge::renamed);
        QTest::newRow("renamed then modified") << "RM" << int(GitBadge::modified);
        // There is no separate badge for a copy in these rows; it shares the one for a rename.
        QTest::newRow("copied") << "C " << int(GitBadge::renamed);
        QTest::newRow("type change") << " T" << int(GitBadge::modified);
    }
    void badgeRule()
    {
        QFETCH(QString, letters);
        QFETCH(int, badge);
        const GitFileStatus status { letters[0], letters[1] };
        QCOMPARE(int(status.badge()), badge);
    }

    void branchHeader_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("branch");
        QTest::addColumn<QString>("upstream");
        QTest::addColumn<int>("ahead");
        QTest::addColumn<int>("behind");
        QTest::addColumn<bool>("detached");
        QTest::addColumn<bool>("hasCommits");
        // An empty upstream in a row stands for none: the check reads the optional with
        // value_or(QString()), and a null string compares equal to "".
        QTest::newRow("plain") << QByteArray("## main") << "main"
                               << "" << 0 << 0 << false << true;
        QTest::newRow("tracking") << QByteArray("## main...origin/main [ahead 2, behind 1]") << "main"
                                  << "origin/main" << 2 << 1 << false << true;
        QTest::newRow("behind only") << QByteArray("## main...origin/main [behind 3]") << "main"
                                     << "origin/main" << 0 << 3 << false << true;
        // A deleted upstream keeps its name, and both counts stay at 0.
        QTest::newRow("gone") << QByteArray("## main...origin/main [gone]") << "main"
                              << "origin/main" << 0 << 0 << false << true;
        QTest::newRow("no commits") << QByteArray("## No commits yet on main") << "main"
                                    << "" << 0 << 0 << false << false;
        // With no branch to name, the branch field holds the Italian label, and isDetached is what
        // tells this apart from a real branch.
        QTest::newRow("detached") << QByteArray("## HEAD (no branch)") << "HEAD scollegato"
                                  << "" << 0 << 0 << true << true;
    }
    void branchHeader()
    {
        QFETCH(QByteArray, header);
        const GitState s = GitTool::parse(records({ header }), QUrl::fromLocalFile(QStringLiteral("/r")));
        QTEST(s.branch, "branch");
        QTEST(s.upstream.value_or(QString()), "upstream");
        QTEST(s.ahead, "ahead");
        QTEST(s.behind, "behind");
        QTEST(s.isDetached, "detached");
        QTEST(s.hasCommits, "hasCommits");
    }

    void entries()
    {
        // A rename's source record is not an entry; the one after it is read again.
        const GitState s = GitTool::parse(
            records({ "## main", "R  new.txt", "old.txt", " M a/b/c.txt", "?? a/d.txt", "!! build/", "A  x", "ab" }),
            QUrl::fromLocalFile(QStringLiteral("/r")));
        // The five are new.txt, a/b/c.txt, a/d.txt, build and x. The last record, "ab", is too
        // short to hold two letters, a blank and a name, so it adds nothing.
        QCOMPARE(s.statuses.size(), 5);
        QVERIFY(s.statuses.contains(QStringLiteral("new.txt")));
        QVERIFY(!s.statuses.contains(QStringLiteral("old.txt")));
        QCOMPARE(s.renameSources.value(QStringLiteral("new.txt")), QStringLiteral("old.txt"));
        // Folder "a" holds both a modified file (a/b/c.txt) and an untracked one (a/d.txt); the
        // modified badge wins. The mark climbs through every parent, so "a/b" has it too.
        QCOMPARE(int(s.dirtyDirs.value(QStringLiteral("a"))), int(GitBadge::modified));
        QCOMPARE(int(s.dirtyDirs.value(QStringLiteral("a/b"))), int(GitBadge::modified));
        // An ignored folder does not count as dirty. Its entry is stored without git's trailing
        // slash, as "build".
        QVERIFY(!s.dirtyDirs.contains(QStringLiteral("build")));
        QCOMPARE(int(s.statuses.value(QStringLiteral("build")).badge()), int(GitBadge::ignored));
        // Files below an ignored folder are ignored too, though git lists only the folder.
        QCOMPARE(int(*s.badge(QStringLiteral("build/sub/y.o"), false)), int(GitBadge::ignored));
        // The flag says whether the path is a folder. "a" has no entry of its own, so only the
        // folder question finds its badge.
        QCOMPARE(int(*s.badge(QStringLiteral("a"), true)), int(GitBadge::modified));
        QVERIFY(!s.badge(QStringLiteral("a"), false));
        // Four of the five entries count as changed, as the ignored build is left out. Two are
        // staged: the rename (R) and the addition (A), whose first letter is an index change.
        QCOMPARE(s.changedCount(), 4);
        QCOMPARE(s.stagedCount(), 2);
        QCOMPARE(s.conflictCount(), 0);
    }

    void decomposedNamesMatch()
    {
        // git may report a decomposed "è" while the listing has it precomposed.
        const QByteArray decomposed = QStringLiteral("citta\u0300.txt").toUtf8();
        const GitState s = GitTool::parse(
            records({ "## main", " M " + decomposed, " M dir/" + decomposed }), QUrl::fromLocalFile(QStringLiteral("/r")));
        QVERIFY(s.badge(QStringLiteral("citt\u00e0.txt"), false).has_value());
        QVERIFY(s.badge(QStringLiteral("citta\u0300.txt"), false).has_value());
        // The folder's badge must come through as well when the changed file below it has a
        // decomposed name.
        QCOMPARE(int(*s.badge(QStringLiteral("dir"), true)), int(GitBadge::modified));
        // The entry keeps git's own spelling: that is the path given back to git.
        QVERIFY(s.statuses.contains(QStringLiteral("citta\u0300.txt")));
        QCOMPARE(s.entryPath(QStringLiteral("citt\u00e0.txt")).value_or(QString()), QStringLiteral("citta\u0300.txt"));
        QCOMPARE(s.entryPath(QStringLiteral("dir/citt\u00e0.txt")).value_or(QString()), QStringLiteral("dir/citta\u0300.txt"));
        // Only the two spellings of the same letter match; a name without the accent is another
        // file.
        QVERIFY(!s.entryPath(QStringLiteral("citta.txt")));
        // And a precomposed entry is found from a decomposed listing.
        const GitState p = GitTool::parse(
            records({ "## main", " M " + QStringLiteral("citt\u00e0.txt").toUtf8() }), QUrl::fromLocalFile(QStringLiteral("/r")));
        QCOMPARE(p.entryPath(QStringLiteral("citta\u0300.txt")).value_or(QString()), QStringLiteral("citt\u00e0.txt"));
    }

    // The relative path of an item is the name's own spelling, never normalised.
    void relativePathKeepsTheSpelling()
    {
        const QString root = TestEnvironment::makeTempDir(QStringLiteral("spelling"));
        GitState s;
        s.root = QUrl::fromLocalFile(root);
        const QString decomposed = QStringLiteral("cafe\u0301/cafe\u0301.txt");
        // Only the folder is made, not the file, so the path must also work for an item that does
        // not exist.
        QDir().mkpath(root + QStringLiteral("/cafe\u0301"));
        QCOMPARE(*s.relativePath(QUrl::fromLocalFile(root + QLatin1Char('/') + decomposed)), decomposed);
    }

    void relativePaths()
    {
        const QString root = TestEnvironment::makeTempDir(QStringLiteral("rel"));
        QDir().mkpath(root + QStringLiteral("/sub"));
        // The link lives in a different temporary folder, so its path shares no prefix with the
        // root; only following it to root/sub shows that it is inside.
        const QString link = TestEnvironment::makeTempDir(QStringLiteral("links")) + QStringLiteral("/via");
        QVERIFY(QFile::link(root + QStringLiteral("/sub"), link));
        GitState s;
        s.root = QUrl::fromLocalFile(root);
        // The root itself gives an empty path, which is not the same as no value: that is the
        // answer for items outside.
        QCOMPARE(*s.relativePath(QUrl::fromLocalFile(root)), QString());
        QCOMPARE(*s.relativePath(QUrl::fromLocalFile(root + QStringLiteral("/sub/f.txt"))), QStringLiteral("sub/f.txt"));
        // f.txt does not exist, so the link has to be followed in the folder part of the path.
        QCOMPARE(*s.relativePath(QUrl::fromLocalFile(link + QStringLiteral("/f.txt"))), QStringLiteral("sub/f.txt"));
        // The sibling folder's path starts with the same characters as the root ("…" and "…2"), so
        // a bare prefix test without the separator would wrongly take it as inside.
        QVERIFY(!s.relativePath(QUrl::fromLocalFile(root + QStringLiteral("2/f.txt"))));
    }
};

BRIVEL_TEST_MAIN(GitStatusTest)
#include "tst_gitstatus.moc"
