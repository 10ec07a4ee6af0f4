#include "TestEnvironment.h"

#include "platform/ClaimJournal.h"
#include "platform/FileOps.h"
#include "platform/JournalRecord.h"
#include "platform/JournalSweep.h"
#include "platform/RecordFile.h"

#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QScopeGuard>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

// The journal of claims, hidden names and temporaries: a sweep never acts on a record a
// live process holds, removes or puts back only the very item a record names, leaves and
// names anything in doubt, and a volume that does not answer holds up only its own record.
// The windows a sweep could meet are forced open through the hooks of the journal and of
// FileOps, and killed processes are this program started again as a helper.
namespace
{
using Kind = ClaimJournal::Kind;

QByteArray enc(const QString& path)
{
    return QFile::encodeName(path);
}

QByteArray contentsOf(const QByteArray& path)
{
    QByteArray bytes;
    return FileOps::readRegularFile(path, 1 << 20, &bytes) == 0 ? bytes : QByteArray("<illeggibile>");
}

void stopAt(FileOps::ClaimStep step, const QByteArray&);
FileOps::ClaimStep g_stopStep = FileOps::ClaimStep::claimed;

void stopAt(FileOps::ClaimStep step, const QByteArray&)
{
    if (step != g_stopStep)
        return;
    std::printf("stopped\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}

// The helper's side, in a process of its own:
//   --sweep                     sweeps and prints "removed R put-back P waiting W", then each item left
//   --rename FROM TO STEP       renames FROM onto a claim of TO, prints "stopped" at STEP (made,
//                               claimed, renamed) and waits there to be killed
std::optional<int> helper(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--sweep") == 0) {
        const JournalSweep::Report report = JournalSweep::run();
        std::printf("removed %d put-back %d waiting %d\n", report.removed, report.putBack, report.waiting);
        for (const JournalSweep::Left& left : report.left)
            std::printf("%s\n", left.path.constData());
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "--rename") == 0) {
        g_stopStep = std::strcmp(argv[4], "renamed") == 0 ? FileOps::ClaimStep::renamed
            : std::strcmp(argv[4], "made") == 0           ? FileOps::ClaimStep::made
                                                          : FileOps::ClaimStep::claimed;
        FileOps::setClaimHook(stopAt);
        std::printf("result %d\n", FileOps::renameOntoClaim(argv[2], argv[3]));
        return 0;
    }
    return std::nullopt;
}

struct Swept {
    int removed = -1;
    int putBack = -1;
    int waiting = -1;
    QList<QByteArray> left;
};

// A sweep by another process.
Swept sweepElsewhere()
{
    QProcess process;
    process.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--sweep") });
    Swept swept;
    if (!process.waitForFinished(60000))
        return swept;
    QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
    const QList<QByteArray> counts = lines.value(0).split(' ');
    if (counts.size() == 6) {
        swept.removed = counts.at(1).toInt();
        swept.putBack = counts.at(3).toInt();
        swept.waiting = counts.at(5).toInt();
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (!lines.at(i).isEmpty())
            swept.left.append(lines.at(i));
    }
    return swept;
}

Swept sweepHere()
{
    const JournalSweep::Report report = JournalSweep::run();
    Swept swept { report.removed, report.putBack, report.waiting, {} };
    for (const JournalSweep::Left& left : report.left)
        swept.left.append(left.path);
    return swept;
}

// Renames `from` onto a claim of `to` in a process killed with SIGKILL at `step`: nothing
// of the program runs after it. Empty, or what went wrong.
QByteArray killedAt(const QByteArray& from, const QByteArray& to, const char* step)
{
    QProcess process;
    process.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--rename"), QFile::decodeName(from), QFile::decodeName(to), QString::fromLatin1(step) });
    if (!process.waitForStarted())
        return "not started";
    QByteArray said;
    (void)QTest::qWaitFor(
        [&] { return (said += process.readAllStandardOutput()).contains("stopped") || process.state() == QProcess::NotRunning; },
        60000);
    if (process.state() != QProcess::Running || !said.contains("stopped"))
        return said + process.readAllStandardError();
    process.kill();
    process.waitForFinished();
    return {};
}

// A record as a run of another boot left it, on a volume whose inode numbers say nothing
// across mounts (an exFAT stick): what it recorded can't be judged by numbers. Under the
// journal's dot name when `staged` (its maker died before it was published).
void writeForeignRecord(JournalRecord::Kind kind, QList<JournalRecord::Entry> entries, bool staged = false)
{
    for (JournalRecord::Entry& entry : entries) {
        for (std::optional<ItemIdentity>* id : { &entry.identity, &entry.homeIdentity }) {
            if (*id) {
                (*id)->inode += 1000; // numbered anew at the next mount
                (*id)->mount = 4242;
                (*id)->fileSystem = 0x2011bab0; // exFAT
            }
        }
    }
    const JournalRecord record { true, kind, QDateTime::currentSecsSinceEpoch(), "another-boot", entries, 0 };
    const QByteArray name = staged ? RecordFile::stagedPrefix + FileOps::randomTag() : FileOps::randomTag();
    TestEnvironment::writeFile(QFile::decodeName(ClaimJournal::folder() + '/' + name), record.toText());
}

QStringList journalNames()
{
    return QDir(QFile::decodeName(ClaimJournal::folder())).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The window a test forces open: what runs there.
enum class Sweeper { none, here, elsewhere };
Sweeper g_sweeper = Sweeper::none;
std::atomic<int> g_sweptRemoved { 0 };
std::atomic<bool> g_sweptOnce { false };

void sweepOnce()
{
    if (g_sweeper == Sweeper::none || g_sweptOnce.exchange(true))
        return;
    const Swept swept = g_sweeper == Sweeper::here ? sweepHere() : sweepElsewhere();
    g_sweptRemoved += swept.removed;
}

void sweepWhenCreated(ClaimJournal::Step step, const QByteArray& path)
{
    if (step != ClaimJournal::Step::created || g_sweptOnce)
        return;
    // As old as a record under its dot name that a killed process left: only its lock (or
    // this process's own set) can keep a sweep from taking it.
    const struct timespec old[2] = { { ::time(nullptr) - 600, 0 }, { ::time(nullptr) - 600, 0 } };
    ::utimensat(AT_FDCWD, path.constData(), old, 0);
    sweepOnce();
}

FileOps::ClaimStep g_sweepStep = FileOps::ClaimStep::claimed;
void sweepAtStep(FileOps::ClaimStep step, const QByteArray&)
{
    if (step == g_sweepStep)
        sweepOnce();
}

// A check that does not answer, as on a volume whose server has stopped, until let go.
struct Hang {
    std::mutex lock;
    std::condition_variable released;
    QByteArray path;
    bool hanging = false;
    std::atomic<bool> reached { false };
};
Hang g_hang;

void hangAtCheck(ClaimJournal::Step step, const QByteArray& path)
{
    if (step != ClaimJournal::Step::checking)
        return;
    std::unique_lock guard(g_hang.lock);
    if (path != g_hang.path)
        return;
    g_hang.reached = true;
    g_hang.released.wait(guard, [] { return !g_hang.hanging; });
}
} // namespace

class ClaimJournalTest : public QObject
{
    Q_OBJECT

    QByteArray m_dir;

private slots:
    void init()
    {
        m_dir = enc(TestEnvironment::makeTempDir(QStringLiteral("journal")));
        for (const QString& name : journalNames())
            QFile::remove(QFile::decodeName(ClaimJournal::folder()) + QLatin1Char('/') + name);
        g_sweeper = Sweeper::none;
        g_sweptOnce = false;
        g_sweptRemoved = 0;
    }

    void cleanup()
    {
        ClaimJournal::setHook(nullptr);
        FileOps::setClaimHook(nullptr);
        ClaimJournal::setCheckBound(std::chrono::milliseconds(5000));
    }

    // A sweep, of this process or of another, in every window of a rename onto a claim:
    // while the record is still under its dot name and not locked, once the claim stands,
    // and right after the user's item took the claim's place. It takes nothing: the user's
    // file and the empty folder just made both end under the new name, and the record goes.
    void sweepNeverTakesALiveClaim_data()
    {
        QTest::addColumn<int>("window"); // 0 record made, not locked; 1 claim made; 2 renamed onto it
        QTest::addColumn<int>("sweeper");
        QTest::addColumn<bool>("folder");
        // clang-format off
        QTest::newRow("record not locked yet, this process, file") << 0 << int(Sweeper::here) << false;
        QTest::newRow("record not locked yet, another process, file") << 0 << int(Sweeper::elsewhere) << false;
        QTest::newRow("record not locked yet, another process, empty folder") << 0 << int(Sweeper::elsewhere) << true;
        QTest::newRow("claim made, this process, file") << 1 << int(Sweeper::here) << false;
        QTest::newRow("claim made, another process, file") << 1 << int(Sweeper::elsewhere) << false;
        QTest::newRow("claim made, another process, empty folder") << 1 << int(Sweeper::elsewhere) << true;
        QTest::newRow("renamed onto the claim, this process, file") << 2 << int(Sweeper::here) << false;
        QTest::newRow("renamed onto the claim, another process, file") << 2 << int(Sweeper::elsewhere) << false;
        QTest::newRow("renamed onto the claim, this process, empty folder") << 2 << int(Sweeper::here) << true;
        QTest::newRow("renamed onto the claim, another process, empty folder") << 2 << int(Sweeper::elsewhere) << true;
        // clang-format on
    }

    void sweepNeverTakesALiveClaim()
    {
        QFETCH(int, window);
        QFETCH(int, sweeper);
        QFETCH(bool, folder);
        const QByteArray from = m_dir + "/Nuova cartella";
        const QByteArray to = m_dir + "/destinazione";
        if (folder)
            QCOMPARE(::mkdir(from.constData(), 0755), 0);
        else
            TestEnvironment::writeFile(QFile::decodeName(from), "dati importanti dell'utente");
        g_sweeper = Sweeper(sweeper);
        if (window == 0) {
            ClaimJournal::setHook(sweepWhenCreated);
        } else {
            g_sweepStep = window == 1 ? FileOps::ClaimStep::claimed : FileOps::ClaimStep::renamed;
            FileOps::setClaimHook(sweepAtStep);
        }

        QCOMPARE(FileOps::renameOntoClaim(from, to), 0);
        QVERIFY(g_sweptOnce);
        QCOMPARE(g_sweptRemoved.load(), 0);
        QVERIFY(!FileOps::entryExists(from));
        struct stat st {
        };
        QCOMPARE(::lstat(to.constData(), &st), 0);
        if (folder)
            QVERIFY(S_ISDIR(st.st_mode));
        else
            QCOMPARE(contentsOf(to), QByteArray("dati importanti dell'utente"));
        QCOMPARE(journalNames(), QStringList());
    }

    // A process killed at each step of a rename onto a claim. Killed once the claim stands,
    // recorded or not yet: the empty claim is the item it made (by its identity, or by the
    // item that was to take its place, still where it was), and a sweep removes it. Killed
    // right after the rename: the user's file, or the empty folder just made, stands where
    // the claim was, and stays; the record goes without a word, as its claim is gone.
    void killedRenames_data()
    {
        QTest::addColumn<QByteArray>("step");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("elsewhere"); // swept by another process
        // clang-format off
        QTest::newRow("killed before the claim's identity, file") << QByteArray("made") << false << false;
        QTest::newRow("killed before the claim's identity, folder") << QByteArray("made") << true << true;
        QTest::newRow("killed after the claim, file") << QByteArray("claimed") << false << false;
        QTest::newRow("killed after the claim, folder") << QByteArray("claimed") << true << true;
        QTest::newRow("killed after the rename, file") << QByteArray("renamed") << false << false;
        QTest::newRow("killed after the rename, file, another process") << QByteArray("renamed") << false << true;
        QTest::newRow("killed after the rename, empty folder") << QByteArray("renamed") << true << false;
        // clang-format on
    }

    void killedRenames()
    {
        QFETCH(QByteArray, step);
        QFETCH(bool, folder);
        QFETCH(bool, elsewhere);
        const QByteArray from = m_dir + "/Nuova cartella";
        const QByteArray to = m_dir + "/Album";
        if (folder)
            QCOMPARE(::mkdir(from.constData(), 0755), 0);
        else
            TestEnvironment::writeFile(QFile::decodeName(from), "dati importanti dell'utente");
        const QByteArray failed = killedAt(from, to, step.constData());
        QVERIFY2(failed.isEmpty(), failed.constData());
        QCOMPARE(journalNames().size(), 1);

        const Swept swept = elsewhere ? sweepElsewhere() : sweepHere();
        QCOMPARE(swept.left, QList<QByteArray>());
        QCOMPARE(swept.waiting, 0);
        QCOMPARE(journalNames(), QStringList());
        if (step != "renamed") {
            QCOMPARE(swept.removed, 1);
            QVERIFY(!FileOps::entryExists(to));
            QVERIFY(FileOps::entryExists(from));
            return;
        }
        QCOMPARE(swept.removed, 0);
        QVERIFY(!FileOps::entryExists(from));
        struct stat st {
        };
        QCOMPARE(::lstat(to.constData(), &st), 0);
        if (folder)
            QVERIFY(S_ISDIR(st.st_mode));
        else
            QCOMPARE(contentsOf(to), QByteArray("dati importanti dell'utente"));
    }

    // After a crash the user removes the empty claim and makes an empty file or folder of
    // that name (the inode number may well be the claim's again), or pastes into the claim:
    // the item stays. The record held only a path and a time once; now it names the claim.
    void usersItemsAtAClaimStay_data()
    {
        QTest::addColumn<QString>("made"); // what the user did at the claim's name
        // Whether the sweep names it: 1 yes, 0 no, -1 either (named when the new item got the
        // claim's inode number again and only its change time tells them apart).
        QTest::addColumn<int>("named");
        // clang-format off
        QTest::newRow("empty file made anew") << QStringLiteral("file") << -1;
        QTest::newRow("empty folder made anew") << QStringLiteral("folder") << -1;
        QTest::newRow("pasted into the claim") << QStringLiteral("pasted") << 1;
        // clang-format on
    }

    void usersItemsAtAClaimStay()
    {
        QFETCH(QString, made);
        QFETCH(int, named);
        const bool folder = made != QLatin1String("file");
        const QByteArray from = m_dir + "/origine";
        const QByteArray to = m_dir + "/Album";
        if (folder)
            QCOMPARE(::mkdir(from.constData(), 0755), 0);
        else
            TestEnvironment::writeFile(QFile::decodeName(from), "x");
        const QByteArray failed = killedAt(from, to, "claimed");
        QVERIFY2(failed.isEmpty(), failed.constData());
        if (made == QLatin1String("pasted")) {
            TestEnvironment::writeFile(QFile::decodeName(to + "/foto.jpg"), "foto");
        } else {
            QCOMPARE(folder ? ::rmdir(to.constData()) : ::unlink(to.constData()), 0);
            if (folder)
                QCOMPARE(::mkdir(to.constData(), 0755), 0);
            else
                TestEnvironment::writeFile(QFile::decodeName(to), "");
        }
        const Swept swept = sweepHere();
        QCOMPARE(swept.removed, 0);
        if (named >= 0)
            QCOMPARE(swept.left, named ? QList<QByteArray> { to } : QList<QByteArray>());
        QVERIFY(swept.left.isEmpty() || swept.left == QList<QByteArray> { to });
        QVERIFY(FileOps::entryExists(to));
        if (made == QLatin1String("pasted"))
            QCOMPARE(contentsOf(to + "/foto.jpg"), QByteArray("foto"));
        QCOMPARE(journalNames(), QStringList());
        QCOMPARE(ClaimJournal::releaseStaleAt(to), false);
    }

    // A job that meets a name a killed process claimed frees that one name, and only when it
    // is still the empty claim; other records are not touched.
    void releaseStaleAtFreesOnlyThatName()
    {
        const QByteArray from = m_dir + "/origine";
        TestEnvironment::writeFile(QFile::decodeName(from), "x");
        QVERIFY(killedAt(from, m_dir + "/uno", "claimed").isEmpty());
        QVERIFY(killedAt(from, m_dir + "/due", "claimed").isEmpty());
        QCOMPARE(journalNames().size(), 2);
        QCOMPARE(ClaimJournal::releaseStaleAt(m_dir + "/tre"), true); // nothing there
        QCOMPARE(ClaimJournal::releaseStaleAt(m_dir + "/./uno"), true);
        QVERIFY(!FileOps::entryExists(m_dir + "/uno"));
        QVERIFY(FileOps::entryExists(m_dir + "/due"));
        QCOMPARE(journalNames().size(), 1);
        // The user's own empty file of that name: not freed, and the record waits for a sweep.
        QCOMPARE(::unlink((m_dir + "/due").constData()), 0);
        TestEnvironment::writeFile(QFile::decodeName(m_dir + "/due"), "");
        QCOMPARE(ClaimJournal::releaseStaleAt(m_dir + "/due"), false);
        QVERIFY(FileOps::entryExists(m_dir + "/due"));
    }

    // One stale claim on a volume that does not answer: the sweep gives up on it within its
    // bound and settles the others; a job's release of another name does not wait for it.
    // Once the volume answers, that thread does nothing more, and the next sweep removes it.
    void hungVolumeHoldsOnlyItsRecord()
    {
        const QByteArray from = m_dir + "/origine";
        TestEnvironment::writeFile(QFile::decodeName(from), "x");
        const QByteArray stuck = m_dir + "/bloccato";
        const QByteArray free = m_dir + "/libero";
        const QByteArray other = m_dir + "/altro";
        QVERIFY(killedAt(from, stuck, "claimed").isEmpty());
        QVERIFY(killedAt(from, free, "claimed").isEmpty());
        QVERIFY(killedAt(from, other, "claimed").isEmpty());
        {
            std::lock_guard guard(g_hang.lock);
            g_hang.path = stuck;
            g_hang.hanging = true;
            g_hang.reached = false;
        }
        auto letGo = [] {
            {
                std::lock_guard guard(g_hang.lock);
                g_hang.hanging = false;
            }
            g_hang.released.notify_all();
        };
        const auto released = qScopeGuard(letGo);
        ClaimJournal::setHook(hangAtCheck);
        ClaimJournal::setCheckBound(std::chrono::milliseconds(300));
        QElapsedTimer timer;
        timer.start();
        const Swept swept = sweepHere();
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(g_hang.reached);
        QCOMPARE(swept.removed, 2);
        QCOMPARE(swept.waiting, 1);
        QVERIFY(FileOps::entryExists(stuck));
        QVERIFY(!FileOps::entryExists(free));
        QVERIFY(!FileOps::entryExists(other));
        // The hung record is held by its thread: a job's release of its name leaves it.
        QCOMPARE(ClaimJournal::releaseStaleAt(stuck), false);
        letGo();
        ClaimJournal::setHook(nullptr);
        // Its thread ends without acting; then the claim is released by the next sweep.
        int removed = 0; // summed: QTRY_VERIFY looks at its condition once more at the end
        QTRY_VERIFY((removed += JournalSweep::run().removed) >= 1);
        QCOMPARE(removed, 1);
        QVERIFY(!FileOps::entryExists(stuck));
        QCOMPARE(journalNames(), QStringList());
    }

    // An item of the user's under a hidden name of ours goes back under its name, or under
    // its new name when the old one is taken, never replacing anything: a random name of
    // ours holds only what we put there (a volume may number an item anew when it is
    // moved). With both names taken it stays, is named, and its record waits for a later
    // sweep.
    void hiddenItemsGoBack_data()
    {
        QTest::addColumn<QString>(
            "standing"); // "" free, "home" old name taken, "both" both taken, "other" numbered anew under the hidden name
        QTest::addColumn<QString>("expected"); // where the item ends: "home", "also", "hidden"
        // clang-format off
        QTest::newRow("back under its name") << QString() << QStringLiteral("home");
        QTest::newRow("old name taken: under its new name") << QStringLiteral("home") << QStringLiteral("also");
        QTest::newRow("both taken: named") << QStringLiteral("both") << QStringLiteral("hidden");
        QTest::newRow("numbered anew under the hidden name") << QStringLiteral("other") << QStringLiteral("home");
        // clang-format on
    }

    void hiddenItemsGoBack()
    {
        QFETCH(QString, standing);
        QFETCH(QString, expected);
        const QByteArray home = m_dir + "/Foto.JPG";
        const QByteArray also = m_dir + "/Foto.jpg";
        const QByteArray hidden = m_dir + "/.brivel-rename-0123456789ABCDEF";
        TestEnvironment::writeFile(QFile::decodeName(home), "foto");
        {
            ClaimJournal::Record record;
            QCOMPARE(record.open(Kind::hidden, { { hidden, home, ClaimJournal::identityOf(home), also } }), 0);
            QCOMPARE(FileOps::renameNoReplace(home, hidden), 0);
            record.leave();
        }
        if (standing == QLatin1String("home") || standing == QLatin1String("both"))
            TestEnvironment::writeFile(QFile::decodeName(home), "altra");
        if (standing == QLatin1String("both"))
            TestEnvironment::writeFile(QFile::decodeName(also), "altra ancora");
        if (standing == QLatin1String("other")) {
            QCOMPARE(::rename(hidden.constData(), (m_dir + "/spostata").constData()), 0);
            TestEnvironment::writeFile(QFile::decodeName(hidden), "altro");
        }
        const Swept swept = sweepElsewhere();
        const QByteArray at = expected == QLatin1String("home") ? home : expected == QLatin1String("also") ? also : hidden;
        QCOMPARE(swept.putBack, expected == QLatin1String("hidden") ? 0 : 1);
        QCOMPARE(swept.left, expected == QLatin1String("hidden") ? QList<QByteArray> { hidden } : QList<QByteArray>());
        QCOMPARE(contentsOf(at), standing == QLatin1String("other") ? QByteArray("altro") : QByteArray("foto"));
        if (standing == QLatin1String("home") || standing == QLatin1String("both"))
            QCOMPARE(contentsOf(home), QByteArray("altra"));
        QCOMPARE(journalNames().size(), expected == QLatin1String("hidden") ? 1 : 0);
        if (expected != QLatin1String("hidden"))
            return;
        // Named again by the next sweep, and put back once a name is free.
        QCOMPARE(sweepHere().left, QList<QByteArray> { hidden });
        QCOMPARE(::unlink(also.constData()), 0);
        const Swept again = sweepHere();
        QCOMPARE(again.putBack, 1);
        QCOMPARE(contentsOf(also), QByteArray("foto"));
        QCOMPARE(journalNames(), QStringList());
    }

    // After a re-plug or a restart (a power cut changes the boot), a photo under a hidden
    // name of ours goes back whatever the numbers say: its old name, or its new one where
    // the old is taken. A record found whole under its dot name (the power cut came before
    // it was published) is read like any other. An empty claim of ours under the hidden name
    // beside the photo still at its name goes.
    void hiddenItemsGoBackAfterARestart_data()
    {
        QTest::addColumn<QString>("state"); // "hidden", "old name taken", "staged", "claim beside the photo"
        // clang-format off
        QTest::newRow("under the hidden name") << QStringLiteral("hidden");
        QTest::newRow("old name taken") << QStringLiteral("old name taken");
        QTest::newRow("record under its dot name") << QStringLiteral("staged");
        QTest::newRow("empty claim beside the photo") << QStringLiteral("claim beside the photo");
        // clang-format on
    }

    void hiddenItemsGoBackAfterARestart()
    {
        QFETCH(QString, state);
        const QByteArray home = m_dir + "/IMG_1.JPG";
        const QByteArray also = m_dir + "/IMG_1.jpg";
        const QByteArray hidden = m_dir + "/.brivel-rename-0123456789ABCDEF";
        TestEnvironment::writeFile(QFile::decodeName(home), "foto di 141929 byte");
        const std::optional<ItemIdentity> photo = ItemIdentity::of(home);
        QVERIFY(photo);
        if (state == QLatin1String("claim beside the photo"))
            TestEnvironment::writeFile(QFile::decodeName(hidden), "");
        else
            QCOMPARE(::rename(home.constData(), hidden.constData()), 0);
        if (state == QLatin1String("old name taken"))
            TestEnvironment::writeFile(QFile::decodeName(home), "un'altra");
        writeForeignRecord(JournalRecord::Kind::hidden, { { hidden, home, photo, also } }, state == QLatin1String("staged"));
        const Swept swept = sweepHere();
        QCOMPARE(swept.left, QList<QByteArray>());
        QVERIFY(!FileOps::entryExists(hidden));
        QCOMPARE(journalNames(), QStringList());
        if (state == QLatin1String("claim beside the photo")) {
            QCOMPARE(swept.removed, 1);
            QCOMPARE(swept.putBack, 0);
            QCOMPARE(contentsOf(home), QByteArray("foto di 141929 byte"));
            return;
        }
        QCOMPARE(swept.putBack, 1);
        const bool taken = state == QLatin1String("old name taken");
        QCOMPARE(contentsOf(taken ? also : home), QByteArray("foto di 141929 byte"));
    }

    // A claim whose identity never reached its record (killed in the moment after it was
    // made), or can't be judged after a re-plug: it goes when it is an empty item of the
    // kind made, made when the record was written, while the item that was to take its
    // place still stands where it was. Anything else at the name stays, and is named when
    // it may be ours.
    void unjudgedClaims_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<bool>("named");
        // clang-format off
        QTest::newRow("empty, source in place") << QStringLiteral("empty") << true << false;
        QTest::newRow("empty folder, folder source in place") << QStringLiteral("folder") << true << false;
        QTest::newRow("filled since") << QStringLiteral("filled") << false << true;
        QTest::newRow("made long before the record") << QStringLiteral("old") << false << true;
        QTest::newRow("the source took its place") << QStringLiteral("moved") << false << false;
        QTest::newRow("another kind than the source's") << QStringLiteral("kind") << false << true;
        // clang-format on
    }

    void unjudgedClaims()
    {
        QFETCH(QString, state);
        QFETCH(bool, removed);
        QFETCH(bool, named);
        const QByteArray source = m_dir + "/Foto.JPG";
        const QByteArray claim = m_dir + "/Album";
        const bool folder = state == QLatin1String("folder");
        if (folder)
            QCOMPARE(::mkdir(source.constData(), 0755), 0);
        else
            TestEnvironment::writeFile(QFile::decodeName(source), "foto");
        const std::optional<ItemIdentity> sourceId = ItemIdentity::of(source);
        if (state == QLatin1String("moved")) {
            TestEnvironment::writeFile(QFile::decodeName(claim), "");
            QCOMPARE(::unlink(source.constData()), 0); // an empty file of the user's took the claim's place
        } else if (folder || state == QLatin1String("kind")) {
            QCOMPARE(::mkdir(claim.constData(), 0700), 0);
        } else {
            TestEnvironment::writeFile(QFile::decodeName(claim), state == QLatin1String("filled") ? "nuovo" : "");
        }
        JournalRecord record { true, JournalRecord::Kind::claim, QDateTime::currentSecsSinceEpoch(), "another-boot",
            { { claim, source, std::nullopt, {}, sourceId } }, 0 };
        if (state == QLatin1String("old"))
            record.made -= 3600;
        TestEnvironment::writeFile(QFile::decodeName(ClaimJournal::folder() + '/' + FileOps::randomTag()), record.toText());
        const Swept swept = sweepHere();
        QCOMPARE(swept.removed, removed ? 1 : 0);
        QCOMPARE(swept.left, named ? QList<QByteArray> { claim } : QList<QByteArray>());
        QCOMPARE(FileOps::entryExists(claim), !removed);
        QVERIFY(state == QLatin1String("moved") || FileOps::entryExists(source));
        QCOMPARE(journalNames(), QStringList());
    }

    // A temporary folder of ours into which something was put after its maker's last sign
    // of life (a file the user saved there after a kill) stays whole and is named, every
    // sweep, until it holds only what its maker put there.
    void temporaryFolderWithTheUsersFileStays()
    {
        JournalSweep::setLifeMargin(std::chrono::milliseconds(0));
        const auto restore = qScopeGuard([] { JournalSweep::setLifeMargin(std::chrono::milliseconds(2000)); });
        const QByteArray temporary = m_dir + "/.brivel-extract-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
        TestEnvironment::writeFile(QFile::decodeName(temporary + "/estratto/uno.txt"), "uno");
        // The newest of its items: its maker's last sign of life.
        struct stat ours {
        };
        for (const QByteArray& item : { temporary + "/estratto", temporary + "/estratto/uno.txt" }) {
            struct stat st {
            };
            QCOMPARE(::lstat(item.constData(), &st), 0);
            if (st.st_ctim.tv_sec > ours.st_ctim.tv_sec
                || (st.st_ctim.tv_sec == ours.st_ctim.tv_sec && st.st_ctim.tv_nsec > ours.st_ctim.tv_nsec))
                ours = st;
        }
        {
            ClaimJournal::Record record;
            QCOMPARE(record.open(Kind::temporary, { { temporary, {}, ItemIdentity::of(temporary), {} } }, false), 0);
            record.leave(); // as a killed run leaves it
        }
        const QString name = journalNames().value(0);
        const struct timespec alive[2] = { ours.st_ctim, ours.st_ctim };
        QCOMPARE(::utimensat(AT_FDCWD, (ClaimJournal::folder() + '/' + QFile::encodeName(name)).constData(), alive, 0), 0);
        // Saved after it (rewritten until the clock shows a later time).
        const QByteArray saved = temporary + "/lettera.odt";
        QTRY_VERIFY([&] {
            TestEnvironment::writeFile(QFile::decodeName(saved), "la lettera dell'utente");
            struct stat st {
            };
            return ::lstat(saved.constData(), &st) == 0
                && (st.st_ctim.tv_sec > ours.st_ctim.tv_sec
                    || (st.st_ctim.tv_sec == ours.st_ctim.tv_sec && st.st_ctim.tv_nsec > ours.st_ctim.tv_nsec));
        }());
        Swept swept = sweepHere();
        QCOMPARE(swept.removed, 0);
        QCOMPARE(swept.left, QList<QByteArray> { temporary });
        QCOMPARE(contentsOf(saved), QByteArray("la lettera dell'utente"));
        QCOMPARE(journalNames().size(), 1);
        // Once the user took it out, what stays is the maker's own, and goes.
        QCOMPARE(::rename(saved.constData(), (m_dir + "/lettera.odt").constData()), 0);
        swept = sweepHere();
        QCOMPARE(swept.removed, 1);
        QVERIFY(!FileOps::entryExists(temporary));
        QCOMPARE(contentsOf(m_dir + "/lettera.odt"), QByteArray("la lettera dell'utente"));
        QCOMPARE(journalNames(), QStringList());
    }

    // A sweep for a volume that has just appeared looks only at the records of items on it.
    void sweepOfAVolumeTouchesOnlyIt()
    {
        const QByteArray stick = m_dir + "/chiavetta";
        const QByteArray other = m_dir + "/altro";
        for (const QByteArray& folder : { stick, other }) {
            TestEnvironment::writeFile(QFile::decodeName(folder + "/.brivel-rename-0123456789ABCDEF"), "foto");
            ClaimJournal::Record record;
            const QByteArray hidden = folder + "/.brivel-rename-0123456789ABCDEF";
            QCOMPARE(record.open(Kind::hidden, { { hidden, folder + "/Foto.JPG", ItemIdentity::of(hidden), {} } }), 0);
            record.leave();
        }
        const JournalSweep::Report report = JournalSweep::run({ stick });
        QCOMPARE(report.putBack, 1);
        QCOMPARE(contentsOf(stick + "/Foto.JPG"), QByteArray("foto"));
        QVERIFY(FileOps::entryExists(other + "/.brivel-rename-0123456789ABCDEF"));
        QCOMPARE(journalNames().size(), 1);
        QCOMPARE(JournalSweep::run().putBack, 1);
        QCOMPARE(contentsOf(other + "/Foto.JPG"), QByteArray("foto"));
    }

    // Items under our hidden name forms that no record names (their record was lost) are
    // named when a sweep looks at their folder; those a record names are not.
    void unrecordedHiddenNamesAreNamed()
    {
        const QByteArray orphan = m_dir + "/.brivel-rename-7E57AB1E00000000";
        TestEnvironment::writeFile(QFile::decodeName(orphan), "foto senza registro");
        const QByteArray partial = m_dir + "/.brivel-partial-0123456789abcdef";
        TestEnvironment::writeFile(QFile::decodeName(partial), "mezzo");
        {
            ClaimJournal::Record record;
            QCOMPARE(record.open(Kind::temporary, { { partial, {}, ItemIdentity::of(partial), {} } }, false), 0);
            record.leave();
        }
        const Swept swept = sweepHere();
        QCOMPARE(swept.removed, 1);
        QCOMPARE(swept.left, QList<QByteArray> { orphan });
        QCOMPARE(contentsOf(orphan), QByteArray("foto senza registro"));
    }

    // Temporaries go only when the journal shows they are the items made: by identity, or by
    // the random name given them before anything stood there when no identity was written
    // yet; a name of the user's of the same form and anything that took the name since stay.
    void temporariesGoOnlyWhenProvablyOurs_data()
    {
        QTest::addColumn<QString>("state"); // "file", "tree", "unknown" (no identity), "replaced", "unrecorded"
        QTest::addColumn<bool>("removed");
        QTest::addColumn<bool>("named");
        // clang-format off
        QTest::newRow("partial file") << QStringLiteral("file") << true << false;
        QTest::newRow("folder tree") << QStringLiteral("tree") << true << false;
        QTest::newRow("record without identity: its random name") << QStringLiteral("unknown") << true << false;
        QTest::newRow("another file took the name") << QStringLiteral("replaced") << false << false;
        QTest::newRow("no record: the user's own") << QStringLiteral("unrecorded") << false << false;
        // clang-format on
    }

    void temporariesGoOnlyWhenProvablyOurs()
    {
        QFETCH(QString, state);
        QFETCH(bool, removed);
        QFETCH(bool, named);
        const QByteArray path = m_dir + "/.brivel-partial-0123456789abcdef";
        if (state == QLatin1String("tree"))
            TestEnvironment::writeFile(QFile::decodeName(path + "/sotto/pezzo.bin"), "pezzo");
        else
            TestEnvironment::writeFile(QFile::decodeName(path), "mezzo");
        if (state != QLatin1String("unrecorded")) {
            ClaimJournal::Record record;
            const std::optional<ClaimJournal::Identity> identity
                = state == QLatin1String("unknown") ? std::nullopt : ClaimJournal::identityOf(path);
            QCOMPARE(record.open(Kind::temporary, { { path, {}, identity, {} } }, false), 0);
            record.leave();
        }
        if (state == QLatin1String("replaced")) {
            QCOMPARE(::rename(path.constData(), (m_dir + "/altrove").constData()), 0);
            TestEnvironment::writeFile(QFile::decodeName(path), "dell'utente");
        }
        const Swept swept = sweepHere();
        QCOMPARE(swept.removed, removed ? 1 : 0);
        QCOMPARE(swept.left, named ? QList<QByteArray> { path } : QList<QByteArray>());
        QCOMPARE(FileOps::entryExists(path), !removed);
        QCOMPARE(journalNames(), QStringList());
    }

    // What waits: a record whose volume is not there (its folder is gone), and a record this
    // process still holds, which no sweep ever looks at.
    void recordsThatWait()
    {
        ClaimJournal::Record away;
        QCOMPARE(away.open(Kind::claim, { { "/nonexistent/brivel-volume/Album", {}, std::nullopt, {} } }), 0);
        away.leave();
        ClaimJournal::Record held;
        const QByteArray claim = m_dir + "/Album";
        QCOMPARE(::mkdir(claim.constData(), 0700), 0);
        QCOMPARE(held.open(Kind::claim, { { claim, {}, ClaimJournal::identityOf(claim), {} } }), 0);
        for (const Swept& swept : { sweepHere(), sweepElsewhere() }) {
            QCOMPARE(swept.removed, 0);
            QCOMPARE(swept.waiting, 1);
            QCOMPARE(swept.left, QList<QByteArray>());
        }
        QVERIFY(FileOps::entryExists(claim));
        QCOMPARE(journalNames().size(), 2);
        held.drop();
        QCOMPARE(journalNames().size(), 1);
    }

    // A temporary file on a server can't be proven ours: a killed transfer's is named once.
    void serverTemporariesAreNamed()
    {
        const QByteArray url = "sftp://anna@server.example:2222/cartella/.foto.jpg.brivel-abc.part";
        {
            ClaimJournal::Record record;
            QCOMPARE(record.open(Kind::remote, { { url, {}, std::nullopt, {} } }, false), 0);
            QVERIFY(ClaimJournal::heldAt(url));
            record.leave();
        }
        QVERIFY(!ClaimJournal::heldAt(url));
        QCOMPARE(sweepHere().left, QList<QByteArray> { url });
        QCOMPARE(journalNames(), QStringList());
    }

    // A record of the earlier form held a time and a path, no identity: its item is named,
    // never removed.
    void olderRecordsOnlyName()
    {
        const QByteArray claim = m_dir + "/vuoto.txt";
        TestEnvironment::writeFile(QFile::decodeName(claim), "");
        TestEnvironment::writeFile(QFile::decodeName(ClaimJournal::folder() + "/0123456789abcdef"),
            "f\n" + QByteArray::number(::time(nullptr)) + '\n' + claim);
        const Swept swept = sweepHere();
        QCOMPARE(swept.removed, 0);
        QCOMPARE(swept.left, QList<QByteArray> { claim });
        QVERIFY(FileOps::entryExists(claim));
        QCOMPARE(journalNames(), QStringList());
    }

    // A record cut short or garbled is never read as one: nothing it seems to name is touched.
    void damagedRecordsProveNothing()
    {
        const QByteArray claim = m_dir + "/vuoto.txt";
        TestEnvironment::writeFile(QFile::decodeName(claim), "");
        {
            ClaimJournal::Record record;
            QCOMPARE(record.open(Kind::claim, { { claim, {}, ClaimJournal::identityOf(claim), {} } }), 0);
            record.leave();
        }
        const QString name = journalNames().value(0);
        QFile file(QFile::decodeName(ClaimJournal::folder()) + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray text = file.readAll();
        text.replace("kind claim", "kind claix");
        QVERIFY(file.seek(0));
        QCOMPARE(file.write(text), text.size());
        file.close();
        const Swept swept = sweepHere();
        QCOMPARE(swept.removed, 0);
        QVERIFY(FileOps::entryExists(claim));
    }
};

BRIVEL_TEST_MAIN_CHILD(ClaimJournalTest, helper)
#include "tst_claimjournal.moc"
