#include "TestEnvironment.h"

#include "core/transfers/TransferQueue.h"
#include "core/transfers/TransferWorker.h"
#include "platform/FileOps.h"

#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <memory>

using Kind = TransferJob::Kind;
using State = TransferJob::State;

// Copies, moves, downloads, replacements and the Trash on FUSE volumes, which refuse
// RENAME_NOREPLACE: exFAT through exfat-fuse, which refuses hard links too, and NTFS through
// ntfs-3g, which links files but not folders (sshfs and rclone mounts behave alike). Every
// item must still land under its name exactly once, and nothing that stood there may be
// replaced unasked. Each case runs on each volume.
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
    };
    Volume m_volumes[2];
    const Volume* m_volume = nullptr; // of the row under way

    // Each row of the caller's table once per volume; the first column is the volume's.
    template <typename AddRow> void perVolume(AddRow addRow)
    {
        for (int v = 0; v < 2; ++v)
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
        if (::geteuid() != 0)
            QSKIP("mounting a FUSE volume on a loop device needs root");
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            QSKIP("no /dev/fuse here");
        if (tool(QStringLiteral("losetup")).isEmpty())
            QSKIP("losetup is missing");
        m_volumes[0].kind = QStringLiteral("exFAT");
        m_volumes[1].kind = QStringLiteral("NTFS");
        mount(m_volumes[0], tool(QStringLiteral("mkfs.exfat")), {}, tool(QStringLiteral("mount.exfat-fuse")));
        mount(m_volumes[1], tool(QStringLiteral("mkntfs")), { QStringLiteral("-F"), QStringLiteral("-Q"), QStringLiteral("-q") },
            tool(QStringLiteral("ntfs-3g")));
    }

    void cleanupTestCase()
    {
        for (const Volume& volume : m_volumes) {
            if (!volume.mountPoint.isEmpty())
                QProcess::execute(QStringLiteral("umount"), { volume.mountPoint });
            if (!volume.loop.isEmpty())
                QProcess::execute(tool(QStringLiteral("losetup")), { QStringLiteral("-d"), volume.loop });
            if (!volume.work.isEmpty())
                TestEnvironment::removeTree(volume.work);
        }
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
            return;
        }
        QCOMPARE(placed, 0);
        const QString changes = difference({ { QStringLiteral("scaricato.bin"), bytes } }, contents(dir));
        QVERIFY2(changes.isEmpty(), qPrintable(changes));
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
};

BRIVEL_TEST_MAIN(FuseVolumeTest)
#include "tst_fusevolume.moc"
