/*
 * Checks which mounts count as volumes, how each is described, and how VolumeStore keeps its list
 * current. Mount tables come from three places: text given to MountTable::parse, the kernel's own
 * table inside a chroot, and a function given to setMountSource whose table the test changes
 * between refreshes. Refreshes end later, so the tests clear a spy on refreshed(), ask for a
 * reading and wait for the signal before looking at volumes(). Cases that need a private mount or
 * a frozen one skip themselves where it can't be made.
 */
#include "core/base/AppEvents.h"
#include "core/files/FileBrowserModel.h"
#include "core/search/VolumeStore.h"
#include "platform/BoundedCall.h"
#include "platform/MountTable.h"

#include "../../support/FrozenMount.h"
#include "../../support/GuiThreadWatch.h"
#include "../../support/TestEnvironment.h"
#include "../files/PrivateMount.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest/QtTest>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace
{
// A mount of the table standing for a volume at `path` (a folder of the test's).
MountTable::Entry mountAt(const QString& path, const QString& fsType = QStringLiteral("ext4"))
{
    MountTable::Entry e;
    e.mountPoint = e.root = path;
    e.fsType = fsType;
    struct stat st {
    };
    // The numbers come from the real folder, because free-space readings are matched to a volume
    // by its device. If stat fails they keep the defaults of the entry.
    if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
        e.major = ::major(st.st_dev);
        e.minor = ::minor(st.st_dev);
    }
    return e;
}

// Keeps the order of the list, which is what several tests compare.
QStringList pointsOf(const QList<VolumeInfo>& volumes)
{
    QStringList points;
    for (const VolumeInfo& v : volumes)
        points.append(v.url.toLocalFile());
    return points;
}

// Runs `body` in a child process chrooted into `root` (an empty folder of the test's), in
// a mount namespace of its own where only /proc is mounted inside the new root.
std::optional<QString> inChroot(const QString& root, const std::function<QString()>& body, QString* why)
{
    const QByteArray rootPath = QFile::encodeName(root);
    const QByteArray procPath = rootPath + "/proc";
    // The first function prepares the child and returns an empty text when it is ready, or else
    // the step that failed with its errno. The second does the checking and likewise returns an
    // empty text for success.
    return PrivateMount::runPrivately(
        [&] {
            // This has to come before the chroot: procPath is a path from the old root. Afterwards
            // the same mount is seen as /proc.
            if (::mkdir(procPath.constData(), 0755) != 0 || ::mount("proc", procPath.constData(), "proc", 0, nullptr) != 0)
                return QByteArray("mount proc: ") + std::strerror(errno);
            // chroot leaves the working directory where it was, outside the new root, so the
            // process has to move to the new "/" as well.
            if (::chroot(rootPath.constData()) != 0 || ::chdir("/") != 0)
                return QByteArray("chroot: ") + std::strerror(errno);
            return QByteArray();
        },
        body, why);
}
} // namespace

// Tests that build a VolumeStore drive it through refresh(), apply() or application events; the
// others call the static functions of MountTable and VolumeStore directly, with no store or
// signals involved.
class TestVolumes : public QObject
{
    Q_OBJECT

private slots:
    void hiddenVolumesRule()
    {
        // Lines in the format of /proc/self/mountinfo: the third field is the device as
        // major:minor, the fifth the mount point, and the file system type follows the lone dash.
        // A space in a path is written \040 and must come back as a space.
        const QByteArray table = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                                 "23 22 0:5 / /proc rw - proc proc rw\n"
                                 "24 22 0:6 / /sys rw - sysfs sysfs rw\n"
                                 "25 22 0:7 / /dev rw - devtmpfs udev rw\n"
                                 "26 22 0:8 / /run rw - tmpfs tmpfs rw\n"
                                 "27 22 8:2 / /home rw - ext4 /dev/sda2 rw\n"
                                 "28 22 8:3 / /boot/efi rw - vfat /dev/sda3 rw\n"
                                 "29 22 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
                                 "30 26 8:17 / /media/anna/CHIAVETTA\\040USB rw - vfat /dev/sdb1 rw\n"
                                 "31 26 8:33 / /run/media/anna/Foto rw - exfat /dev/sdc1 rw\n"
                                 "32 26 8:49 / /media/marco/Sua rw - vfat /dev/sdd1 rw\n"
                                 "33 22 0:40 / /mnt/nas rw - cifs //nas/dati rw\n"
                                 "34 26 0:41 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
                                 "35 22 0:42 / /var/lib/docker/overlay2/x/merged rw - overlay overlay rw\n"
                                 "36 22 0:43 / /tmp rw - tmpfs tmpfs rw\n"
                                 "malformed line\n";
        const QList<MountTable::Entry> entries = MountTable::parse(table);
        // Sixteen lines, of which the malformed one is skipped without spoiling the rest.
        QCOMPARE(entries.size(), 15);
        QStringList points;
        for (const auto& e : MountTable::userVolumes(entries, "anna"))
            points.append(e.mountPoint);
        // Being on a disk isn't enough to be shown: /boot/efi and the snap image are left out, and
        // so is the stick under another user's /media/marco. The network share at /mnt/nas stays.
        QCOMPARE(points, (QStringList { "/", "/home", "/media/anna/CHIAVETTA USB", "/run/media/anna/Foto", "/mnt/nas" }));
        // Entry 12 is the gvfs mount, id 34. It counts as network although userVolumes() leaves it
        // out: the two questions are answered apart.
        QVERIFY(MountTable::isNetwork(entries[12]));
        QVERIFY(!MountTable::isNetwork(entries[0]));
        // Entry 8 is the USB stick, id 30, listed as 8:17.
        QCOMPARE(entries[8].major, 8u);
        QCOMPARE(entries[8].minor, 17u);
    }

    // The root is a volume, and the first one, whatever its file system and whether the
    // table lists it at all: a chroot's table lists only the mounts inside it.
    void rootIsAlwaysAVolume_data()
    {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<QString>("rootType");
        // clang-format off
        QTest::newRow("listed, on a disk") << QByteArray("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n27 22 8:2 / /home rw - ext4 /dev/sda2 rw\n") << "ext4";
        // An overlay is of the memory kind in kinds_data(), yet as the root it is kept.
        QTest::newRow("listed, a live system's overlay") << QByteArray("22 1 0:30 / / rw - overlay overlay rw\n27 22 8:2 / /home rw - ext4 /dev/sda2 rw\n") << "overlay";
        // Expecting an empty type means that the root entry is made up when the table has none,
        // with no file system type known.
        QTest::newRow("not listed (a chroot)") << QByteArray("23 22 0:5 / /proc rw - proc proc rw\n27 22 8:2 / /home rw - ext4 /dev/sda2 rw\n") << "";
        QTest::newRow("not listed, nothing else either") << QByteArray("23 22 0:5 / /proc rw - proc proc rw\n") << "";
        // clang-format on
    }
    void rootIsAlwaysAVolume()
    {
        QFETCH(QByteArray, table);
        QFETCH(QString, rootType);
        const QList<MountTable::Entry> volumes = MountTable::userVolumes(MountTable::parse(table), QStringLiteral("anna"));
        QVERIFY(!volumes.isEmpty());
        QCOMPARE(volumes.first().mountPoint, QStringLiteral("/"));
        QCOMPARE(volumes.first().fsType, rootType);
        // The spaces on both sides make this match the mount point field alone. Tables with /home
        // give two volumes, the root and /home; the one with only /proc gives just the root.
        QCOMPARE(volumes.size(), table.contains(" /home ") ? 2 : 1);
        // Shown as the system's disk.
        const QList<VolumeInfo> shown = VolumeStore::read({ volumes.first() }, true);
        QCOMPARE(shown.first().symbol, QStringLiteral("internaldrive"));
    }

    // In a real chroot (the folder a new root, in a mount namespace of its own): the table
    // has no "/", yet the root is a volume, mounted, named as the system's disk.
    void chrootStillHasTheRootVolume()
    {
        const QString root = TestEnvironment::makeTempDir(QStringLiteral("radice"));
        QString why;
        const std::optional<QString> failure = inChroot(
            root,
            [] {
                // This runs in a child process, where a failed check would not reach the test's
                // own report. Each problem is returned as text and judged by the parent.
                const QList<MountTable::Entry> table = MountTable::read();
                if (table.isEmpty())
                    return QStringLiteral("no mount table inside the chroot");
                // If the table listed "/", the checks below would pass without the root having
                // been added, so that counts as a failure of the test itself.
                for (const MountTable::Entry& e : table) {
                    if (e.mountPoint == QLatin1String("/"))
                        return QStringLiteral("the chroot's table lists its root: nothing to show here");
                }
                const QList<MountTable::Entry> volumes = MountTable::userVolumes(table, MountTable::currentUser());
                if (volumes.isEmpty() || volumes.first().mountPoint != QLatin1String("/"))
                    return QStringLiteral("no root volume");
                if (!MountTable::isMountPoint(QStringLiteral("/")))
                    return QStringLiteral("the root is not taken as mounted");
                const QList<VolumeInfo> shown = VolumeStore::read({ volumes.first() }, true);
                if (shown.first().url != QUrl::fromLocalFile(QStringLiteral("/")) || shown.first().name.isEmpty())
                    return QStringLiteral("the root volume is shown as %1 «%2»")
                        .arg(shown.first().url.toString(), shown.first().name);
                return QString();
            },
            &why);
        // No value means the chroot couldn't be set up, which skips the test. A text that isn't
        // empty means it was set up and a check inside it failed.
        if (!failure)
            QSKIP(qPrintable(QStringLiteral("no chroot here: ") + why));
        QVERIFY2(failure->isEmpty(), qPrintable(*failure));
    }

    void kinds_data()
    {
        QTest::addColumn<QString>("fsType");
        QTest::addColumn<int>("kind");
        using Kind = MountTable::Kind;
        // fuseblk belongs here despite its name: it is how FUSE drivers serve a block device, NTFS
        // ones for example.
        for (const char* disk : { "ext4", "ext2", "xfs", "btrfs", "vfat", "exfat", "ntfs", "ntfs3", "fuseblk", "f2fs" })
            QTest::newRow(disk) << disk << int(Kind::disk);
        for (const char* memory : { "tmpfs", "overlay", "squashfs" })
            QTest::newRow(memory) << memory << int(Kind::memory);
        for (const char* pseudo : { "proc", "sysfs", "devtmpfs", "cgroup2", "autofs", "debugfs" })
            QTest::newRow(pseudo) << pseudo << int(Kind::pseudo);
        // Some FUSE file systems reach a server and are told apart by their subtype; the remaining
        // ones, listed below, get a kind of their own.
        for (const char* network : { "cifs", "nfs4", "fuse.sshfs", "fuse.gvfsd-fuse", "fuse.rclone" })
            QTest::newRow(network) << network << int(Kind::network);
        for (const char* fuse : { "fuse", "fuse.portal", "fuse.gocryptfs", "fuse.archivemount" })
            QTest::newRow(fuse) << fuse << int(Kind::fuse);
    }
    void kinds()
    {
        QFETCH(QString, fsType);
        QFETCH(int, kind);
        MountTable::Entry entry;
        entry.mountPoint = QStringLiteral("/mnt/x");
        entry.fsType = fsType;
        QCOMPARE(int(MountTable::kindOf(entry)), kind);
    }

    void symbols_data()
    {
        // Optional booleans are passed as ints so that a row can also say "unknown"; the test
        // turns them back into std::optional.
        QTest::addColumn<int>("local");
        QTest::addColumn<int>("removable");
        QTest::addColumn<int>("internal");
        QTest::addColumn<int>("ejectable");
        QTest::addColumn<bool>("card");
        QTest::addColumn<QString>("symbol");
        // -1 unknown, 0 false, 1 true
        QTest::newRow("network, also removable") << 0 << 1 << 1 << 1 << true << "externaldrive.connected.to.line.below";
        // Removable is looked at before the rest, and the card symbol is given only if it is
        // available. The next row, the same but without it, falls back to externaldrive.
        QTest::newRow("removable with card symbol") << 1 << 1 << 1 << 0 << true << "sdcard";
        QTest::newRow("removable without card symbol") << 1 << 1 << 1 << 0 << false << "externaldrive";
        QTest::newRow("external") << 1 << 0 << 0 << 0 << true << "externaldrive";
        QTest::newRow("ejectable") << 1 << 0 << 1 << 1 << true << "externaldrive";
        // An unknown answer doesn't count as "not local" or "not internal", so a volume nothing is
        // known about is drawn as an internal disk.
        QTest::newRow("all unknown") << -1 << -1 << -1 << -1 << true << "internaldrive";
        QTest::newRow("internal") << 1 << 0 << 1 << 0 << true << "internaldrive";
    }
    void symbols()
    {
        QFETCH(int, local);
        QFETCH(int, removable);
        QFETCH(int, internal);
        QFETCH(int, ejectable);
        QFETCH(bool, card);
        QFETCH(QString, symbol);
        // Maps -1 to no value, 0 to false and 1 to true.
        auto v = [](int x) { return x < 0 ? std::optional<bool>() : std::optional<bool>(x == 1); };
        QCOMPARE(VolumeStore::symbolFor(v(local), v(removable), v(internal), v(ejectable), card), symbol);
    }

    void publishesOnlyChanges()
    {
        VolumeStore store(false);
        QSignalSpy refreshed(&store, &VolumeStore::refreshed);
        // No refresh() is called here: the store makes its first reading by itself.
        QVERIFY(refreshed.wait(10000));
        QVERIFY(!store.volumes().isEmpty());
        // Free space moves under a running system: the same list is given back by hand.
        QSignalSpy changed(&store, &VolumeStore::volumesChanged);
        store.apply(QList<VolumeInfo>(store.volumes()));
        QCOMPARE(changed.size(), 0);
        QList<VolumeInfo> other = store.volumes();
        // Adding one makes a value that differs from the old one even when there was none, since
        // value_or(0) + 1 gives 1 against no value. A change of free space alone is enough to
        // publish the list.
        other.first().free = other.first().free.value_or(0) + 1;
        store.apply(other);
        QCOMPARE(changed.size(), 1);
        // The same list a second time is no change, so the count stays at 1.
        store.apply(other);
        QCOMPARE(changed.size(), 1);
    }

    // The kernel may list the same volumes in another order (a volume mounted again comes
    // last): the sidebar keeps the order it showed, and a new volume comes after the others.
    void orderStaysBetweenRefreshes()
    {
        const QString a = TestEnvironment::makeTempDir(QStringLiteral("A"));
        const QString b = TestEnvironment::makeTempDir(QStringLiteral("B"));
        const QString c = TestEnvironment::makeTempDir(QStringLiteral("C"));
        // Declared before the store, so it outlives it: the mount source below holds a reference
        // to this list and sees each new assignment.
        QList<MountTable::Entry> table { mountAt(a), mountAt(b) };
        VolumeStore store(false);
        store.setMountSource([&table] { return table; });
        QSignalSpy refreshed(&store, &VolumeStore::refreshed);
        const auto readAgain = [&] {
            refreshed.clear();
            store.refresh();
            // wait() counts only signals that arrive while it waits. The second test covers one
            // emitted earlier, during refresh() itself.
            return refreshed.wait(10000) || !refreshed.isEmpty();
        };
        QVERIFY(readAgain());
        QCOMPARE(pointsOf(store.volumes()), (QStringList { a, b }));
        table = { mountAt(b), mountAt(a) };
        QVERIFY(readAgain());
        QCOMPARE(pointsOf(store.volumes()), (QStringList { a, b }));
        // The new volume is first in the table but last in the list, after the two already shown.
        table = { mountAt(c), mountAt(b), mountAt(a) };
        QVERIFY(readAgain());
        QCOMPARE(pointsOf(store.volumes()), (QStringList { a, b, c }));
        // With b gone the others close up and keep their places: a, c, although the table has c
        // first.
        table = { mountAt(c), mountAt(a) };
        QVERIFY(readAgain());
        QCOMPARE(pointsOf(store.volumes()), (QStringList { a, c }));
    }

    // The free space the sidebar shows is the one the pane read with its listing, and the
    // program's own changes of files read it again.
    void freeSpaceFollowsThePanes()
    {
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("spazio"));
        const MountTable::Entry volume = mountAt(dir);
        VolumeStore store(true);
        store.setMountSource([volume] { return QList<MountTable::Entry> { volume }; });
        QSignalSpy refreshed(&store, &VolumeStore::refreshed);
        store.refresh();
        // Waits for the free space too: a volume without it would not show that the readings
        // posted below replace a real one.
        QTRY_VERIFY(!refreshed.isEmpty() && store.volumes().size() == 1 && store.volumes().first().free.has_value());

        // Packs the two numbers back into a device number of the kind stat gives, which is how a
        // reading names its file system.
        const quint64 device = makedev(volume.major, volume.minor);
        // A made-up number: if the store shows it, it took the posted value and didn't ask the
        // disk again. The check follows at once, without waiting.
        AppEvents::postFreeSpaceRead(device, 12345);
        QCOMPARE(store.volumes().first().free, std::optional<qint64>(12345));
        // Another file system's reading changes nothing.
        AppEvents::postFreeSpaceRead(device + 1, 999);
        QCOMPARE(store.volumes().first().free, std::optional<qint64>(12345));

        // A pane's listing of a folder on the volume: the same number on both sides.
        FileBrowserModel pane(QUrl::fromLocalFile(dir));
        QVERIFY(FileBrowserModel::waitForListings());
        QVERIFY(pane.freeSpace().has_value());
        // Tried repeatedly, because the pane's reading may reach the store a little after the
        // listing is done.
        QTRY_COMPARE(store.volumes().first().free, pane.freeSpace());

        AppEvents::postFreeSpaceRead(device, 12345); // out of date again
        refreshed.clear();
        AppEvents::postFilesChanged();
        QVERIFY(refreshed.wait(10000));
        // The made-up number has to give way to a real reading, which shows that the change of
        // files made the store read the disk again.
        QVERIFY(store.volumes().first().free != std::optional<qint64>(12345));
    }

    // A volume whose server stopped: reading the list never holds the window; the volume
    // keeps what was last read of it, the others are read as ever, and its own reading is
    // shown once it answers.
    void hungVolumeNeverHoldsTheList()
    {
        FrozenMount mount;
        if (!mount.start())
            QSKIP(qPrintable(mount.error()));
        const QString disk = TestEnvironment::makeTempDir(QStringLiteral("disco"));
        const QString added = TestEnvironment::makeTempDir(QStringLiteral("nuovo"));
        // The type fuse.rclone makes the second mount a network one, as the symbol checked below
        // confirms.
        QList<MountTable::Entry> table { mountAt(disk), mountAt(mount.mountPoint(), QStringLiteral("fuse.rclone")) };
        VolumeStore store(false);
        store.setMountSource([&table] { return table; });
        QSignalSpy refreshed(&store, &VolumeStore::refreshed);
        store.refresh();
        // Both volumes must be read in full while the server still answers. The copy taken next is
        // what the list has to keep showing once it stops.
        QTRY_VERIFY(!refreshed.isEmpty() && store.volumes().size() == 2 && store.volumes().at(1).free.has_value());
        const VolumeInfo before = store.volumes().at(1);
        QCOMPARE(before.symbol, QStringLiteral("externaldrive.connected.to.line.below"));

        GuiThreadWatch watch(mount);
        mount.freeze();
        // A volume added while the other hangs tells a real new reading from the old list shown
        // again.
        table.append(mountAt(added));
        refreshed.clear();
        store.refresh();
        QVERIFY2(watch.turns(), qPrintable(watch.held()));
        QTRY_VERIFY_WITH_TIMEOUT(!refreshed.isEmpty(), 10000);
        QVERIFY2(watch.held().isEmpty(), qPrintable(watch.held()));
        // Without this the test could pass because the mount had thawed, and prove nothing about a
        // server that doesn't answer.
        QVERIFY(mount.isFrozen());
        QCOMPARE(pointsOf(store.volumes()), (QStringList { disk, mount.mountPoint(), added }));
        // The whole entry is compared, free space included: the hung volume is neither emptied nor
        // dropped.
        QCOMPARE(store.volumes().at(1), before);
        QVERIFY(store.volumes().at(2).free.has_value());
        // Asked again while it still hangs: no second reading piles up behind the first.
        refreshed.clear();
        store.refresh();
        QVERIFY(refreshed.wait(10000));
        QVERIFY2(watch.held().isEmpty(), qPrintable(watch.held()));
        // The one busy thread is the reading still stuck in the frozen mount; a second one queued
        // by the new refresh would make it two. Tried repeatedly, since readings of the other
        // volumes may still be ending.
        QTRY_COMPARE(BoundedCall::pool().activeThreadCount(), 1);

        // Its own reading once the server answers.
        TestEnvironment::writeFile(mount.backing() + QStringLiteral("/dopo"), "x");
        refreshed.clear();
        mount.thaw();
        // Nobody calls refresh() here. The signal comes from the late reading, once the thawed
        // server lets it end.
        QVERIFY(refreshed.wait(30000));
        QCOMPARE(pointsOf(store.volumes()), (QStringList { disk, mount.mountPoint(), added }));
    }

    // The memory card symbol is read as if the theme drew it and taken back on the GUI
    // thread when the theme has no such icon; other volumes keep theirs.
    void cardSymbolFollowsTheIconTheme_data()
    {
        QTest::addColumn<bool>("themeHasCard");
        QTest::addColumn<QString>("cardSymbol");
        QTest::newRow("theme with card") << true << "sdcard";
        QTest::newRow("theme without card") << false << "externaldrive";
    }
    void cardSymbolFollowsTheIconTheme()
    {
        QFETCH(bool, themeHasCard);
        QFETCH(QString, cardSymbol);
        const QString root = TestEnvironment::makeTempDir("icone");
        const QString theme = root + QStringLiteral("/Prova");
        QVERIFY(QDir().mkpath(theme + QStringLiteral("/16x16/devices")));
        QFile index(theme + QStringLiteral("/index.theme"));
        QVERIFY(index.open(QIODevice::WriteOnly));
        // An icon theme needs this index: Directories names the subfolders searched, and each has
        // a section with its size. Without it the picture saved below would not be found as part
        // of the theme.
        index.write("[Icon Theme]\nName=Prova\nDirectories=16x16/devices\n\n[16x16/devices]\nSize=16\nType=Fixed\n");
        index.close();
        if (themeHasCard) {
            QImage dot(16, 16, QImage::Format_ARGB32);
            // media-flash is the icon whose presence decides the outcome; in the other row the
            // theme has the same index but no picture.
            dot.fill(Qt::black);
            QVERIFY(dot.save(theme + QStringLiteral("/16x16/devices/media-flash.png")));
        }
        // These settings belong to the whole process, so the old ones are kept to be put back for
        // the tests that follow.
        const QStringList oldPaths = QIcon::themeSearchPaths();
        const QString oldTheme = QIcon::themeName();
        const QString oldFallback = QIcon::fallbackThemeName();
        QIcon::setThemeSearchPaths({ root });
        QIcon::setThemeName(QStringLiteral("Prova"));
        // The fallback points to the same theme, or a fallback theme of the machine could supply
        // the missing icon.
        QIcon::setFallbackThemeName(QStringLiteral("Prova"));

        VolumeInfo card;
        card.url = QUrl::fromLocalFile(QStringLiteral("/media/anna/SCHEDA"));
        card.symbol = QStringLiteral("sdcard");
        VolumeInfo disk;
        disk.url = QUrl::fromLocalFile(QStringLiteral("/"));
        disk.symbol = QStringLiteral("internaldrive");
        // Both rows start from a volume already marked "sdcard"; it stays so or becomes
        // "externaldrive" depending on the theme. The plain disk goes through unchanged.
        const QList<VolumeInfo> shown = VolumeStore::withCardSymbols({ card, disk });

        // Restored before the checks: a failing QCOMPARE returns from the function at once and
        // would leave the test theme in place.
        QIcon::setThemeSearchPaths(oldPaths);
        QIcon::setThemeName(oldTheme);
        QIcon::setFallbackThemeName(oldFallback);
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown.at(0).symbol, cardSymbol);
        QCOMPARE(shown.at(1).symbol, QStringLiteral("internaldrive"));
    }

    void volumeWithoutNameUsesItsFolder()
    {
        const QString dir = TestEnvironment::makeTempDir("Senza nome");
        // Only the mount point and the type are filled in, with no device numbers or root, so
        // read() has little more than the folder to go by. It must still give one volume, with its
        // free space read.
        MountTable::Entry e;
        e.mountPoint = dir;
        e.fsType = "ext4";
        const QList<VolumeInfo> v = VolumeStore::read({ e }, true);
        QCOMPARE(v.size(), 1);
        QVERIFY(v.first().free.has_value());
        QCOMPARE(v.first().symbol, QStringLiteral("internaldrive"));
    }
};

// Looking up themed icons needs a GUI application, so the plain BRIVEL_TEST_MAIN isn't used here.
BRIVEL_TEST_GUI_MAIN(TestVolumes)
#include "tst_volumes.moc"
