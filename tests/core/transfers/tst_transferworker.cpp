#include "TestEnvironment.h"
#include "TestFiles.h"

#include "core/activity/ActivityLog.h"
#include "core/transfers/JobControl.h"
#include "core/transfers/TransferQueue.h"
#include "core/transfers/TransferSettings.h"
#include "core/transfers/TransferWorker.h"
#include "platform/ClaimJournal.h"
#include "platform/FileOps.h"
#include "platform/JournalSweep.h"
#include "platform/UserDefaults.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <memory>

using Kind = TransferJob::Kind;
using State = TransferJob::State;

namespace
{
using TestFiles::fileHash;
using TestFiles::randomBytes;
using TestFiles::treeDifference;

QByteArray enc(const QString& path)
{
    return QFile::encodeName(path);
}

struct stat lstatOf(const QString& path)
{
    struct stat st {
    };
    ::lstat(enc(path).constData(), &st);
    return st;
}

bool exists(const QString& path)
{
    struct stat st {
    };
    return ::lstat(enc(path).constData(), &st) == 0;
}

void setTimes(const QString& path, qint64 seconds)
{
    const struct timespec times[2] = { { seconds, 0 }, { seconds, 0 } };
    ::utimensat(AT_FDCWD, enc(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

const QByteArray tagsName = "user.com.apple.metadata:_kMDItemUserTags";

// A tree with everything a copy must get right: nested and empty folders, hidden files,
// names with spaces and accents, read-only files and folders, relative, absolute,
// dangling and looping links, a FIFO, user attributes and old times.
void makeTree(const QString& root)
{
    QDir().mkpath(root + "/sub/profonda");
    QDir().mkpath(root + "/vuota");
    QDir().mkpath(root + "/sola lettura");
    TestEnvironment::writeFile(root + "/è così.txt", "contenuto àèìòù\n");
    TestEnvironment::writeFile(root + "/.nascosto", "hidden");
    TestEnvironment::writeFile(root + "/sub/profonda/dati.bin", randomBytes(200 * 1024 + 3, 7));
    TestEnvironment::writeFile(root + "/sub/vuoto.txt", "");
    TestEnvironment::writeFile(root + "/sola lettura/dentro.txt", "ro");
    TestEnvironment::writeFile(root + "/protetto.txt", "non scrivere");
    TestEnvironment::writeFile(root + "/script.sh", "#!/bin/sh\n");
    ::chmod(enc(root + "/protetto.txt").constData(), 0444);
    ::chmod(enc(root + "/script.sh").constData(), 0750);
    ::symlink("è così.txt", enc(root + "/link relativo").constData());
    ::symlink("/nonexistent/da nessuna parte", enc(root + "/link rotto").constData());
    ::symlink("anello-b", enc(root + "/anello-a").constData());
    ::symlink("anello-a", enc(root + "/anello-b").constData());
    ::symlink("..", enc(root + "/sub/su").constData()); // a link back up the tree
    ::symlink("sub", enc(root + "/link a cartella").constData());
    ::mkfifo(enc(root + "/coda").constData(), 0640);
    ::lsetxattr(enc(root + "/è così.txt").constData(), tagsName.constData(), "bplist00\x01", 9, 0);
    ::lsetxattr(enc(root + "/sub").constData(), "user.nota", "cartella", 8, 0);
    // Fixed times (2001, each a little different), so two trees made apart are equal.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        setTimes(p, 978307200 + p.size() - root.size());
    }
    ::chmod(enc(root + "/sola lettura").constData(), 0555);
    setTimes(root, 978307200);
}

// The name under which the trash `top` keeps the item that was at `original`: the one whose
// record says it came from there (in a volume's own trash the place may be written relative
// to the volume), or empty.
QString trashEntryOf(const QString& top, const QString& original)
{
    const QString volume = QFileInfo(top).path();
    const QStringList records = QDir(top + "/info").entryList({ "*.trashinfo" }, QDir::Files);
    for (const QString& record : records) {
        QFile file(top + "/info/" + record);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (!line.startsWith("Path="))
                continue;
            QString path = QUrl::fromPercentEncoding(line.mid(5));
            if (!path.startsWith(QLatin1Char('/')))
                path = volume + QLatin1Char('/') + path;
            if (path == original)
                return record.chopped(int(qstrlen(".trashinfo")));
        }
    }
    return {};
}

void makeWritable(const QString& root)
{
    QDirIterator it(root, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDirIterator::Subdirectories);
    ::chmod(enc(root).constData(), 0755);
    while (it.hasNext())
        ::chmod(enc(it.next()).constData(), 0755);
}

// Waits, handling GUI-thread events, until the job has ended.
bool waitEnd(const std::shared_ptr<TransferJob>& job, int ms = 120000)
{
    QDeadlineTimer deadline(ms);
    while (!job->state().isFinal()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(1);
    }
    return true;
}

// The hidden file a copy writes before it has its name, if there is one in `folder`.
QString partialIn(const QString& folder)
{
    const QStringList found = QDir(folder).entryList({ QStringLiteral(".brivel-partial-*") }, QDir::Files | QDir::Hidden);
    return found.isEmpty() ? QString() : folder + "/" + found.first();
}

// Where a copy into `folder` writes now: its hidden partial file, or else the /proc entry
// of the unnamed file of that folder that the process `pid` (this one: 0) holds open.
QString writingIn(const QString& folder, qint64 pid = 0)
{
    const QString partial = partialIn(folder);
    if (!partial.isEmpty())
        return partial;
    const QString fds = pid ? QStringLiteral("/proc/%1/fd").arg(pid) : QStringLiteral("/proc/self/fd");
    const QByteArray prefix = enc(folder) + "/#";
    for (const QString& fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        char target[4096];
        const ssize_t n = ::readlink(enc(fds + "/" + fd).constData(), target, sizeof target);
        const QByteArray text(target, int(std::max<ssize_t>(n, 0)));
        if (text.startsWith(prefix) && text.endsWith(" (deleted)"))
            return fds + "/" + fd;
    }
    return {};
}

// The size of what `writingIn` found (followed through /proc), -1 when it is gone.
qint64 sizeOf(const QString& path)
{
    struct stat st {
    };
    return ::stat(enc(path).constData(), &st) == 0 ? qint64(st.st_size) : -1;
}

// True when `folder` holds nothing at all, hidden names included.
bool isEmptyFolder(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty();
}

QList<QUrl> urls(const QStringList& paths)
{
    QList<QUrl> list;
    for (const QString& p : paths)
        list << QUrl::fromLocalFile(p);
    return list;
}
} // namespace

class TransferWorkerTest : public QObject
{
    Q_OBJECT

    QString m_mounted;
    QStringList m_shmDirs;

    // A fresh folder on another file system than the work folders.
    QString shmDir()
    {
        static int n = 0;
        const QString path = TestEnvironment::otherVolume() + QStringLiteral("/d%1").arg(++n);
        m_shmDirs.append(path);
        QDir().mkpath(path);
        return path;
    }

    std::shared_ptr<TransferJob> run(TransferQueue& queue, Kind kind, const QStringList& sources, const QString& folder,
        std::optional<ConflictResolution> preset = std::nullopt)
    {
        QList<TransferJob::Pair> pairs;
        for (const QUrl& u : urls(sources))
            pairs.append({ u, QUrl::fromLocalFile(folder) });
        auto job = TransferJob::make(kind, pairs, std::nullopt, preset);
        queue.enqueue(job);
        return job;
    }

private slots:
    // A private file (0640, no ACL) copied into a folder whose default ACL lets another
    // user read: the copy keeps the source's permissions, as `cp -a` does, and a folder
    // copied there holds no ACL its source had not. A source on a volume that keeps no
    // ACLs at all (ramfs here, as NFS or CIFS) answers "not supported" where others say
    // "no such attribute": it has none to keep either.
    void copiesTakeNoInheritedAcl_data()
    {
        QTest::addColumn<bool>("unnamed"); // written as an unnamed file, else under a hidden name
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("noAclVolume"); // the source lies on a volume without ACLs
        QTest::newRow("file") << true << false << false;
        QTest::newRow("file through a hidden name") << false << false << false;
        QTest::newRow("folder") << true << true << false;
        QTest::newRow("file from a volume without ACLs") << true << false << true;
        QTest::newRow("file from a volume without ACLs, hidden name") << false << false << true;
        QTest::newRow("folder from a volume without ACLs") << true << true << true;
    }

    void copiesTakeNoInheritedAcl()
    {
        QFETCH(bool, unnamed);
        QFETCH(bool, folder);
        QFETCH(bool, noAclVolume);
        const QString setfacl = QStandardPaths::findExecutable(QStringLiteral("setfacl"));
        if (setfacl.isEmpty())
            QSKIP("setfacl is missing (the acl package)");
        const QString dest = TestEnvironment::makeTempDir(QStringLiteral("condivisa"));
        if (QProcess::execute(setfacl, { "-d", "-m", "u:nobody:rwx", dest }) != 0)
            QSKIP("this file system takes no ACLs");
        const QString sources = TestEnvironment::makeTempDir();
        if (noAclVolume) {
            if (!TestEnvironment::isRoot())
                QSKIP("Mounting a volume without ACLs needs root; these cases run in CI as root.");
            QProcess mount;
            mount.start(QStringLiteral("mount"), { "-t", "ramfs", "ramfs", sources });
            QVERIFY(mount.waitForFinished(30000));
            QCOMPARE(mount.exitCode(), 0);
            m_mounted = sources;
            TestEnvironment::writeFile(sources + "/sonda", "x");
            QCOMPARE(::getxattr(QFile::encodeName(sources + "/sonda").constData(), "system.posix_acl_access", nullptr, 0),
                ssize_t(-1));
            QCOMPARE(errno, EOPNOTSUPP);
        }
        const QString item = sources + (folder ? "/riservata" : "/privato.txt");
        const QString file = folder ? item + "/privato.txt" : item;
        TestEnvironment::writeFile(file, "segreto");
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0640) == 0);
        if (folder)
            QVERIFY(::chmod(QFile::encodeName(item).constData(), 0750) == 0);
        TransferWorker::setUnnamedFiles(unnamed);
        const auto restore = qScopeGuard([] { TransferWorker::setUnnamedFiles(true); });

        TransferQueue queue;
        const auto job = run(queue, Kind::copy, { item }, dest);
        QVERIFY(waitEnd(job));
        QCOMPARE(job->state(), TransferJob::State(State::finished));
        const QString copy = dest + (folder ? "/riservata/privato.txt" : "/privato.txt");
        QCOMPARE(TestFiles::readFile(copy), QByteArray("segreto"));
        QCOMPARE(lstatOf(copy).st_mode & 07777, mode_t(0640));
        const QByteArray path = QFile::encodeName(copy);
        QCOMPARE(::getxattr(path.constData(), "system.posix_acl_access", nullptr, 0), ssize_t(-1));
        QCOMPARE(errno, ENODATA);
        if (!folder)
            return;
        const QByteArray folderPath = QFile::encodeName(dest + "/riservata");
        QCOMPARE(lstatOf(dest + "/riservata").st_mode & 07777, mode_t(0750));
        for (const char* acl : { "system.posix_acl_access", "system.posix_acl_default" }) {
            QCOMPARE(::getxattr(folderPath.constData(), acl, nullptr, 0), ssize_t(-1));
            QCOMPARE(errno, ENODATA);
        }
    }

    void init()
    {
        TransferWorker::setUnnamedFiles(true);
        UserDefaults::shared().remove(TransferSettings::maxKBpsKey);
        UserDefaults::shared().remove(TransferSettings::conflictRuleKey);
        UserDefaults::shared().remove(TransferSettings::maxConcurrentKey);
    }
    void cleanup()
    {
        for (const QString& dir : std::as_const(m_shmDirs)) {
            makeWritable(dir);
            TestEnvironment::removeTree(dir); // some tests leave names that are not UTF-8
        }
        m_shmDirs.clear();
        if (!m_mounted.isEmpty()) {
            QProcess::execute(QStringLiteral("umount"), { m_mounted });
            m_mounted.clear();
        }
    }

    void trees_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("acrossVolumes");
        QTest::addColumn<int>("kbps");
        QTest::addColumn<bool>("unnamed"); // files written unnamed, or under hidden names
        QTest::newRow("copy, one volume") << int(Kind::copy) << false << 0 << true;
        QTest::newRow("move, one volume") << int(Kind::move) << false << 0 << true;
        QTest::newRow("copy, across volumes") << int(Kind::copy) << true << 0 << true;
        QTest::newRow("move, across volumes") << int(Kind::move) << true << 0 << true;
        QTest::newRow("copy, across volumes, limited") << int(Kind::copy) << true << (1 << 20) << true;
        QTest::newRow("copy, one volume, hidden names") << int(Kind::copy) << false << 0 << false;
        QTest::newRow("move, across volumes, hidden names") << int(Kind::move) << true << 0 << false;
    }
    void trees()
    {
        QFETCH(int, kind);
        QFETCH(bool, acrossVolumes);
        QFETCH(int, kbps);
        QFETCH(bool, unnamed);
        TransferWorker::setUnnamedFiles(unnamed);
        if (kbps > 0)
            UserDefaults::shared().setInt(TransferSettings::maxKBpsKey, kbps); // every file through the limiter
        const QString work = TestEnvironment::makeTempDir();
        const QString reference = work + "/riferimento/Cartella con spazi";
        const QString source = work + "/origine/Cartella con spazi";
        makeTree(reference);
        makeTree(source);
        const QString folder = acrossVolumes ? shmDir() : TestEnvironment::makeTempDir(QStringLiteral("dest"));
        const ino_t inode = lstatOf(source).st_ino;

        TransferQueue queue;
        const auto job = run(queue, Kind(kind), { source }, folder);
        QVERIFY(waitEnd(job));
        QCOMPARE(job->state(), TransferJob::State(State::finished));
        QCOMPARE(job->progress(), 1.0);
        const QString copied = folder + "/Cartella con spazi";
        const QString difference = treeDifference(reference, copied);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QCOMPARE(exists(source), Kind(kind) == Kind::copy);
        if (Kind(kind) == Kind::move && !acrossVolumes)
            QCOMPARE(lstatOf(copied).st_ino, inode); // one rename, not a copy
        makeWritable(work);
        makeWritable(folder);
    }

    void namesThatAreNotText_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("acrossVolumes");
        QTest::newRow("copy, one volume") << int(Kind::copy) << false;
        QTest::newRow("copy, across volumes") << int(Kind::copy) << true;
        QTest::newRow("move, across volumes") << int(Kind::move) << true;
    }
    void namesThatAreNotText()
    {
        // Names inside a folder are bytes: one that is not valid UTF-8 arrives unchanged.
        QFETCH(int, kind);
        QFETCH(bool, acrossVolumes);
        const QString source = TestEnvironment::makeTempDir() + "/Vecchi nomi";
        QDir().mkpath(source);
        const QByteArray odd = enc(source) + "/caf\xe9 \xff.txt";
        const int fd = ::open(odd.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "latin1", 6), ssize_t(6));
        ::close(fd);
        const QString folder = acrossVolumes ? shmDir() : TestEnvironment::makeTempDir(QStringLiteral("dest"));
        TransferQueue queue;
        const auto job = run(queue, Kind(kind), { source }, folder);
        QVERIFY(waitEnd(job));
        QCOMPARE(job->state(), TransferJob::State(State::finished));
        const QByteArray copied = enc(folder) + "/Vecchi nomi/caf\xe9 \xff.txt";
        struct stat st {
        };
        QVERIFY(::lstat(copied.constData(), &st) == 0);
        QCOMPARE(qint64(st.st_size), qint64(6));
        QCOMPARE(::lstat(odd.constData(), &st) == 0, Kind(kind) == Kind::copy);
    }

    void largeSparseFile_data()
    {
        QTest::addColumn<bool>("acrossVolumes");
        QTest::newRow("one volume") << false;
        QTest::newRow("across volumes") << true;
    }
    void largeSparseFile()
    {
        // 320 MiB, mostly holes: the data arrives intact and the holes stay holes.
        QFETCH(bool, acrossVolumes);
        const QString work = TestEnvironment::makeTempDir();
        const QString path = work + "/disco virtuale.img";
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            const qint64 offsets[] = { 0, 100 << 20, (200 << 20) + 12345 };
            for (qint64 off : offsets) {
                file.seek(off);
                file.write(randomBytes(3 << 20, quint32(off)));
            }
            QVERIFY(file.resize(320 << 20));
        }
        const QString folder = acrossVolumes ? shmDir() : TestEnvironment::makeTempDir(QStringLiteral("dest"));
        TransferQueue queue;
        const auto job = run(queue, Kind::copy, { path }, folder);
        QVERIFY(waitEnd(job));
        QCOMPARE(job->state(), TransferJob::State(State::finished));
        const QString copied = folder + "/disco virtuale.img";
        QCOMPARE(lstatOf(copied).st_size, qint64(320) << 20);
        QCOMPARE(fileHash(copied), fileHash(path));
        QVERIFY2(qint64(lstatOf(copied).st_blocks) * 512 < (32 << 20), "holes were filled in");
    }

    void manySmallFiles_data()
    {
        QTest::addColumn<bool>("acrossVolumes");
        QTest::newRow("one volume") << false;
        QTest::newRow("across volumes") << true;
    }
    void manySmallFiles()
    {
        QFETCH(bool, acrossVolumes);
        const QString work = TestEnvironment::makeTempDir();
        const QString source = work + "/piccoli";
        for (int d = 0; d < 25; ++d) {
            QDir().mkpath(source + QStringLiteral("/cartella %1").arg(d));
            for (int f = 0; f < 410; ++f)
                TestEnvironment::writeFile(source + QStringLiteral("/cartella %1/file %2.txt").arg(d).arg(f),
                    QByteArray::number(d * 1000 + f).repeated(10));
        }
        const QString folder = acrossVolumes ? shmDir() : TestEnvironment::makeTempDir(QStringLiteral("dest"));
        TransferQueue queue;
        const auto job = run(queue, Kind::copy, { source }, folder);
        int reports = 0;
        connect(job.get(), &TransferJob::progressChanged, this, [&] { ++reports; });
        QVERIFY(waitEnd(job));
        QCOMPARE(job->state(), TransferJob::State(State::finished));
        int count = 0;
        QDirIterator it(folder + "/piccoli", QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString p = it.next();
            ++count;
            QFile f(p);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QString rel = p.mid(folder.size());
            const int d = rel.section('/', 2, 2).mid(9).toInt();
            const int n = rel.section('/', 3, 3).mid(5).chopped(4).toInt();
            QCOMPARE(f.readAll(), QByteArray::number(d * 1000 + n).repeated(10));
        }
        QCOMPARE(count, 25 * 410);
        // Progress is published at a bounded rate, not once per file.
        QVERIFY2(reports < 1000, qPrintable(QString::number(reports)));
    }

    void sameFolder_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("copy") << int(Kind::copy);
        QTest::newRow("move") << int(Kind::move);
    }
    void sameFolder()
    {
        // Into the folder that already holds it: a copy gets a free name without a question,
        // a move does nothing.
        QFETCH(int, kind);
        const QString dir = TestEnvironment::makeTempDir();
        TestEnvironment::writeFile(dir + "/report.pdf", "pdf");
        TransferQueue queue;
        const auto job = run(queue, Kind(kind), { dir + "/report.pdf" }, dir);
        bool asked = false;
        connect(job.get(), &TransferJob::conflictChanged, this, [&] { asked = true; });
        QVERIFY(waitEnd(job));
        QCOMPARE(job->state(), TransferJob::State(State::finished));
        QVERIFY(!asked);
        QCOMPARE(exists(dir + "/report 2.pdf"), Kind(kind) == Kind::copy);
        if (Kind(kind) == Kind::copy)
            QCOMPARE(fileHash(dir + "/report 2.pdf"), fileHash(dir + "/report.pdf"));
        QVERIFY(exists(dir + "/report.pdf"));
    }

    void conflictAnswers_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("preset");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("acrossVolumes");
        for (bool preset : { false, true }) {
            const char* how = preset ? "preset" : "asked";
            QTest::addRow("replace, %s", how) << int(ConflictResolution::replace) << preset << false << false;
            QTest::addRow("keep both, %s", how) << int(ConflictResolution::keepBoth) << preset << false << false;
            QTest::addRow("skip, %s", how) << int(ConflictResolution::skip) << preset << false << false;
            QTest::addRow("replace folder, %s", how) << int(ConflictResolution::replace) << preset << true << false;
        }
        QTest::addRow("cancel, asked") << int(ConflictResolution::cancel) << false << false << false;
        QTest::addRow("replace on another volume") << int(ConflictResolution::replace) << true << false << true;
    }
    void conflictAnswers()
    {
        QFETCH(int, answer);
        QFETCH(bool, preset);
        QFETCH(bool, folder);
        QFETCH(bool, acrossVolumes);
        const ConflictResolution resolution = ConflictResolution(answer);
        const QString name = folder ? QStringLiteral("Progetto è") : QStringLiteral("nota finale.txt");
        const QString src = TestEnvironment::makeTempDir() + "/" + name;
        const QString dest = acrossVolumes ? shmDir() : TestEnvironment::makeTempDir(QStringLiteral("dest"));
        if (folder) {
            TestEnvironment::writeFile(src + "/nuovo.txt", "nuovo");
            TestEnvironment::writeFile(dest + "/" + name + "/vecchio.txt", "vecchio");
        } else {
            TestEnvironment::writeFile(src, "nuovo");
            TestEnvironment::writeFile(dest + "/" + name, "vecchio");
        }
        const QDir trash(qEnvironmentVariable("XDG_DATA_HOME") + "/Trash/files");
        const auto trashedNow = [&] { return trash.entryList({ name + "*" }, QDir::AllEntries | QDir::NoDotAndDotDot).size(); };
        const int trashedBefore = trashedNow();
        TransferQueue queue;
        const auto job = run(queue, Kind::copy, { src }, dest, preset ? std::optional(resolution) : std::nullopt);
        if (!preset) {
            QTRY_VERIFY(job->conflict().has_value());
            QCOMPARE(job->conflict()->name, name);
            QCOMPARE(job->conflict()->isDirectory, folder);
            job->resolve(resolution, false);
        }
        QVERIFY(waitEnd(job));
        const QString target = dest + "/" + name;
        const QString probe = folder ? QStringLiteral("/nuovo.txt") : QString();
        const QString oldProbe = folder ? QStringLiteral("/vecchio.txt") : QString();
        switch (resolution) {
        case ConflictResolution::replace:
            QCOMPARE(job->state(), TransferJob::State(State::finished));
            QVERIFY(exists(target + probe));
            QVERIFY(!exists(target + oldProbe) || !folder); // folders are replaced, never merged
            if (!folder)
                QCOMPARE(QFile(target).size(), 5);
            if (!acrossVolumes) {
                QCOMPARE(trashedNow(), trashedBefore + 1); // the old one went there
            } else {
                // The trash of that volume, which other programs use too: take out again the
                // item whose record names our place, and the folders if empty.
                const QString top = QStringLiteral("/dev/shm/.Trash-%1").arg(::getuid());
                const QString entry = trashEntryOf(top, target);
                QVERIFY2(!entry.isEmpty(), qPrintable(target));
                QVERIFY(QFileInfo::exists(top + "/files/" + entry));
                TestEnvironment::removeTree(top + "/files/" + entry);
                QFile::remove(top + "/info/" + entry + ".trashinfo");
                for (const char* sub : { "/files", "/info", "/expunged", "" })
                    QDir().rmdir(top + sub);
            }
            break;
        case ConflictResolution::keepBoth: {
            QCOMPARE(job->state(), TransferJob::State(State::finished));
            const QString both = dest + "/" + (folder ? name + " 2" : QStringLiteral("nota finale 2.txt"));
            QVERIFY(exists(both + probe));
            QVERIFY(exists(target + oldProbe));
            break;
        }
        case ConflictResolution::skip:
            QCOMPARE(job->state(), TransferJob::State(State::finished));
            QCOMPARE(job->progress(), 1.0);
            QVERIFY(exists(target + oldProbe));
            QVERIFY(!folder || !exists(target + probe));
            if (!folder)
                QCOMPARE(QFile(target).size(), 7);
            break;
        case ConflictResolution::cancel:
            QCOMPARE(job->state(), TransferJob::State(State::cancelled));
            QCOMPARE(QFile(target).size(), 7);
            QVERIFY(job->applyToAll() == std::nullopt);
            break;
        }
    }

    void replaceLink_data()
    {
        QTest::addColumn<bool>("broken");
        QTest::newRow("link whose target is gone") << true;
        QTest::newRow("link to another volume") << false;
    }
    void replaceLink()
    {
        // What stands in the way is a symbolic link: the link itself goes to the Trash of
        // its own volume, its target is untouched, and the file takes its place.
        QFETCH(bool, broken);
        const QString src = TestEnvironment::makeTempDir();
        const QString dest = TestEnvironment::makeTempDir(QStringLiteral("dest"));
        TestEnvironment::writeFile(src + "/collegato.txt", "nuovo");
        const QString target = broken ? QStringLiteral("/nonexistent/sparito") : shmDir() + "/bersaglio.txt";
        if (!broken)
            TestEnvironment::writeFile(target, "bersaglio");
        QVERIFY(::symlink(enc(target).constData(), enc(dest + "/collegato.txt").constData()) == 0);
        const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + "/Trash";
        const auto trashed = [&] {
            return QDir(trash + "/files").entryList({ "collegato*" }, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        };
        const QStringList before = trashed();
        TransferQueue queue;
        const auto job = run(queue, Kind::copy, { src + "/collegato.txt" }, dest, ConflictResolution::replace);
        QVERIFY(waitEnd(job));
        QCOMPARE(job->state(), TransferJob::State(State::finished));
        QVERIFY(S_ISREG(lstatOf(dest + "/collegato.txt").st_mode));
        QCOMPARE(fileHash(dest + "/collegato.txt"), fileHash(src + "/collegato.txt"));
        const QStringList after = trashed();
        QCOMPARE(after.size(), before.size() + 1);
        QString added;
        for (const QString& n : after)
            if (!before.contains(n))
                added = n;
        char text[4096];
        const ssize_t length = ::readlink(enc(trash + "/files/" + added).constData(), text, sizeof text);
        QCOMPARE(QByteArray(text, int(qMax<ssize_t>(length, 0))), enc(target));
        QFile info(trash + "/info/" + added + ".trashinfo");
        QVERIFY(info.open(QIODevice::ReadOnly));
        QVERIFY(info.readAll().contains("Path=" + QUrl::toPercentEncoding(dest + "/collegato.txt", "/")));
        if (!broken)
            QCOMPARE(fileHash(target), QCryptographicHash::hash("bersaglio", QCryptographicHash::Sha256).toHex());
    }

    void answerForAll()
    {
        const QString src = TestEnvironment::makeTempDir();
        const QString dest = TestEnvironment::makeTempDir(QStringLiteral("dest"));
        QStringList sources;
        for (const char* n : { "a.txt", "b.txt", "c.txt" }) {
            TestEnvironment::writeFile(src + "/" + n, "nuovo");
            TestEnvironment::writeFile(dest + "/" + n, "vecchio");
            sources << src + "/" + n;
        }
        TransferQueue queue;
        const auto job = run(queue, Kind::copy, sources, dest);
        int questions = 0;
        connect(job.get(), &TransferJob::conflictChanged, this, [&] { questions += job->conflict() ? 1 : 0; });
        QTRY_VERIFY(job->conflict().has_value());
        job->resolve(ConflictResolution::keepBoth, true);
        QVERIFY(waitEnd(job));
        QCOMPARE(questions, 1);
        for (const char* n : { "a 2.txt", "b 2.txt", "c 2.txt" })
            QVERIFY(exists(dest + "/" + n));
    }

    void replaceNeverTrashesTheSource_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("layout");
        for (int kind : { int(Kind::copy), int(Kind::move) }) {
            const char* k = kind == int(Kind::copy) ? "copy" : "move";
            QTest::addRow("%s: destination is the folder holding the source", k) << kind << "ancestor";
            QTest::addRow("%s: destination is a hard link of the source", k) << kind << "hardlink";
            QTest::addRow("%s: folder reached through a link", k) << kind << "linkedfolder";
        }
    }
    void replaceNeverTrashesTheSource()
    {
        QFETCH(int, kind);
        QFETCH(QString, layout);
        const QString root = TestEnvironment::makeTempDir();
        QString source;
        QString folder;
        QString expectedCopy;
        if (layout == "ancestor") {
            // x/foto/foto into x: x/foto is the folder that holds the source.
            source = root + "/foto/foto";
            TestEnvironment::writeFile(source, "scatto");
            folder = root;
            expectedCopy = root + "/foto 2";
        } else if (layout == "hardlink") {
            TestEnvironment::writeFile(root + "/a/doc.txt", "uno");
            QDir().mkpath(root + "/b");
            QVERIFY(::link(enc(root + "/a/doc.txt").constData(), enc(root + "/b/doc.txt").constData()) == 0);
            source = root + "/a/doc.txt";
            folder = root + "/b";
            expectedCopy = root + "/b/doc 2.txt";
        } else {
            TestEnvironment::writeFile(root + "/reale/doc.txt", "uno");
            QVERIFY(::symlink("reale", enc(root + "/scorciatoia").constData()) == 0);
            source = root + "/reale/doc.txt";
            folder = root + "/scorciatoia";
            expectedCopy = root + "/reale/doc 2.txt";
        }
        const QByteArray before = fileHash(source);
        TransferQueue queue;
        const auto job = run(queue, Kind(kind), { source }, folder, ConflictResolution::replace);
        QVERIFY(waitEnd(job));
        // A move can't replace the folder that holds it, and says so; anything else stays
        // where it is and reports nothing.
        if (Kind(kind) == Kind::move && layout == "ancestor")
            QCOMPARE(job->state(),
                TransferJob::State::failure(
                    QStringLiteral("«foto»: Impossibile sostituire la cartella «foto» che lo contiene.")));
        else
            QCOMPARE(job->state(), TransferJob::State(State::finished));
        QCOMPARE(fileHash(source), before);
        QVERIFY(!QDir(qEnvironmentVariable("XDG_DATA_HOME") + "/Trash/files").exists("foto"));
        if (Kind(kind) == Kind::copy)
            QCOMPARE(fileHash(expectedCopy), before);
        else
            QVERIFY(!exists(expectedCopy));
    }

    void folderIntoItself_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("deeper");
        QTest::newRow("copy into itself") << int(Kind::copy) << false;
        QTest::newRow("copy into its subfolder") << int(Kind::copy) << true;
        QTest::newRow("move into its subfolder") << int(Kind::move) << true;
    }
    void folderIntoItself()
    {
        QFETCH(int, kind);
        QFETCH(bool, deeper);
        const QString root = TestEnvironment::makeTempDir();
        TestEnvironment::writeFile(root + "/Album/sotto/x.txt", "x");
        TransferQueue queue;
        const auto job = run(queue, Kind(kind), { root + "/Album" }, deeper ? root + "/Album/sotto" : root + "/Album");
        QVERIFY(waitEnd(job));
        QCOMPARE(job->state().value, State::failed);
        QVERIFY2(job->state().message.startsWith("«Album»: Impossibile"), qPrintable(job->state().message));
        QVERIFY(!exists(root + "/Album/Album"));
        QVERIFY(!exists(root + "/Album/sotto/Album"));
        QVERIFY(exists(root + "/Album/sotto/x.txt"));
    }

    // Moving x/foto/foto into x, where x/foto is the folder that holds it: asked about as
    // any taken name, it can't replace that folder and fails naming it; keeping both gives
    // it a free name, skipping leaves all as it was. Nothing is lost either way.
    void moveOntoTheFolderThatHoldsIt_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("preset");
        // clang-format off
        QTest::newRow("replace, asked") << int(ConflictResolution::replace) << false;
        QTest::newRow("replace, preset") << int(ConflictResolution::replace) << true;
        QTest::newRow("keep both") << int(ConflictResolution::keepBoth) << false;
        QTest::newRow("skip") << int(ConflictResolution::skip) << false;
        // clang-format on
    }
    void moveOntoTheFolderThatHoldsIt()
    {
        QFETCH(int, answer);
        QFETCH(bool, preset);
        const ConflictResolution resolution = ConflictResolution(answer);
        const QString x = TestEnvironment::makeTempDir();
        TestEnvironment::writeFile(x + "/foto/foto/dentro.jpg", "dentro");
        TestEnvironment::writeFile(x + "/foto/accanto.jpg", "accanto");
        TransferQueue queue;
        const auto job = run(queue, Kind::move, { x + "/foto/foto" }, x, preset ? std::optional(resolution) : std::nullopt);
        if (!preset) {
            QTRY_VERIFY(job->conflict().has_value());
            QCOMPARE(job->conflict()->name, QStringLiteral("foto"));
            job->resolve(resolution, false);
        }
        QVERIFY(waitEnd(job));
        if (resolution == ConflictResolution::replace) {
            QCOMPARE(job->state(),
                TransferJob::State::failure(
                    QStringLiteral("«foto»: Impossibile sostituire la cartella «foto» che lo contiene.")));
        } else {
            QCOMPARE(job->state(), TransferJob::State(State::finished));
        }
        const bool moved = resolution == ConflictResolution::keepBoth;
        QCOMPARE(exists(x + "/foto 2/dentro.jpg"), moved);
        QCOMPARE(exists(x + "/foto/foto/dentro.jpg"), !moved);
        QVERIFY(exists(x + "/foto/accanto.jpg"));
    }

    // A file in a moved folder whose name has the form of a partial copy's is the user's
    // unless the journal says otherwise: the user's own is moved like any file; one that a
    // copy under way still writes stays, with its folder, so that copy can finish; one a
    // killed copy provably left goes, and is not carried along.
    void movesTellPartialsByTheJournal_data()
    {
        QTest::addColumn<QString>("owner"); // "user", "live" or "killed"
        QTest::newRow("the user's own file") << QStringLiteral("user");
        QTest::newRow("written by a copy under way") << QStringLiteral("live");
        QTest::newRow("left by a killed copy") << QStringLiteral("killed");
    }
    void movesTellPartialsByTheJournal()
    {
        QFETCH(QString, owner);
        const QString src = TestEnvironment::makeTempDir() + "/Cartella";
        TestEnvironment::writeFile(src + "/foto.jpg", "foto");
        const QString partial = src + "/.brivel-partial-0123456789abcdef";
        TestEnvironment::writeFile(partial, "mezzo");
        ClaimJournal::Record record;
        if (owner != QLatin1String("user")) {
            QCOMPARE(
                record.open(ClaimJournal::Kind::temporary, { { enc(partial), {}, ClaimJournal::identityOf(enc(partial)), {} } }),
                0);
            if (owner == QLatin1String("killed"))
                record.leave();
        }
        const QString dest = shmDir();
        TransferQueue queue;
        const auto job = run(queue, Kind::move, { src }, dest);
        QVERIFY(waitEnd(job));
        const auto contents = [](const QString& path) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
        };
        QCOMPARE(contents(dest + "/Cartella/foto.jpg"), QByteArray("foto"));
        QVERIFY(!exists(src + "/foto.jpg"));
        const bool live = owner == QLatin1String("live");
        QCOMPARE(exists(partial), live);
        QCOMPARE(exists(src), live);
        QCOMPARE(contents(dest + "/Cartella/.brivel-partial-0123456789abcdef"),
            owner == QLatin1String("user") ? QByteArray("mezzo") : QByteArray("<missing>"));
        if (!live) {
            QCOMPARE(job->state(), TransferJob::State(State::finished));
            return;
        }
        QCOMPARE(job->state(),
            TransferJob::State::failure(QStringLiteral("«Cartella»: Alcuni elementi sono cambiati durante lo spostamento: sono "
                                                       "rimasti anche nella posizione di origine.")));
        QCOMPARE(contents(partial), QByteArray("mezzo"));
    }

    void nameTakenAfterTheQuestion_data()
    {
        QTest::addColumn<bool>("unnamed");
        QTest::newRow("unnamed file") << true;
        QTest::newRow("hidden name") << false;
    }
    void nameTakenAfterTheQuestion()
    {
        // The user agreed to replace the old item; before the new one takes its name,
        // another item takes the old one's place. It is a new conflict, never replaced
        // unasked, and the copy made meanwhile goes again.
        QFETCH(bool, unnamed);
        TransferWorker::setUnnamedFiles(unnamed);
        const QString src = TestEnvironment::makeTempDir();
        const QString dest = TestEnvironment::makeTempDir(QStringLiteral("dest"));
        TestEnvironment::writeFile(src + "/a.txt", "nuovo");
        TestEnvironment::writeFile(dest + "/a.txt", "vecchio");
        TransferQueue queue;
        const auto job = run(queue, Kind::copy, { src + "/a.txt" }, dest);
        QTRY_VERIFY(job->conflict().has_value());
        job->togglePause(); // the worker stops at its next checkpoint, before creating the file
        job->resolve(ConflictResolution::replace, false);
        QTRY_VERIFY(!job->conflict().has_value());
        // Put in place by a rename, so it is surely another item than the old one.
        TestEnvironment::writeFile(dest + "/intruso.tmp", "intruso");
        QVERIFY(::rename(enc(dest + "/intruso.tmp").constData(), enc(dest + "/a.txt").constData()) == 0);
        job->togglePause();
        QTRY_VERIFY(job->conflict().has_value());
        job->resolve(ConflictResolution::skip, false);
        QVERIFY(waitEnd(job));
        QCOMPARE(job->state(), TransferJob::State(State::finished));
        QFile f(dest + "/a.txt");
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("intruso"));
        QCOMPARE(QDir(dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList { "a.txt" });
    }

    // A replacement killed at each of its steps (as by a crash or a power cut): the name
    // always holds the old item or the new one, whole, and the other one is beside it
    // under a hidden name that carries the item's name, or in the Trash, listed there
    // under its own name and place.
    void killedReplacementKeepsBoth_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("folder");
        for (const char* step : { "writing", "written", "exchanged", "trashed" })
            QTest::addRow("copy, %s", step) << "copy" << step << false;
        for (const char* step : { "written", "exchanged", "trashed" })
            QTest::addRow("move, %s", step) << "move" << step << false;
        for (const char* step : { "written", "exchanged" })
            QTest::addRow("folder copy, %s", step) << "copy" << step << true;
    }
    void killedReplacementKeepsBoth()
    {
        QFETCH(QString, kind);
        QFETCH(QString, step);
        QFETCH(bool, folder);
        const QString src = TestEnvironment::makeTempDir();
        // Across volumes the big file goes in throttled chunks, slow enough to be killed
        // while it is written; on one volume it would be cloned at once.
        const QString dest = step == "writing" ? shmDir() : TestEnvironment::makeTempDir(QStringLiteral("dest"));
        const QString name = folder ? QStringLiteral("Cartella f3") : QStringLiteral("f3");
        const QByteArray fresh = step == "writing" ? randomBytes(16 << 20, 5) : QByteArray("nuovo contenuto");
        const QByteArray stale("vecchio");
        const QString probe = folder ? QStringLiteral("/dentro.txt") : QString();
        TestEnvironment::writeFile(src + "/" + name + probe, fresh);
        TestEnvironment::writeFile(dest + "/" + name + probe, stale);
        const auto hash
            = [](const QByteArray& data) { return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex(); };
        const QByteArray newHash = hash(fresh);
        const QByteArray oldHash = hash(stale);
        const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + "/Trash";
        const QStringList trashedBefore = QDir(trash + "/files").entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        (void)JournalSweep::run(); // what earlier cases left

        QProcess helper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", TestEnvironment::makeTempDir(QStringLiteral("helper-config")));
        helper.setProcessEnvironment(env);
        QStringList arguments;
        if (step == "writing")
            arguments << "--limit"
                      << "2048";
        arguments << "--replace";
        if (step != "writing")
            arguments << "--stop-after" << step;
        helper.start(QCoreApplication::applicationDirPath() + "/transfer-helper",
            arguments + QStringList { kind, src + "/" + name, dest });
        QVERIFY(helper.waitForStarted());
        if (step == "writing") {
            QTRY_VERIFY_WITH_TIMEOUT(sizeOf(writingIn(dest, helper.processId())) > 0, 20000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT((helper.waitForReadyRead(10), helper.canReadLine()), 20000);
            QCOMPARE(helper.readLine().trimmed(), enc(step));
        }
        helper.kill(); // SIGKILL: nothing of the program runs after it
        QVERIFY(helper.waitForFinished());

        // What the name holds, whole.
        const QByteArray underName = fileHash(dest + "/" + name + probe);
        const bool swapped = step == "exchanged" || step == "trashed";
        QCOMPARE(underName, swapped ? newHash : oldHash);
        // The other one, beside it.
        const QStringList hidden = QDir(dest).entryList({ "." + name + ".brivel-*" }, QDir::AllEntries | QDir::Hidden);
        if (step == "writing") {
            QVERIFY(hidden.isEmpty());
            QCOMPARE(fileHash(src + "/" + name + probe), newHash); // the source is untouched
        } else if (step == "trashed") {
            QVERIFY2(hidden.isEmpty(), qPrintable(hidden.join(", ")));
        } else {
            QCOMPARE(hidden.size(), 1);
            QCOMPARE(fileHash(dest + "/" + hidden.first() + probe), swapped ? oldHash : newHash);
        }
        QCOMPARE(exists(src + "/" + name), kind == "copy" || step == "writing");
        // The next start's sweep: a new copy beside the old item goes, a moved source goes
        // back to its place, and an old item beside the new one goes to the Trash, as the
        // replacement would have done.
        const JournalSweep::Report report = JournalSweep::run();
        const QStringList after = QDir(dest).entryList({ "." + name + ".brivel-*" }, QDir::AllEntries | QDir::Hidden);
        QCOMPARE(after, QStringList());
        QCOMPARE(report.left.size(), 0);
        QCOMPARE(report.removed, step == "written" && kind == "copy" ? 1 : 0);
        QCOMPARE(report.putBack, (step == "written" && kind == "move") || step == "exchanged" ? 1 : 0);
        QCOMPARE(fileHash(dest + "/" + name + probe), swapped ? newHash : oldHash);
        if (step == "written" && kind == "move")
            QCOMPARE(fileHash(src + "/" + name + probe), newHash);
        // In the Trash only once its place holds the new item, under its own name and place.
        QStringList trashed = QDir(trash + "/files").entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        for (const QString& before : trashedBefore)
            trashed.removeAll(before);
        if (!swapped) {
            QVERIFY2(trashed.isEmpty(), qPrintable(trashed.join(", ")));
            return;
        }
        QCOMPARE(trashed.size(), 1);
        const QString entry = trashed.first();
        QVERIFY2(entry == name || entry.startsWith(name + " "), qPrintable(entry));
        QCOMPARE(fileHash(trash + "/files/" + entry + probe), oldHash);
        QFile info(trash + "/info/" + entry + ".trashinfo");
        QVERIFY(info.open(QIODevice::ReadOnly));
        QVERIFY(info.readAll().contains("Path=" + QUrl::toPercentEncoding(dest + "/" + name, "/") + "\n"));
        QFile::remove(info.fileName());
        TestEnvironment::removeTree(trash + "/files/" + entry);
    }

    // An empty folder a killed process claimed a name with looks like any empty folder: a
    // paste into it puts the items there; nothing sweeps the folder away in front of the job.
    void pasteIntoALeftoverClaim()
    {
        (void)JournalSweep::run(); // what earlier cases left
        const QString src = TestEnvironment::makeTempDir();
        TestEnvironment::writeFile(src + "/foto.jpg", "foto");
        const QString dest = TestEnvironment::makeTempDir(QStringLiteral("dest")) + "/Album";
        QVERIFY(QDir().mkpath(dest));
        {
            ClaimJournal::Record record;
            QCOMPARE(record.open(ClaimJournal::Kind::claim, { { enc(dest), {}, ClaimJournal::identityOf(enc(dest)), {} } }), 0);
            record.leave(); // as a killed process leaves it
        }
        TransferQueue queue;
        const auto job = run(queue, Kind::copy, { src + "/foto.jpg" }, dest);
        QVERIFY(waitEnd(job));
        QCOMPARE(job->state(), TransferJob::State(State::finished));
        QCOMPARE(fileHash(dest + "/foto.jpg"), fileHash(src + "/foto.jpg"));
        // The sweep finds the claim no longer empty: it stays, and is named.
        const JournalSweep::Report report = JournalSweep::run();
        QCOMPARE(report.removed, 0);
        QCOMPARE(report.left.size(), 1);
        QVERIFY(exists(dest + "/foto.jpg"));
    }

    void errorsAreCollected()
    {
        const QString src = TestEnvironment::makeTempDir();
        const QString ok = TestEnvironment::makeTempDir(QStringLiteral("ok"));
        const QString locked = TestEnvironment::makeTempDir(QStringLiteral("locked"));
        TestEnvironment::writeFile(src + "/b.txt", "b");
        TestEnvironment::writeFile(src + "/c.txt", "c");
        // Root ignores permissions but not the immutable flag.
        if (TestEnvironment::isRoot())
            QVERIFY(TestEnvironment::setImmutable(locked, true));
        else
            ::chmod(enc(locked).constData(), 0555);
        QList<TransferJob::Pair> pairs { { QUrl::fromLocalFile(src + "/a.txt"), QUrl::fromLocalFile(ok) }, // missing
            { QUrl::fromLocalFile(src + "/b.txt"), QUrl::fromLocalFile(ok) },
            { QUrl::fromLocalFile(src + "/c.txt"), QUrl::fromLocalFile(locked) } };
        TransferQueue queue;
        const auto job = TransferJob::make(Kind::copy, pairs);
        queue.enqueue(job);
        QVERIFY(waitEnd(job));
        if (TestEnvironment::isRoot())
            TestEnvironment::setImmutable(locked, false);
        // Every failed item with its reason, one a line, under a heading that counts them.
        QCOMPARE(job->state().message,
            QStringLiteral("2 elementi non sono stati copiati:\n«a.txt»: Il file o la cartella non esiste.\n"
                           "«c.txt»: Permesso negato."));
        QCOMPARE(job->state().value, State::failed);
        QVERIFY(exists(ok + "/b.txt"));
        QVERIFY(!exists(locked + "/c.txt"));
        QTRY_COMPARE(ActivityLog::shared().entries().first().detail, std::optional<QString>(job->state().message));
        QCOMPARE(ActivityLog::shared().entries().first().title, QStringLiteral("Copia 3 elementi"));
    }

    void failedRemovalKeepsBoth()
    {
        // A move to another volume whose source cannot be removed: the copy stays, the source
        // stays, and the job says why.
        const QString locked = TestEnvironment::makeTempDir(QStringLiteral("locked"));
        TestEnvironment::writeFile(locked + "/verbale.txt", "verbale");
        if (TestEnvironment::isRoot())
            QVERIFY(TestEnvironment::setImmutable(locked, true));
        else
            ::chmod(enc(locked).constData(), 0555);
        const QString dest = shmDir();
        TransferQueue queue;
        const auto job = run(queue, Kind::move, { locked + "/verbale.txt" }, dest);
        QVERIFY(waitEnd(job));
        if (TestEnvironment::isRoot())
            TestEnvironment::setImmutable(locked, false);
        else
            ::chmod(enc(locked).constData(), 0755);
        QCOMPARE(job->state(), TransferJob::State::failure(QStringLiteral("«verbale.txt»: Permesso negato.")));
        QCOMPARE(fileHash(dest + "/verbale.txt"), fileHash(locked + "/verbale.txt"));
    }

    void permissionsOfAnotherUser_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unreadable file in a folder") << "unreadable"
                                                     << "failed: «Cartella»: Permesso negato. («segreto.txt»)";
        QTest::newRow("move out of a read-only folder") << "readonly"
                                                        << "failed: «nota.txt»: Permesso negato.";
        QTest::newRow("move to another volume out of a read-only folder") << "readonly-cross"
                                                                          << "failed: «nota.txt»: Permesso negato.";
    }
    void permissionsOfAnotherUser()
    {
        // The job runs in a process of its own as an unprivileged user (root ignores
        // permissions); without root the test itself is that user.
        QFETCH(QString, layout);
        QFETCH(QString, expected);
        QTemporaryDir root(QDir::tempPath() + QStringLiteral("/brivel-transfers-unpriv-XXXXXX"));
        QVERIFY(root.isValid());
        ::chmod(enc(root.path()).constData(), 0755);
        const QString home = root.path() + "/home";
        const QString src = root.path() + "/src";
        QDir().mkpath(home);
        QDir().mkpath(src);
        const QString dest = layout == "readonly-cross" ? shmDir() : root.path() + "/dest";
        QDir().mkpath(dest);
        const uid_t nobody = 65534;
        if (TestEnvironment::isRoot()) {
            QVERIFY(::chown(enc(home).constData(), nobody, nobody) == 0);
            QVERIFY(::chown(enc(dest).constData(), nobody, nobody) == 0);
            ::chmod(enc(QFileInfo(dest).path()).constData(), 0755);
        }
        QString kind;
        QString source;
        if (layout == "unreadable") {
            kind = "copy";
            source = src + "/Cartella";
            TestEnvironment::writeFile(source + "/leggibile.txt", "si legge");
            TestEnvironment::writeFile(source + "/segreto.txt", "non si legge");
            ::chmod(enc(source + "/segreto.txt").constData(), 0);
        } else {
            kind = "move";
            source = src + "/nota.txt";
            TestEnvironment::writeFile(source, "nota");
            ::chmod(enc(src).constData(), 0555);
        }
        const QString helper = QCoreApplication::applicationDirPath() + "/transfer-helper";
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.insert("XDG_CONFIG_HOME", home + "/.config");
        env.insert("XDG_DATA_HOME", home + "/.local/share");
        env.insert("XDG_CACHE_HOME", home + "/.cache");
        process.setProcessEnvironment(env);
        const QStringList args { kind, source, dest };
        if (TestEnvironment::isRoot())
            process.start("setpriv", TestEnvironment::asUnprivileged(helper, args));
        else
            process.start(helper, args);
        QVERIFY(process.waitForFinished(60000));
        ::chmod(enc(src).constData(), 0755);
        QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()).trimmed(), expected);
        const QString name = QFileInfo(source).fileName();
        if (layout == "unreadable") {
            QVERIFY2(!exists(dest + "/Cartella/segreto.txt"), "a partial file was left behind");
            QCOMPARE(QFile(source + "/segreto.txt").size(), 12);
        } else {
            QVERIFY(exists(source));
            // Across volumes the copy is made first and stays; on one volume nothing moved.
            QCOMPARE(exists(dest + "/" + name), layout == "readonly-cross");
        }
    }

    void pauseResumeCancel_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("pause and resume") << "resume";
        QTest::newRow("cancel while copying") << "cancel";
        QTest::newRow("cancel while paused") << "pausecancel";
    }
    void pauseResumeCancel()
    {
        // A 48 MiB file to another volume at 16 MiB/s: chunked and throttled, so there is
        // time to act in the middle.
        QFETCH(QString, action);
        UserDefaults::shared().setInt(TransferSettings::maxKBpsKey, 16384);
        const QString src = TestEnvironment::makeTempDir();
        TestEnvironment::writeFile(src + "/grande.bin", randomBytes(48 << 20, 3));
        const QString dest = shmDir();
        TransferQueue queue;
        const auto job = run(queue, Kind::copy, { src + "/grande.bin" }, dest);
        QTRY_VERIFY_WITH_TIMEOUT(job->progress() > 0.05, 20000);
        QCOMPARE(job->currentName(), QStringLiteral("grande.bin"));
        if (action != "cancel") {
            job->togglePause();
            QCOMPARE(job->state().value, State::paused);
        }
        if (action == "resume") {
            UserDefaults::shared().setInt(TransferSettings::maxKBpsKey, 0); // finish quickly
            job->togglePause();
            QVERIFY(waitEnd(job));
            QCOMPARE(job->state(), TransferJob::State(State::finished));
            QCOMPARE(fileHash(dest + "/grande.bin"), fileHash(src + "/grande.bin"));
            return;
        }
        queue.cancel(job);
        QVERIFY(waitEnd(job, 10000));
        QCOMPARE(job->state(), TransferJob::State(State::cancelled));
        QVERIFY2(!exists(dest + "/grande.bin"), "a partial file was left behind");
        QCOMPARE(QFile(src + "/grande.bin").size(), qint64(48) << 20);
        QVERIFY(job->progress() < 1.0);
    }

    void cancelInKernelCopy()
    {
        // On one volume a large file is copied by the kernel in slices, with pause and
        // cancel looked at between them: a cancel in the middle leaves no partial file.
        const QString src = TestEnvironment::makeTempDir();
        const QString path = src + "/archivio grande.bin";
        const qint64 size = qint64(1) << 30;
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Allocated, not sparse: the whole size goes through the data copy.
            QVERIFY(::posix_fallocate(file.handle(), 0, size) == 0);
            file.seek(size - 5);
            file.write("fine!");
        }
        const QString dest = TestEnvironment::makeTempDir(QStringLiteral("dest"));
        const QString target = dest + "/archivio grande.bin";
        TransferQueue queue;
        const auto job = run(queue, Kind::copy, { path }, dest);
        QDeadlineTimer deadline(20000);
        QString partial;
        while ((partial = writingIn(dest)).isEmpty() && !job->state().isFinal() && !deadline.hasExpired())
            QThread::usleep(200);
        job->togglePause(); // stops at the next slice, with the partial file in place
        QDeadlineTimer settle(20000);
        qint64 seen = -1;
        while (!job->state().isFinal() && !settle.hasExpired()) {
            QTest::qWait(100);
            const qint64 now = sizeOf(partial);
            if (now == seen)
                break;
            seen = now;
        }
        if (job->state().isFinal()) {
            // The file system cloned it at once: nothing partial ever existed.
            QCOMPARE(job->state(), TransferJob::State(State::finished));
            QCOMPARE(fileHash(target), fileHash(path));
            return;
        }
        QVERIFY2(sizeOf(partial) >= 0 && sizeOf(partial) < size, "the copy was not stopped in the middle");
        QVERIFY2(!exists(target), "the real name appeared before the copy was complete");
        queue.cancel(job);
        QVERIFY(waitEnd(job, 10000));
        QCOMPARE(job->state(), TransferJob::State(State::cancelled));
        QVERIFY2(isEmptyFolder(dest) && writingIn(dest).isEmpty(), "a partial file was left behind");
        QCOMPARE(lstatOf(path).st_size, size);
    }

    void speedLimitHolds_data()
    {
        QTest::addColumn<int>("jobs");
        QTest::newRow("one job") << 1;
        QTest::newRow("two jobs share the limit") << 2;
    }
    void speedLimitHolds()
    {
        // 12 MiB in all at 4 MiB/s: the limiter lets the first chunk go at once and each
        // further one at the start of its own slot, so the copy cannot end before 2.75 s,
        // however many jobs share the line.
        QFETCH(int, jobs);
        UserDefaults::shared().setInt(TransferSettings::maxKBpsKey, 4096);
        UserDefaults::shared().setInt(TransferSettings::maxConcurrentKey, jobs);
        const QString src = TestEnvironment::makeTempDir();
        const QString dest = shmDir();
        QStringList files;
        for (int i = 0; i < jobs; ++i) {
            files << src + QStringLiteral("/parte %1.bin").arg(i);
            TestEnvironment::writeFile(files.last(), randomBytes((12 << 20) / jobs, quint32(i)));
        }
        QElapsedTimer timer;
        timer.start();
        TransferQueue queue;
        std::vector<std::shared_ptr<TransferJob>> started;
        for (const QString& f : files)
            started.push_back(run(queue, Kind::copy, { f }, dest));
        for (const auto& job : started) {
            QVERIFY(waitEnd(job, 60000));
            QCOMPARE(job->state(), TransferJob::State(State::finished));
        }
        const double seconds = timer.elapsed() / 1000.0;
        QVERIFY2(seconds >= 2.7, qPrintable(QString::number(seconds)));
        QVERIFY2(seconds < 30, qPrintable(QString::number(seconds)));
        for (const QString& f : files)
            QCOMPARE(fileHash(dest + "/" + QFileInfo(f).fileName()), fileHash(f));
    }

    void cancelledMoveKeepsTheSource()
    {
        // A move to another volume cancelled inside its second file: the source stays whole,
        // the first file stays copied, the partial one is gone.
        UserDefaults::shared().setInt(TransferSettings::maxKBpsKey, 16384);
        const QString src = TestEnvironment::makeTempDir() + "/Cartella";
        TestEnvironment::writeFile(src + "/1 primo.txt", "primo");
        TestEnvironment::writeFile(src + "/2 secondo.bin", randomBytes(64 << 20, 9));
        const QString dest = shmDir();
        TransferQueue queue;
        const auto job = run(queue, Kind::move, { src }, dest);
        QTRY_VERIFY_WITH_TIMEOUT(!writingIn(dest + "/Cartella").isEmpty() && job->progress() > 0.05, 20000);
        queue.cancel(job);
        QVERIFY(waitEnd(job, 10000));
        QCOMPARE(job->state(), TransferJob::State(State::cancelled));
        QVERIFY(exists(src + "/1 primo.txt"));
        QCOMPARE(QFile(src + "/2 secondo.bin").size(), qint64(64) << 20);
        QVERIFY(!exists(dest + "/Cartella/2 secondo.bin"));
        QVERIFY(writingIn(dest + "/Cartella").isEmpty());
    }

    void moveKeepsWhatChangedMeanwhile()
    {
        // A move to another volume removes from the source only what it copied, as it was
        // copied: what appears there during the copy is never lost. (A file that changes
        // size while it is copied fails on its own: sourceChangingSizeFails.)
        UserDefaults::shared().setInt(TransferSettings::maxKBpsKey, 4096);
        const QString src = TestEnvironment::makeTempDir() + "/Cartella";
        const QByteArray original = randomBytes(8 << 20, 4);
        TestEnvironment::writeFile(src + "/grande.bin", original);
        TestEnvironment::writeFile(src + "/piccolo.txt", "piccolo");
        const QString dest = shmDir();
        TransferQueue queue;
        const auto job = run(queue, Kind::move, { src }, dest);
        QTRY_VERIFY_WITH_TIMEOUT(!writingIn(dest + "/Cartella").isEmpty() && job->progress() > 0, 20000);
        TestEnvironment::writeFile(src + "/nuovo.txt", "arrivato durante la copia");
        QVERIFY(waitEnd(job));
        QCOMPARE(job->state(),
            TransferJob::State::failure(QStringLiteral("«Cartella»: Alcuni elementi sono cambiati durante lo spostamento: sono "
                                                       "rimasti anche nella posizione di origine.")));
        QVERIFY(!exists(src + "/piccolo.txt"));
        QCOMPARE(
            fileHash(dest + "/Cartella/piccolo.txt"), QCryptographicHash::hash("piccolo", QCryptographicHash::Sha256).toHex());
        QVERIFY(exists(src + "/nuovo.txt"));
        QVERIFY(!exists(src + "/grande.bin"));
        QCOMPARE(fileHash(dest + "/Cartella/grande.bin"), QCryptographicHash::hash(original, QCryptographicHash::Sha256).toHex());
    }

    void sourceChangingSizeFails_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("expected");
        QTest::newRow("shrinks") << "shrink"
                                 << "Il file di origine si è accorciato durante la copia.";
        QTest::newRow("grows") << "grow"
                               << "Il file di origine si è allungato durante la copia.";
    }
    void sourceChangingSizeFails()
    {
        // The copy ends where the size read at its start says; a file that shrank is never
        // padded with zeros, one that grew never cut, and a move keeps its source.
        QFETCH(QString, change);
        QFETCH(QString, expected);
        UserDefaults::shared().setInt(TransferSettings::maxKBpsKey, 4096);
        const QString src = TestEnvironment::makeTempDir();
        const QString file = src + "/registro.bin";
        TestEnvironment::writeFile(file, randomBytes(8 << 20, 6));
        const QString dest = shmDir();
        TransferQueue queue;
        const auto job = run(queue, Kind::move, { file }, dest);
        QTRY_VERIFY_WITH_TIMEOUT(!writingIn(dest).isEmpty() && job->progress() > 0.05, 20000);
        if (change == "shrink") {
            QVERIFY(::truncate(enc(file).constData(), 1 << 20) == 0);
        } else {
            QFile grow(file);
            QVERIFY(grow.open(QIODevice::Append));
            grow.write("coda");
        }
        QVERIFY(waitEnd(job));
        QCOMPARE(job->state(), TransferJob::State::failure("«registro.bin»: " + expected));
        QVERIFY(!exists(dest + "/registro.bin"));
        QVERIFY2(isEmptyFolder(dest) && writingIn(dest).isEmpty(), "a partial file was left behind");
        QCOMPARE(QFile(file).size(), change == "shrink" ? qint64(1 << 20) : qint64((8 << 20) + 4));
    }

    void shortReadFails()
    {
        // A file whose reads end before its stated size (sysfs states 4096 bytes for a few
        // dozen): the copy fails, nothing is padded to the stated size.
        QString source;
        for (const char* candidate : { "/sys/kernel/mm/transparent_hugepage/enabled",
                 "/sys/kernel/mm/transparent_hugepage/defrag", "/sys/kernel/profiling", "/sys/power/state" }) {
            QFile f(QString::fromLatin1(candidate));
            if (lstatOf(f.fileName()).st_size == 4096 && f.open(QIODevice::ReadOnly) && f.readAll().size() < 4096) {
                source = f.fileName();
                break;
            }
        }
        if (source.isEmpty())
            QSKIP("no sysfs file here states more bytes than it gives");
        const QString dest = TestEnvironment::makeTempDir(QStringLiteral("dest"));
        TransferQueue queue;
        const auto job = run(queue, Kind::copy, { source }, dest);
        QVERIFY(waitEnd(job));
        QCOMPARE(job->state(),
            TransferJob::State::failure("«" + QFileInfo(source).fileName()
                + "»: Copia incompleta: il file di origine ha fornito meno dati della sua dimensione."));
        QVERIFY(QDir(dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    }

    void interruptedCopyLeavesNothingUnderTheName_data()
    {
        QTest::addColumn<bool>("unnamed");
        QTest::newRow("unnamed file") << true;
        QTest::newRow("hidden name") << false;
    }
    void interruptedCopyLeavesNothingUnderTheName()
    {
        // A copy killed in the middle (as by a crash) leaves no file under the real name:
        // nothing at all when it wrote an unnamed file, else only a hidden partial one. The
        // same copy again with "skip" copies the file, and a copy of the folder leaves the
        // partial behind.
        QFETCH(bool, unnamed);
        const QString src = TestEnvironment::makeTempDir();
        const QString file = src + "/filmato.bin";
        TestEnvironment::writeFile(file, randomBytes(16 << 20, 8));
        const QString dest = shmDir();
        QProcess helper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", TestEnvironment::makeTempDir(QStringLiteral("helper-config")));
        helper.setProcessEnvironment(env);
        QStringList arguments { "--limit", "2048" };
        if (!unnamed)
            arguments << "--hidden-names";
        helper.start(QCoreApplication::applicationDirPath() + "/transfer-helper", arguments + QStringList { "copy", file, dest });
        QVERIFY(helper.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(sizeOf(writingIn(dest, helper.processId())) > 0, 20000);
        helper.kill(); // SIGKILL: nothing of the program runs after it
        QVERIFY(helper.waitForFinished());
        QVERIFY2(!exists(dest + "/filmato.bin"), "a truncated file stands under the real name");
        const QString leftover = partialIn(dest);
        if (unnamed) {
            QVERIFY2(isEmptyFolder(dest), "the crash left something behind");
        } else {
            QVERIFY(!leftover.isEmpty());
            QVERIFY(lstatOf(leftover).st_size < (16 << 20));
        }

        TransferQueue queue;
        const auto again = run(queue, Kind::copy, { file }, dest, ConflictResolution::skip);
        QVERIFY(waitEnd(again));
        QCOMPARE(again->state(), TransferJob::State(State::finished));
        QCOMPARE(fileHash(dest + "/filmato.bin"), fileHash(file));
        if (unnamed)
            return;
        QVERIFY(exists(leftover)); // never taken for the user's file, nor removed in front of a job

        // The journal knows it for the killed copy's: a copy of the folder does not carry it
        // along, and takes it away.
        const QString elsewhere = TestEnvironment::makeTempDir(QStringLiteral("altrove"));
        const auto folderCopy = run(queue, Kind::copy, { dest }, elsewhere);
        QVERIFY(waitEnd(folderCopy));
        QCOMPARE(folderCopy->state(), TransferJob::State(State::finished));
        const QString copied = elsewhere + "/" + QFileInfo(dest).fileName();
        QCOMPARE(QDir(copied).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList { "filmato.bin" });
        QVERIFY(!exists(leftover));
    }

    // A copy killed while it wrote under a hidden name: the next sweep of the journal
    // removes that very file, and only it; a file of the same name form that no record
    // names, and one of the user's in its place, stay.
    void killedCopiesPartialsGoByTheJournal_data()
    {
        QTest::addColumn<bool>("replacedByTheUser");
        QTest::newRow("left as it was") << false;
        QTest::newRow("the user's file in its place") << true;
    }
    void killedCopiesPartialsGoByTheJournal()
    {
        QFETCH(bool, replacedByTheUser);
        const QString src = TestEnvironment::makeTempDir();
        const QString file = src + "/filmato.bin";
        TestEnvironment::writeFile(file, randomBytes(16 << 20, 9));
        (void)JournalSweep::run(); // what earlier cases left
        // Across volumes the file goes in throttled chunks, slow enough to be killed while
        // it is written.
        const QString dest = shmDir();
        const QString unrecorded = dest + "/.brivel-partial-00000000deadbeef";
        TestEnvironment::writeFile(unrecorded, "resto");
        setTimes(unrecorded, QDateTime::currentSecsSinceEpoch() - 2 * 3600);
        QProcess helper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", TestEnvironment::makeTempDir(QStringLiteral("helper-config")));
        helper.setProcessEnvironment(env);
        helper.start(QCoreApplication::applicationDirPath() + "/transfer-helper",
            { "--limit", "2048", "--hidden-names", "copy", file, dest });
        QVERIFY(helper.waitForStarted());
        QString leftover;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QString& name : QDir(dest).entryList({ "*" }, QDir::Files | QDir::Hidden)) {
                    if (dest + "/" + name != unrecorded && sizeOf(dest + "/" + name) > 0)
                        leftover = dest + "/" + name;
                }
                return !leftover.isEmpty();
            }(),
            20000);
        helper.kill(); // SIGKILL: nothing of the program runs after it
        QVERIFY(helper.waitForFinished());
        if (replacedByTheUser) {
            QVERIFY(QFile::remove(leftover));
            TestEnvironment::writeFile(leftover, "dell'utente");
        }
        // A job into the folder takes nothing away in front of its work.
        TransferQueue queue;
        const auto job = run(queue, Kind::copy, { file }, dest, ConflictResolution::skip);
        QVERIFY(waitEnd(job));
        QCOMPARE(job->state(), TransferJob::State(State::finished));
        QVERIFY(exists(leftover));

        const JournalSweep::Report report = JournalSweep::run();
        QCOMPARE(report.removed, replacedByTheUser ? 0 : 1);
        QCOMPARE(exists(leftover), replacedByTheUser);
        QVERIFY(exists(unrecorded));
        QCOMPARE(fileHash(dest + "/filmato.bin"), fileHash(file));
    }

    void stoppedFolderKeepsItsMetadata()
    {
        // A folder copy cancelled inside its entries: the folder made so far has the
        // source folder's mode and times, not the owner-only mode it is built with.
        UserDefaults::shared().setInt(TransferSettings::maxKBpsKey, 8192);
        const QString src = TestEnvironment::makeTempDir() + "/Condivisa";
        TestEnvironment::writeFile(src + "/a.txt", "a");
        TestEnvironment::writeFile(src + "/b grande.bin", randomBytes(48 << 20, 2));
        QVERIFY(::chmod(enc(src).constData(), 0755) == 0);
        setTimes(src, 1000000000);
        const QString dest = shmDir();
        TransferQueue queue;
        const auto job = run(queue, Kind::copy, { src }, dest);
        QTRY_VERIFY_WITH_TIMEOUT(!writingIn(dest + "/Condivisa").isEmpty() && job->progress() > 0.05, 20000);
        queue.cancel(job);
        QVERIFY(waitEnd(job, 10000));
        QCOMPARE(job->state(), TransferJob::State(State::cancelled));
        const struct stat st = lstatOf(dest + "/Condivisa");
        QCOMPARE(st.st_mode & 07777, mode_t(0755));
        QCOMPARE(qint64(st.st_mtim.tv_sec), qint64(1000000000));
    }

    // The folder a copy made, swapped for a link to a folder elsewhere while the copy is
    // inside it: nothing more is made through the link, nor given a mode or times there; the
    // folder elsewhere keeps its entries and its mode, and the job says why it stopped. What
    // was copied before stays in the folder made, wherever it went, with the source folder's
    // mode; a move keeps its whole source.
    void aFolderSwappedForALinkMidCopy_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("acrossVolumes");
        QTest::addColumn<bool>("unnamed"); // files written unnamed, or under hidden names
        QTest::newRow("copy, one volume") << int(Kind::copy) << false << true;
        QTest::newRow("copy, one volume, hidden names") << int(Kind::copy) << false << false;
        QTest::newRow("copy, across volumes") << int(Kind::copy) << true << true;
        QTest::newRow("move, across volumes") << int(Kind::move) << true << true;
    }
    void aFolderSwappedForALinkMidCopy()
    {
        QFETCH(int, kind);
        QFETCH(bool, acrossVolumes);
        QFETCH(bool, unnamed);
        const QString src = TestEnvironment::makeTempDir() + "/Progetto";
        const QStringList tree { "a.txt=a", "b.txt=b", "c.txt=c", "sotto/", "sotto/d.txt=d", "collegamento->a.txt", "coda|" };
        TestFiles::createFiles(src, tree);
        QVERIFY(::chmod(enc(src).constData(), 0750) == 0);
        const QMap<QString, QByteArray> source = TestFiles::snapshot(src);
        const QString outside = TestEnvironment::makeTempDir(QStringLiteral("fuori"));
        TestFiles::createFiles(outside, { "già qui.txt=suo" });
        QVERIFY(::chmod(enc(outside).constData(), 0755) == 0);
        const QString outsideBefore = TestFiles::itemState(outside);
        const QMap<QString, QByteArray> outsideFiles = TestFiles::snapshot(outside);
        const QString folder = acrossVolumes ? shmDir() : TestEnvironment::makeTempDir(QStringLiteral("dest"));

        // At the third entry of the folder, two copied: the folder goes aside, a link takes its place.
        static QByteArray copy;
        static QByteArray target;
        static std::atomic<int> entries;
        static std::atomic<bool> swapped;
        copy = enc(folder + "/Progetto");
        target = enc(outside);
        entries = 0;
        swapped = false;
        TransferWorker::setCopyHook([](TransferWorker::CopyStep step, const QByteArray& path) {
            if (step != TransferWorker::CopyStep::entry || FileOps::folderPath(path) != copy || ++entries != 3)
                return;
            swapped = ::rename(copy.constData(), (copy + "-spostata").constData()) == 0
                && ::symlink(target.constData(), copy.constData()) == 0;
        });
        TransferWorker::setUnnamedFiles(unnamed);
        const auto restore = qScopeGuard([] {
            TransferWorker::setCopyHook(nullptr);
            TransferWorker::setUnnamedFiles(true);
        });
        TransferQueue queue;
        const auto job = run(queue, Kind(kind), { src }, folder);
        QVERIFY(waitEnd(job));
        QVERIFY(swapped);
        QCOMPARE(job->state(),
            TransferJob::State::failure(QStringLiteral("«Progetto»: La cartella di destinazione è stata spostata o sostituita "
                                                       "da un altro elemento durante la copia: la copia si è fermata.")));
        QCOMPARE(TestFiles::itemState(outside), outsideBefore);
        QCOMPARE(TestFiles::snapshot(outside), outsideFiles);
        QCOMPARE(QFile::symLinkTarget(folder + "/Progetto"), outside);
        const QString aside = folder + "/Progetto-spostata";
        QCOMPARE(lstatOf(aside).st_mode & 07777, mode_t(0750));
        QCOMPARE(QDir(aside).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size(), 2);
        QCOMPARE(TestFiles::snapshot(src), source);
        QVERIFY(exists(src + "/collegamento") && exists(src + "/coda"));
    }

    // The clean-up after a failed move finds the folder it made swapped for a link to a
    // folder elsewhere right before it opens it: it neither opens up nor empties what the
    // link leads to, and the source stays whole.
    void aFailedMovesCleanUpNeverFollowsALink()
    {
        const QString src = TestEnvironment::makeTempDir() + "/Progetto";
        TestFiles::createFiles(src, { "a.txt=a", "b.txt=b", "c.txt=c" });
        const QMap<QString, QByteArray> source = TestFiles::snapshot(src);
        const QString outside = TestEnvironment::makeTempDir(QStringLiteral("fuori"));
        TestFiles::createFiles(outside, { "già qui.txt=suo" });
        QVERIFY(::chmod(enc(outside).constData(), 0755) == 0);
        const QString outsideBefore = TestFiles::itemState(outside);
        const QString dest = shmDir() + "/Progetto";

        // The second entry's name is taken as the copy reaches it: the move fails, and its
        // clean-up meets the link.
        static QByteArray copy;
        static QByteArray target;
        static std::atomic<int> entries;
        static std::atomic<bool> swapped;
        copy = enc(dest);
        target = enc(outside);
        entries = 0;
        swapped = false;
        TransferWorker::setCopyHook([](TransferWorker::CopyStep step, const QByteArray& path) {
            if (step == TransferWorker::CopyStep::entry && FileOps::folderPath(path) == copy && ++entries == 2)
                ::close(::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
            if (step == TransferWorker::CopyStep::clearing && path == copy)
                swapped = ::rename(copy.constData(), (copy + "-spostata").constData()) == 0
                    && ::symlink(target.constData(), copy.constData()) == 0;
        });
        const auto restore = qScopeGuard([] { TransferWorker::setCopyHook(nullptr); });
        QVERIFY_THROWS_EXCEPTION(TransferWorker::Failure, TransferWorker::moveItem(enc(src), copy));
        QVERIFY(swapped);
        QCOMPARE(TestFiles::itemState(outside), outsideBefore);
        QCOMPARE(QFile::symLinkTarget(dest), outside);
        QCOMPARE(TestFiles::snapshot(src), source);
    }

    void hardLinksStayLinks_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("acrossVolumes");
        QTest::newRow("copy, one volume") << int(Kind::copy) << false;
        QTest::newRow("copy, across volumes") << int(Kind::copy) << true;
        QTest::newRow("move, across volumes") << int(Kind::move) << true;
    }
    void hardLinksStayLinks()
    {
        // Names of one file inside the tree stay names of one file in the copy; a name
        // whose other half lies outside the tree is a file of its own there.
        QFETCH(int, kind);
        QFETCH(bool, acrossVolumes);
        const QString work = TestEnvironment::makeTempDir();
        const QString src = work + "/Archivio";
        TestEnvironment::writeFile(src + "/originale.txt", "stesso contenuto");
        TestEnvironment::writeFile(work + "/fuori.txt", "fuori");
        QDir().mkpath(src + "/sotto");
        QVERIFY(::link(enc(src + "/originale.txt").constData(), enc(src + "/secondo nome.txt").constData()) == 0);
        QVERIFY(::link(enc(src + "/originale.txt").constData(), enc(src + "/sotto/terzo.txt").constData()) == 0);
        QVERIFY(::link(enc(work + "/fuori.txt").constData(), enc(src + "/collegato fuori.txt").constData()) == 0);
        const QString folder = acrossVolumes ? shmDir() : TestEnvironment::makeTempDir(QStringLiteral("dest"));
        TransferQueue queue;
        const auto job = run(queue, Kind(kind), { src }, folder);
        QVERIFY(waitEnd(job));
        QCOMPARE(job->state(), TransferJob::State(State::finished));
        const QString copy = folder + "/Archivio";
        const struct stat a = lstatOf(copy + "/originale.txt");
        const struct stat b = lstatOf(copy + "/secondo nome.txt");
        const struct stat c = lstatOf(copy + "/sotto/terzo.txt");
        QCOMPARE(a.st_ino, b.st_ino);
        QCOMPARE(a.st_ino, c.st_ino);
        QCOMPARE(qint64(a.st_nlink), qint64(3));
        QVERIFY(a.st_ino != lstatOf(src + "/originale.txt").st_ino || Kind(kind) == Kind::move);
        QCOMPARE(qint64(lstatOf(copy + "/collegato fuori.txt").st_nlink), qint64(1));
        QCOMPARE(fileHash(copy + "/sotto/terzo.txt"),
            QCryptographicHash::hash("stesso contenuto", QCryptographicHash::Sha256).toHex());
        QCOMPARE(exists(src), Kind(kind) == Kind::copy);
        QCOMPARE(qint64(lstatOf(work + "/fuori.txt").st_nlink), Kind(kind) == Kind::copy ? qint64(2) : qint64(1));
    }

    void fullDisk_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("from another volume") << "cross";
        QTest::newRow("from another volume, limited") << "limited";
        QTest::newRow("on the full volume itself") << "same";
    }
    void fullDisk()
    {
        QFETCH(QString, path);
        if (!TestEnvironment::isRoot())
            QSKIP("Mounting a small file system needs root; the full-disk cases run in CI as root.");
        const QString small = TestEnvironment::makeTempDir(QStringLiteral("piccolo"));
        QProcess mount;
        mount.start(QStringLiteral("mount"), { "-t", "tmpfs", "-o", "size=2m", "tmpfs", small });
        QVERIFY(mount.waitForFinished(30000));
        QCOMPARE(mount.exitCode(), 0);
        m_mounted = small;
        if (path == "limited")
            UserDefaults::shared().setInt(TransferSettings::maxKBpsKey, 1 << 20);
        QString source;
        QString folder = small + "/dentro";
        QDir().mkpath(folder);
        if (path == "same") {
            source = small + "/già qui.bin";
            TestEnvironment::writeFile(source, randomBytes(1200 << 10, 5));
        } else {
            source = TestEnvironment::makeTempDir() + "/già qui.bin";
            TestEnvironment::writeFile(source, randomBytes(3 << 20, 5));
        }
        TransferQueue queue;
        const auto job = run(queue, Kind::copy, { source }, folder);
        QVERIFY(waitEnd(job));
        QCOMPARE(job->state(), TransferJob::State::failure(QStringLiteral("«già qui.bin»: Spazio su disco esaurito.")));
        QVERIFY2(!exists(folder + "/già qui.bin"), "a partial file was left behind");
    }

    void sizeAndVolume()
    {
        const QString root = TestEnvironment::makeTempDir();
        makeTree(root + "/t");
        // Regular files only: links, FIFOs and folders count nothing.
        const qint64 expected = QByteArray("contenuto àèìòù\n").size() + 6 + (200 * 1024 + 3) + 0 + 2 + 12 + 10;
        QCOMPARE(TransferWorker::size(root + "/t"), expected);
        QCOMPARE(TransferWorker::size(root + "/t/link a cartella"), 0);
        QCOMPARE(TransferWorker::size(root + "/nothing"), 0);
        QVERIFY(TransferWorker::sameVolume(root + "/t/coda", TestEnvironment::makeTempDir()));
        QVERIFY(!TransferWorker::sameVolume(root + "/t", shmDir()));
        makeWritable(root);
    }
};

BRIVEL_TEST_MAIN(TransferWorkerTest)
#include "tst_transferworker.moc"
