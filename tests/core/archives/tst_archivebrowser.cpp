/*
 * Checks that opening an archive shows it as a folder: a job of the shared queue extracts it into
 * the cache, and the pane then moves to the extraction. The tests make their archives in a
 * temporary folder, open them in a pane and wait with the QTRY macros, because the extraction ends
 * some time after the call that starts it. The cache and the queue are shared by the tests of this
 * process, so jobs are counted from where a test began and dismissed after it. The program also
 * plays a second process: started with --hold-extraction, it locks an extraction and stops itself.
 */
#include "ArchiveFixtures.h"
#include "TestFiles.h"

#include "core/archives/ArchiveBrowser.h"
#include "core/archives/ArchiveFormat.h"
#include "core/archives/ArchiveTool.h"
#include "core/archives/PaneArchives.h"
#include "core/base/ArchiveCache.h"
#include "core/base/CacheLocks.h"
#include "core/files/FileBrowserModel.h"
#include "core/transfers/TransferJob.h"
#include "core/transfers/TransferQueue.h"

#include <QProcess>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

using namespace ArchiveFixtures;

namespace
{
QUrl u(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

// In the order of the queue, so titles().mid(before) is what a test added: with 2 jobs left over
// from earlier, mid(2) skips just those.
QStringList titles()
{
    QStringList list;
    for (const auto& job : TransferQueue::shared().jobs())
        list.append(job->title());
    return list;
}

// Jobs end and leave the panel 3 s later: the tests look only at jobs they add.
// The state letter of a process ('T': stopped).
char processState(pid_t pid)
{
    // 0 stands for a process that is gone or a line that cannot be read, so a wait for 'T' goes on
    // instead of failing at once.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The command stands in brackets and may hold brackets itself, so the search starts from the
    // end. In "42 (a) b) T 1" the last ')' is at 8, and the state is two places on, at 10.
    const qsizetype end = text.lastIndexOf(')');
    return end < 0 || end + 2 >= text.size() ? 0 : text.at(end + 2);
}

// The other process of anExtractionAnotherProcessUsesIsSpared: it takes an extraction into
// use as a running Brivel does, says so, and stops itself.
std::optional<int> holdExtraction(int argc, char** argv)
{
    // No value means that this is an ordinary run of the tests; a number is the exit code of the
    // other process. The three arguments are the program, the option and the folder name of the
    // extraction.
    if (argc != 3 || std::strcmp(argv[1], "--hold-extraction") != 0)
        return std::nullopt;
    // Without the lock "held" is never printed, and the test that started this process fails
    // waiting for it.
    if (!ArchiveCache::locks().tryLock(QString::fromLatin1(argv[2]), CacheLocks::Mode::shared))
        return 2;
    std::puts("held");
    // Standard output is a pipe here and therefore buffered: without the flush the word would stay
    // in this process, which is about to stop, and the test would never read it.
    std::fflush(stdout);
    ::raise(SIGSTOP);
    // Reached only if something continues the process; the test kills it while it is stopped.
    return 0;
}

// Waits first, so that no running job is dismissed. A failed QVERIFY returns from this function
// only, not from the test that called it.
void forgetJobs()
{
    QVERIFY(TransferQueue::shared().waitForIdle());
    // Goes through a copy of the list, because dismissing a job takes it out of the queue's own.
    for (const auto& job : QList(TransferQueue::shared().jobs()))
        TransferQueue::shared().dismiss(job);
}
} // namespace

// Browsing an archive through the extraction cache, and the archive actions of a pane.
class ArchiveBrowserTest : public QObject
{
    Q_OBJECT

    QString m_root;
    QString m_zip; // Foto.zip holding Progetto/sotto/a.txt and b.txt

    // The folder name follows the archive's path, time and size as they are now, so the result
    // changes when the archive is touched. A test that needs the earlier folder has to keep the
    // earlier string.
    QString rootOf(const QString& archive)
    {
        return ArchiveBrowser::cacheRoot() + QLatin1Char('/') + ArchiveBrowser::folderName(u(archive));
    }

private slots:
    void initTestCase() { ArchiveBrowser::installPaneHooks(); }
    void init()
    {
        m_root = TestEnvironment::makeTempDir(QStringLiteral("browse"));
        const QString in = m_root + QStringLiteral("/in");
        TestEnvironment::writeFile(in + QStringLiteral("/Progetto/sotto/a.txt"), "a");
        TestEnvironment::writeFile(in + QStringLiteral("/b.txt"), "b");
        m_zip = m_root + QStringLiteral("/Foto.zip");
        // zip runs inside "in", so the entries are stored as Progetto/… and b.txt, without the
        // folders above them. If the tool is missing the exit code is -1, and the test fails here
        // rather than later.
        QCOMPARE(
            tool(QStringLiteral("zip"),
                { QStringLiteral("-r"), QStringLiteral("-q"), m_zip, QStringLiteral("Progetto"), QStringLiteral("b.txt") }, in),
            0);
    }
    // Runs after a failed test too, so its jobs are not in the way of the next one.
    void cleanup() { forgetJobs(); }

    // The key is path, modification time and size, joined by "|". The fraction of the second
    // counts: 1700000000 s and 500000000 ns give "1700000000.5", a whole second gives
    // "1700000000.0". An archive that does not exist still has a key, with zero for both time and
    // size.
    void identity()
    {
        setTime(m_zip, 1700000000, 500000000);
        const qint64 size = QFileInfo(m_zip).size();
        QCOMPARE(ArchiveBrowser::identityKey(u(m_zip)), m_zip + QStringLiteral("|1700000000.5|") + QString::number(size));
        setTime(m_zip, 1700000000);
        QCOMPARE(ArchiveBrowser::identityKey(u(m_zip)), m_zip + QStringLiteral("|1700000000.0|") + QString::number(size));
        QCOMPARE(
            ArchiveBrowser::identityKey(u(m_root + QStringLiteral("/manca.zip"))), m_root + QStringLiteral("/manca.zip|0.0|0"));
        const QString name = ArchiveBrowser::folderName(u(m_zip));
        // Fixed length and hexadecimal digits only, so any archive path, however long or odd,
        // gives a valid folder name.
        QCOMPARE(name.size(), 16);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(name).hasMatch());
    }

    void openExtractsOnceAndNavigates()
    {
        FileBrowserModel pane(u(m_root));
        const qsizetype before = TransferQueue::shared().jobs().size();
        ArchiveBrowser::open(u(m_zip), &pane);
        // The job is in the queue as soon as open() returns, so its title can be compared without
        // waiting.
        QCOMPARE(titles().mid(before), QStringList({ QStringLiteral("Apre l'archivio «Foto.zip»") }));
        const QString root = rootOf(m_zip);
        // The pane moves only when the extraction has finished: from here on the folder is
        // complete and can be listed.
        QTRY_COMPARE(pane.currentURL(), u(root));
        QCOMPARE(names(root), QStringList({ "Progetto", "b.txt" }));
        // The work is done in a folder with the suffix ".partial"; once the pane has arrived, none
        // may be left.
        QVERIFY(!QFileInfo::exists(root + QStringLiteral(".partial")));
        // The pane presents the archive, not the cache folder with its sixteen digits.
        QCOMPARE(pane.displayName(), QStringLiteral("Foto.zip"));
        QCOMPARE(pane.iconURL(), u(m_zip));

        // Again, unchanged: at once, without a job.
        forgetJobs();
        pane.navigate(u(m_root), true);
        ArchiveBrowser::open(u(m_zip), &pane);
        // A plain comparison, not a QTRY one: for an extraction that already exists the pane has
        // to be there when open() returns.
        QCOMPARE(pane.currentURL(), u(root));
        QVERIFY(TransferQueue::shared().jobs().isEmpty());

        // A touched archive is a new identity with a folder of its own; the old one stays.
        setTime(m_zip, 1600000000);
        ArchiveBrowser::open(u(m_zip), &pane);
        // Asked again after the change of time, since the same path now leads to another folder.
        const QString second = rootOf(m_zip);
        QVERIFY(second != root);
        QTRY_COMPARE(pane.currentURL(), u(second));
        QVERIFY(QFileInfo(root).isDir());
    }

    // A folder left by an extraction that was killed: nothing records what is in it, so it
    // stays where it is (the purge names it), and the extraction is made beside it.
    void aLeftoverPartialFolderIsLeftAlone()
    {
        const QString root = rootOf(m_zip);
        // Written before the archive is opened, so the extraction finds its usual working folder
        // taken.
        TestEnvironment::writeFile(root + QStringLiteral(".partial/avanzo.txt"), "vecchio");
        FileBrowserModel pane(u(m_root));
        ArchiveBrowser::open(u(m_zip), &pane);
        QTRY_COMPARE(pane.currentURL(), u(root));
        // The old file must not slip into the new extraction: only the entries of the archive are
        // there.
        QCOMPARE(names(root), QStringList({ "Progetto", "b.txt" }));
        QCOMPARE(names(root + QStringLiteral(".partial")), QStringList({ "avanzo.txt" }));
        pane.navigate(u(m_root), true);
        const QList<ArchiveCache::Kept> kept = ArchiveBrowser::purgeCache();
        // The empty list means that no single file can be named, because there is no record to
        // compare with; the folder is reported as a whole.
        QVERIFY(kept.contains(ArchiveCache::Kept { root + QStringLiteral(".partial"), {} }));
        QVERIFY(!QFileInfo::exists(root));
        QCOMPARE(names(root + QStringLiteral(".partial")), QStringList({ "avanzo.txt" }));
        // Removed by hand, because the purge never takes it. Left there, it would break the tests
        // that expect the whole cache folder to be gone after a purge.
        TestEnvironment::removeTree(root + QStringLiteral(".partial"));
    }

    // A document of the archive saved in another application, and one saved beside it,
    // outlive the purge where they are, named; what is still as extracted goes.
    void filesChangedInsideAnExtractionAreKept()
    {
        FileBrowserModel pane(u(m_root));
        ArchiveBrowser::open(u(m_zip), &pane);
        const QString root = rootOf(m_zip);
        QTRY_COMPARE(pane.currentURL(), u(root));
        // One file is changed and one is added; a.txt stays as extracted, to show that the purge
        // decides file by file.
        TestEnvironment::writeFile(root + QStringLiteral("/b.txt"), "salvato da un'altra applicazione");
        TestEnvironment::writeFile(root + QStringLiteral("/Progetto/sotto/report.odt"), "esportato");
        pane.navigate(u(m_root), true);
        const QList<ArchiveCache::Kept> kept = ArchiveBrowser::purgeCache();
        // The files are named relative to the extraction and sorted by character code, so the
        // capital P of "Progetto" comes before "b.txt".
        QCOMPARE(kept,
            (QList<ArchiveCache::Kept> { { root, { QStringLiteral("Progetto/sotto/report.odt"), QStringLiteral("b.txt") } } }));
        QCOMPARE(names(root), QStringList({ "Progetto", "b.txt" }));
        // a.txt was unchanged and is gone; its folder stays only because report.odt is still in
        // it.
        QCOMPARE(names(root + QStringLiteral("/Progetto/sotto")), QStringList({ "report.odt" }));
        QCOMPARE(TestFiles::readFile(root + QStringLiteral("/b.txt")), QByteArray("salvato da un'altra applicazione"));
        // The next purge still knows the rest is not its own; once they are taken away,
        // the extraction goes whole.
        QCOMPARE(ArchiveBrowser::purgeCache(), kept);
        QVERIFY(QFile::remove(root + QStringLiteral("/b.txt")));
        QVERIFY(QFile::remove(root + QStringLiteral("/Progetto/sotto/report.odt")));
        // With both files gone nothing differs from the record any more, so the purge has nothing
        // to report and removes the folders that were left.
        QVERIFY(ArchiveBrowser::purgeCache().isEmpty());
        // The cache folder itself goes with its last extraction. This also needs the earlier tests
        // to have left nothing in it.
        QVERIFY(!QFileInfo::exists(ArchiveBrowser::cacheRoot()));
    }

    // Another process that uses an extraction holds its lock, even while stopped: no purge
    // takes it until that process has ended.
    void anExtractionAnotherProcessUsesIsSpared()
    {
        FileBrowserModel pane(u(m_root));
        ArchiveBrowser::open(u(m_zip), &pane);
        const QString root = rootOf(m_zip);
        QTRY_COMPARE(pane.currentURL(), u(root));
        pane.navigate(u(m_root), true);
        QProcess other;
        // Starts this same program again. The folder name, not the path, is what the lock is taken
        // on.
        other.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--hold-extraction"), ArchiveBrowser::folderName(u(m_zip)) });
        QByteArray said;
        // Each read returns only what is new, so the pieces are added up: "he" and "ld" may arrive
        // separately.
        QTRY_VERIFY((said += other.readAllStandardOutput()).contains("held"));
        // The word is printed just before the process stops, so having read it is not enough; the
        // purge must meet a process that is really stopped.
        QTRY_VERIFY(processState(pid_t(other.processId())) == 'T');
        ArchiveBrowser::purgeCache();
        QCOMPARE(names(root), QStringList({ "Progetto", "b.txt" }));
        ::kill(pid_t(other.processId()), SIGKILL);
        // The lock lasts as long as the process does. Without this wait the second purge could
        // come too early and spare the folder once more.
        QVERIFY(other.waitForFinished());
        ArchiveBrowser::purgeCache();
        QVERIFY(!QFileInfo::exists(root));
    }

    // Two panes opening the same archive before it is extracted share one extraction.
    void twoOpensShareOneExtraction()
    {
        FileBrowserModel first(u(m_root)), second(u(m_root));
        const qsizetype before = TransferQueue::shared().jobs().size();
        ArchiveBrowser::open(u(m_zip), &first);
        ArchiveBrowser::open(u(m_zip), &second);
        // Compared before either pane has moved: the second open() has to find the extraction
        // under way and join it instead of queueing another.
        QCOMPARE(TransferQueue::shared().jobs().size(), before + 1);
        const QString root = rootOf(m_zip);
        QTRY_COMPARE(first.currentURL(), u(root));
        // Both panes have to be taken there, not only the one that started the job.
        QTRY_COMPARE(second.currentURL(), u(root));
        QCOMPARE(names(root), QStringList({ "Progetto", "b.txt" }));
    }

    void context()
    {
        FileBrowserModel pane(u(m_root));
        ArchiveBrowser::open(u(m_zip), &pane);
        const QString root = rootOf(m_zip);
        QTRY_COMPARE(pane.currentURL(), u(root));
        // The root, a file deep inside and the root with a trailing slash have to give the same
        // answer, with the root always spelled without the slash.
        for (const QString& inside : { root, root + QStringLiteral("/Progetto/sotto/a.txt"), root + QStringLiteral("/") }) {
            const auto found = ArchiveBrowser::context(u(inside));
            QVERIFY(found);
            QCOMPARE(found->root, u(root));
            QCOMPARE(found->archive, u(m_zip));
        }
        // A sibling whose name merely begins like the extraction's: comparing the start of the
        // strings would take it for a part of the archive.
        QVERIFY(!ArchiveBrowser::context(u(root + QStringLiteral("x"))));
        QVERIFY(!ArchiveBrowser::context(u(m_root)));
        // The same path on a server is another place; only local addresses can lie in the cache.
        QVERIFY(!ArchiveBrowser::context(QUrl(QStringLiteral("sftp://h") + root)));
    }

    // A link of the archive that leads out of the extraction ("casa -> /home/…") shows
    // real files: there the folder is not the archive's temporary copy. A link that stays
    // inside is part of the archive.
    void aLinkOutOfTheExtractionIsNotTheArchive()
    {
        const QString outside = m_root + QStringLiteral("/vero");
        TestEnvironment::writeFile(outside + QStringLiteral("/importante.txt"), "reale");
        const QString archive = m_root + QStringLiteral("/Collegamenti.tar");
        const QString in = m_root + QStringLiteral("/link");
        QVERIFY(QDir().mkpath(in + QStringLiteral("/dentro")));
        // An absolute target outside the extraction, while "vicino" below points to its neighbour
        // by a relative name. bsdtar stores both as links, so they are links again once extracted.
        QVERIFY(QFile::link(outside, in + QStringLiteral("/casa")));
        QVERIFY(QFile::link(QStringLiteral("dentro"), in + QStringLiteral("/vicino")));
        QCOMPARE(
            tool(QStringLiteral("bsdtar"),
                { QStringLiteral("-cf"), archive, QStringLiteral("casa"), QStringLiteral("vicino"), QStringLiteral("dentro") },
                in),
            0);
        FileBrowserModel pane(u(m_root));
        ArchiveBrowser::open(u(archive), &pane);
        const QString root = rootOf(archive);
        QTRY_COMPARE(pane.currentURL(), u(root));
        QVERIFY(ArchiveBrowser::context(u(root + QStringLiteral("/vicino"))));
        QVERIFY(ArchiveBrowser::context(u(root + QStringLiteral("/dentro"))));
        QVERIFY(!ArchiveBrowser::context(u(root + QStringLiteral("/casa"))));
        // The file is no link itself; a folder on the way to it is, so the whole path has to be
        // resolved.
        QVERIFY(!ArchiveBrowser::context(u(root + QStringLiteral("/casa/importante.txt"))));
        pane.navigate(u(root + QStringLiteral("/casa")), true);
        QCOMPARE(pane.displayName(), QStringLiteral("casa"));
        pane.leaveArchive(); // not inside an archive there: nothing happens
        QCOMPARE(pane.currentURL(), u(root + QStringLiteral("/casa")));
    }

    // The purge spares what a pane shows and what is being extracted; the roots stay known.
    void purgeSparesWhatIsInUse()
    {
        FileBrowserModel pane(u(m_root));
        ArchiveBrowser::open(u(m_zip), &pane);
        const QString shown = rootOf(m_zip);
        QTRY_COMPARE(pane.currentURL(), u(shown));
        // The pane goes below the root, so the purge is given a subfolder and has to recognise the
        // extraction it belongs to.
        pane.navigate(u(shown + QStringLiteral("/Progetto/sotto")), true);

        const QString other = m_root + QStringLiteral("/Altro.tar");
        QCOMPARE(
            tool(QStringLiteral("bsdtar"), { QStringLiteral("-cf"), other, QStringLiteral("-C"), m_root, QStringLiteral("in") }),
            0);
        FileBrowserModel elsewhere(u(m_root));
        ArchiveBrowser::open(u(other), &elsewhere);
        const QString unused = rootOf(other);
        QTRY_COMPARE(elsewhere.currentURL(), u(unused));
        // Leaves this extraction complete and shown by no pane: the one that the purge has to
        // take.
        elsewhere.navigate(u(m_root), true);

        // An extraction held still halfway (its tool stopped with SIGSTOP) keeps running
        // until it is cancelled.
        const QString big = TestEnvironment::makeTempDir(QStringLiteral("grande"));
        QFile random(QStringLiteral("/dev/urandom"));
        QVERIFY(random.open(QIODevice::ReadOnly));
        // Random bytes hardly compress, so bzip2 has 16 MiB of real work to undo, which leaves
        // time to catch the tool while it runs.
        TestEnvironment::writeFile(big + QStringLiteral("/casuale.bin"), random.read(16 * 1024 * 1024));
        const QString slow = m_root + QStringLiteral("/Lento.tar.bz2");
        QCOMPARE(tool(QStringLiteral("bsdtar"),
                     { QStringLiteral("-cjf"), slow, QStringLiteral("-C"), big, QStringLiteral("casuale.bin") }),
            0);
        FileBrowserModel waiting(u(m_root));
        ArchiveBrowser::open(u(slow), &waiting);
        QList<pid_t> tools;
        // Assigns and tests in one expression, so "tools" holds the children found by the last
        // try. The tool starts some time after open(), hence the long limit.
        QTRY_VERIFY_WITH_TIMEOUT(!(tools = childProcesses(QByteArrayLiteral("bsdtar"))).isEmpty(), 20000);
        for (const pid_t running : std::as_const(tools))
            ::kill(running, SIGSTOP);
        const QString partial = rootOf(slow) + QStringLiteral(".partial");
        // The tool may have been stopped before or after the folder was made; in either case it
        // has to be there within the usual wait.
        QTRY_VERIFY(QFileInfo::exists(partial));
        QVERIFY(ArchiveBrowser::isExtracting(ArchiveBrowser::folderName(u(slow))));

        // The folders in use are passed by the caller. m_root is not in the cache at all and must
        // do no harm in the list.
        ArchiveBrowser::purgeCache({ pane.currentURL().toLocalFile(), m_root });
        QVERIFY(QFileInfo::exists(shown + QStringLiteral("/Progetto/sotto/a.txt")));
        QVERIFY(QFileInfo::exists(partial));
        QVERIFY(!QFileInfo::exists(unused));
        // The folder has been deleted, yet its path still leads back to the archive.
        QVERIFY(ArchiveBrowser::context(u(unused + QStringLiteral("/in"))));

        // The tool is still stopped here, so cancelling has to end a process that cannot react by
        // itself.
        for (const auto& job : TransferQueue::shared().jobs())
            TransferQueue::shared().cancel(job);
        QVERIFY(TransferQueue::shared().waitForIdle());
        QTRY_VERIFY(!ArchiveBrowser::isExtracting(ArchiveBrowser::folderName(u(slow))));
        QVERIFY(!QFileInfo::exists(partial));
        // A cancelled extraction must not move the pane that waited for it.
        QCOMPARE(waiting.currentURL(), u(m_root));

        // Called without folders in use, so even the extraction that the first pane still shows is
        // removed.
        ArchiveBrowser::purgeCache();
        QVERIFY(!QFileInfo::exists(ArchiveBrowser::cacheRoot()));
    }

    // The file has the right suffix but is no zip, so the error appears only when the tool runs.
    // Neither the extraction nor its working folder may remain, or the next open() could take it
    // for a good one.
    void aFailedExtractionLeavesThePaneWhereItWas()
    {
        const QString bad = m_root + QStringLiteral("/Rotto.zip");
        TestEnvironment::writeFile(bad, "questo non è uno zip");
        FileBrowserModel pane(u(m_root));
        ArchiveBrowser::open(u(bad), &pane);
        QVERIFY(TransferQueue::shared().waitForIdle());
        QTRY_COMPARE(TransferQueue::shared().jobs().last()->state().value, TransferJob::State::failed);
        QCOMPARE(pane.currentURL(), u(m_root));
        QVERIFY(!QFileInfo::exists(rootOf(bad)));
        QVERIFY(!QFileInfo::exists(rootOf(bad) + QStringLiteral(".partial")));
    }

    // Refused before a job is made: the count stays the same and the pane carries the message.
    void serverArchivesAreRefused()
    {
        FileBrowserModel pane(u(m_root));
        const qsizetype before = TransferQueue::shared().jobs().size();
        ArchiveBrowser::open(QUrl(QStringLiteral("sftp://h/home/u/Foto.zip")), &pane);
        QCOMPARE(TransferQueue::shared().jobs().size(), before);
        QVERIFY(pane.errorMessage().contains(QLatin1String("server")));
    }

    void leavingAndGoingUp()
    {
        FileBrowserModel pane(u(m_root));
        // The name is the last part of the path. The expected value takes whatever follows
        // "browse" in it, because the temporary folder may have a suffix.
        QCOMPARE(pane.displayName(), QStringLiteral("browse") + m_root.section(QStringLiteral("browse"), -1));
        pane.leaveArchive();
        QCOMPARE(pane.currentURL(), u(m_root));

        // Opening the archive as an item of the pane leads to the same extraction as
        // ArchiveBrowser::open().
        pane.open({ u(m_zip) });
        const QString root = rootOf(m_zip);
        QTRY_COMPARE(pane.currentURL(), u(root));
        pane.navigate(u(root + QStringLiteral("/Progetto/sotto")), true);
        QCOMPARE(pane.displayName(), QStringLiteral("sotto"));
        // Leaves from two levels down in one step, to the folder that holds the archive, with the
        // archive selected.
        pane.leaveArchive();
        QCOMPARE(pane.currentURL(), u(m_root));
        QCOMPARE(pane.selection(), QSet<QUrl>({ u(m_zip) }));

        pane.navigate(u(root + QStringLiteral("/Progetto")), true);
        pane.goUp();
        QCOMPARE(pane.currentURL(), u(root));
        // Above the root of the extraction lies the cache folder, which must not be shown: going
        // up leads to the archive's own folder instead.
        pane.goUp();
        QCOMPARE(pane.currentURL(), u(m_root));
        QCOMPARE(pane.selection(), QSet<QUrl>({ u(m_zip) }));

        // The path "/" has no last part to take a name from.
        FileBrowserModel top(u(QStringLiteral("/")));
        QCOMPARE(top.displayName(), QStringLiteral("/"));
    }

    void compressTitles()
    {
        for (const char* name : { "Relazione.pdf", "a", "b" })
            TestEnvironment::writeFile(m_root + QLatin1Char('/') + QLatin1String(name), "x");
        FileBrowserModel pane(u(m_root));
        const qsizetype before = TransferQueue::shared().jobs().size();
        // An empty selection adds nothing: the list below has two titles for three calls.
        PaneArchives::compress(pane, {}, ArchiveFormat::zip);
        PaneArchives::compress(pane, { u(m_root + QStringLiteral("/Relazione.pdf")) }, ArchiveFormat::zip);
        PaneArchives::compress(pane,
            { u(m_root + QStringLiteral("/Relazione.pdf")), u(m_root + QStringLiteral("/a")), u(m_root + QStringLiteral("/b")) },
            ArchiveFormat::tarGz);
        QCOMPARE(titles().mid(before),
            QStringList({ QStringLiteral("Comprime «Relazione.pdf» in zip"), QStringLiteral("Comprime 3 elementi in tar.gz") }));
        QVERIFY(TransferQueue::shared().waitForIdle());
        // A single item gives its full name to the archive, suffix included: Relazione.pdf becomes
        // Relazione.pdf.zip. Several items share the name "Archivio".
        QTRY_VERIFY(QFileInfo::exists(m_root + QStringLiteral("/Relazione.pdf.zip")));
        QTRY_VERIFY(QFileInfo::exists(m_root + QStringLiteral("/Archivio.tar.gz")));
    }

    void extractQueuesOneJobPerArchive()
    {
        const QString other = m_root + QStringLiteral("/Altro.tar.gz");
        QCOMPARE(
            tool(QStringLiteral("bsdtar"), { QStringLiteral("-czf"), other, QStringLiteral("-C"), m_root, QStringLiteral("in") }),
            0);
        TestEnvironment::writeFile(m_root + QStringLiteral("/nota.txt"), "x");
        const QString dest = m_root + QStringLiteral("/destinazione");
        QVERIFY(QDir().mkpath(dest));
        FileBrowserModel pane(u(m_root));
        const qsizetype before = TransferQueue::shared().jobs().size();
        // A folder and a text file are mixed in with the two archives; they are passed over
        // without a job. The titles come out as Altro, then Foto, although the call names them the
        // other way round.
        PaneArchives::extract(
            pane, { u(m_zip), u(m_root + QStringLiteral("/in")), u(m_root + QStringLiteral("/nota.txt")), u(other) }, u(dest));
        QCOMPARE(
            titles().mid(before), QStringList({ QStringLiteral("Estrae «Altro.tar.gz»"), QStringLiteral("Estrae «Foto.zip»") }));
        QVERIFY(TransferQueue::shared().waitForIdle());
        // Foto.zip has two entries at its top and gets a folder of its own name; Altro.tar.gz has
        // only "in", which is placed directly.
        QTRY_COMPARE(names(dest), QStringList({ "Foto", "in" }));
        QCOMPARE(names(dest + QStringLiteral("/Foto")), QStringList({ "Progetto", "b.txt" }));
    }

    void serverItemsAreRefusedWithAMessage()
    {
        FileBrowserModel pane(u(m_root));
        const qsizetype before = TransferQueue::shared().jobs().size();
        PaneArchives::compress(pane, { QUrl(QStringLiteral("sftp://h/home/u/a.txt")) }, ArchiveFormat::zip);
        QVERIFY(pane.errorMessage().contains(QLatin1String("server")));
        // Cleared between the calls, or the next check would pass on the message of the one
        // before.
        pane.clearErrorMessage();
        PaneArchives::extract(pane, { QUrl(QStringLiteral("ftp://h/pub/a.zip")) });
        QVERIFY(pane.errorMessage().contains(QLatin1String("server")));
        pane.clearErrorMessage();
        // Here the archive is local and only the destination is on a server; that alone is enough
        // to refuse.
        PaneArchives::extract(pane, { u(m_zip) }, QUrl(QStringLiteral("s3://bucket/cartella")));
        QVERIFY(pane.errorMessage().contains(QLatin1String("server")));
        QCOMPARE(TransferQueue::shared().jobs().size(), before);
    }
};

// The function has to see the arguments before Qt Test reads them, since Qt Test does not know
// --hold-extraction.
BRIVEL_TEST_GUI_MAIN_CHILD(ArchiveBrowserTest, holdExtraction)
#include "tst_archivebrowser.moc"
