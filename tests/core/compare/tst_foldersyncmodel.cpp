#include "core/compare/FolderSyncModel.h"

#include "../../support/TestEnvironment.h"
#include "../../support/TestFiles.h"
#include "core/activity/ActivityLog.h"
#include "core/transfers/TransferQueue.h"
#include "core/transfers/TransferSettings.h"
#include "core/transfers/TransferWorker.h"
#include "platform/FileOps.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace
{
QUrl url(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

void file(const QString& path, const QByteArray& content, time_t seconds)
{
    TestEnvironment::writeFile(path, content);
    struct timeval times[2] = { { seconds, 0 }, { seconds, 0 } };
    ::utimes(QFile::encodeName(path).constData(), times);
}

using TestFiles::readFile;

// The file `name` in both folders, newer on the left ("left <name>") than on the right
// ("right <name>").
void newerOnTheLeft(const QString& left, const QString& right, const QString& name)
{
    file(left + QLatin1Char('/') + name, "left " + name.toUtf8(), 9000);
    file(right + QLatin1Char('/') + name, "right " + name.toUtf8(), 5000);
}

// How many items of that name went to the home Trash.
int trashedCount(const QString& name)
{
    const QString home = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash/files");
    QDirIterator it(home, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    int count = 0;
    while (it.hasNext())
        if (it.next().section(QLatin1Char('/'), -1).startsWith(name))
            ++count;
    return count;
}

// Whether an item of that name went to the home Trash.
bool trashed(const QString& name)
{
    return trashedCount(name) > 0;
}

void waitAnalysed(FolderSyncModel& m)
{
    QTRY_VERIFY_WITH_TIMEOUT(!m.isAnalyzing(), 20000);
}

// A file at a path given as the disk's bytes (names that are not UTF-8), with its time.
void rawFile(const QByteArray& path, const QByteArray& content, time_t seconds)
{
    for (qsizetype slash = path.indexOf('/', 1); slash > 0; slash = path.indexOf('/', slash + 1))
        ::mkdir(path.left(slash).constData(), 0755);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, content.constData(), size_t(content.size())), ssize_t(content.size()));
    ::close(fd);
    struct timeval times[2] = { { seconds, 0 }, { seconds, 0 } };
    QCOMPARE(::utimes(path.constData(), times), 0);
}

QByteArray rawRead(const QByteArray& path)
{
    QByteArray contents;
    return FileOps::readRegularFile(path, 1 << 20, &contents) == 0 ? contents : QByteArray("<none>");
}

// Holds the transfer queue: as many task jobs as may run at once, each waiting until
// released, so that a job queued behind them waits too.
class QueueHold
{
public:
    QueueHold()
    {
        for (int i = 0; i < TransferSettings::maxConcurrent(); ++i)
            TransferQueue::shared().enqueueTask(QStringLiteral("Attesa"), [released = m_released](JobControl&) {
                while (!released->load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            });
    }
    ~QueueHold() { release(); }
    void release() { m_released->store(true); }

private:
    std::shared_ptr<std::atomic<bool>> m_released = std::make_shared<std::atomic<bool>>(false);
};

// The file a replacement's hook rewrites in place, as the new copy stands complete under
// its hidden name: the last moment before the swap.
QByteArray g_rewrittenInPlace;
void rewriteInPlace(TransferWorker::ReplaceStep step)
{
    if (step != TransferWorker::ReplaceStep::written || g_rewrittenInPlace.isEmpty())
        return;
    const int fd = ::open(g_rewrittenInPlace.constData(), O_WRONLY | O_APPEND);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd, " (e altro)", 10);
        ::close(fd);
    }
    g_rewrittenInPlace.clear();
}
} // namespace

class TestFolderSyncModel : public QObject
{
    Q_OBJECT

    // Left: new.txt (only left), both.txt newer on the left, old.txt newer on the right,
    // diff.txt differing in size within the tolerance, dir/ only left, extra.txt and
    // extradir/ only right, mix a folder on the left and a file on the right.
    void makeTrees(const QString& root)
    {
        file(root + QStringLiteral("/L/new.txt"), "new", 5000);
        file(root + QStringLiteral("/L/both.txt"), "left both", 9000);
        file(root + QStringLiteral("/R/both.txt"), "right", 5000);
        file(root + QStringLiteral("/L/old.txt"), "left old", 5000);
        file(root + QStringLiteral("/R/old.txt"), "right old!", 9000);
        file(root + QStringLiteral("/L/diff.txt"), "aa", 5000);
        file(root + QStringLiteral("/R/diff.txt"), "bbb", 5000);
        file(root + QStringLiteral("/L/dir/inner.txt"), "inner", 5000);
        file(root + QStringLiteral("/R/extra.txt"), "extra", 5000);
        file(root + QStringLiteral("/R/extradir/x.txt"), "x", 5000);
        file(root + QStringLiteral("/L/mix/y.txt"), "y", 5000);
        file(root + QStringLiteral("/R/mix"), "mix", 5000);
        file(root + QStringLiteral("/L/sub/deep.txt"), "deep left", 9000);
        file(root + QStringLiteral("/R/sub/deep.txt"), "deep", 5000);
    }

private slots:
    void initTestCase() { qRegisterMetaType<ConflictResolution>(); }

    void folderChecks_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<QString>("message");
        const QString same = QStringLiteral("Le due cartelle sono la stessa.");
        const QString nested = QStringLiteral("Una cartella è dentro l'altra: non si possono sincronizzare.");
        QTest::newRow("same") << "a"
                              << "a" << same;
        QTest::newRow("same through dot-dot") << "a/b/.."
                                              << "a" << same;
        QTest::newRow("link to the other") << "a"
                                           << "linkToA" << same;
        QTest::newRow("inside") << "a"
                                << "a/b" << nested;
        QTest::newRow("inside through a link") << "linkToA/b"
                                               << "a" << nested;
        QTest::newRow("root") << "/"
                              << "a" << nested;
        QTest::newRow("prefix is not inside") << "a"
                                              << "ab"
                                              << "";
    }
    void folderChecks()
    {
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QDir().mkpath(dir.path() + QStringLiteral("/a/b"));
        QDir().mkpath(dir.path() + QStringLiteral("/ab"));
        QFile::link(dir.path() + QStringLiteral("/a"), dir.path() + QStringLiteral("/linkToA"));
        auto path = [&dir](const QString& p) { return p.startsWith(QLatin1Char('/')) ? p : dir.path() + QLatin1Char('/') + p; };
        FolderSyncModel m(url(path(left)), url(path(right)));
        waitAnalysed(m);
        QCOMPARE(m.message().value_or(QString()), message);
        if (!message.isEmpty())
            QVERIFY(m.entries().isEmpty());
        QVERIFY(!FolderSyncModel(QUrl(QStringLiteral("sftp://h/a")), url(path(right))).message()->isEmpty());
    }

    void actionsByMode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("actions"); // per entry in order, one letter: n r l R L
        // Entries in order: both, diff, dir, extra, extradir, mix, new, old, sub, sub/deep
        QTest::newRow("updateRight") << int(SyncMode::updateRight) << "rrrnnnrnnr";
        QTest::newRow("mirrorRight") << int(SyncMode::mirrorRight) << "rrrRRnrrnr";
        QTest::newRow("twoWay") << int(SyncMode::twoWay) << "rnrllnrlnr";
        QTest::newRow("updateLeft") << int(SyncMode::updateLeft) << "nlnllnnlnn";
    }
    void actionsByMode()
    {
        QFETCH(int, mode);
        QFETCH(QString, actions);
        QTemporaryDir dir;
        makeTrees(dir.path());
        FolderSyncModel m(url(dir.path() + QStringLiteral("/L")), url(dir.path() + QStringLiteral("/R")));
        waitAnalysed(m);
        m.setMode(SyncMode(mode));
        QString got;
        for (const SyncEntry& e : m.entries())
            got += QStringLiteral("nrlRL").at(int(m.action(e)));
        QCOMPARE(got, actions);
    }

    void visibleEntriesAndExclusions()
    {
        QTemporaryDir dir;
        file(dir.path() + QStringLiteral("/L/same/a"), "a", 5000);
        file(dir.path() + QStringLiteral("/R/same/a"), "a", 5000);
        file(dir.path() + QStringLiteral("/L/b"), "b", 5000);
        file(dir.path() + QStringLiteral("/L/c"), "c", 5000);
        FolderSyncModel m(url(dir.path() + QStringLiteral("/L")), url(dir.path() + QStringLiteral("/R")));
        waitAnalysed(m);
        QCOMPARE(m.entries().size(), 4);
        QCOMPARE(m.visibleEntries().size(), 2);
        m.setShowIdentical(true);
        QCOMPARE(m.visibleEntries().size(), 4);
        m.toggle(m.entries()[0]); // b
        QCOMPARE(m.plan().size(), 1);
        m.setCompareContent(true); // a new analysis forgets exclusions
        QVERIFY(m.excluded().isEmpty());
        waitAnalysed(m);
        QCOMPARE(m.plan().size(), 2);
    }

    // The four modes end to end: removals to the Trash, copies through the transfer
    // queue, whose replaced files go to the Trash too.
    void syncEndToEnd_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("updateRight") << int(SyncMode::updateRight);
        QTest::newRow("mirrorRight") << int(SyncMode::mirrorRight);
        QTest::newRow("twoWay") << int(SyncMode::twoWay);
        QTest::newRow("updateLeft") << int(SyncMode::updateLeft);
    }
    void syncEndToEnd()
    {
        QFETCH(int, mode);
        QTemporaryDir dir;
        makeTrees(dir.path());
        const QString L = dir.path() + QStringLiteral("/L");
        const QString R = dir.path() + QStringLiteral("/R");
        FolderSyncModel m(url(L), url(R));
        waitAnalysed(m);
        m.setMode(SyncMode(mode));
        const int planned = int(m.plan().size());
        const qsizetype jobsBefore = TransferQueue::shared().jobs().size();
        bool started = false;
        m.execute([&started](bool s) { started = s; });
        QTRY_VERIFY(started);
        QVERIFY(!m.isApplying());
        QVERIFY(TransferQueue::shared().waitForIdle());
        if (TransferQueue::shared().jobs().size() > jobsBefore)
            QCOMPARE(
                TransferQueue::shared().jobs().last()->title(), QStringLiteral("Sincronizza «L» ↔ «R» (%1 azioni)").arg(planned));
        switch (SyncMode(mode)) {
        case SyncMode::updateRight:
            QCOMPARE(readFile(R + QStringLiteral("/new.txt")), QByteArray("new"));
            QCOMPARE(readFile(R + QStringLiteral("/both.txt")), QByteArray("left both"));
            QCOMPARE(readFile(R + QStringLiteral("/diff.txt")), QByteArray("aa"));
            QCOMPARE(readFile(R + QStringLiteral("/dir/inner.txt")), QByteArray("inner"));
            QCOMPARE(readFile(R + QStringLiteral("/sub/deep.txt")), QByteArray("deep left"));
            QCOMPARE(readFile(R + QStringLiteral("/old.txt")), QByteArray("right old!"));
            QCOMPARE(readFile(R + QStringLiteral("/extra.txt")), QByteArray("extra"));
            QCOMPARE(readFile(R + QStringLiteral("/mix")), QByteArray("mix"));
            QVERIFY(trashed(QStringLiteral("both.txt"))); // the replaced file
            break;
        case SyncMode::mirrorRight:
            QCOMPARE(readFile(R + QStringLiteral("/old.txt")), QByteArray("left old"));
            QVERIFY(!QFile::exists(R + QStringLiteral("/extra.txt")));
            QVERIFY(!QFile::exists(R + QStringLiteral("/extradir")));
            QVERIFY(trashed(QStringLiteral("extra.txt")));
            QVERIFY(trashed(QStringLiteral("extradir")));
            break;
        case SyncMode::twoWay:
            QCOMPARE(readFile(L + QStringLiteral("/old.txt")), QByteArray("right old!"));
            QCOMPARE(readFile(L + QStringLiteral("/extra.txt")), QByteArray("extra"));
            QCOMPARE(readFile(R + QStringLiteral("/both.txt")), QByteArray("left both"));
            QCOMPARE(readFile(L + QStringLiteral("/diff.txt")), QByteArray("aa"));
            QCOMPARE(readFile(R + QStringLiteral("/diff.txt")), QByteArray("bbb"));
            break;
        case SyncMode::updateLeft:
            QCOMPARE(readFile(L + QStringLiteral("/diff.txt")), QByteArray("bbb"));
            QCOMPARE(readFile(L + QStringLiteral("/extradir/x.txt")), QByteArray("x"));
            QCOMPARE(readFile(L + QStringLiteral("/both.txt")), QByteArray("left both"));
            QVERIFY(!QFile::exists(R + QStringLiteral("/new.txt")));
            break;
        }
    }

    // The queued job counts its actions in Italian: one is "azione".
    void oneActionIsCountedInTheSingular()
    {
        QTemporaryDir dir;
        const QString L = dir.path() + QStringLiteral("/L");
        const QString R = dir.path() + QStringLiteral("/R");
        file(L + QStringLiteral("/a"), "newer", 9000);
        file(R + QStringLiteral("/a"), "older", 5000);
        FolderSyncModel m(url(L), url(R));
        waitAnalysed(m);
        QCOMPARE(m.plan().size(), 1);
        const qsizetype jobsBefore = TransferQueue::shared().jobs().size();
        bool started = false;
        m.execute([&started](bool s) { started = s; });
        QTRY_VERIFY(started);
        QVERIFY(TransferQueue::shared().waitForIdle());
        QCOMPARE(TransferQueue::shared().jobs().size(), jobsBefore + 1);
        QCOMPARE(TransferQueue::shared().jobs().last()->title(), QStringLiteral("Sincronizza «L» ↔ «R» (1 azione)"));
    }

    // After a swap the old plan would copy the wrong way: nothing runs until the new
    // comparison is in.
    void executeWaitsForTheComparisonOfTheseFolders()
    {
        QTemporaryDir dir;
        file(dir.path() + QStringLiteral("/L/a"), "a", 5000);
        QDir().mkpath(dir.path() + QStringLiteral("/R"));
        FolderSyncModel m(url(dir.path() + QStringLiteral("/L")), url(dir.path() + QStringLiteral("/R")));
        waitAnalysed(m);
        QCOMPARE(m.plan().size(), 1);
        m.swap();
        QVERIFY(m.isAnalyzing());
        std::optional<bool> started;
        m.execute([&started](bool s) { started = s; });
        QCOMPARE(started, std::optional<bool>(false));
        waitAnalysed(m);
        QCOMPARE(m.left(), url(dir.path() + QStringLiteral("/R")));
        QCOMPARE(m.mode(), SyncMode::updateRight);
        QVERIFY(m.plan().isEmpty()); // "a" is only on the right now
    }

    // A plan runs once: right after the sync the plan is empty and a second call does
    // nothing, until a new comparison is in.
    void planRunsOnce()
    {
        QTemporaryDir dir;
        file(dir.path() + QStringLiteral("/L/a"), "a", 5000);
        file(dir.path() + QStringLiteral("/L/b"), "b", 5000);
        QDir().mkpath(dir.path() + QStringLiteral("/R"));
        FolderSyncModel m(url(dir.path() + QStringLiteral("/L")), url(dir.path() + QStringLiteral("/R")));
        waitAnalysed(m);
        QCOMPARE(m.plan().size(), 2);
        const qsizetype jobsBefore = TransferQueue::shared().jobs().size();
        bool started = false;
        m.execute([&started](bool s) { started = s; });
        QTRY_VERIFY(started);
        QVERIFY(m.plan().isEmpty());
        QVERIFY(!m.syncProblems());
        std::optional<bool> again;
        m.execute([&again](bool s) { again = s; });
        QCOMPARE(again, std::optional<bool>(false));
        QCOMPARE(TransferQueue::shared().jobs().size(), jobsBefore + 1);
        QVERIFY(TransferQueue::shared().waitForIdle());
        m.analyze();
        waitAnalysed(m);
        QVERIFY(m.plan().isEmpty()); // all copied
        QCOMPARE(readFile(dir.path() + QStringLiteral("/R/b")), QByteArray("b"));
    }

    // A pair whose contents could not be read is an error, never an action, in every
    // mode: the file on the other side is never replaced for it.
    void unreadablePairIsAnError()
    {
        QTemporaryDir dir;
        QDir().mkpath(dir.path() + QStringLiteral("/L"));
        QVERIFY(::mkfifo(QFile::encodeName(dir.path() + QStringLiteral("/L/coda")).constData(), 0600) == 0);
        file(dir.path() + QStringLiteral("/R/coda"), "", 5000);
        struct timeval times[2] = { { 5000, 0 }, { 5000, 0 } };
        ::utimes(QFile::encodeName(dir.path() + QStringLiteral("/L/coda")).constData(), times);
        FolderSyncModel m(url(dir.path() + QStringLiteral("/L")), url(dir.path() + QStringLiteral("/R")));
        waitAnalysed(m);
        m.setCompareContent(true);
        waitAnalysed(m);
        QCOMPARE(m.entries().size(), 1);
        QCOMPARE(m.entries()[0].error, QStringLiteral("non è un file normale."));
        QCOMPARE(m.message().value_or(QString()), QStringLiteral("1 file non si può leggere: resta com'è."));
        for (SyncMode mode : SyncModes::all()) {
            m.setMode(mode);
            QCOMPARE(m.action(m.entries()[0]), SyncAction::none);
            QVERIFY(m.plan().isEmpty());
        }
        QCOMPARE(m.visibleEntries().size(), 1); // shown, with its reason
    }

    // Names that are not UTF-8 (old Latin-1 and CP437 names), in the roots too, are
    // copied, replaced and removed like any other: the sync finds them by their bytes.
    void namesThatAreNotTextAreSynchronised()
    {
        QTemporaryDir dir;
        const QByteArray L = QFile::encodeName(dir.path()) + "/sinistra \xe9";
        const QByteArray R = QFile::encodeName(dir.path()) + "/destra";
        rawFile(L + "/caf\xe9.txt", "caffe", 5000);
        rawFile(L + "/r\x8a sum\x82/d\xe9j\xe0", "dentro", 5000);
        rawFile(L + "/pi\xf9", "nuovo", 9000);
        rawFile(R + "/pi\xf9", "vecchio", 5000);
        rawFile(R + "/via \xe8", "da togliere", 5000);
        FolderSyncModel m(FileOps::localUrl(L), FileOps::localUrl(R));
        waitAnalysed(m);
        QVERIFY(!m.message());
        m.setMode(SyncMode::mirrorRight);
        QCOMPARE(m.plan().size(), 4); // the folder, the new file, the newer one, the removal
        bool started = false;
        m.execute([&started](bool s) { started = s; });
        QTRY_VERIFY(started);
        QVERIFY(!m.syncProblems());
        QVERIFY(TransferQueue::shared().waitForIdle());
        QCOMPARE(rawRead(R + "/caf\xe9.txt"), QByteArray("caffe"));
        QCOMPARE(rawRead(R + "/r\x8a sum\x82/d\xe9j\xe0"), QByteArray("dentro"));
        QCOMPARE(rawRead(R + "/pi\xf9"), QByteArray("nuovo"));
        QVERIFY(!FileOps::entryExists(R + "/via \xe8"));
        const QByteArray trash = qgetenv("XDG_DATA_HOME") + "/Trash/files";
        QCOMPARE(rawRead(trash + "/via \xe8"), QByteArray("da togliere"));
        m.analyze();
        waitAnalysed(m);
        QVERIFY(m.plan().isEmpty());
    }

    // The plan acts on what the comparison saw: an item changed since then (another size,
    // date or kind, a free name taken meanwhile, the source of a copy rewritten) is neither
    // replaced nor sent to the Trash, and the sheet and the activity log name it; the
    // items as compared are synchronised.
    void changedItemsAreLeftAndNamed()
    {
        QTemporaryDir dir;
        const QString L = dir.path() + QStringLiteral("/L");
        const QString R = dir.path() + QStringLiteral("/R");
        file(L + QStringLiteral("/riscritto.txt"), "left a", 9000);
        file(R + QStringLiteral("/riscritto.txt"), "right a", 5000);
        file(L + QStringLiteral("/b.txt"), "left b", 9000);
        file(R + QStringLiteral("/b.txt"), "right b", 5000);
        file(L + QStringLiteral("/fonte.txt"), "fonte", 9000);
        file(R + QStringLiteral("/fonte.txt"), "vecchia", 5000);
        file(L + QStringLiteral("/nuovo.txt"), "nuovo", 5000);
        file(R + QStringLiteral("/superfluo.txt"), "extra", 5000);
        file(R + QStringLiteral("/tolto.txt"), "via", 5000);
        file(L + QStringLiteral("/cartella/dentro.txt"), "dentro", 5000);
        FolderSyncModel m(url(L), url(R));
        waitAnalysed(m);
        m.setMode(SyncMode::mirrorRight);
        QCOMPARE(m.plan().size(), 7);
        // Meanwhile the user works on both folders.
        file(R + QStringLiteral("/riscritto.txt"), "riscritto dall'utente", 5000); // another size
        file(R + QStringLiteral("/superfluo.txt"), "EXTRA", 7000); // the same size, another date
        file(L + QStringLiteral("/fonte.txt"), "fonte nuova", 9000); // the source of a copy
        file(R + QStringLiteral("/nuovo.txt"), "dell'utente", 5000); // a free name taken
        file(R + QStringLiteral("/cartella"), "un file", 5000); // a folder's name taken by a file
        const qsizetype logged = ActivityLog::shared().entries().size();
        bool started = false;
        m.execute([&started](bool s) { started = s; });
        QTRY_VERIFY(started);
        QVERIFY(TransferQueue::shared().waitForIdle());
        QCOMPARE(readFile(R + QStringLiteral("/riscritto.txt")), QByteArray("riscritto dall'utente"));
        QCOMPARE(readFile(R + QStringLiteral("/superfluo.txt")), QByteArray("EXTRA"));
        QCOMPARE(readFile(R + QStringLiteral("/fonte.txt")), QByteArray("vecchia"));
        QCOMPARE(readFile(R + QStringLiteral("/nuovo.txt")), QByteArray("dell'utente"));
        QCOMPARE(readFile(R + QStringLiteral("/cartella")), QByteArray("un file"));
        QVERIFY(!trashed(QStringLiteral("riscritto.txt")));
        QVERIFY(!trashed(QStringLiteral("superfluo.txt")));
        // What had not changed is synchronised.
        QCOMPARE(readFile(R + QStringLiteral("/b.txt")), QByteArray("left b"));
        QVERIFY(!QFile::exists(R + QStringLiteral("/tolto.txt")));
        QVERIFY(trashed(QStringLiteral("tolto.txt")));
        const QString told = QStringLiteral("5 elementi sono cambiati dopo il confronto e non sono stati toccati:\n"
                                            "«superfluo.txt»\n«cartella»\n«fonte.txt»\n«nuovo.txt»\n«riscritto.txt»");
        QCOMPARE(m.syncProblems().value_or(QString()), told);
        const QList<ActivityEntry> log = ActivityLog::shared().entries();
        QVERIFY(log.size() > logged);
        QVERIFY(std::any_of(log.begin(), log.end(), [](const ActivityEntry& e) {
            const QString detail = e.detail.value_or(QString());
            return e.outcome == ActivityEntry::Outcome::failed && e.title.startsWith(QStringLiteral("Sincronizza «L» ↔ «R»"))
                && detail.contains(QStringLiteral("5 elementi sono cambiati dopo il confronto e non sono stati toccati:"))
                && detail.contains(QStringLiteral("«nuovo.txt»"));
        }));
        // Compared anew: what changed shows as it is now.
        waitAnalysed(m);
        QCOMPARE(m.message().value_or(QString()), told);
        QVERIFY(!m.plan().isEmpty());
    }

    // A folder's own date says nothing of what happens deep inside it: a folder to remove in
    // which anything was written, rewritten (its date put back too) or removed after the
    // comparison, at any depth, is not sent to the Trash, and the sheet names it with the
    // item that changed. An unchanged folder beside it is removed.
    void folderChangedDeepInsideIsKept_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("named");
        // clang-format off
        QTest::newRow("a file written deep inside") << "added" << "«superflua» (dentro è cambiato «a/b»)";
        QTest::newRow("a file rewritten, its date put back") << "rewritten" << "«superflua» (dentro è cambiato «a/b/nota.txt»)";
        QTest::newRow("a file removed deep inside") << "removed" << "«superflua» (dentro è cambiato «a/b»)";
        QTest::newRow("the folder replaced by another") << "replaced" << "«superflua»";
        // clang-format on
    }
    void folderChangedDeepInsideIsKept()
    {
        QFETCH(QString, change);
        QFETCH(QString, named);
        QTemporaryDir dir;
        const QString L = dir.path() + QStringLiteral("/L");
        const QString R = dir.path() + QStringLiteral("/R");
        QDir().mkpath(L);
        const QString deep = R + QStringLiteral("/superflua/a/b");
        file(deep + QStringLiteral("/nota.txt"), "nota", 5000);
        file(R + QStringLiteral("/intatta/x.txt"), "x", 5000);
        FolderSyncModel m(url(L), url(R));
        waitAnalysed(m);
        m.setMode(SyncMode::mirrorRight);
        QCOMPARE(m.plan().size(), 2);
        // After the comparison: none of this touches the folder's own date.
        if (change == QLatin1String("added")) {
            file(deep + QStringLiteral("/nuovo.txt"), "scritto dopo", 5000);
        } else if (change == QLatin1String("rewritten")) {
            file(deep + QStringLiteral("/nota.txt"), "NOTA", 5000);
        } else if (change == QLatin1String("removed")) {
            QVERIFY(QFile::remove(deep + QStringLiteral("/nota.txt")));
        } else {
            // Another folder of that name, with the date the comparison saw.
            const QByteArray folder = QFile::encodeName(R + QStringLiteral("/superflua"));
            struct stat was {
            };
            QCOMPARE(::stat(folder.constData(), &was), 0);
            QVERIFY(QDir(R + QStringLiteral("/superflua")).removeRecursively());
            file(deep + QStringLiteral("/nota.txt"), "nota", 5000);
            const struct timespec times[2] = { was.st_atim, was.st_mtim };
            QCOMPARE(::utimensat(AT_FDCWD, folder.constData(), times, 0), 0);
        }
        const int inTrash = trashedCount(QStringLiteral("superflua"));
        bool started = false;
        m.execute([&started](bool s) { started = s; });
        QTRY_VERIFY(started);
        QVERIFY(TransferQueue::shared().waitForIdle());
        QVERIFY(QFileInfo(R + QStringLiteral("/superflua/a/b")).isDir());
        QCOMPARE(trashedCount(QStringLiteral("superflua")), inTrash);
        QVERIFY(!QFileInfo::exists(R + QStringLiteral("/intatta")));
        QCOMPARE(m.syncProblems().value_or(QString()),
            QStringLiteral("1 elemento è cambiato dopo il confronto e non è stato toccato:\n") + named);
    }

    // The copies of a sync may wait in the transfer queue behind other jobs while the user
    // works on: each target is replaced only while it is still what the comparison saw, and
    // a free name taken only while it is free. A target changed meanwhile keeps the user's
    // version and is named in the sync's one entry; the other items are synchronised.
    void queuedCopiesReplaceOnlyWhatWasCompared_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("item"); // the item left alone
        // clang-format off
        QTest::newRow("target rewritten, another size") << "rewritten" << "a.txt";
        QTest::newRow("same size, another date") << "redated" << "a.txt";
        QTest::newRow("rewritten in place as it is replaced") << "inPlace" << "a.txt";
        QTest::newRow("a file appeared where nothing was") << "appeared" << "nuovo.txt";
        QTest::newRow("a folder where a file was") << "folderForFile" << "a.txt";
        QTest::newRow("a file where a folder goes") << "fileForFolder" << "cartella";
        // clang-format on
    }
    void queuedCopiesReplaceOnlyWhatWasCompared()
    {
        QFETCH(QString, change);
        QFETCH(QString, item);
        QTemporaryDir dir;
        const QString L = dir.path() + QStringLiteral("/L");
        const QString R = dir.path() + QStringLiteral("/R");
        for (const QString& name : { QStringLiteral("a.txt"), QStringLiteral("b.txt") })
            newerOnTheLeft(L, R, name);
        file(L + QStringLiteral("/nuovo.txt"), "nuovo", 5000);
        file(L + QStringLiteral("/cartella/dentro.txt"), "dentro", 5000);
        FolderSyncModel m(url(L), url(R));
        waitAnalysed(m);
        QCOMPARE(m.plan().size(), 4);
        const QString target = R + QLatin1Char('/') + item;

        QueueHold hold;
        bool started = false;
        m.execute([&started](bool s) { started = s; });
        QTRY_VERIFY(started);
        QVERIFY(!m.syncProblems()); // nothing had changed when the copies were handed on
        const std::shared_ptr<TransferJob> job = TransferQueue::shared().jobs().last();
        QCOMPARE(job->title(), QStringLiteral("Sincronizza «L» ↔ «R» (4 azioni)"));
        QCOMPARE(job->state().value, TransferJob::State::waiting);

        // The user, while the copies wait.
        if (change == QLatin1String("rewritten"))
            file(target, "la versione dell'utente", 5000);
        else if (change == QLatin1String("redated"))
            file(target, "RIGHT A.TXT", 7000);
        else if (change == QLatin1String("inPlace"))
            g_rewrittenInPlace = QFile::encodeName(target);
        else if (change == QLatin1String("appeared"))
            file(target, "dell'utente", 5000);
        else if (change == QLatin1String("folderForFile"))
            QVERIFY(QFile::remove(target) && QDir().mkdir(target));
        else if (change == QLatin1String("fileForFolder"))
            file(target, "un file", 5000);
        QByteArray kept;
        if (QFileInfo(target).isFile())
            kept = readFile(target);
        if (change == QLatin1String("inPlace"))
            kept += " (e altro)";

        const int inTrash = trashedCount(item);
        TransferWorker::setReplaceHook(rewriteInPlace);
        const qsizetype logged = ActivityLog::shared().entries().size();
        hold.release();
        QVERIFY(TransferQueue::shared().waitForIdle());
        TransferWorker::setReplaceHook(nullptr);
        g_rewrittenInPlace.clear();

        // The user's version stays, and nothing of it went to the Trash.
        if (change == QLatin1String("folderForFile"))
            QVERIFY(QFileInfo(target).isDir() && QDir(target).isEmpty());
        else
            QCOMPARE(readFile(target), kept);
        QCOMPARE(trashedCount(item), inTrash);
        QVERIFY(!FileOps::entryExists(QFile::encodeName(R + QStringLiteral("/cartella/cartella"))));
        // The others are synchronised.
        for (const QString& other : { QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("nuovo.txt"),
                 QStringLiteral("cartella/dentro.txt") })
            if (!other.startsWith(item))
                QCOMPARE(readFile(R + QLatin1Char('/') + other), readFile(L + QLatin1Char('/') + other));
        // The sync's one entry names the item left alone.
        QCOMPARE(job->state().value, TransferJob::State::failed);
        const QString told = QStringLiteral("1 elemento è cambiato dopo il confronto e non è stato toccato:\n«%1»").arg(item);
        QCOMPARE(job->state().message, told);
        QTRY_VERIFY(ActivityLog::shared().entries().size() > logged);
        const QList<ActivityEntry> log = ActivityLog::shared().entries();
        const auto entry = std::find_if(log.begin(), log.end(),
            [&job](const ActivityEntry& e) { return e.title == job->title() && e.outcome == ActivityEntry::Outcome::failed; });
        QVERIFY(entry != log.end());
        QCOMPARE(entry->detail.value_or(QString()), told);
    }

    // Items left alone before the copies were queued and items the queued job leaves are
    // named together, under one heading, in the sync's one entry.
    void itemsLeftBeforeAndInTheQueueAreNamedTogether()
    {
        QTemporaryDir dir;
        const QString L = dir.path() + QStringLiteral("/L");
        const QString R = dir.path() + QStringLiteral("/R");
        for (const QString& name : { QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt") })
            newerOnTheLeft(L, R, name);
        file(R + QStringLiteral("/via.txt"), "via", 5000);
        FolderSyncModel m(url(L), url(R));
        waitAnalysed(m);
        m.setMode(SyncMode::mirrorRight);
        QCOMPARE(m.plan().size(), 4);
        file(R + QStringLiteral("/a.txt"), "prima della coda", 5000);
        QFile::remove(R + QStringLiteral("/via.txt"));
        QueueHold hold;
        bool started = false;
        m.execute([&started](bool s) { started = s; });
        QTRY_VERIFY(started);
        const std::shared_ptr<TransferJob> job = TransferQueue::shared().jobs().last();
        QCOMPARE(job->state().value, TransferJob::State::waiting);
        file(R + QStringLiteral("/b.txt"), "riscritto in coda", 5000);
        hold.release();
        QVERIFY(TransferQueue::shared().waitForIdle());
        QCOMPARE(readFile(R + QStringLiteral("/a.txt")), QByteArray("prima della coda"));
        QCOMPARE(readFile(R + QStringLiteral("/b.txt")), QByteArray("riscritto in coda"));
        QCOMPARE(readFile(R + QStringLiteral("/c.txt")), QByteArray("left c.txt"));
        QTRY_VERIFY(job->state().isFinal());
        QCOMPARE(job->state().message,
            QStringLiteral("2 elementi sono cambiati dopo il confronto e non sono stati toccati:\n«a.txt»\n«b.txt»\n"
                           "1 elemento non è stato tolto:\n«via.txt»: %1")
                .arg(FileOps::errorText(ENOENT)));
    }

    // A removal that fails is counted, named with its reason, shown and logged; the copies
    // are still queued.
    // The sheet then stays open: the folders are compared again once the copies have
    // ended, and the count stays said.
    void failedRemovalsAreReported()
    {
        QTemporaryDir dir;
        file(dir.path() + QStringLiteral("/L/copy"), "c", 5000);
        file(dir.path() + QStringLiteral("/R/gone1"), "g", 5000);
        file(dir.path() + QStringLiteral("/R/gone2"), "g", 5000);
        file(dir.path() + QStringLiteral("/R/stays"), "g", 5000);
        FolderSyncModel m(url(dir.path() + QStringLiteral("/L")), url(dir.path() + QStringLiteral("/R")));
        waitAnalysed(m);
        m.setMode(SyncMode::mirrorRight);
        QFile::remove(dir.path() + QStringLiteral("/R/gone1"));
        QFile::remove(dir.path() + QStringLiteral("/R/gone2"));
        const qsizetype logged = ActivityLog::shared().entries().size();
        bool started = false;
        m.execute([&started](bool s) { started = s; });
        QTRY_VERIFY(started);
        // Which items, and why.
        const QString gone = FileOps::errorText(ENOENT);
        const QString told = QStringLiteral("2 elementi non sono stati tolti:\n«gone1»: %1\n«gone2»: %1").arg(gone);
        QCOMPARE(m.message().value_or(QString()), told);
        QCOMPARE(m.syncProblems().value_or(QString()), told);
        QVERIFY(m.plan().isEmpty());
        QVERIFY(TransferQueue::shared().waitForIdle());
        // The sync's one entry, written when its copies ended: a failure naming both.
        QTRY_COMPARE(ActivityLog::shared().entries().size(), logged + 1);
        const ActivityEntry entry = ActivityLog::shared().entries().first();
        QCOMPARE(entry.title, QStringLiteral("Sincronizza «L» ↔ «R» (4 azioni)"));
        QCOMPARE(int(entry.outcome), int(ActivityEntry::Outcome::failed));
        QCOMPARE(entry.detail.value_or(QString()), told);
        QCOMPARE(readFile(dir.path() + QStringLiteral("/R/copy")), QByteArray("c"));
        QVERIFY(!QFile::exists(dir.path() + QStringLiteral("/R/stays")));
        waitAnalysed(m);
        QCOMPARE(m.message().value_or(QString()), told);
        QCOMPARE(m.entries().size(), 1);
        // Compared once the copy was done: the copied file, with nothing more to do.
        QCOMPARE(m.entries()[0].status, SyncStatus::identical);
        QVERIFY(m.plan().isEmpty());
        m.swap(); // a comparison the user asks for forgets the note
        waitAnalysed(m);
        QVERIFY(!m.message());
    }

    // Where no Trash can take what a sync replaces or removes, the sheet (still open for the
    // removals that failed) says why each item stayed: the removals, and once the copies
    // have ended, the files they could not put in place.
    void withoutATrashTheSheetSaysWhy()
    {
        QTemporaryDir dir;
        const QString L = dir.path() + QStringLiteral("/L");
        const QString R = dir.path() + QStringLiteral("/R");
        newerOnTheLeft(L, R, QStringLiteral("a.txt"));
        file(R + QStringLiteral("/extra.txt"), "extra", 5000);
        // No Trash can be made where the user's would be.
        const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
        const QString aside = trash + QStringLiteral(".aside");
        QVERIFY(!QFileInfo::exists(trash) || QDir().rename(trash, aside));
        TestEnvironment::writeFile(trash, "non un cestino");
        const auto restore = qScopeGuard([&] {
            QFile::remove(trash);
            QDir().rename(aside, trash);
        });
        FolderSyncModel m(url(L), url(R));
        waitAnalysed(m);
        m.setMode(SyncMode::mirrorRight);
        QCOMPARE(m.plan().size(), 2);
        bool started = false;
        m.execute([&started](bool s) { started = s; });
        QTRY_VERIFY(started);
        const QString removals
            = QStringLiteral("1 elemento non è stato tolto:\n«extra.txt»: ") + FileOps::errorText(FileOps::noTrash);
        QVERIFY(m.syncProblems().value_or(QString()).startsWith(removals));
        QVERIFY(TransferQueue::shared().waitForIdle());
        waitAnalysed(m);
        QCOMPARE(m.message().value_or(QString()),
            removals
                + QStringLiteral(
                    "\nAlcuni file non sono stati copiati:\n«a.txt»: L'elemento esistente non è stato sostituito: su "
                    "questo volume non c'è un Cestino in cui spostarlo."));
        QCOMPARE(readFile(R + QStringLiteral("/a.txt")), QByteArray("right a.txt"));
        QCOMPARE(readFile(R + QStringLiteral("/extra.txt")), QByteArray("extra"));
    }

    // A sync writes one entry in the activity log, whatever it did: red when a removal or
    // a copy failed, naming each failure, green otherwise.
    void oneEntryPerSync_data()
    {
        QTest::addColumn<bool>("copies");
        QTest::addColumn<bool>("copyFails");
        QTest::addColumn<bool>("removalFails");
        QTest::addColumn<int>("outcome");
        // clang-format off
        QTest::newRow("copies and a failed removal") << true << false << true << int(ActivityEntry::Outcome::failed);
        QTest::newRow("failed copy and failed removal") << true << true << true << int(ActivityEntry::Outcome::failed);
        QTest::newRow("failed copy") << true << true << false << int(ActivityEntry::Outcome::failed);
        QTest::newRow("copies and a removal") << true << false << false << int(ActivityEntry::Outcome::ok);
        QTest::newRow("a failed removal only") << false << false << true << int(ActivityEntry::Outcome::failed);
        QTest::newRow("a removal only") << false << false << false << int(ActivityEntry::Outcome::ok);
        // clang-format on
    }
    void oneEntryPerSync()
    {
        QFETCH(bool, copies);
        QFETCH(bool, copyFails);
        QFETCH(bool, removalFails);
        QFETCH(int, outcome);
        QTemporaryDir dir;
        const QString left = dir.path() + QStringLiteral("/Sinistra");
        const QString right = dir.path() + QStringLiteral("/Destra");
        QDir().mkpath(left);
        if (copies)
            file(left + QStringLiteral("/nuovo"), "n", 5000);
        file(right + QStringLiteral("/vecchio"), "v", 5000);
        FolderSyncModel m(url(left), url(right));
        waitAnalysed(m);
        m.setMode(SyncMode::mirrorRight);
        QCOMPARE(m.plan().size(), copies ? 2 : 1);
        if (copyFails)
            QFile::remove(left + QStringLiteral("/nuovo"));
        if (removalFails)
            QFile::remove(right + QStringLiteral("/vecchio"));
        const qsizetype logged = ActivityLog::shared().entries().size();
        bool started = false;
        m.execute([&started](bool s) { started = s; });
        QTRY_VERIFY(started);
        QVERIFY(TransferQueue::shared().waitForIdle());
        QTRY_COMPARE(ActivityLog::shared().entries().size(), logged + 1);
        QCoreApplication::processEvents(); // nothing more is on its way
        QCOMPARE(ActivityLog::shared().entries().size(), logged + 1);
        const ActivityEntry entry = ActivityLog::shared().entries().first();
        QCOMPARE(entry.title,
            copies ? QStringLiteral("Sincronizza «Sinistra» ↔ «Destra» (2 azioni)")
                   : QStringLiteral("Sincronizza «Sinistra» ↔ «Destra» (1 azione)"));
        QCOMPARE(int(entry.outcome), outcome);
        const QString detail = entry.detail.value_or(QString());
        QCOMPARE(detail.contains(QStringLiteral("«vecchio»")), removalFails);
        QCOMPARE(detail.contains(QStringLiteral("«nuovo»")), copyFails);
    }
};

BRIVEL_TEST_MAIN(TestFolderSyncModel)
#include "tst_foldersyncmodel.moc"
