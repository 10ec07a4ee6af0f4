/*
 * Checks the local provider against real files in temporary folders: listing, existence, new
 * folders, renames, the Trash, and the choice of a free name. Each test builds its own folder,
 * makes the call, then looks at the disk itself to see what happened; failures are expected as
 * exceptions carrying an errno code. Moves between volumes need a second file system, which one
 * test gets from a private mount, skipping itself if that can't be had, and another from /dev/shm.
 * The last test checks that the routing provider refuses server URLs when no session was set up.
 */
#include "PrivateMount.h"
#include "TestEnvironment.h"
#include "core/base/FileNaming.h"
#include "core/files/FileSystemError.h"
#include "core/files/LocalFileSystemProvider.h"
#include "core/files/RoutingFileSystemProvider.h"
#include "core/files/TagStore.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Keeps the order of the items, so comparing the result checks the sorting as well as the names.
QStringList names(const QList<FileItem>& items)
{
    QStringList out;
    for (const FileItem& item : items)
        out.append(item.name);
    return out;
}

QUrl url(const QString& path)
{
    return QUrl::fromLocalFile(path);
}
} // namespace

class TestLocalProvider : public QObject
{
    Q_OBJECT
private slots:
    // The expected order puts the folder first even though "Zeta" would be last by name. Then case
    // is ignored ("alpha" before "File"), É sorts as an E, numbers count by value (2 before 10),
    // and the leading dot of ".profile" doesn't place it by P.
    void listsFoldersFirstInNaturalOrder_data()
    {
        QTest::addColumn<bool>("showHidden");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("hidden skipped") << false << QStringList { "Zeta", "alpha", "Érable", "File 2", "File 10" };
        QTest::newRow("hidden shown") << true
                                      << QStringList { "Zeta", ".profile", "alpha", "Érable", "File 2", "File 10",
                                             "segreto.txt" };
    }
    void listsFoldersFirstInNaturalOrder()
    {
        QFETCH(bool, showHidden);
        QFETCH(QStringList, expected);
        const QString dir = TestEnvironment::makeTempDir();
        QDir().mkpath(dir + "/Zeta");
        for (const char* name : { "alpha", "File 10", "File 2", ".profile", "Érable", "segreto.txt" })
            TestEnvironment::writeFile(dir + "/" + QString::fromUtf8(name), "x");
        // Listed in the folder's .hidden file: hidden like a dot name.
        TestEnvironment::writeFile(dir + "/.hidden", "segreto.txt\n");
        // A stray temporary file beside .hidden would appear in the row that shows hidden names.
        // Removing one that isn't there only returns false.
        QFile::remove(dir + "/.hidden.tmp");
        QStringList got = names(LocalFileSystemProvider().list(url(dir), showHidden));
        // The .hidden file is itself a hidden item, listed when hidden names are shown. It belongs
        // to the set-up, so it is taken out before comparing; in the other row there is nothing to
        // take out.
        got.removeAll(".hidden");
        QCOMPARE(got, expected);
    }

    void bigFolderKeepsTheOrderAndDetails()
    {
        // Big folders are read in parallel: the result must not depend on it.
        const QString dir = TestEnvironment::makeTempDir();
        // File number i holds i bytes, so its size tells which file an entry really describes.
        // Details attached to the wrong name by a parallel read would be caught.
        QStringList expected;
        for (int i = 1; i <= 300; ++i)
            TestEnvironment::writeFile(dir + QStringLiteral("/file %1.txt").arg(i), QByteArray(i, 'x'));
        // Natural order is the counting order: "file 2.txt" comes before "file 10.txt", which a
        // plain text sort would turn round.
        for (int i = 1; i <= 300; ++i)
            expected.append(QStringLiteral("file %1.txt").arg(i));
        // By name this would come last, so finding it first shows that folders are still put ahead
        // of files.
        QDir().mkpath(dir + "/zz cartella");
        TagStore::write({ { "Lavoro", 0 } }, url(dir + "/file 150.txt"));
        const QList<FileItem> items = LocalFileSystemProvider().list(url(dir), false);
        // 300 files and one folder.
        QCOMPARE(items.size(), 301);
        QCOMPARE(items.first().name, QStringLiteral("zz cartella"));
        QCOMPARE(names(items.mid(1)), expected);
        // The folder takes index 0, so items[i] is "file i.txt": items[150] must be 150 bytes
        // long.
        for (int i = 1; i <= 300; ++i) {
            QCOMPARE(items[i].size, std::optional<qint64>(i));
            // An item built alone from its URL must equal the one from the listing, so the
            // parallel path may not leave out or alter a detail that the comparison covers.
            QCOMPARE(items[i], FileItem(items[i].url));
        }
        QCOMPARE(items[150].tags, (QList<FileTag> { { "Lavoro", 0 } }));
    }

    // The two rows are a plain file, which gives ENOTDIR, and a missing path, which gives ENOENT.
    // Neither may come back as an empty listing.
    void listingWhatIsNoFolderThrows_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::newRow("a file") << "file.txt";
        QTest::newRow("missing") << "manca";
    }
    void listingWhatIsNoFolderThrows()
    {
        QFETCH(QString, relative);
        const QString dir = TestEnvironment::makeTempDir();
        TestEnvironment::writeFile(dir + "/file.txt", "x");
        try {
            LocalFileSystemProvider().list(url(dir + "/" + relative), true);
            QFAIL("no error");
        } catch (const FileSystemError& e) {
            QVERIFY(!e.message().isEmpty());
            QVERIFY(e.code() == ENOTDIR || e.code() == ENOENT);
        }
    }

    void exists()
    {
        const QString dir = TestEnvironment::makeTempDir();
        // The target "manca" is never made, so "rotto" is a dangling link.
        QVERIFY(QFile::link(dir + "/manca", dir + "/rotto"));
        LocalFileSystemProvider p;
        QVERIFY(p.exists(url(dir)));
        // The link counts by itself, whether or not its target is there. QFileInfo::exists follows
        // links and would say false here, which would make the name look free.
        QVERIFY(p.exists(url(dir + "/rotto")));
        QVERIFY(!p.exists(url(dir + "/manca")));
        // A missing parent folder is a plain no, with no exception.
        QVERIFY(!p.exists(url(dir + "/manca/sotto")));
    }

    void createDirectory()
    {
        const QString dir = TestEnvironment::makeTempDir();
        LocalFileSystemProvider p;
        p.createDirectory(url(dir + "/nuova"));
        QVERIFY(QFileInfo(dir + "/nuova").isDir());
        // An existing folder is an error and not a success, so the caller can't take someone
        // else's folder for the one it asked for.
        QVERIFY_THROWS_EXCEPTION(FileSystemError, p.createDirectory(url(dir + "/nuova")));
        // Missing parents are not made along the way.
        QVERIFY_THROWS_EXCEPTION(FileSystemError, p.createDirectory(url(dir + "/manca/nuova")));
        // Never through a link: a dangling link's target is not created.
        QVERIFY(QFile::link(dir + "/altrove", dir + "/collegamento"));
        QVERIFY_THROWS_EXCEPTION(FileSystemError, p.createDirectory(url(dir + "/collegamento")));
        QVERIFY(!QFileInfo::exists(dir + "/altrove"));
    }

    void renameNeverReplaces()
    {
        const QString dir = TestEnvironment::makeTempDir();
        TestEnvironment::writeFile(dir + "/a.txt", "primo");
        TestEnvironment::writeFile(dir + "/b.txt", "secondo");
        LocalFileSystemProvider p;
        try {
            p.rename(url(dir + "/a.txt"), url(dir + "/b.txt"));
            QFAIL("replaced an existing item");
        } catch (const FileSystemError& e) {
            // The code is checked and not only the type, because callers can tell a taken name
            // from other failures by EEXIST.
            QCOMPARE(e.code(), EEXIST);
        }
        QFile b(dir + "/b.txt");
        QVERIFY(b.open(QIODevice::ReadOnly));
        QCOMPARE(b.readAll(), QByteArray("secondo"));
        // This second rename also proves that the refused one left the source in place.
        p.rename(url(dir + "/a.txt"), url(dir + "/c.txt"));
        QVERIFY(QFileInfo::exists(dir + "/c.txt"));
        QVERIFY(!QFileInfo::exists(dir + "/a.txt"));
    }

    void renameAcrossVolumesCopiesExclusivelyThenRemoves()
    {
        // The pane's rename runs in one folder, but the provider also serves moves between
        // folders; across volumes it copies (never over anything) and removes the source.
        const QString dir = TestEnvironment::makeTempDir();
        // The mount point lies inside the test's folder, so source and destination have similar
        // paths but are on different file systems once the mount is made.
        const QString volume = dir + "/volume";
        QVERIFY(QDir().mkpath(volume));
        TestEnvironment::writeFile(dir + "/nota.txt", "contenuto");
        // 3 << 20 is 3145728 bytes, more than the 2 MB the volume is given below, so this file
        // can't fit even on an empty volume.
        TestEnvironment::writeFile(dir + "/grande.bin", QByteArray(3 << 20, 'g'));
        TestEnvironment::writeFile(dir + "/cartella/dentro/a.txt", "aaa");
        TestEnvironment::writeFile(dir + "/cartella/b.txt", "bb");
        // The link's target is relative, so after the move it has to lead to the b.txt beside it
        // at the new place.
        QVERIFY(QFile::link("b.txt", dir + "/cartella/collegamento"));
        // 0640 lets the group read and gives others nothing, which differs from the usual modes of
        // new files, so a mode that was not carried over can be told apart.
        QVERIFY(::chmod(QFile::encodeName(dir + "/nota.txt").constData(), 0640) == 0);
        TagStore::write({ { "Urgente", 6 } }, url(dir + "/nota.txt"));
        TagStore::write({ { "Lavoro", 0 } }, url(dir + "/cartella"));
        // A time far in the past, in whole seconds: a copy that got the current time can't match
        // it by chance, and no fraction of a second can be lost.
        const QDateTime old = QDateTime::fromSecsSinceEpoch(1500000000, Qt::UTC);
        QFile note(dir + "/nota.txt");
        // ReadWrite keeps the contents, where WriteOnly alone would empty the file. setFileTime
        // needs the file open.
        QVERIFY(note.open(QIODevice::ReadWrite) && note.setFileTime(old, QFileDevice::FileModificationTime));
        note.close();

        // A file that can't be opened gives a marker unlike any expected contents, so it is never
        // mistaken for an empty file.
        const auto readAll = [](const QString& path) {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<illeggibile>");
        };
        QString why;
        // The function given here returns an empty text when all went well and otherwise the first
        // thing that went wrong. It returns texts because the QtTest macros leave with a bare
        // return, which a function with a result can't do. No value at all from run() means the
        // mount could not be made, with the cause in why.
        const std::optional<QString> problem = PrivateMount::run(
            volume, "size=2m",
            [&]() -> QString {
                LocalFileSystemProvider p;
                try {
                    p.rename(url(dir + "/nota.txt"), url(volume + "/nota.txt"));
                    // The folder also changes its name on the way, so moving and renaming are
                    // checked in one call.
                    p.rename(url(dir + "/cartella"), url(volume + "/Cartella spostata"));
                } catch (const FileSystemError& e) {
                    return "move failed: " + e.message();
                }
                // The sources must be gone: a copy that stayed behind would be no move.
                if (QFileInfo::exists(dir + "/nota.txt") || QFileInfo::exists(dir + "/cartella"))
                    return "a source is still there";
                if (readAll(volume + "/nota.txt") != "contenuto")
                    return "contents differ";
                const QFileInfo moved(volume + "/nota.txt");
                if (moved.lastModified().toUTC() != old)
                    return "modification time lost";
                // Of the three bits looked at, 0640 leaves only ReadGroup. A file that came out as
                // 0644 would also have ReadOther and fail.
                if ((moved.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther)) != QFile::ReadGroup)
                    return "mode lost";
                if (TagStore::read(url(volume + "/nota.txt")) != QList<FileTag> { { "Urgente", 6 } })
                    return "tags of the file lost";
                if (TagStore::read(url(volume + "/Cartella spostata")) != QList<FileTag> { { "Lavoro", 0 } })
                    return "tags of the folder lost";
                if (readAll(volume + "/Cartella spostata/dentro/a.txt") != "aaa"
                    || readAll(volume + "/Cartella spostata/b.txt") != "bb")
                    return "folder contents differ";
                // symLinkTarget gives an absolute path, working out a relative target from the
                // link's own folder. The result must lie on the volume; an ordinary file in the
                // link's place would give an empty text.
                if (QFileInfo(volume + "/Cartella spostata/collegamento").symLinkTarget() != volume + "/Cartella spostata/b.txt")
                    return "the link was not copied as a link";

                // Something already standing at the destination is never replaced.
                TestEnvironment::writeFile(dir + "/nota.txt", "nuova");
                try {
                    p.rename(url(dir + "/nota.txt"), url(volume + "/nota.txt"));
                    return "replaced an existing item";
                } catch (const FileSystemError& e) {
                    if (e.code() != EEXIST)
                        return "expected EEXIST, got " + e.message();
                }
                // Both sides are read again, since a refused move may change neither the item in
                // the way nor the source.
                if (readAll(volume + "/nota.txt") != "contenuto" || readAll(dir + "/nota.txt") != "nuova")
                    return "a refused move changed a file";

                // A copy that fails half way (the volume is full) leaves the source whole and
                // nothing at the destination.
                try {
                    // The free space runs out while the bytes are being written, so the failure
                    // comes after the copy has begun.
                    p.rename(url(dir + "/grande.bin"), url(volume + "/grande.bin"));
                    return "a move onto a full volume succeeded";
                } catch (const FileSystemError& e) {
                    if (e.code() != ENOSPC)
                        return "expected ENOSPC, got " + e.message();
                }
                if (QFileInfo::exists(volume + "/grande.bin"))
                    return "a partial copy was left behind";
                // The source may be removed only after a complete copy, so its full 3145728 bytes
                // must still be there.
                if (QFileInfo(dir + "/grande.bin").size() != (3 << 20))
                    return "the source of a failed move changed";
                return {};
            },
            &why);
        // Without the mount there is nothing to judge, so the test is skipped and not failed. This
        // must come before problem is dereferenced.
        if (!problem)
            QSKIP(qPrintable("no private mount namespace: " + why));
        QVERIFY2(problem->isEmpty(), qPrintable(*problem));
    }

    void renameAcrossVolumesCarriesWhatTransfersCarry()
    {
        // Between volumes the provider moves with the transfer queue's own copy: hard links
        // among the files stay links, a FIFO is made anew, a file that only has the name form
        // of a partial copy's (no record of the journal names it) is the user's and goes
        // along, and the whole source goes.
        const QString dir = TestEnvironment::makeTempDir();
        const QString src = dir + "/Progetto";
        TestEnvironment::writeFile(src + "/uno.txt", "uno");
        // Two names for one inode: copying each name by itself would give two separate files.
        QVERIFY(
            ::link(QFile::encodeName(src + "/uno.txt").constData(), QFile::encodeName(src + "/uno bis.txt").constData()) == 0);
        // Opening a FIFO to read waits for a writer, and there is none here. A copy that treated
        // it as an ordinary file would hang.
        QVERIFY(::mkfifo(QFile::encodeName(src + "/coda").constData(), 0600) == 0);
        TestEnvironment::writeFile(src + "/.brivel-partial-0123456789abcdef", "resto");
        // /dev/shm is normally a file system of its own in memory, which gives a second volume
        // without mounting anything. The folder is removed with its contents when shm goes out of
        // scope.
        QTemporaryDir shm(QStringLiteral("/dev/shm/brivel-provider-XXXXXX"));
        QVERIFY(shm.isValid());
        const QString dest = shm.path() + "/Progetto spostato";
        LocalFileSystemProvider().rename(url(src), url(dest));
        QVERIFY(!QFileInfo::exists(src));
        struct stat a {
        };
        struct stat b {
        };
        struct stat fifo {
        };
        // lstat doesn't follow links, so a symbolic link made in place of the hard link would show
        // its own inode and fail the comparison below.
        QVERIFY(::lstat(QFile::encodeName(dest + "/uno.txt").constData(), &a) == 0);
        QVERIFY(::lstat(QFile::encodeName(dest + "/uno bis.txt").constData(), &b) == 0);
        QCOMPARE(a.st_ino, b.st_ino);
        QVERIFY(::lstat(QFile::encodeName(dest + "/coda").constData(), &fifo) == 0 && S_ISFIFO(fifo.st_mode));
        // System is needed for the FIFO to be listed, and Hidden for the dot name. The whole list
        // is compared, so an extra file left by the copy fails too.
        QCOMPARE(QDir(dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList({ ".brivel-partial-0123456789abcdef", "coda", "uno bis.txt", "uno.txt" }));
    }

    void trashMovesToTheUsersTrash()
    {
        const QString dir = TestEnvironment::makeTempDir();
        TestEnvironment::writeFile(dir + "/vecchio.txt", "x");
        LocalFileSystemProvider().trash(url(dir + "/vecchio.txt"));
        QVERIFY(!QFileInfo::exists(dir + "/vecchio.txt"));
        // In the desktop's Trash the item itself goes to files and its record to info, under the
        // same name with .trashinfo added. Without the record it could not be put back.
        const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash";
        QVERIFY(QFileInfo::exists(trash + "/files/vecchio.txt"));
        QVERIFY(QFileInfo::exists(trash + "/info/vecchio.txt.trashinfo"));
        // The item is already gone, so a second call must report that and not pass in silence.
        QVERIFY_THROWS_EXCEPTION(FileSystemError, LocalFileSystemProvider().trash(url(dir + "/vecchio.txt")));
    }

    // Counting starts at 2 and goes on to the first free number, which is put before the last
    // extension only: "archive.tar.gz" gives "archive.tar 2.gz". A leading @ in the taken names
    // stands for a dangling link.
    void uniqueNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << "report.pdf" << QStringList {} << "report.pdf";
        QTest::newRow("second") << "report.pdf" << QStringList { "report.pdf" } << "report 2.pdf";
        QTest::newRow("third") << "report.pdf" << QStringList { "report.pdf", "report 2.pdf" } << "report 3.pdf";
        QTest::newRow("folder name") << "Nuova cartella" << QStringList { "Nuova cartella" } << "Nuova cartella 2";
        QTest::newRow("several dots") << "archive.tar.gz" << QStringList { "archive.tar.gz" } << "archive.tar 2.gz";
        QTest::newRow("no extension") << "notes" << QStringList { "notes" } << "notes 2";
        QTest::newRow("dangling link is taken") << "nota.txt" << QStringList { "@nota.txt" } << "nota 2.txt";
    }
    void uniqueNames()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, taken);
        QFETCH(QString, expected);
        const QString dir = TestEnvironment::makeTempDir();
        for (const QString& t : taken) {
            // The @ is dropped and a link to a missing target is made under the rest of the name.
            // Such a link occupies the name although its target doesn't exist, so "nota.txt" must
            // give "nota 2.txt".
            if (t.startsWith('@'))
                QVERIFY(QFile::link(dir + "/altrove", dir + "/" + t.mid(1)));
            else
                TestEnvironment::writeFile(dir + "/" + t, "x");
        }
        QCOMPARE(FileNaming::unique(name, dir), expected);
    }

    void remoteWithoutSessionIsNotConnected()
    {
        RoutingFileSystemProvider routing;
        const QUrl remote("sftp://anna@server.example:22/home/anna");
        const QString text
            = QStringLiteral("Non c'è una connessione attiva con questo server: riconnettiti dalla barra laterale.");
        try {
            routing.list(remote, false);
            QFAIL("listed without a session");
        } catch (const AppError& e) {
            QCOMPARE(e.message(), text);
        }
        // As with the local provider, asking whether something exists gives a plain no, while the
        // operations throw.
        QVERIFY(!routing.exists(remote));
        QVERIFY_THROWS_EXCEPTION(AppError, routing.createDirectory(remote));
        QVERIFY_THROWS_EXCEPTION(AppError, routing.rename(remote, remote));
        QVERIFY_THROWS_EXCEPTION(AppError, routing.trash(remote));
        // Local URLs go to the local provider; a scheme only counts when it matches exactly.
        const QString dir = TestEnvironment::makeTempDir();
        // The same routing object still serves local folders with no session: a fresh temporary
        // folder lists as empty and raises nothing.
        QVERIFY(routing.list(url(dir), false).isEmpty());
        QVERIFY(!routing.exists(QUrl("SFTP://anna@server.example/x")));
    }
};

BRIVEL_TEST_MAIN(TestLocalProvider)

#include "tst_localprovider.moc"
