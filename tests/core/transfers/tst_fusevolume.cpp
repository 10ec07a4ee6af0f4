#include "KilledHelper.h"
#include "SshdServer.h"
#include "TestEnvironment.h"

#include "core/activity/ActivityLog.h"
#include "core/base/AppEvents.h"
#include "core/compare/FolderSyncModel.h"
#include "core/files/FileBrowserModel.h"
#include "core/rename/MultiRename.h"
#include "core/rename/MultiRenameError.h"
#include "core/transfers/TransferQueue.h"
#include "core/transfers/TransferWorker.h"
#include "platform/ClaimJournal.h"
#include "platform/FileOps.h"
#include "platform/JournalSweep.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <memory>

using Kind = TransferJob::Kind;
using State = TransferJob::State;

// Copies, moves, downloads, replacements and the Trash on FUSE volumes, which refuse
// RENAME_NOREPLACE: exFAT through exfat-fuse, which refuses hard links too, NTFS through
// ntfs-3g, which links files but not folders, and an rclone mount of a local folder, which
// answers link() with EIO and refuses to rename a folder onto an empty folder (EEXIST),
// and sshfs, which links files through the server.
// Every item must still land under its name exactly once, and nothing that stood there
// may be replaced unasked. Each case runs on each volume.
namespace
{
QByteArray enc(const QString& path)
{
    return QFile::encodeName(path);
}

QString tool(const QString& name)
{
    return QStandardPaths::findExecutable(
        name, { QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin"), QStringLiteral("/bin") });
}

// The command's output when it exits with 0; none (and the reason in *why) otherwise.
std::optional<QString> execute(const QString& program, const QStringList& arguments, QString* why)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *why = QFileInfo(program).fileName() + QStringLiteral(": ")
            + QString::fromLocal8Bit(process.readAllStandardError() + process.readAllStandardOutput()).trimmed();
        return std::nullopt;
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

// Everything under `root`, hidden names included: a folder as "/", a file as its bytes,
// a link as "-> target". The dates of the Trash's records are left out.
QMap<QString, QByteArray> contents(const QString& root)
{
    QMap<QString, QByteArray> found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(root.size() + 1);
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink()) {
            found.insert(relative, "-> " + enc(info.symLinkTarget()));
        } else if (info.isDir()) {
            found.insert(relative, "/");
        } else {
            QFile file(path);
            QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
            if (relative.endsWith(QLatin1String(".trashinfo")))
                bytes = bytes.left(bytes.indexOf("\nDeletionDate="));
            found.insert(relative, bytes);
        }
    }
    return found;
}

// The helper's side, in a process of its own: `--killed-at K DIR FROM TO [FROM TO]...` runs a
// batch rename of names in DIR and stops (prints "stopped" and waits to be killed) when the
// K-th step of a claim or a hidden name is reached (FileOps::ClaimStep, counted over all
// paths); prints "finished" when the batch ended before. Renames and moves run in
// transfer-helper.
std::atomic<int> g_steps { 0 };
int g_killedAt = 0;

void countStep(FileOps::ClaimStep, const QByteArray&)
{
    if (++g_steps == g_killedAt)
        KilledHelper::stopHere();
}

std::optional<int> helper(int argc, char** argv)
{
    if (argc < 6 || std::strcmp(argv[1], "--killed-at") != 0)
        return std::nullopt;
    QCoreApplication app(argc, argv);
    g_killedAt = std::atoi(argv[2]);
    FileOps::setClaimHook(countStep);
    const QString dir = QFile::decodeName(argv[3]);
    QList<RenamePair> pairs;
    for (int i = 4; i + 1 < argc; i += 2)
        pairs.append({ QUrl::fromLocalFile(dir + QLatin1Char('/') + QFile::decodeName(argv[i])),
            QUrl::fromLocalFile(dir + QLatin1Char('/') + QFile::decodeName(argv[i + 1])) });
    try {
        MultiRename::perform(pairs);
    } catch (const MultiRenameError& error) {
        std::printf("failed: %s\n", qPrintable(error.message()));
    }
    std::printf("finished\n");
    return 0;
}

// The differences between two listings, one line each, for a failure message.
QString difference(const QMap<QString, QByteArray>& expected, const QMap<QString, QByteArray>& actual)
{
    QStringList lines;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (!actual.contains(it.key()))
            lines << QStringLiteral("missing: ") + it.key();
        else if (actual.value(it.key()) != it.value())
            lines << QStringLiteral("different: %1 (%2)").arg(it.key(), QString::fromUtf8(actual.value(it.key()).left(60)));
    }
    for (auto it = actual.cbegin(); it != actual.cend(); ++it) {
        if (!expected.contains(it.key()))
            lines << QStringLiteral("unexpected: ") + it.key();
    }
    return lines.join(QLatin1Char('\n'));
}
} // namespace

class FuseVolumeTest : public QObject
{
    Q_OBJECT

    struct Volume {
        QString kind; // as the rows name it
        QString work; // beside the volume, on the work tree's own file system
        QString mountPoint;
        QString loop; // the loop device under the image
        QString trash; // the volume's own Trash
        QString skip; // why the volume is not here
        std::unique_ptr<QProcess> server; // the program that serves it, when it runs in the foreground
    };
    static constexpr int volumeCount = 4;
    std::unique_ptr<SshdServer> m_sshd; // behind the sshfs volume
    Volume m_volumes[volumeCount];
    const Volume* m_volume = nullptr; // of the row under way

    // Each row of the caller's table once per volume; the first column is the volume's.
    template <typename AddRow> void perVolume(AddRow addRow)
    {
        for (int v = 0; v < volumeCount; ++v)
            addRow([v, this](const char* name) -> QTestData& {
                return QTest::newRow(qPrintable(m_volumes[v].kind + QStringLiteral(": ") + QLatin1String(name))) << v;
            });
    }

    // The row's volume, or false (and the row skipped) when it could not be mounted.
    bool useVolume()
    {
        QFETCH(int, volume);
        m_volume = &m_volumes[volume];
        return m_volume->skip.isEmpty();
    }

    // A fresh folder on the row's volume.
    QString volumeFolder()
    {
        static int n = 0;
        const QString path = m_volume->mountPoint + QStringLiteral("/prova%1").arg(++n);
        if (!QDir().mkpath(path))
            return {};
        return path;
    }

    // Makes, attaches and mounts the volume; the reason in `skip` where that can't be done.
    void mount(Volume& volume, const QString& mkfs, const QStringList& mkfsOptions, const QString& mounter)
    {
        if (mkfs.isEmpty() || mounter.isEmpty()) {
            volume.skip = QStringLiteral("the tools to make and mount %1 are missing").arg(volume.kind);
            return;
        }
        volume.work = TestEnvironment::makeTempDir(QStringLiteral("fuse"));
        const QString image = volume.work + QStringLiteral("/volume.img");
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(64 << 20)) {
            volume.skip = QStringLiteral("no room for the image");
            return;
        }
        file.close();
        QString why;
        if (!execute(mkfs, mkfsOptions + QStringList { image }, &why)) {
            volume.skip = why;
            return;
        }
        const std::optional<QString> loop
            = execute(tool(QStringLiteral("losetup")), { QStringLiteral("-f"), QStringLiteral("--show"), image }, &why);
        if (!loop) {
            volume.skip = QStringLiteral("no loop device: ") + why;
            return;
        }
        volume.loop = *loop;
        const QString point = volume.work + QStringLiteral("/volume");
        QDir().mkpath(point);
        if (!execute(mounter, { volume.loop, point }, &why)) {
            volume.skip = QStringLiteral("the %1 volume can't be mounted: ").arg(volume.kind) + why;
            return;
        }
        volume.mountPoint = point;
        checkVolume(volume);
    }

    // An rclone mount of a folder beside it, served by rclone in the foreground.
    void mountRclone(Volume& volume)
    {
        const QString rclone = tool(QStringLiteral("rclone"));
        if (rclone.isEmpty()) {
            volume.skip = QStringLiteral("rclone is missing");
            return;
        }
        volume.work = TestEnvironment::makeTempDir(QStringLiteral("rclone"));
        const QString backing = volume.work + QStringLiteral("/cartella");
        const QString point = volume.work + QStringLiteral("/volume");
        QDir().mkpath(backing);
        QDir().mkpath(point);
        volume.server = std::make_unique<QProcess>();
        // Into a file: rclone logs every refused rename, and a pipe nobody reads while a
        // call on the volume waits would stop rclone, and with it that call.
        const QString log = volume.work + QStringLiteral("/rclone.log");
        volume.server->setProcessChannelMode(QProcess::MergedChannels);
        volume.server->setStandardOutputFile(log);
        volume.server->start(rclone,
            { QStringLiteral("mount"), QStringLiteral("--config"), QStringLiteral("/dev/null"),
                QStringLiteral(":local:") + backing, point });
        const bool mounted = QTest::qWaitFor(
            [&] {
                struct statfs fs {
                };
                return volume.server->state() == QProcess::NotRunning
                    || (::statfs(enc(point).constData(), &fs) == 0 && quint32(fs.f_type) == quint32(0x65735546));
            },
            30000);
        if (!mounted || volume.server->state() == QProcess::NotRunning) {
            QFile said(log);
            volume.skip = QStringLiteral("rclone can't mount here: ")
                + QString::fromLocal8Bit(said.open(QIODevice::ReadOnly) ? said.readAll() : QByteArray());
            volume.server.reset();
            return;
        }
        volume.mountPoint = point;
        checkVolume(volume);
    }

    // A folder of the test account's, served by the test's own sshd and mounted by sshfs
    // with a key of the test's; the account's files show as the user's own (idmap=user).
    void mountSshfs(Volume& volume)
    {
        const QString sshfs = tool(QStringLiteral("sshfs"));
        if (sshfs.isEmpty()) {
            volume.skip = QStringLiteral("sshfs is missing");
            return;
        }
        m_sshd = std::make_unique<SshdServer>();
        if (!m_sshd->start()) {
            volume.skip = QStringLiteral("no sshd: ") + m_sshd->error();
            return;
        }
        volume.work = TestEnvironment::makeTempDir(QStringLiteral("sshfs"));
        const QString key = volume.work + QStringLiteral("/chiave");
        QString why;
        if (!SshdServer::makeKey(key, QStringLiteral("ed25519"), QString(), &why)) {
            volume.skip = why;
            return;
        }
        QFile publicKey(key + QStringLiteral(".pub"));
        if (!publicKey.open(QIODevice::ReadOnly)) {
            volume.skip = QStringLiteral("no public key");
            return;
        }
        m_sshd->authorizeKey(publicKey.readAll().trimmed());
        const QString served = m_sshd->makeDataDir(QStringLiteral("volume"));
        const QString point = volume.work + QStringLiteral("/volume");
        QDir().mkpath(point);
        if (!execute(sshfs,
                { m_sshd->user().name + QLatin1Char('@') + m_sshd->host() + QLatin1Char(':') + served, point,
                    QStringLiteral("-p"), QString::number(m_sshd->port()), QStringLiteral("-o"),
                    QStringLiteral(
                        "IdentityFile=%1,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes,idmap=user")
                        .arg(key) },
                &why)) {
            volume.skip = QStringLiteral("sshfs can't mount here: ") + why;
            return;
        }
        volume.mountPoint = point;
        checkVolume(volume);
    }

    // Runs the transfer helper (this program's batch rename helper when `batch`) with
    // `arguments` and kills it (SIGKILL: nothing of the program runs after it) once it
    // prints `marker`. Empty, or what went wrong; "finished" when it ended without reaching
    // the marker.
    static QByteArray killedHelper(const QStringList& arguments, const QByteArray& marker, bool batch = false)
    {
        QProcess helper;
        helper.start(batch ? QCoreApplication::applicationFilePath()
                           : QCoreApplication::applicationDirPath() + QStringLiteral("/transfer-helper"),
            arguments);
        if (!helper.waitForStarted())
            return QByteArray("not started");
        QByteArray said;
        (void)QTest::qWaitFor(
            [&] { return (said += helper.readAllStandardOutput()).contains(marker) || helper.state() == QProcess::NotRunning; },
            60000);
        if (helper.state() != QProcess::Running || !said.contains(marker))
            return said.startsWith("result 0") ? QByteArray("finished") : said + helper.readAllStandardError();
        helper.kill();
        helper.waitForFinished();
        return QByteArray();
    }

    // The volume's Trash; a skip reason when it is not what this test is about.
    void checkVolume(Volume& volume)
    {
        const QString point = volume.mountPoint;
        volume.trash = point + QStringLiteral("/.Trash-%1").arg(::getuid());
        struct statfs fs {
        };
        if (::statfs(enc(point).constData(), &fs) != 0 || quint32(fs.f_type) != quint32(0x65735546)) {
            volume.skip = QStringLiteral("the %1 volume is not served through FUSE").arg(volume.kind);
            return;
        }
        // The volumes this test is about refuse a rename that never replaces.
        const QString probe = point + QStringLiteral("/sonda");
        TestEnvironment::writeFile(probe, "x");
        const long renamed = ::syscall(SYS_renameat2, AT_FDCWD, enc(probe).constData(), AT_FDCWD,
            enc(probe + QStringLiteral("2")).constData(), 1 /* RENAME_NOREPLACE */);
        const int renameError = errno;
        QFile::remove(probe);
        QFile::remove(probe + QStringLiteral("2"));
        if (renamed == 0 || renameError != EINVAL)
            volume.skip = QStringLiteral("this %1 accepts RENAME_NOREPLACE: the fallbacks are not needed on it").arg(volume.kind);
    }

private slots:
    void initTestCase()
    {
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            QSKIP("no /dev/fuse here");
        m_volumes[0].kind = QStringLiteral("exFAT");
        m_volumes[1].kind = QStringLiteral("NTFS");
        m_volumes[2].kind = QStringLiteral("rclone");
        if (::geteuid() != 0 || tool(QStringLiteral("losetup")).isEmpty()) {
            m_volumes[0].skip = m_volumes[1].skip
                = QStringLiteral("mounting a FUSE volume on a loop device needs root and losetup");
        } else {
            mount(m_volumes[0], tool(QStringLiteral("mkfs.exfat")), {}, tool(QStringLiteral("mount.exfat-fuse")));
            mount(m_volumes[1], tool(QStringLiteral("mkntfs")),
                { QStringLiteral("-F"), QStringLiteral("-Q"), QStringLiteral("-q") }, tool(QStringLiteral("ntfs-3g")));
        }
        mountRclone(m_volumes[2]);
        m_volumes[3].kind = QStringLiteral("sshfs");
        mountSshfs(m_volumes[3]);
    }

    void cleanupTestCase()
    {
        for (Volume& volume : m_volumes) {
            if (!volume.mountPoint.isEmpty() && ::geteuid() == 0)
                QProcess::execute(QStringLiteral("umount"), { volume.mountPoint });
            else if (!volume.mountPoint.isEmpty())
                QProcess::execute(tool(QStringLiteral("fusermount3")), { QStringLiteral("-u"), volume.mountPoint });
            if (volume.server && !volume.server->waitForFinished(20000)) {
                volume.server->kill();
                volume.server->waitForFinished();
            }
            if (!volume.loop.isEmpty())
                QProcess::execute(tool(QStringLiteral("losetup")), { QStringLiteral("-d"), volume.loop });
            if (!volume.work.isEmpty())
                TestEnvironment::removeTree(volume.work);
        }
        m_sshd.reset();
    }

    // A rename that never replaces, on its own: a free name is taken, a taken one (a file,
    // a folder, an empty folder) refused with everything left as it was.
    void renameNeverReplaces_data()
    {
        QTest::addColumn<int>("volume");
        QTest::addColumn<bool>("folder"); // the item moved
        QTest::addColumn<QString>("standing"); // what has the name already: "", "file", "folder", "empty"
        perVolume([](auto row) {
            // clang-format off
            row("file to a free name") << false << QString();
            row("folder to a free name") << true << QString();
            row("file onto a file") << false << QStringLiteral("file");
            row("file onto an empty file") << false << QStringLiteral("empty file");
            row("folder onto a folder") << true << QStringLiteral("folder");
            row("folder onto an empty folder") << true << QStringLiteral("empty folder");
            row("file onto an empty folder") << false << QStringLiteral("empty folder");
            // clang-format on
        });
    }

    void renameNeverReplaces()
    {
        if (!useVolume())
            QSKIP(qPrintable(m_volume->skip));
        QFETCH(bool, folder);
        QFETCH(QString, standing);
        const QString dir = volumeFolder();
        QVERIFY(!dir.isEmpty());
        const QString from = dir + QStringLiteral("/origine");
        const QString to = dir + QStringLiteral("/destinazione");
        TestEnvironment::writeFile(folder ? from + QStringLiteral("/dentro.txt") : from, "nuovo");
        if (standing == QLatin1String("file"))
            TestEnvironment::writeFile(to, "vecchio");
        else if (standing == QLatin1String("empty file"))
            TestEnvironment::writeFile(to, "");
        else if (standing == QLatin1String("folder"))
            TestEnvironment::writeFile(to + QStringLiteral("/vecchio.txt"), "vecchio");
        else if (standing == QLatin1String("empty folder"))
            QVERIFY(QDir().mkpath(to));
        const QMap<QString, QByteArray> before = contents(dir);

        bool linked = true;
        const int result = FileOps::renameNoReplace(enc(from), enc(to), &linked);
        QVERIFY(!linked);
        if (!standing.isEmpty()) {
            QCOMPARE(result, EEXIST);
            const QString changes = difference(before, contents(dir));
            QVERIFY2(changes.isEmpty(), qPrintable(changes));
            return;
        }
        QCOMPARE(result, 0);
        QMap<QString, QByteArray> expected;
        if (folder)
            expected = { { QStringLiteral("destinazione"), "/" }, { QStringLiteral("destinazione/dentro.txt"), "nuovo" } };
        else
            expected = { { QStringLiteral("destinazione"), "nuovo" } };
        const QString changes = difference(expected, contents(dir));
        QVERIFY2(changes.isEmpty(), qPrintable(changes));
    }

    // Jobs into and on the volume: each item once under its name, the source gone after
    // a move, no temporary name left behind, and a replaced item in the volume's Trash.
    void jobsPlaceEachItemOnce_data()
    {
        QTest::addColumn<int>("volume");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("fromVolume"); // the source is on the volume too
        QTest::addColumn<bool>("replace"); // an item of that name stands there, and is replaced
        perVolume([](auto row) {
            // clang-format off
            row("copy a file in") << int(Kind::copy) << false << false << false;
            row("copy a folder in") << int(Kind::copy) << true << false << false;
            row("copy a file on the volume") << int(Kind::copy) << false << true << false;
            row("move a file in") << int(Kind::move) << false << false << false;
            row("move a folder in") << int(Kind::move) << true << false << false;
            row("move a file on the volume") << int(Kind::move) << false << true << false;
            row("move a folder on the volume") << int(Kind::move) << true << true << false;
            row("replace a file") << int(Kind::copy) << false << false << true;
            row("replace a folder") << int(Kind::copy) << true << false << true;
            row("replace a file, moving on the volume") << int(Kind::move) << false << true << true;
            row("replace a folder, moving on the volume") << int(Kind::move) << true << true << true;
            // clang-format on
        });
    }

    void jobsPlaceEachItemOnce()
    {
        if (!useVolume())
            QSKIP(qPrintable(m_volume->skip));
        QFETCH(int, kind);
        QFETCH(bool, folder);
        QFETCH(bool, fromVolume);
        QFETCH(bool, replace);
        const QString sources = fromVolume ? volumeFolder() : TestEnvironment::makeTempDir(QStringLiteral("origine"));
        const QString dest = volumeFolder();
        QVERIFY(!sources.isEmpty() && !dest.isEmpty());
        const QString name = folder ? QStringLiteral("Album è") : QStringLiteral("brano è.txt");
        const QString source = sources + QLatin1Char('/') + name;
        const QByteArray big(300 * 1024 + 7, 'b');
        QMap<QString, QByteArray> expected;
        if (folder) {
            TestEnvironment::writeFile(source + QStringLiteral("/uno.txt"), "uno");
            TestEnvironment::writeFile(source + QStringLiteral("/sotto/due.bin"), big);
            QVERIFY(QDir().mkpath(source + QStringLiteral("/vuota")));
            expected = { { name, "/" }, { name + QStringLiteral("/uno.txt"), "uno" }, { name + QStringLiteral("/sotto"), "/" },
                { name + QStringLiteral("/sotto/due.bin"), big }, { name + QStringLiteral("/vuota"), "/" } };
        } else {
            TestEnvironment::writeFile(source, big);
            expected = { { name, big } };
        }
        if (replace) {
            if (folder)
                TestEnvironment::writeFile(dest + QLatin1Char('/') + name + QStringLiteral("/vecchio.txt"), "vecchio");
            else
                TestEnvironment::writeFile(dest + QLatin1Char('/') + name, "vecchio");
        }
        const QMap<QString, QByteArray> trashBefore = contents(m_volume->trash);

        TransferQueue queue;
        const auto job = TransferJob::make(Kind(kind), { { QUrl::fromLocalFile(source), QUrl::fromLocalFile(dest) } },
            std::nullopt, replace ? std::optional(ConflictResolution::replace) : std::nullopt);
        queue.enqueue(job);
        QTRY_VERIFY_WITH_TIMEOUT(job->state().isFinal(), 120000);
        QVERIFY2(job->state() == TransferJob::State(State::finished), qPrintable(job->state().message));

        QString changes = difference(expected, contents(dest));
        QVERIFY2(changes.isEmpty(), qPrintable(changes));
        QCOMPARE(QFileInfo::exists(source), Kind(kind) == Kind::copy);
        if (!replace) {
            QCOMPARE(contents(m_volume->trash), trashBefore);
            return;
        }
        // The old item went to the volume's own Trash, recorded below the volume's top.
        QMap<QString, QByteArray> trashed = trashBefore;
        const QString place = dest.mid(m_volume->mountPoint.size() + 1) + QLatin1Char('/') + name;
        trashed.insert(QStringLiteral("files"), "/");
        trashed.insert(QStringLiteral("info"), "/");
        if (folder) {
            trashed.insert(QStringLiteral("files/") + name, "/");
            trashed.insert(QStringLiteral("files/") + name + QStringLiteral("/vecchio.txt"), "vecchio");
        } else {
            trashed.insert(QStringLiteral("files/") + name, "vecchio");
        }
        trashed.insert(QStringLiteral("info/") + name + QStringLiteral(".trashinfo"),
            "[Trash Info]\nPath=" + enc(place).toPercentEncoding("/"));
        changes = difference(trashed, contents(m_volume->trash));
        QVERIFY2(changes.isEmpty(), qPrintable(changes));
        TestEnvironment::removeTree(m_volume->trash);
    }

    // A download writes under a hidden name (the volume has no unnamed files) and then
    // gives the file its name, never over an item that has it.
    void downloadsTakeTheirName_data()
    {
        QTest::addColumn<int>("volume");
        QTest::addColumn<bool>("taken");
        perVolume([](auto row) {
            row("free name") << false;
            row("name taken meanwhile") << true;
        });
    }

    void downloadsTakeTheirName()
    {
        if (!useVolume())
            QSKIP(qPrintable(m_volume->skip));
        QFETCH(bool, taken);
        const QString dir = volumeFolder();
        QVERIFY(!dir.isEmpty());
        const QString dest = dir + QStringLiteral("/scaricato.bin");
        int fd = -1;
        QByteArray hidden;
        QCOMPARE(TransferWorker::openPartial(enc(dir), 0644, &fd, &hidden), 0);
        QVERIFY(!hidden.isEmpty()); // no O_TMPFILE through FUSE
        const QByteArray bytes(200 * 1024 + 1, 'd');
        QCOMPARE(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
        if (taken)
            TestEnvironment::writeFile(dest, "di qualcun altro");
        bool linked = true;
        const int placed = TransferWorker::placePartial(fd, hidden, enc(dest), &linked);
        ::close(fd);
        QVERIFY(!linked);
        const QString partialName = QFile::decodeName(hidden.mid(hidden.lastIndexOf('/') + 1));
        if (taken) {
            QCOMPARE(placed, EEXIST);
            const QString changes
                = difference({ { QStringLiteral("scaricato.bin"), "di qualcun altro" }, { partialName, bytes } }, contents(dir));
            QVERIFY2(changes.isEmpty(), qPrintable(changes));
            TransferWorker::discardPartial(hidden); // as a download that gives up does
            QCOMPARE(contents(dir), (QMap<QString, QByteArray> { { QStringLiteral("scaricato.bin"), "di qualcun altro" } }));
            return;
        }
        QCOMPARE(placed, 0);
        const QString changes = difference({ { QStringLiteral("scaricato.bin"), bytes } }, contents(dir));
        QVERIFY2(changes.isEmpty(), qPrintable(changes));
    }

    // Two sources of one job whose names differ only in letter case meet at one name on a
    // volume that ignores case: a conflict between themselves, never a replacement, even
    // when the job replaces what stood there before. The second takes a numbered name, as
    // "Mantieni entrambi" gives it; nothing of the job goes to the Trash.
    void sourcesOfOneNameKeepBoth_data()
    {
        QTest::addColumn<int>("volume");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("standing"); // an item of the user's has the name, and is replaced
        perVolume([](auto row) {
            // clang-format off
            row("copy files") << int(Kind::copy) << false << false;
            row("copy folders") << int(Kind::copy) << true << false;
            row("move files") << int(Kind::move) << false << false;
            row("copy files over an item of the user's") << int(Kind::copy) << false << true;
            row("move folders over an item of the user's") << int(Kind::move) << true << true;
            // clang-format on
        });
    }

    void sourcesOfOneNameKeepBoth()
    {
        if (!useVolume())
            QSKIP(qPrintable(m_volume->skip));
        QFETCH(int, kind);
        QFETCH(bool, folder);
        QFETCH(bool, standing);
        const QString dest = volumeFolder();
        QVERIFY(!dest.isEmpty());
        TestEnvironment::writeFile(dest + QStringLiteral("/caso"), "x");
        const bool ignoresCase = QFileInfo::exists(dest + QStringLiteral("/CASO"));
        QVERIFY(QFile::remove(dest + QStringLiteral("/caso")));
        if (!ignoresCase)
            QSKIP(qPrintable(QStringLiteral("this %1 tells letter case apart").arg(m_volume->kind)));
        const QString sources = TestEnvironment::makeTempDir(QStringLiteral("origine"));
        const QString lower = folder ? QStringLiteral("album") : QStringLiteral("nota.txt");
        const QString upper = folder ? QStringLiteral("ALBUM") : QStringLiteral("NOTA.txt");
        const QString numbered = folder ? QStringLiteral("ALBUM 2") : QStringLiteral("NOTA 2.txt");
        auto make = [folder](const QString& path, const QByteArray& bytes) {
            TestEnvironment::writeFile(folder ? path + QStringLiteral("/dentro.txt") : path, bytes);
        };
        auto entries = [folder](const QString& name, const QByteArray& bytes) {
            return folder ? QMap<QString, QByteArray> { { name, "/" }, { name + QStringLiteral("/dentro.txt"), bytes } }
                          : QMap<QString, QByteArray> { { name, bytes } };
        };
        make(sources + QLatin1Char('/') + lower, "minuscolo");
        make(sources + QLatin1Char('/') + upper, "maiuscolo");
        if (standing)
            make(dest + QLatin1Char('/') + lower, "vecchio");
        const QMap<QString, QByteArray> trashBefore = contents(m_volume->trash);

        TransferQueue queue;
        const auto job = TransferJob::make(Kind(kind),
            { { QUrl::fromLocalFile(sources + QLatin1Char('/') + lower), QUrl::fromLocalFile(dest) },
                { QUrl::fromLocalFile(sources + QLatin1Char('/') + upper), QUrl::fromLocalFile(dest) } },
            std::nullopt, ConflictResolution::replace);
        queue.enqueue(job);
        QTRY_VERIFY_WITH_TIMEOUT(job->state().isFinal(), 120000);
        QVERIFY2(job->state() == TransferJob::State(State::finished), qPrintable(job->state().message));

        QMap<QString, QByteArray> expected = entries(lower, "minuscolo");
        expected.insert(entries(numbered, "maiuscolo"));
        const QString changes = difference(expected, contents(dest));
        QVERIFY2(changes.isEmpty(), qPrintable(changes));
        QCOMPARE(QFileInfo::exists(sources + QLatin1Char('/') + lower), Kind(kind) == Kind::copy);
        QCOMPARE(QFileInfo::exists(sources + QLatin1Char('/') + upper), Kind(kind) == Kind::copy);
        // Only the user's own item went to the Trash.
        const QMap<QString, QByteArray> trashed = contents(m_volume->trash);
        if (!standing) {
            QCOMPARE(trashed, trashBefore);
            return;
        }
        QCOMPARE(trashed.value(QStringLiteral("files/") + (folder ? lower + QStringLiteral("/dentro.txt") : lower)),
            QByteArray("vecchio"));
        QCOMPARE(trashed.keys().filter(QStringLiteral("files/")).size(), folder ? 2 : 1);
        TestEnvironment::removeTree(m_volume->trash);
    }

    // A new spelling of the same name ("Foto.JPG" to "Foto.jpg"), on volumes that ignore
    // letter case too, alone and through a pane's rename.
    void caseOnlyRename_data()
    {
        QTest::addColumn<int>("volume");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("throughPane");
        perVolume([](auto row) {
            row("file") << false << false;
            row("folder") << true << false;
            row("file, in a pane") << false << true;
        });
    }

    void caseOnlyRename()
    {
        if (!useVolume())
            QSKIP(qPrintable(m_volume->skip));
        QFETCH(bool, folder);
        QFETCH(bool, throughPane);
        const QString dir = volumeFolder();
        QVERIFY(!dir.isEmpty());
        const QString from = dir + QStringLiteral("/Foto.JPG");
        const QString to = dir + QStringLiteral("/Foto.jpg");
        TestEnvironment::writeFile(folder ? from + QStringLiteral("/dentro.txt") : from, "foto");
        if (throughPane) {
            FileBrowserModel pane(QUrl::fromLocalFile(dir));
            QSignalSpy changed(&AppEvents::shared(), &AppEvents::filesChanged);
            pane.rename(QUrl::fromLocalFile(from), QStringLiteral("Foto.jpg"));
            QTRY_VERIFY(!changed.isEmpty() || !pane.errorMessage().isEmpty()); // renamed off the GUI thread
            QVERIFY2(pane.errorMessage().isEmpty(), qPrintable(pane.errorMessage()));
            FileBrowserModel::waitForListings();
        } else {
            QCOMPARE(FileOps::renameNoReplace(enc(from), enc(to)), 0);
        }
        const QMap<QString, QByteArray> expected = folder
            ? QMap<QString, QByteArray> { { QStringLiteral("Foto.jpg"), "/" }, { QStringLiteral("Foto.jpg/dentro.txt"), "foto" } }
            : QMap<QString, QByteArray> { { QStringLiteral("Foto.jpg"), "foto" } };
        const QString changes = difference(expected, contents(dir));
        QVERIFY2(changes.isEmpty(), qPrintable(changes));
    }

    // A batch rename of a folder, and of a file to another spelling of its name, in one batch.
    void batchRenameTakesFolders()
    {
        for (int v = 0; v < volumeCount; ++v) {
            m_volume = &m_volumes[v];
            if (!m_volume->skip.isEmpty())
                continue;
            const QString dir = volumeFolder();
            TestEnvironment::writeFile(dir + QStringLiteral("/Cartella/dentro.txt"), "dentro");
            TestEnvironment::writeFile(dir + QStringLiteral("/Foto.JPG"), "foto");
            auto url = [&dir](const char* name) { return QUrl::fromLocalFile(dir + QLatin1Char('/') + QLatin1String(name)); };
            try {
                MultiRename::perform({ { url("Cartella"), url("Rinominata") }, { url("Foto.JPG"), url("Foto.jpg") } });
            } catch (const MultiRenameError& error) {
                QFAIL(qPrintable(m_volume->kind + QStringLiteral(": ") + error.message()));
            }
            const QMap<QString, QByteArray> expected { { QStringLiteral("Rinominata"), "/" },
                { QStringLiteral("Rinominata/dentro.txt"), "dentro" }, { QStringLiteral("Foto.jpg"), "foto" } };
            const QString changes = difference(expected, contents(dir));
            QVERIFY2(changes.isEmpty(), qPrintable(m_volume->kind + QStringLiteral(": ") + changes));
        }
    }

    // The rename of a folder onto its own claim, which rclone refuses: without the plain
    // rename that follows, the Trash fails at once with the true reason and leaves nothing
    // behind, and a move on the volume copies and removes instead.
    void folderFallbackSwitchedOff_data()
    {
        QTest::addColumn<int>("volume");
        QTest::addColumn<bool>("fallback");
        perVolume([](auto row) {
            row("with the fallback") << true;
            row("without the fallback") << false;
        });
    }

    void folderFallbackSwitchedOff()
    {
        if (!useVolume())
            QSKIP(qPrintable(m_volume->skip));
        QFETCH(bool, fallback);
        FileOps::setFolderRenameFallback(fallback);
        const auto restore = qScopeGuard([] { FileOps::setFolderRenameFallback(true); });
        const QString dir = volumeFolder();
        QVERIFY(!dir.isEmpty());
        const QString item = dir + QStringLiteral("/cartella");
        TestEnvironment::writeFile(item + QStringLiteral("/dentro.txt"), "dentro");
        const QMap<QString, QByteArray> trashBefore = contents(m_volume->trash);
        const int trashed = FileOps::moveToTrash(enc(item));
        const bool refused = !fallback && m_volume->kind == QLatin1String("rclone");
        if (refused) {
            QCOMPARE(trashed, FileOps::noSafeRename);
            QVERIFY(!FileOps::errorText(trashed).contains(QStringLiteral("Esiste già")));
            QCOMPARE(contents(dir),
                (QMap<QString, QByteArray> {
                    { QStringLiteral("cartella"), "/" }, { QStringLiteral("cartella/dentro.txt"), "dentro" } }));
            QMap<QString, QByteArray> trashAfter = contents(m_volume->trash);
            trashAfter.remove(QStringLiteral("files"));
            trashAfter.remove(QStringLiteral("info"));
            QVERIFY2(difference(trashBefore, trashAfter).isEmpty(), qPrintable(difference(trashBefore, trashAfter)));
        } else {
            QCOMPARE(trashed, 0);
            QVERIFY(!QFileInfo::exists(item));
            TestEnvironment::removeTree(m_volume->trash);
            TestEnvironment::writeFile(item + QStringLiteral("/dentro.txt"), "dentro");
        }
        // A move of the folder on the volume ends either way, with the folder in its place.
        const QString dest = volumeFolder();
        TransferQueue queue;
        const auto job = TransferJob::make(Kind::move, { { QUrl::fromLocalFile(item), QUrl::fromLocalFile(dest) } });
        queue.enqueue(job);
        QTRY_VERIFY_WITH_TIMEOUT(job->state().isFinal(), 60000);
        QVERIFY2(job->state() == TransferJob::State(State::finished), qPrintable(job->state().message));
        QCOMPARE(contents(dest),
            (QMap<QString, QByteArray> {
                { QStringLiteral("cartella"), "/" }, { QStringLiteral("cartella/dentro.txt"), "dentro" } }));
        QVERIFY(!QFileInfo::exists(item));
    }

    // A move killed between the claim of the new name and the rename leaves an empty folder
    // under the name; the next job takes it for no item of the user's and puts the folder
    // there, never asking about it.
    void killedClaimIsReleased()
    {
        // Moves `source` into `dest` in a process killed right after it claimed the name:
        // an empty item of ours stays under the name.
        auto killedAfterClaim = [](const QString& source, const QString& dest) {
            return killedHelper(
                { QStringLiteral("--stop-after"), QStringLiteral("claimed"), QStringLiteral("move"), source, dest }, "claimed");
        };
        for (int v = 0; v < volumeCount; ++v) {
            m_volume = &m_volumes[v];
            if (!m_volume->skip.isEmpty()) {
                qInfo("%s: %s", qPrintable(m_volume->kind), qPrintable(m_volume->skip));
                continue;
            }
            const QString sources = volumeFolder();
            const QString dest = volumeFolder();
            const QString source = sources + QStringLiteral("/Album");
            TestEnvironment::writeFile(source + QStringLiteral("/uno.txt"), "uno");
            const QByteArray failed = killedAfterClaim(source, dest);
            QVERIFY2(failed.isEmpty(), failed.constData());
            QCOMPARE(contents(dest), (QMap<QString, QByteArray> { { QStringLiteral("Album"), "/" } }));

            TransferQueue queue;
            const auto job = TransferJob::make(Kind::move, { { QUrl::fromLocalFile(source), QUrl::fromLocalFile(dest) } },
                std::nullopt, ConflictResolution::skip);
            queue.enqueue(job);
            QTRY_VERIFY_WITH_TIMEOUT(job->state().isFinal(), 60000);
            QVERIFY2(job->state() == TransferJob::State(State::finished), qPrintable(job->state().message));
            QCOMPARE(contents(dest),
                (QMap<QString, QByteArray> { { QStringLiteral("Album"), "/" }, { QStringLiteral("Album/uno.txt"), "uno" } }));
            QVERIFY2(!QFileInfo::exists(source), qPrintable(m_volume->kind));

            // A pane's rename onto a name a killed process claimed takes the name too.
            const QString photos = sources + QStringLiteral("/Foto");
            TestEnvironment::writeFile(photos + QStringLiteral("/due.txt"), "due");
            const QByteArray again = killedAfterClaim(photos, dest);
            QVERIFY2(again.isEmpty(), again.constData());
            TestEnvironment::writeFile(dest + QStringLiteral("/Altre/tre.txt"), "tre");
            FileBrowserModel pane(QUrl::fromLocalFile(dest));
            QSignalSpy changed(&AppEvents::shared(), &AppEvents::filesChanged);
            pane.rename(QUrl::fromLocalFile(dest + QStringLiteral("/Altre")), QStringLiteral("Foto"));
            QTRY_VERIFY(!changed.isEmpty() || !pane.errorMessage().isEmpty()); // renamed off the GUI thread
            FileBrowserModel::waitForListings();
            QCOMPARE(pane.errorMessage(), QString());
            QCOMPARE(contents(dest).value(QStringLiteral("Foto/tre.txt")), QByteArray("tre"));
        }
    }

    // A name the volume refuses ("what?", "a:b" on exFAT): a copy, a move, a folder and a
    // pane's rename say that the name is not allowed there, naming the item. Where the
    // volume takes the name, everything lands as usual.
    void refusedNamesAreSaidSo_data()
    {
        QTest::addColumn<int>("volume");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("how"); // 0 copy, 1 move, 2 folder copy, 3 rename in a pane, 4 batch rename
        perVolume([](auto row) {
            // clang-format off
            row("copy, question mark") << QStringLiteral("what?") << 0;
            row("copy, colon") << QStringLiteral("a:b") << 0;
            row("move") << QStringLiteral("a:b") << 1;
            row("folder") << QStringLiteral("a:b") << 2;
            row("rename in a pane") << QStringLiteral("a:b") << 3;
            row("batch rename") << QStringLiteral("a:b") << 4;
            // clang-format on
        });
    }

    void refusedNamesAreSaidSo()
    {
        if (!useVolume())
            QSKIP(qPrintable(m_volume->skip));
        QFETCH(QString, name);
        QFETCH(int, how);
        const QString probeDir = volumeFolder();
        const int probe = ::open(enc(probeDir + QLatin1Char('/') + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        const bool refused = probe < 0;
        if (probe >= 0)
            ::close(probe);
        const QString refusal = QStringLiteral("Il nome «%1» non è permesso su questo volume.").arg(name);
        const QString dest = volumeFolder();
        if (how == 4) {
            TestEnvironment::writeFile(dest + QStringLiteral("/vecchio.txt"), "x");
            QString message;
            try {
                MultiRename::perform({ { QUrl::fromLocalFile(dest + QStringLiteral("/vecchio.txt")),
                    QUrl::fromLocalFile(dest + QLatin1Char('/') + name) } });
            } catch (const MultiRenameError& error) {
                message = error.message();
            }
            QCOMPARE(message,
                refused ? QStringLiteral("impossibile rinominare «vecchio.txt» in «%1»: ").arg(name) + refusal : QString());
            QCOMPARE(QFileInfo::exists(dest + QStringLiteral("/vecchio.txt")), refused);
            return;
        }
        if (how == 3) {
            TestEnvironment::writeFile(dest + QStringLiteral("/vecchio.txt"), "x");
            FileBrowserModel pane(QUrl::fromLocalFile(dest));
            QSignalSpy changed(&AppEvents::shared(), &AppEvents::filesChanged);
            pane.rename(QUrl::fromLocalFile(dest + QStringLiteral("/vecchio.txt")), name);
            QTRY_VERIFY(!changed.isEmpty() || !pane.errorMessage().isEmpty()); // renamed off the GUI thread
            FileBrowserModel::waitForListings();
            QCOMPARE(pane.errorMessage(), refused ? QStringLiteral("Impossibile rinominare: ") + refusal : QString());
            QCOMPARE(QFileInfo::exists(dest + QStringLiteral("/vecchio.txt")), refused);
            return;
        }
        const QString sources = TestEnvironment::makeTempDir(QStringLiteral("origine"));
        const QString source = sources + QLatin1Char('/') + name;
        TestEnvironment::writeFile(how == 2 ? source + QStringLiteral("/dentro.txt") : source, "dati");
        TransferQueue queue;
        const auto job = TransferJob::make(
            how == 1 ? Kind::move : Kind::copy, { { QUrl::fromLocalFile(source), QUrl::fromLocalFile(dest) } });
        queue.enqueue(job);
        QTRY_VERIFY_WITH_TIMEOUT(job->state().isFinal(), 60000);
        if (!refused) {
            QVERIFY2(job->state() == TransferJob::State(State::finished), qPrintable(job->state().message));
            return;
        }
        QCOMPARE(job->state().message, QStringLiteral("«%1»: ").arg(name) + refusal);
        QVERIFY(QFileInfo::exists(source));
        QCOMPARE(contents(dest), (QMap<QString, QByteArray> {}));
    }

    // One job meets several names the volume refuses ("domanda?.txt", "ora 10:30.txt" on
    // exFAT): each is named with its reason, in the job's end and in its activity entry.
    void everyRefusedNameIsNamed()
    {
        m_volume = &m_volumes[0];
        if (!m_volume->skip.isEmpty())
            QSKIP(qPrintable(m_volume->skip));
        const QStringList names { QStringLiteral("domanda?.txt"), QStringLiteral("ora 10:30.txt"),
            QStringLiteral("va bene.txt") };
        const QString sources = TestEnvironment::makeTempDir(QStringLiteral("origine"));
        QList<QUrl> urls;
        for (const QString& name : names) {
            TestEnvironment::writeFile(sources + QLatin1Char('/') + name, name.toUtf8());
            urls << QUrl::fromLocalFile(sources + QLatin1Char('/') + name);
        }
        const QString dest = volumeFolder();
        TransferQueue queue;
        const auto job = TransferJob::make(Kind::copy, urls, QUrl::fromLocalFile(dest));
        queue.enqueue(job);
        QTRY_VERIFY_WITH_TIMEOUT(job->state().isFinal(), 60000);
        const QString told = QStringLiteral("2 elementi non sono stati copiati:\n"
                                            "«domanda?.txt»: Il nome «domanda?.txt» non è permesso su questo volume.\n"
                                            "«ora 10:30.txt»: Il nome «ora 10:30.txt» non è permesso su questo volume.");
        QCOMPARE(job->state(), TransferJob::State::failure(told));
        QTRY_VERIFY(!ActivityLog::shared().entries().isEmpty() && ActivityLog::shared().entries().first().title == job->title());
        QCOMPARE(ActivityLog::shared().entries().first().detail.value_or(QString()), told);
        QCOMPARE(contents(dest), (QMap<QString, QByteArray> { { QStringLiteral("va bene.txt"), "va bene.txt" } }));
    }

    // On a volume that ignores letter case a name may be held by another spelling of it. A
    // copy's question names the item that is there as it is spelled, and "Sostituisci"
    // sends that item to the Trash under its own name; the new one takes that name. A sync,
    // which takes only names that were free, says that only the letter case differs, never
    // that the item changed after the comparison. Volumes that tell letter case apart have
    // the two names side by side.
    void otherSpellingsAreNamedAsTheyAre_data()
    {
        QTest::addColumn<int>("volume");
        QTest::addColumn<bool>("sync");
        perVolume([](auto row) {
            row("copy, replacing") << false;
            row("sync") << true;
        });
    }
    void otherSpellingsAreNamedAsTheyAre()
    {
        if (!useVolume())
            QSKIP(qPrintable(m_volume->skip));
        QFETCH(bool, sync);
        const QString dest = volumeFolder();
        TestEnvironment::writeFile(dest + QStringLiteral("/sonda"), "x");
        const bool ignoresCase = QFileInfo::exists(dest + QStringLiteral("/SONDA"));
        QVERIFY(QFile::remove(dest + QStringLiteral("/sonda")));
        if (!ignoresCase)
            QSKIP("this volume tells letter case apart");
        const QString sources = TestEnvironment::makeTempDir(QStringLiteral("origine"));
        const QMap<QString, QByteArray> trashBefore = contents(m_volume->trash);
        if (sync) {
            TestEnvironment::writeFile(sources + QStringLiteral("/doc001.txt"), "nuovo");
            TestEnvironment::writeFile(dest + QStringLiteral("/DOC001.txt"), "il contenuto di prima");
            FolderSyncModel model(QUrl::fromLocalFile(sources), QUrl::fromLocalFile(dest));
            QTRY_VERIFY_WITH_TIMEOUT(!model.isAnalyzing(), 30000);
            QCOMPARE(model.plan().size(), 1);
            const qsizetype jobs = TransferQueue::shared().jobs().size();
            bool started = false;
            model.execute([&started](bool s) { started = s; });
            QTRY_VERIFY_WITH_TIMEOUT(started, 30000);
            QVERIFY(TransferQueue::shared().waitForIdle());
            QCOMPARE(TransferQueue::shared().jobs().size(), jobs + 1);
            const std::shared_ptr<TransferJob> job = TransferQueue::shared().jobs().last();
            QCOMPARE(job->state(),
                TransferJob::State::failure(
                    QStringLiteral("1 elemento non è stato copiato: nella destinazione il suo nome è già di un elemento che "
                                   "differisce solo per maiuscole e minuscole, e il volume non le distingue:\n"
                                   "«doc001.txt» (c'è «DOC001.txt»)")));
            QCOMPARE(contents(dest), (QMap<QString, QByteArray> { { QStringLiteral("DOC001.txt"), "il contenuto di prima" } }));
            QCOMPARE(contents(m_volume->trash), trashBefore);
            return;
        }
        TestEnvironment::writeFile(sources + QStringLiteral("/NORMALE.TXT"), "nuovo");
        TestEnvironment::writeFile(dest + QStringLiteral("/normale.txt"), "vecchio");
        TransferQueue queue;
        const auto job = TransferJob::make(
            Kind::copy, { { QUrl::fromLocalFile(sources + QStringLiteral("/NORMALE.TXT")), QUrl::fromLocalFile(dest) } });
        queue.enqueue(job);
        QTRY_VERIFY_WITH_TIMEOUT(job->conflict(), 30000);
        QCOMPARE(job->conflict()->name, QStringLiteral("normale.txt"));
        job->resolve(ConflictResolution::replace, false);
        QTRY_VERIFY_WITH_TIMEOUT(job->state().isFinal(), 60000);
        QVERIFY2(job->state() == TransferJob::State(State::finished), qPrintable(job->state().message));
        QCOMPARE(contents(dest), (QMap<QString, QByteArray> { { QStringLiteral("normale.txt"), "nuovo" } }));
        // The old item is in the volume's Trash under its own name.
        QMap<QString, QByteArray> trashed = trashBefore;
        trashed.insert(QStringLiteral("files"), "/");
        trashed.insert(QStringLiteral("info"), "/");
        trashed.insert(QStringLiteral("files/normale.txt"), "vecchio");
        trashed.insert(QStringLiteral("info/normale.txt.trashinfo"),
            "[Trash Info]\nPath=" + enc(dest.mid(m_volume->mountPoint.size() + 1)).toPercentEncoding("/") + "/normale.txt");
        const QString changes = difference(trashed, contents(m_volume->trash));
        QVERIFY2(changes.isEmpty(), qPrintable(changes));
        TestEnvironment::removeTree(m_volume->trash);
    }

    // The Trash of the volume takes files and folders by a rename onto its own claim.
    void trashTakesFilesAndFolders_data()
    {
        QTest::addColumn<int>("volume");
        QTest::addColumn<bool>("folder");
        perVolume([](auto row) {
            row("file") << false;
            row("folder") << true;
        });
    }

    void trashTakesFilesAndFolders()
    {
        if (!useVolume())
            QSKIP(qPrintable(m_volume->skip));
        QFETCH(bool, folder);
        const QString dir = volumeFolder();
        QVERIFY(!dir.isEmpty());
        const QString item = dir + QStringLiteral("/da buttare");
        TestEnvironment::writeFile(folder ? item + QStringLiteral("/dentro.txt") : item, "via");
        QCOMPARE(FileOps::moveToTrash(enc(item)), 0);
        QVERIFY(!QFileInfo::exists(item));
        QMap<QString, QByteArray> expected { { QStringLiteral("files"), "/" }, { QStringLiteral("info"), "/" },
            { QStringLiteral("info/da buttare.trashinfo"),
                "[Trash Info]\nPath=" + enc(dir.mid(m_volume->mountPoint.size() + 1)).toPercentEncoding("/")
                    + "/da%20buttare" } };
        if (folder) {
            expected.insert(QStringLiteral("files/da buttare"), "/");
            expected.insert(QStringLiteral("files/da buttare/dentro.txt"), "via");
        } else {
            expected.insert(QStringLiteral("files/da buttare"), "via");
        }
        const QString changes = difference(expected, contents(m_volume->trash));
        QVERIFY2(changes.isEmpty(), qPrintable(changes));
        TestEnvironment::removeTree(m_volume->trash);
    }

    // A rename that changes only the letter case, killed between its two renames: killed
    // with the item under its hidden name, or (as reported) once the new spelling was also
    // claimed by an empty file. The next start's sweep removes the claim and puts the photo
    // back under its name. Volumes that tell letter cases apart never go through the
    // hidden name.
    void killedCaseOnlyRenameIsPutBack_data()
    {
        QTest::addColumn<int>("volume");
        QTest::addColumn<bool>("claimed"); // killed at the claim of the new spelling
        perVolume([](auto row) {
            row("killed under the hidden name") << false;
            row("killed at the claim of the new spelling") << true;
        });
    }

    void killedCaseOnlyRenameIsPutBack()
    {
        if (!useVolume())
            QSKIP(qPrintable(m_volume->skip));
        QFETCH(bool, claimed);
        const QString dir = volumeFolder();
        QVERIFY(!dir.isEmpty());
        const QString from = dir + QStringLiteral("/Foto.JPG");
        const QString to = dir + QStringLiteral("/Foto.jpg");
        TestEnvironment::writeFile(from, "foto");
        const QByteArray failed = claimed
            ? killedHelper({ QStringLiteral("--stop-at-claim"), to, QStringLiteral("rename"), from, to }, "claimed")
            : killedHelper(
                { QStringLiteral("--stop-after"), QStringLiteral("hidden"), QStringLiteral("rename"), from, to }, "hidden");
        QVERIFY2(failed.isEmpty() || failed == "finished", failed.constData());
        // A volume that tells letter cases apart renames straight away (at most through a
        // claim of the new name, which a sweep removes): no hidden name.
        if (failed == "finished" || contents(dir).contains(QStringLiteral("Foto.JPG"))) {
            (void)JournalSweep::run();
            QSKIP("this volume tells letter cases apart: no hidden name");
        }

        // As at the next start: a sweep in the background.
        std::optional<JournalSweep::Report> report;
        JournalSweep::runInBackground([&report](const JournalSweep::Report& r) {
            QMetaObject::invokeMethod(
                qApp, [&report, r] { report = r; }, Qt::QueuedConnection);
        });
        QTRY_VERIFY_WITH_TIMEOUT(report.has_value(), 60000);
        QCOMPARE(report->left.size(), 0);
        QCOMPARE(report->putBack, 1);
        QCOMPARE(report->removed, claimed ? 1 : 0);
        const QString changes = difference({ { QStringLiteral("Foto.JPG"), "foto" } }, contents(dir));
        QVERIFY2(changes.isEmpty(), qPrintable(changes));
    }

    // An operation killed (SIGKILL: nothing of it runs after) at each step of its claims
    // and hidden names in turn, until it ends before the step: at every one of them the
    // next start's sweep leaves each item under its old or its new name with its bytes, and
    // nothing of ours beside them: no hidden name, no empty item under a user's name, and
    // no record about them.
    void killedAtEveryStep_data()
    {
        QTest::addColumn<int>("volume");
        QTest::addColumn<QString>("operation");
        perVolume([](auto row) {
            // clang-format off
            row("case-only rename of a photo") << QStringLiteral("case-only file");
            row("case-only rename of a folder") << QStringLiteral("case-only folder");
            row("batch rename of three photos") << QStringLiteral("batch");
            row("move of a folder on the volume") << QStringLiteral("move on the volume");
            row("move onto the volume") << QStringLiteral("move onto the volume");
            // clang-format on
        });
    }

    void killedAtEveryStep()
    {
        if (!useVolume())
            QSKIP(qPrintable(m_volume->skip));
        QFETCH(QString, operation);
        using Tree = QMap<QString, QByteArray>;
        const QByteArray photo = QByteArray(141929, 'j');
        const Tree file { { QString(), photo } };
        const Tree folder { { QString(), "/" }, { QStringLiteral("dentro.txt"), "dentro" } };
        for (int step = 1; step < 200; ++step) {
            const QString dir = volumeFolder();
            QVERIFY(!dir.isEmpty());
            const bool batch = operation == QLatin1String("batch");
            QStringList arguments { batch ? QStringLiteral("--killed-at") : QStringLiteral("--stop-at-step"),
                QString::number(step) };
            // Each item by the names it may end under (in the listing of `dir`, or of "origine"
            // and "destinazione" for moves), and what it holds.
            QList<std::pair<QStringList, Tree>> items;
            QString listed = dir;
            if (operation == QLatin1String("case-only file")) {
                TestEnvironment::writeFile(dir + QStringLiteral("/Foto.JPG"), photo);
                arguments << QStringLiteral("rename") << dir + QStringLiteral("/Foto.JPG") << dir + QStringLiteral("/Foto.jpg");
                items.append({ { QStringLiteral("Foto.JPG"), QStringLiteral("Foto.jpg") }, file });
            } else if (operation == QLatin1String("case-only folder")) {
                TestEnvironment::writeFile(dir + QStringLiteral("/Album/dentro.txt"), "dentro");
                arguments << QStringLiteral("rename") << dir + QStringLiteral("/Album") << dir + QStringLiteral("/ALBUM");
                items.append({ { QStringLiteral("Album"), QStringLiteral("ALBUM") }, folder });
            } else if (operation == QLatin1String("batch")) {
                arguments << dir;
                for (int n = 1; n <= 3; ++n) {
                    const QString from = QStringLiteral("IMG_%1.JPG").arg(n);
                    const QString to = QStringLiteral("IMG_%1.jpg").arg(n);
                    TestEnvironment::writeFile(dir + QLatin1Char('/') + from, photo + QByteArray::number(n));
                    arguments << from << to;
                    items.append({ { from, to }, Tree { { QString(), photo + QByteArray::number(n) } } });
                }
            } else {
                const bool onto = operation == QLatin1String("move onto the volume");
                listed = onto ? TestEnvironment::makeTempDir(QStringLiteral("mossa")) : dir;
                const QString source = (onto ? listed : dir) + QStringLiteral("/origine/Album");
                TestEnvironment::writeFile(source + QStringLiteral("/dentro.txt"), "dentro");
                TestEnvironment::writeFile(source + QStringLiteral("/Foto.jpg"), photo);
                const QString dest = dir + QStringLiteral("/destinazione");
                QVERIFY(QDir().mkpath(dest));
                arguments << QStringLiteral("move") << source << dest;
                const Tree album { { QString(), "/" }, { QStringLiteral("dentro.txt"), "dentro" },
                    { QStringLiteral("Foto.jpg"), photo } };
                if (onto) {
                    // Both sides in one listing: the source's folder beside the volume's.
                    items.append({ { QStringLiteral("origine/Album"), QStringLiteral("volume/Album") }, album });
                } else {
                    items.append({ { QStringLiteral("origine/Album"), QStringLiteral("destinazione/Album") }, album });
                }
            }
            const QByteArray failed = killedHelper(arguments, "stopped", batch);
            const bool finished = failed.startsWith("finished");
            QVERIFY2(failed.isEmpty() || finished, failed.constData());
            (void)JournalSweep::run(); // as at the next start

            QMap<QString, QByteArray> listing = contents(listed);
            if (operation == QLatin1String("move onto the volume")) {
                for (const auto& [key, value] : contents(dir + QStringLiteral("/destinazione")).asKeyValueRange())
                    listing.insert(QStringLiteral("volume/") + key, value);
                listing.remove(QStringLiteral("origine"));
            } else if (operation == QLatin1String("move on the volume")) {
                listing.remove(QStringLiteral("origine"));
                listing.remove(QStringLiteral("destinazione"));
            }
            // A rename leaves the item under one of its names, whole. A move may leave it
            // whole on both sides, or whole on one and in part on the other (the source goes
            // only once the copy is complete): whatever stands there is whole, never an empty
            // or half-written file.
            QStringList problems;
            for (const auto& [names, tree] : items) {
                int found = 0;
                int whole = 0;
                for (const QString& name : names) {
                    if (!listing.contains(name))
                        continue;
                    ++found;
                    bool all = true;
                    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
                        const QString key = it.key().isEmpty() ? name : name + QLatin1Char('/') + it.key();
                        if (!listing.contains(key))
                            all = false;
                        else if (listing.take(key) != it.value())
                            problems << QStringLiteral("not whole: ") + key;
                    }
                    whole += all ? 1 : 0;
                }
                const bool moved = operation.startsWith(QLatin1String("move"));
                if (whole == 0 || (!moved && found > 1))
                    problems
                        << QStringLiteral("found %1 times, %2 whole: %3").arg(found).arg(whole).arg(names.join(QLatin1Char('/')));
            }
            for (auto it = listing.cbegin(); it != listing.cend(); ++it)
                problems << QStringLiteral("left beside: %1 (%2 bytes)").arg(it.key()).arg(it.value().size());
            const QString journal = QFile::decodeName(ClaimJournal::folder());
            for (const QString& name : QDir(journal).entryList(QDir::Files | QDir::Hidden)) {
                QFile record(journal + QLatin1Char('/') + name);
                if (record.open(QIODevice::ReadOnly) && record.readAll().contains(enc(dir).toPercentEncoding("/")))
                    problems << QStringLiteral("a record stays: ") + name;
            }
            QVERIFY2(problems.isEmpty(),
                qPrintable(
                    QStringLiteral("%1, killed at step %2:\n").arg(m_volume->kind).arg(step) + problems.join(QLatin1Char('\n'))));
            if (finished) {
                qInfo("%s: killed at %d steps", qPrintable(m_volume->kind), step - 1);
                return;
            }
        }
        QFAIL("the operation never ended");
    }

    // A claim left by a killed process on a volume that has been mounted again since: the
    // inode numbers of FUSE volumes say nothing across mounts, but an empty folder made when
    // its record was written, while the folder that was to take its place still stands
    // where it was, is the claim: the sweep removes it.
    void remountedVolumeLosesItsClaims()
    {
        for (int v = 0; v < 2; ++v) { // the volumes on loop devices
            m_volume = &m_volumes[v];
            if (!m_volume->skip.isEmpty()) {
                qInfo("%s: %s", qPrintable(m_volume->kind), qPrintable(m_volume->skip));
                continue;
            }
            const QString sources = volumeFolder();
            const QString dest = volumeFolder();
            // A folder: NTFS links files, and renames them without a claim.
            TestEnvironment::writeFile(sources + QStringLiteral("/Note/nota.txt"), "nota");
            const QByteArray failed = killedHelper({ QStringLiteral("--stop-after"), QStringLiteral("claimed"),
                                                       QStringLiteral("move"), sources + QStringLiteral("/Note"), dest },
                "claimed");
            QVERIFY2(failed.isEmpty(), failed.constData());
            QString why;
            QVERIFY(execute(tool(QStringLiteral("umount")), { m_volume->mountPoint }, &why));
            QVERIFY2(execute(m_volume->kind == QLatin1String("exFAT") ? tool(QStringLiteral("mount.exfat-fuse"))
                                                                      : tool(QStringLiteral("ntfs-3g")),
                         { m_volume->loop, m_volume->mountPoint }, &why),
                qPrintable(why));
            const JournalSweep::Report report = JournalSweep::run();
            QCOMPARE(report.removed, 1);
            QCOMPARE(report.left.size(), 0);
            QCOMPARE(contents(dest), (QMap<QString, QByteArray> {}));
            QCOMPARE(contents(sources),
                (QMap<QString, QByteArray> { { QStringLiteral("Note"), "/" }, { QStringLiteral("Note/nota.txt"), "nota" } }));
        }
    }

    // "Sostituisci" that the volume's Trash refuses (here a file stands where the Trash would
    // be made): the job withdraws the new item it wrote under a hidden name, and nothing of
    // it stays, also where the volume numbers files anew when they take their names (sshfs
    // links them on the server).
    void refusedReplacementLeavesNoCopy_data()
    {
        QTest::addColumn<int>("volume");
        perVolume([](auto row) { row("folder"); });
    }

    void refusedReplacementLeavesNoCopy()
    {
        if (!useVolume())
            QSKIP(qPrintable(m_volume->skip));
        const QString sources = TestEnvironment::makeTempDir(QStringLiteral("origine"));
        TestEnvironment::writeFile(sources + QStringLiteral("/Album/uno.txt"), "uno");
        TestEnvironment::writeFile(sources + QStringLiteral("/Album/sotto/due.bin"), QByteArray(300 * 1024, 'd'));
        const QString dest = volumeFolder();
        TestEnvironment::writeFile(dest + QStringLiteral("/Album/vecchio.txt"), "vecchio");
        TestEnvironment::removeTree(m_volume->trash);
        TestEnvironment::writeFile(m_volume->trash, "non un cestino");
        const auto restore = qScopeGuard([this] { QFile::remove(m_volume->trash); });
        TransferQueue queue;
        const auto job = TransferJob::make(Kind::copy,
            { { QUrl::fromLocalFile(sources + QStringLiteral("/Album")), QUrl::fromLocalFile(dest) } }, std::nullopt,
            ConflictResolution::replace);
        queue.enqueue(job);
        QTRY_VERIFY_WITH_TIMEOUT(job->state().isFinal(), 120000);
        QCOMPARE(job->state(),
            TransferJob::State::failure(QStringLiteral("«Album»: L'elemento esistente non è stato sostituito: su "
                                                       "questo volume non c'è un Cestino in cui spostarlo.")));
        const QString changes = difference(
            { { QStringLiteral("Album"), "/" }, { QStringLiteral("Album/vecchio.txt"), "vecchio" } }, contents(dest));
        QVERIFY2(changes.isEmpty(), qPrintable(m_volume->kind + QStringLiteral(": ") + changes));
        // Nor does the journal keep a record of anything there.
        const QString journal = QFile::decodeName(ClaimJournal::folder());
        for (const QString& name : QDir(journal).entryList(QDir::Files | QDir::Hidden)) {
            QFile record(journal + QLatin1Char('/') + name);
            QVERIFY(record.open(QIODevice::ReadOnly));
            QVERIFY2(!record.readAll().contains(enc(dest).toPercentEncoding("/")), qPrintable(name));
        }
    }

    // A volume whose server stops answering (its FUSE daemon stopped) with a claim a killed
    // process left on it: a copy between two local folders runs and ends all the same,
    // also when its own name was claimed by a killed process, and the sweep gives up on
    // that record within its bound. Once the volume answers again, the next sweep removes
    // the claim.
    void hungVolumeHoldsUpNoOtherWork()
    {
        m_volume = &m_volumes[2]; // rclone runs in the foreground: its process can be stopped
        if (!m_volume->skip.isEmpty() || !m_volume->server)
            QSKIP(qPrintable(m_volume->skip));
        const QString sources = volumeFolder();
        const QString onVolume = volumeFolder();
        TestEnvironment::writeFile(sources + QStringLiteral("/Album/uno.txt"), "uno");
        QByteArray failed = killedHelper({ QStringLiteral("--stop-after"), QStringLiteral("claimed"), QStringLiteral("move"),
                                             sources + QStringLiteral("/Album"), onVolume },
            "claimed");
        QVERIFY2(failed.isEmpty(), failed.constData());
        // A claim a killed process left in a local folder too, where the local copy goes.
        const QString local = TestEnvironment::makeTempDir(QStringLiteral("locale"));
        const QString localDest = TestEnvironment::makeTempDir(QStringLiteral("destinazione"));
        TestEnvironment::writeFile(local + QStringLiteral("/Foto/due.txt"), "due");
        failed = killedHelper({ QStringLiteral("--stop-at-claim"), localDest + QStringLiteral("/Foto"), QStringLiteral("rename"),
                                  local + QStringLiteral("/Foto"), localDest + QStringLiteral("/Foto") },
            "claimed");
        QVERIFY2(failed.isEmpty() || failed == "finished", failed.constData());
        if (failed == "finished") // a local volume renames without claims: make the claim by hand
            QVERIFY(
                FileOps::renameNoReplace(enc(localDest + QStringLiteral("/Foto")), enc(local + QStringLiteral("/Foto"))) == 0);

        const pid_t daemon = pid_t(m_volume->server->processId());
        QCOMPARE(::kill(daemon, SIGSTOP), 0);
        auto resume = qScopeGuard([daemon] { ::kill(daemon, SIGCONT); });
        TransferQueue queue;
        const auto job = TransferJob::make(Kind::copy,
            { { QUrl::fromLocalFile(local + QStringLiteral("/Foto")), QUrl::fromLocalFile(localDest) } }, std::nullopt,
            ConflictResolution::skip);
        queue.enqueue(job);
        QTRY_VERIFY_WITH_TIMEOUT(job->state().isFinal(), 30000);
        QVERIFY2(job->state() == TransferJob::State(State::finished), qPrintable(job->state().message));
        QCOMPARE(contents(localDest),
            (QMap<QString, QByteArray> { { QStringLiteral("Foto"), "/" }, { QStringLiteral("Foto/due.txt"), "due" } }));

        ClaimJournal::setCheckBound(std::chrono::milliseconds(500));
        const auto bound = qScopeGuard([] { ClaimJournal::setCheckBound(std::chrono::milliseconds(5000)); });
        QElapsedTimer timer;
        timer.start();
        const JournalSweep::Report report = JournalSweep::run();
        QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(report.waiting >= 1);

        ::kill(daemon, SIGCONT);
        int removed = 0; // summed: QTRY_VERIFY looks at its condition once more at the end
        QTRY_VERIFY_WITH_TIMEOUT((removed += JournalSweep::run().removed) >= 1, 30000);
        QCOMPARE(contents(onVolume), (QMap<QString, QByteArray> {}));
        QVERIFY(QFileInfo::exists(sources + QStringLiteral("/Album/uno.txt")));
    }
};

BRIVEL_TEST_MAIN_CHILD(FuseVolumeTest, helper)
#include "tst_fusevolume.moc"
