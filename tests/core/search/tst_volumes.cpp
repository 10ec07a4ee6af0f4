#include "core/search/VolumeStore.h"
#include "platform/MountTable.h"

#include "../../support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QSignalSpy>
#include <QtTest/QtTest>

class TestVolumes : public QObject
{
    Q_OBJECT

private slots:
    void hiddenVolumesRule()
    {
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
        QCOMPARE(entries.size(), 15);
        QStringList points;
        for (const auto& e : MountTable::userVolumes(entries, "anna"))
            points.append(e.mountPoint);
        QCOMPARE(points, (QStringList { "/", "/home", "/media/anna/CHIAVETTA USB", "/run/media/anna/Foto", "/mnt/nas" }));
        QVERIFY(MountTable::isNetwork(entries[12]));
        QVERIFY(!MountTable::isNetwork(entries[0]));
        QCOMPARE(entries[8].major, 8u);
        QCOMPARE(entries[8].minor, 17u);
    }

    void kinds_data()
    {
        QTest::addColumn<QString>("fsType");
        QTest::addColumn<int>("kind");
        using Kind = MountTable::Kind;
        for (const char* disk : { "ext4", "ext2", "xfs", "btrfs", "vfat", "exfat", "ntfs", "ntfs3", "fuseblk", "f2fs" })
            QTest::newRow(disk) << disk << int(Kind::disk);
        for (const char* memory : { "tmpfs", "overlay", "squashfs" })
            QTest::newRow(memory) << memory << int(Kind::memory);
        for (const char* pseudo : { "proc", "sysfs", "devtmpfs", "cgroup2", "autofs", "debugfs" })
            QTest::newRow(pseudo) << pseudo << int(Kind::pseudo);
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
        QTest::addColumn<int>("local");
        QTest::addColumn<int>("removable");
        QTest::addColumn<int>("internal");
        QTest::addColumn<int>("ejectable");
        QTest::addColumn<bool>("card");
        QTest::addColumn<QString>("symbol");
        // -1 unknown, 0 false, 1 true
        QTest::newRow("network, also removable") << 0 << 1 << 1 << 1 << true << "externaldrive.connected.to.line.below";
        QTest::newRow("removable with card symbol") << 1 << 1 << 1 << 0 << true << "sdcard";
        QTest::newRow("removable without card symbol") << 1 << 1 << 1 << 0 << false << "externaldrive";
        QTest::newRow("external") << 1 << 0 << 0 << 0 << true << "externaldrive";
        QTest::newRow("ejectable") << 1 << 0 << 1 << 1 << true << "externaldrive";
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
        auto v = [](int x) { return x < 0 ? std::optional<bool>() : std::optional<bool>(x == 1); };
        QCOMPARE(VolumeStore::symbolFor(v(local), v(removable), v(internal), v(ejectable), card), symbol);
    }

    void publishesOnlyChanges()
    {
        VolumeStore store(false);
        QSignalSpy refreshed(&store, &VolumeStore::refreshed);
        QVERIFY(refreshed.wait(10000));
        QVERIFY(!store.volumes().isEmpty());
        // Free space moves under a running system: the same list is given back by hand.
        QSignalSpy changed(&store, &VolumeStore::volumesChanged);
        store.apply(QList<VolumeInfo>(store.volumes()));
        QCOMPARE(changed.size(), 0);
        QList<VolumeInfo> other = store.volumes();
        other.first().free = other.first().free.value_or(0) + 1;
        store.apply(other);
        QCOMPARE(changed.size(), 1);
        store.apply(other);
        QCOMPARE(changed.size(), 1);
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
        index.write("[Icon Theme]\nName=Prova\nDirectories=16x16/devices\n\n[16x16/devices]\nSize=16\nType=Fixed\n");
        index.close();
        if (themeHasCard) {
            QImage dot(16, 16, QImage::Format_ARGB32);
            dot.fill(Qt::black);
            QVERIFY(dot.save(theme + QStringLiteral("/16x16/devices/media-flash.png")));
        }
        const QStringList oldPaths = QIcon::themeSearchPaths();
        const QString oldTheme = QIcon::themeName();
        const QString oldFallback = QIcon::fallbackThemeName();
        QIcon::setThemeSearchPaths({ root });
        QIcon::setThemeName(QStringLiteral("Prova"));
        QIcon::setFallbackThemeName(QStringLiteral("Prova"));

        VolumeInfo card;
        card.url = QUrl::fromLocalFile(QStringLiteral("/media/anna/SCHEDA"));
        card.symbol = QStringLiteral("sdcard");
        VolumeInfo disk;
        disk.url = QUrl::fromLocalFile(QStringLiteral("/"));
        disk.symbol = QStringLiteral("internaldrive");
        const QList<VolumeInfo> shown = VolumeStore::withCardSymbols({ card, disk });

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
        MountTable::Entry e;
        e.mountPoint = dir;
        e.fsType = "ext4";
        const QList<VolumeInfo> v = VolumeStore::read({ e }, true);
        QCOMPARE(v.size(), 1);
        QVERIFY(v.first().free.has_value());
        QCOMPARE(v.first().symbol, QStringLiteral("internaldrive"));
    }
};

BRIVEL_TEST_GUI_MAIN(TestVolumes)
#include "tst_volumes.moc"
