#include "ByteNames.h"
#include "TestEnvironment.h"

#include "core/base/ArchiveCache.h"
#include "core/base/CacheEntries.h"
#include "core/base/CacheLocks.h"
#include "core/base/MadeFiles.h"
#include "platform/AppPaths.h"
#include "platform/FileOps.h"

#include <QSaveFile>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

namespace
{
QByteArray b(const QString& path)
{
    return FileOps::pathBytes(path);
}

bool exists(const QByteArray& path)
{
    struct stat st {
    };
    return ::lstat(path.constData(), &st) == 0;
}

void setTime(const QByteArray& path, qint64 when)
{
    const struct utimbuf times {
        time_t(when), time_t(when)
    };
    QCOMPARE(::utime(path.constData(), &times), 0);
}

// A tree as an extraction leaves it: a name that is not UTF-8, a folder its owner may not
// write to, a link, all at fixed times.
QByteArray makeTree()
{
    const QByteArray root = ByteNames::makeFolder("albero");
    ::mkdir((root + "/docs").constData(), 0755);
    ByteNames::writeFile(root + "/docs/testo.txt", "testo");
    ByteNames::writeFile(root + "/docs/" + ByteNames::latin1Name, "caffè");
    ::mkdir((root + "/chiusa").constData(), 0755);
    ByteNames::writeFile(root + "/chiusa/dentro.txt", "x");
    ::chmod((root + "/chiusa").constData(), 0500);
    if (::symlink("docs/testo.txt", (root + "/collegamento").constData()) != 0)
        QTest::qFail("no link", __FILE__, __LINE__);
    return root;
}

// Waits until a change made now gets a later status change time than `item` had: the
// kernel stamps it from a clock that moves in steps of a few milliseconds.
void waitForLaterChange(const MadeFiles::Item& item)
{
    const QByteArray probe = FileOps::pathBytes(TestEnvironment::makeTempDir(QStringLiteral("orologio"))) + "/sonda";
    QTRY_VERIFY(([&] {
        ::unlink(probe.constData());
        ByteNames::writeFile(probe, "x");
        const std::optional<MadeFiles::Item> now = MadeFiles::identify(probe);
        return now && now->changedNs > item.changedNs;
    }()));
}

QList<QByteArray> sorted(QList<QByteArray> list)
{
    std::sort(list.begin(), list.end());
    return list;
}

// What another process holding the lock of one cache entry looks like: a child that takes
// it through a lock file of its own and stops itself (SIGSTOP) until killed.
pid_t holdInChild(const QString& lockFile, const QString& entry)
{
    const QByteArray path = b(lockFile);
    const off_t offset = off_t(CacheLocks::offsetOf(entry));
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        // Only plain system calls between fork and _exit.
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        struct flock lock {
        };
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = offset;
        lock.l_len = 1;
        const char held = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 1 : 0;
        [[maybe_unused]] const ssize_t n = ::write(ready[1], &held, 1);
        ::raise(SIGSTOP);
        ::_exit(0);
    }
    ::close(ready[1]);
    char held = 0;
    const bool told = ::read(ready[0], &held, 1) == 1 && held == 1;
    ::close(ready[0]);
    int status = 0;
    // Stopped: it holds the lock and will never let it go by itself.
    if (!told || ::waitpid(child, &status, WUNTRACED) != child || !WIFSTOPPED(status)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return -1;
    }
    return child;
}

void endChild(pid_t child)
{
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

// An extraction of the archive cache as the browser leaves it, with its record.
void makeExtraction(const QString& name, const QMap<QString, QByteArray>& files)
{
    const QString root = ArchiveCache::root() + QLatin1Char('/') + name;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        TestEnvironment::writeFile(root + QLatin1Char('/') + it.key(), it.value());
        setTime(b(root + QLatin1Char('/') + it.key()), 1700000000);
    }
    const std::optional<MadeFiles::Record> record = MadeFiles::walk(b(root));
    QVERIFY(record);
    QSaveFile file(ArchiveCache::recordPath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(MadeFiles::serialize(*record));
    QVERIFY(file.commit());
}
} // namespace

// Purges of caches take only what they made and is unchanged since, and nothing another
// process still uses.
class CachePurgeTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { MadeFiles::setSweepHook({}); }

    void recordsReadBackAsWritten()
    {
        const QByteArray root = makeTree();
        QCOMPARE(::mkdir((root + "/a capo\ne spazi %").constData(), 0755), 0);
        const std::optional<MadeFiles::Record> record = MadeFiles::walk(root);
        QVERIFY(record);
        QCOMPARE(sorted(record->keys()),
            sorted({ "", "docs", "docs/testo.txt", "docs/" + ByteNames::latin1Name, "chiusa", "chiusa/dentro.txt", "collegamento",
                "a capo\ne spazi %" }));
        QCOMPARE(record->value("collegamento").type, 'l');
        QCOMPARE(record->value("docs").type, 'd');
        QCOMPARE(MadeFiles::parse(MadeFiles::serialize(*record)), record);
        QVERIFY(!MadeFiles::parse("altro\n"));
        QVERIFY(!MadeFiles::parse(MadeFiles::serialize(*record).chopped(1)));
    }

    // Whatever changed after the record stays, with the folders that lead to it; the rest
    // goes, names that are not UTF-8 and folders without write permission included.
    void sweepKeepsWhatChanged_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QList<QByteArray>>("kept");
        // clang-format off
        QTest::newRow("nothing") << "" << QList<QByteArray> {};
        QTest::newRow("a file written again with its old date and size") << "rewrite" << QList<QByteArray> { "docs/testo.txt" };
        QTest::newRow("a file saved by replacing it") << "replace" << QList<QByteArray> { "docs/testo.txt" };
        QTest::newRow("a file saved beside") << "add" << QList<QByteArray> { "docs/report.odt" };
        QTest::newRow("a folder put in place of one") << "folder" << QList<QByteArray> { "chiusa" };
        QTest::newRow("a link pointed elsewhere") << "link" << QList<QByteArray> { "collegamento" };
        // clang-format on
    }
    void sweepKeepsWhatChanged()
    {
        QFETCH(QString, change);
        QFETCH(QList<QByteArray>, kept);
        const QByteArray root = makeTree();
        const std::optional<MadeFiles::Record> record = MadeFiles::walk(root);
        QVERIFY(record);
        if (change == QLatin1String("rewrite")) {
            waitForLaterChange(record->value("docs/testo.txt"));
            const int fd = ::open((root + "/docs/testo.txt").constData(), O_WRONLY | O_CLOEXEC);
            QCOMPARE(::write(fd, "TESTO", 5), ssize_t(5));
            ::close(fd);
            setTime(root + "/docs/testo.txt", 1700000000);
        } else if (change == QLatin1String("replace")) {
            ByteNames::writeFile(root + "/docs/nuovo", "testo");
            QCOMPARE(::rename((root + "/docs/nuovo").constData(), (root + "/docs/testo.txt").constData()), 0);
        } else if (change == QLatin1String("add")) {
            ByteNames::writeFile(root + "/docs/report.odt", "documento");
        } else if (change == QLatin1String("folder")) {
            // Made while the old one still stands, so that it can't get its number.
            QCOMPARE(::mkdir((root + "/nuova").constData(), 0755), 0);
            ByteNames::writeFile(root + "/nuova/dentro.txt", "x");
            QCOMPARE(::chmod((root + "/chiusa").constData(), 0755), 0);
            TestEnvironment::removeTree(FileOps::pathText(root + "/chiusa"));
            QCOMPARE(::rename((root + "/nuova").constData(), (root + "/chiusa").constData()), 0);
        } else if (change == QLatin1String("link")) {
            QCOMPARE(::unlink((root + "/collegamento").constData()), 0);
            QCOMPARE(::symlink("/etc/passwd", (root + "/collegamento").constData()), 0);
        }
        const MadeFiles::Sweep sweep = MadeFiles::sweep(root, *record, true);
        QCOMPARE(sweep.kept, kept);
        QCOMPARE(sweep.folderRemoved, kept.isEmpty());
        QCOMPARE(exists(root), !kept.isEmpty());
        for (const QByteArray& path : kept)
            QVERIFY(exists(root + '/' + path));
        if (!kept.isEmpty()) {
            // Only what stays and the folders that lead to it.
            QVERIFY(!exists(root + "/docs/" + ByteNames::latin1Name));
            QCOMPARE(exists(root + "/docs"), kept.first().startsWith("docs/"));
        }
    }

    // The window between the judgement and the removal, held open: a file saved (or a
    // folder filled) right then stays.
    void aChangeJustBeforeTheRemovalStays_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QList<QByteArray>>("kept");
        QTest::newRow("file") << QByteArray("docs/testo.txt") << QList<QByteArray> { "docs/testo.txt" };
        QTest::newRow("folder") << QByteArray("docs") << QList<QByteArray> { "docs" };
    }
    void aChangeJustBeforeTheRemovalStays()
    {
        QFETCH(QByteArray, target);
        QFETCH(QList<QByteArray>, kept);
        const QByteArray root = makeTree();
        const std::optional<MadeFiles::Record> record = MadeFiles::walk(root);
        QVERIFY(record);
        const QByteArray path = root + '/' + target;
        MadeFiles::setSweepHook([path](const QByteArray& about) {
            if (about != path)
                return;
            if (path.endsWith(".txt")) {
                ByteNames::writeFile(path + ".nuovo", "salvato ora");
                ::rename((path + ".nuovo").constData(), path.constData());
            } else {
                ByteNames::writeFile(path + "/salvato ora.txt", "x");
            }
        });
        const MadeFiles::Sweep sweep = MadeFiles::sweep(root, *record, true);
        QCOMPARE(sweep.kept, kept);
        QVERIFY(!sweep.folderRemoved);
        QVERIFY(exists(path));
        QVERIFY(!exists(root + "/collegamento"));
    }

    // Two holders of a cache's locks exclude each other as two processes do; a holder
    // that fails to take an entry exclusively keeps the shared lock it had.
    void locksOfOneEntry()
    {
        const QString file = AppPaths::cacheDir() + QStringLiteral("/prova.lock");
        CacheLocks mine(file), theirs(file);
        QVERIFY(mine.tryLock(QStringLiteral("a"), CacheLocks::Mode::shared));
        QVERIFY(theirs.tryLock(QStringLiteral("a"), CacheLocks::Mode::shared));
        QVERIFY(!mine.tryLock(QStringLiteral("a"), CacheLocks::Mode::exclusive));
        theirs.unlock(QStringLiteral("a"));
        QVERIFY(!theirs.tryLock(QStringLiteral("a"), CacheLocks::Mode::exclusive)); // mine still holds it
        QVERIFY(mine.tryLock(QStringLiteral("a"), CacheLocks::Mode::exclusive));
        QVERIFY(theirs.tryLock(QStringLiteral("b"), CacheLocks::Mode::exclusive)); // another entry
        mine.unlock(QStringLiteral("a"));
        QVERIFY(theirs.tryLock(QStringLiteral("a"), CacheLocks::Mode::exclusive));
        QVERIFY(CacheLocks::offsetOf(QStringLiteral("a")) != CacheLocks::offsetOf(QStringLiteral("b")));
    }

    // The purge of a cache of entries (the Git compare copies): entries another holder uses
    // stay, this process's own other lock file descriptions included; of the rest what the
    // records speak for goes.
    void entriesPurge()
    {
        const QString cache = AppPaths::cacheDir() + QStringLiteral("/voci");
        auto make = [&cache](const QString& entry, bool recorded) {
            TestEnvironment::writeFile(cache + QLatin1Char('/') + entry + QStringLiteral("/copia.txt"), "copia");
            if (recorded)
                QVERIFY(CacheEntries::record(cache, entry));
        };
        auto isEntry = [](const QString& name) { return name.startsWith(QLatin1String("voce-")); };
        make(QStringLiteral("voce-libera"), true);
        make(QStringLiteral("voce-usata"), true);
        make(QStringLiteral("voce-cambiata"), true);
        make(QStringLiteral("voce-senza-record"), false);
        TestEnvironment::writeFile(cache + QStringLiteral("/voce-cambiata/copia.txt"), "salvata nello strumento di confronto");
        TestEnvironment::writeFile(cache + QStringLiteral("/altro.txt"), "x");
        CacheLocks user(CacheEntries::lockFile(cache));
        QVERIFY(user.tryLock(QStringLiteral("voce-usata"), CacheLocks::Mode::shared));
        QCOMPARE(CacheEntries::purge(cache, isEntry),
            (QList<CacheEntries::Kept> { { cache + QStringLiteral("/altro.txt"), {} },
                { cache + QStringLiteral("/voce-cambiata"), { QStringLiteral("copia.txt") } },
                { cache + QStringLiteral("/voce-senza-record"), {} } }));
        QVERIFY(!QFileInfo::exists(cache + QStringLiteral("/voce-libera")));
        QVERIFY(!QFileInfo::exists(CacheEntries::recordPath(cache, QStringLiteral("voce-libera"))));
        QVERIFY(QFileInfo::exists(cache + QStringLiteral("/voce-usata/copia.txt")));
        QVERIFY(QFileInfo::exists(CacheEntries::recordPath(cache, QStringLiteral("voce-cambiata"))));
        user.unlock(QStringLiteral("voce-usata"));
        CacheEntries::purge(cache, isEntry);
        QVERIFY(!QFileInfo::exists(cache + QStringLiteral("/voce-usata")));
    }

    // The purge of the archive cache: what another process uses (a stopped one too) and
    // what is spared stays; of the rest only what its record says was extracted goes; what
    // no record speaks for stays and is named.
    void archivePurge()
    {
        makeExtraction(QStringLiteral("00000000000000a1"), { { QStringLiteral("a.txt"), "a" } });
        makeExtraction(QStringLiteral("00000000000000b2"), { { QStringLiteral("b.txt"), "b" } });
        makeExtraction(QStringLiteral("00000000000000c3"),
            { { QStringLiteral("docs/report.txt"), "r" }, { QStringLiteral("docs/altro.txt"), "x" },
                { QStringLiteral("foto.png"), "p" } });
        makeExtraction(QStringLiteral("00000000000000d4"), { { QStringLiteral("d.txt"), "d" } });
        const QString cache = ArchiveCache::root();
        // Saved in another application since, and a document beside it.
        TestEnvironment::writeFile(cache + QStringLiteral("/00000000000000c3/docs/report.txt"), "riscritto");
        TestEnvironment::writeFile(cache + QStringLiteral("/00000000000000c3/docs/report.odt"), "nuovo");
        // No record: an earlier version's extraction, and what a killed extraction left.
        TestEnvironment::writeFile(cache + QStringLiteral("/00000000000000e5/e.txt"), "e");
        TestEnvironment::writeFile(cache + QStringLiteral("/00000000000000f6.partial/f.txt"), "f");
        TestEnvironment::writeFile(cache + QStringLiteral("/mio.txt"), "non della cache");

        const pid_t other
            = holdInChild(AppPaths::cacheDir() + QStringLiteral("/archives.lock"), QStringLiteral("00000000000000b2"));
        QVERIFY(other > 0);
        const QList<ArchiveCache::Kept> kept = ArchiveCache::purge({ QStringLiteral("00000000000000d4") });
        endChild(other);
        QCOMPARE(kept,
            (QList<ArchiveCache::Kept> { { cache + QStringLiteral("/mio.txt"), {} },
                { cache + QStringLiteral("/00000000000000c3"),
                    { QStringLiteral("docs/report.odt"), QStringLiteral("docs/report.txt") } },
                { cache + QStringLiteral("/00000000000000e5"), {} },
                { cache + QStringLiteral("/00000000000000f6.partial"), {} } }));
        QVERIFY(!QFileInfo::exists(cache + QStringLiteral("/00000000000000a1")));
        QVERIFY(!QFileInfo::exists(cache + QStringLiteral("/00000000000000a1.record")));
        QVERIFY(QFileInfo::exists(cache + QStringLiteral("/00000000000000b2/b.txt")));
        QVERIFY(QFileInfo::exists(cache + QStringLiteral("/00000000000000d4/d.txt")));
        QVERIFY(!QFileInfo::exists(cache + QStringLiteral("/00000000000000c3/foto.png")));
        QVERIFY(!QFileInfo::exists(cache + QStringLiteral("/00000000000000c3/docs/altro.txt")));
        QVERIFY(QFileInfo::exists(cache + QStringLiteral("/00000000000000c3.record")));
        QVERIFY(QFileInfo::exists(cache + QStringLiteral("/00000000000000e5/e.txt")));

        // Once the other process has ended, and the user has taken the changed files away,
        // the rest goes too.
        QVERIFY(QFile::remove(cache + QStringLiteral("/00000000000000c3/docs/report.txt")));
        QVERIFY(QFile::remove(cache + QStringLiteral("/00000000000000c3/docs/report.odt")));
        QCOMPARE(ArchiveCache::purge({}).size(), 3);
        for (const QString& gone :
            { QStringLiteral("00000000000000b2"), QStringLiteral("00000000000000b2.record"), QStringLiteral("00000000000000c3"),
                QStringLiteral("00000000000000c3.record"), QStringLiteral("00000000000000d4") })
            QVERIFY2(!QFileInfo::exists(cache + QLatin1Char('/') + gone), qPrintable(gone));
    }
};

BRIVEL_TEST_MAIN(CachePurgeTest)
#include "tst_cachepurge.moc"
