/*
 * Exercises FileOps against a real disk: renames that refuse to replace, exclusive creation, moves
 * to the Trash, bounded reads of regular files, names that are not valid UTF-8, and Italian error
 * texts. Tests build files in a temporary folder, call FileOps, then compare the returned
 * errno-style number with what is left on the disk. Tests of another volume's Trash do their work
 * inside a callback given to PrivateMount::run, and skip when it yields no result. Some Trash
 * tests change HOME, XDG_DATA_HOME and the working folder, which the whole process shares, so a
 * guard puts them back before the results are checked.
 */
#include "../core/files/PrivateMount.h"
#include "FifoFixture.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include "platform/FileOps.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeType>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Folds a failed read into a marker text, so a comparison shows it instead of mistaking it for an
// empty file. The bound is 1 << 20, that is 1048576 bytes; a file past it gives the marker too.
QByteArray readAll(const QByteArray& path)
{
    QByteArray bytes;
    return FileOps::readRegularFile(path, 1 << 20, &bytes) == 0 ? bytes : QByteArray("<illeggibile>");
}

// Puts HOME, XDG_DATA_HOME and the working folder back as they were.
struct HomeGuard {
    // Read when the guard is built, so the guard has to come before the first qputenv or
    // setCurrent of its scope; built later, it would restore the changed values.
    const QByteArray home = qgetenv("HOME");
    const QByteArray data = qgetenv("XDG_DATA_HOME");
    const QString cwd = QDir::currentPath();
    ~HomeGuard()
    {
        QDir::setCurrent(cwd);
        qputenv("HOME", home);
        qputenv("XDG_DATA_HOME", data);
    }
};
} // namespace

// Qt Test runs the private slots as test functions, in the order they are declared. A slot ending
// in _data fills a table, and the slot of the same name without the ending runs once for each row
// of it, reading the columns with QFETCH by name and type.
class FileOpsTest : public QObject
{
    Q_OBJECT
private slots:
    // The two refusals come first and the successful rename last, because all three start from the
    // same file a: a refusal that had moved it would make the last call fail.
    void renameNeverReplaces()
    {
        const QString dir = TestEnvironment::makeTempDir();
        TestEnvironment::writeFile(dir + QStringLiteral("/a"), "A");
        TestEnvironment::writeFile(dir + QStringLiteral("/b"), "B");
        // Plain rename() would put a over b without a word. Here the taken name has to come back
        // as EEXIST, and reading b afterwards proves its contents were left alone.
        QCOMPARE(FileOps::renameNoReplace(dir + QStringLiteral("/a"), dir + QStringLiteral("/b")), EEXIST);
        QFile b(dir + QStringLiteral("/b"));
        QVERIFY(b.open(QIODevice::ReadOnly));
        QCOMPARE(b.readAll(), QByteArray("B"));
        // A dangling link is an entry too.
        QVERIFY(::symlink("/nonexistent", QFile::encodeName(dir + QStringLiteral("/link")).constData()) == 0);
        QCOMPARE(FileOps::renameNoReplace(dir + QStringLiteral("/a"), dir + QStringLiteral("/link")), EEXIST);
        QCOMPARE(FileOps::renameNoReplace(dir + QStringLiteral("/a"), dir + QStringLiteral("/c")), 0);
        QVERIFY(QFile::exists(dir + QStringLiteral("/c")));
        QVERIFY(!QFile::exists(dir + QStringLiteral("/a")));
    }

    void renameByLinkReportsTheOldNameItCouldNotDrop()
    {
        // The stand-in for file systems without no-replace rename: when the old name
        // can't be removed after the new one was made, that is an error, never success.
        const QString dir = TestEnvironment::makeTempDir();
        // Nothing here makes this folder by itself: the test relies on writeFile making the
        // missing parent of the file a.
        const QString locked = dir + QStringLiteral("/bloccata");
        TestEnvironment::writeFile(locked + QStringLiteral("/a"), "A");
        QDir().mkpath(dir + QStringLiteral("/libera"));
        TestEnvironment::writeFile(dir + QStringLiteral("/libera/presa"), "B");
        const QByteArray from = QFile::encodeName(locked + QStringLiteral("/a"));
        const QByteArray to = QFile::encodeName(dir + QStringLiteral("/libera/a"));
        // Starts as true so that the check after the refused call proves the call itself cleared
        // it: no new name was made, as the name was taken.
        bool linked = true;
        QCOMPARE(FileOps::renameByLink(from, QFile::encodeName(dir + QStringLiteral("/libera/presa")), &linked), EEXIST);
        QVERIFY(!linked);
        // Root ignores permissions but not the immutable flag of the folder.
        const bool root = ::geteuid() == 0;
        // Removing a name needs write permission on its folder, and mode 0555 takes that away; the
        // new name goes into another folder, which stays writable. So the link can be made while
        // the removal of the old name has to fail.
        if (root ? !TestEnvironment::setImmutable(locked, true) : ::chmod(QFile::encodeName(locked).constData(), 0555) != 0)
            QSKIP("the folder can't be locked here");
        const int result = FileOps::renameByLink(from, to, &linked);
        // The lock is lifted before any QCOMPARE, since a failing QCOMPARE returns from the
        // function at once and would leave the folder locked.
        if (root)
            TestEnvironment::setImmutable(locked, false);
        else
            ::chmod(QFile::encodeName(locked).constData(), 0755);
        // The number tells which lock was hit: Linux answers EPERM for a removal in an immutable
        // folder and EACCES for one without write permission.
        QCOMPARE(result, root ? EPERM : EACCES);
        // The flag is what lets a caller tell this failure from the EEXIST above: an error came
        // back, yet the new name exists, so the file now has both names.
        QVERIFY(linked);
        QVERIFY(FileOps::entryExists(QFile::decodeName(from)));
        QVERIFY(FileOps::entryExists(QFile::decodeName(to)));
        // A folder is refused rather than risked.
        QCOMPARE(FileOps::renameByLink(QFile::encodeName(locked), QFile::encodeName(dir + QStringLiteral("/x"))), EINVAL);
    }

    // A rename can't cross file systems. The caller has to get EXDEV with the source in place and
    // nothing at the target, which shows that no copy is tried on its behalf.
    void renameAcrossVolumesSaysSo()
    {
        const QString other = TestEnvironment::otherVolume();
        if (other.isEmpty())
            QSKIP("no /dev/shm on this machine");
        const QString dir = TestEnvironment::makeTempDir();
        TestEnvironment::writeFile(dir + QStringLiteral("/a"), "A");
        const QString target = other + QStringLiteral("/fileops");
        QCOMPARE(FileOps::renameNoReplace(dir + QStringLiteral("/a"), target), EXDEV);
        QVERIFY(QFile::exists(dir + QStringLiteral("/a")));
        QVERIFY(!QFile::exists(target));
    }

    void exclusiveCreationNeverFollowsOrReuses()
    {
        const QString dir = TestEnvironment::makeTempDir();
        const QString victim = dir + QStringLiteral("/victim");
        TestEnvironment::writeFile(victim, "keep");
        QVERIFY(
            ::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(dir + QStringLiteral("/link")).constData()) == 0);
        // A creation that followed this link would try to make a file at the other end. With
        // exclusive creation the link itself counts as the taken name, whether or not it leads
        // anywhere.
        QVERIFY(::symlink("/nonexistent/x", QFile::encodeName(dir + QStringLiteral("/dangling")).constData()) == 0);
        QCOMPARE(FileOps::createExclusive(dir + QStringLiteral("/link")), EEXIST);
        QCOMPARE(FileOps::createExclusive(dir + QStringLiteral("/dangling")), EEXIST);
        QCOMPARE(FileOps::createExclusive(victim), EEXIST);
        // Folders keep the same rule: a dangling link already holds the name.
        QCOMPARE(FileOps::makeDirectory(dir + QStringLiteral("/dangling")), EEXIST);
        // Begins at -1, which is no valid descriptor, so the check for fd >= 0 shows that the call
        // handed one out. The descriptor belongs to the caller, who writes through it and closes
        // it.
        int fd = -1;
        QCOMPARE(FileOps::createExclusive(dir + QStringLiteral("/new"), &fd), 0);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "x", 1), ssize_t(1));
        ::close(fd);
        // entryExists asks about the entry and not about what it points to, so a dangling link
        // counts, where QFile::exists would say no.
        QVERIFY(FileOps::entryExists(dir + QStringLiteral("/dangling")));
        QVERIFY(!FileOps::entryExists(dir + QStringLiteral("/none")));
        // Both the link and the victim's own name were tried above, so unchanged contents show
        // that neither call truncated the file.
        QFile v(victim);
        QVERIFY(v.open(QIODevice::ReadOnly));
        QCOMPARE(v.readAll(), QByteArray("keep"));
    }

    void trashTakesLinksThemselves_data()
    {
        QTest::addColumn<QString>("target"); // what the link points to; empty: a plain file
        QTest::newRow("plain file") << QString();
        QTest::newRow("link whose target is gone") << QStringLiteral("/nonexistent/brivel-gone");
        // Where otherVolume() gives an empty string, this row has an empty target and so takes the
        // plain file branch of the test.
        QTest::newRow("link to another volume") << TestEnvironment::otherVolume();
    }

    void trashTakesLinksThemselves()
    {
        QFETCH(QString, target);
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("trash"));
        // A leading hyphen, a space and a non-ASCII letter: the hyphen could be taken for an
        // option if the name reached a command line, and the other two have to be encoded in the
        // Trash's record.
        const QString item = dir + QStringLiteral("/-voce à");
        if (target.isEmpty())
            TestEnvironment::writeFile(item, "x");
        else
            QCOMPARE(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(item).constData()), 0);
        const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash");
        // Rows share one Trash, so the test counts entries before and after instead of expecting a
        // single one. QDir::System is needed because Qt leaves links with a missing target out of
        // a listing without it.
        const int before
            = QDir(trash + QStringLiteral("/files")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
        QCOMPARE(FileOps::moveToTrash(item), 0);
        QVERIFY(!FileOps::entryExists(item));
        // Works for both link rows: the missing target has to be missing still, and the other
        // volume has to exist still. Had the link been followed, the second would be the one to
        // go.
        if (!target.isEmpty())
            QVERIFY(QFileInfo::exists(target) == (target == TestEnvironment::otherVolume())); // the target is untouched
        const QStringList kept
            = QDir(trash + QStringLiteral("/files")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        QCOMPARE(kept.size(), before + 1);
        // Matches a part of the name and not all of it, because an item whose name is taken in the
        // Trash is kept there under a changed one.
        QVERIFY(kept.filter(QStringLiteral("-voce à")).size() >= 1);
        // The item is gone by now, so a second move has to report ENOENT and not succeed for
        // nothing.
        QCOMPARE(FileOps::moveToTrash(item), ENOENT);
    }

    // Where the Trash must be made when the data folder is missing: a fresh
    // XDG_DATA_HOME, or a HOME without .local/share.
    void trashMakesTheMissingDataFolder_data()
    {
        QTest::addColumn<bool>("throughHome");
        QTest::newRow("XDG_DATA_HOME missing") << false;
        QTest::newRow("HOME without .local/share") << true;
    }

    void trashMakesTheMissingDataFolder()
    {
        QFETCH(bool, throughHome);
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("nodata"));
        const QString home = dir + QStringLiteral("/home");
        // Both places have two missing levels, .local/share and dati/share, so making only the
        // last folder would not be enough.
        const QString data = throughHome ? home + QStringLiteral("/.local/share") : dir + QStringLiteral("/dati/share");
        QVERIFY(QDir().mkpath(home));
        const QString work = dir + QStringLiteral("/lavoro");
        QVERIFY(QDir().mkpath(work));
        const QString item = work + QStringLiteral("/nota.txt");
        TestEnvironment::writeFile(item, "x");
        int result = -1;
        {
            // The guard lives only in this block, so the environment is back to normal before the
            // checks, and also if one of them ends the test early.
            HomeGuard guard;
            qputenv("HOME", QFile::encodeName(home));
            if (throughHome)
                qunsetenv("XDG_DATA_HOME");
            else
                qputenv("XDG_DATA_HOME", QFile::encodeName(data));
            // The program runs in the item's own folder, so a Trash path built from an empty data
            // folder, and therefore relative, would show up there as files and info and be caught
            // below.
            QDir::setCurrent(work);
            result = FileOps::moveToTrash(item);
        }

        QCOMPARE(result, 0);
        QVERIFY(!FileOps::entryExists(item));
        // Never a Trash made where the program happens to run.
        QVERIFY(!FileOps::entryExists(work + QStringLiteral("/files")));
        QVERIFY(!FileOps::entryExists(work + QStringLiteral("/info")));
        QVERIFY(QFileInfo(data + QStringLiteral("/Trash/files/nota.txt")).isFile());
        QVERIFY(QFileInfo(data + QStringLiteral("/Trash/info/nota.txt.trashinfo")).isFile());
        struct stat st {
        };
        QCOMPARE(::stat(QFile::encodeName(data).constData(), &st), 0);
        // The mask 07777 keeps the permission bits along with setuid, setgid and sticky, so the
        // comparison demands exactly owner-only access on the data folder that the call had to
        // make.
        QCOMPARE(int(st.st_mode & 07777), 0700);
    }

    void trashFailsWithoutARealTrash()
    {
        // The data folder can't be made (a file stands in its way), and no HOME says
        // where else it would be: the item stays, and no Trash appears anywhere else.
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("notrash"));
        // A regular file where a folder is needed: nothing can be made below it, for root either,
        // so this failure doesn't depend on who runs the test.
        TestEnvironment::writeFile(dir + QStringLiteral("/ostacolo"), "file");
        const QString work = dir + QStringLiteral("/lavoro");
        QVERIFY(QDir().mkpath(work));
        const QString item = work + QStringLiteral("/nota.txt");
        TestEnvironment::writeFile(item, "x");
        int blocked = -1;
        int homeless = -1;
        {
            HomeGuard guard;
            qputenv("XDG_DATA_HOME", QFile::encodeName(dir + QStringLiteral("/ostacolo/share")));
            QDir::setCurrent(work);
            blocked = FileOps::moveToTrash(item);
            // With both variables gone there is nothing left from which to work out a data folder,
            // so this second call takes a different way to the same result.
            qunsetenv("XDG_DATA_HOME");
            qunsetenv("HOME");
            homeless = FileOps::moveToTrash(item);
        }

        QCOMPARE(blocked, FileOps::noTrash);
        QCOMPARE(homeless, FileOps::noTrash);
        // The item also had to survive the first call, or the second would have found nothing to
        // move.
        QVERIFY(QFileInfo(item).isFile());
        // QDir::Hidden makes the listing show names that begin with a dot, so a .Trash folder made
        // beside the item would fail the test as well.
        QCOMPARE(QDir(work).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList { QStringLiteral("nota.txt") });
        QCOMPARE(FileOps::errorText(FileOps::noTrash),
            QStringLiteral("Nessun Cestino disponibile per questo elemento: non è stato spostato."));
    }

    void trashKeepsTheBytesOfAName()
    {
        const QByteArray dir = QFile::encodeName(TestEnvironment::makeTempDir(QStringLiteral("bytes")));
        // The byte e9 followed by a space is not valid UTF-8, so this name has no exact QString
        // made by QFile. The file is created with open() and handled as QByteArray throughout to
        // keep the byte as it is.
        const QByteArray item = dir + "/caf\xe9 #1.txt";
        int fd = ::open(item.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
        const QByteArray trash = qgetenv("XDG_DATA_HOME") + "/Trash";
        QCOMPARE(FileOps::moveToTrash(item), 0);
        QVERIFY(!FileOps::entryExists(item));
        QVERIFY(FileOps::entryExists(trash + "/files/caf\xe9 #1.txt"));
        QByteArray record;
        QCOMPARE(FileOps::readRegularFile(trash + "/info/caf\xe9 #1.txt.trashinfo", 4096, &record), 0);
        // The record holds the absolute path with its bytes percent-encoded and the slashes kept:
        // e9 becomes %E9, the space %20 and # %23. Encoding a decoded name instead would have
        // stored a replacement character, and the original name could not be restored.
        QVERIFY2(record.contains("\nPath=" + dir.toPercentEncoding("/") + "/caf%E9%20%231.txt\n"), record.constData());
        // The same name again gets a free name in the Trash.
        fd = ::open(item.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
        QCOMPARE(FileOps::moveToTrash(item), 0);
        // The free name comes from adding a space and 2 after the whole name, extension included,
        // with the odd byte still in it.
        QVERIFY(FileOps::entryExists(trash + "/files/caf\xe9 #1.txt 2"));
    }

    // A rename onto a claim of its own, for volumes that refuse both RENAME_NOREPLACE and
    // links (the FUSE volume test runs it where the kernel gives no choice): what holds
    // the name already, even an empty file or folder, is never replaced.
    void renameOntoClaimNeverReplaces_data()
    {
        QTest::addColumn<QString>("moved"); // "file", "folder" or "link"
        QTest::addColumn<QString>("standing"); // what has the name already, "" for nothing
        // clang-format off
        QTest::newRow("file") << QStringLiteral("file") << QString();
        // Folders and links have rows of their own because the claim has to suit what is moved:
        // rename() won't put a folder onto a file, nor a file onto a folder.
        QTest::newRow("folder") << QStringLiteral("folder") << QString();
        QTest::newRow("link") << QStringLiteral("link") << QString();
        // The empty things are the hard cases: plain rename() replaces an existing file, and a
        // folder moved onto an empty folder replaces that too, so the kernel alone would not
        // refuse them.
        QTest::newRow("file onto an empty file") << QStringLiteral("file") << QStringLiteral("empty file");
        QTest::newRow("file onto an empty folder") << QStringLiteral("file") << QStringLiteral("empty folder");
        QTest::newRow("folder onto an empty folder") << QStringLiteral("folder") << QStringLiteral("empty folder");
        QTest::newRow("folder onto a dangling link") << QStringLiteral("folder") << QStringLiteral("link");
        // clang-format on
    }

    void renameOntoClaimNeverReplaces()
    {
        QFETCH(QString, moved);
        QFETCH(QString, standing);
        const QByteArray dir = QFile::encodeName(TestEnvironment::makeTempDir(QStringLiteral("claim")));
        const QByteArray from = dir + "/origine";
        const QByteArray to = dir + "/destinazione";
        if (moved == QLatin1String("file"))
            TestEnvironment::writeFile(QFile::decodeName(from), "nuovo");
        else if (moved == QLatin1String("folder"))
            TestEnvironment::writeFile(QFile::decodeName(from + "/dentro.txt"), "nuovo");
        else
            QCOMPARE(::symlink("altrove", from.constData()), 0);
        if (standing == QLatin1String("empty file"))
            TestEnvironment::writeFile(QFile::decodeName(to), "");
        else if (standing == QLatin1String("empty folder"))
            QCOMPARE(::mkdir(to.constData(), 0755), 0);
        else if (standing == QLatin1String("link"))
            QCOMPARE(::symlink("/nonexistent", to.constData()), 0);
        // Where nothing stands at the destination, lstat fails and this stays zeroed. That does no
        // harm, as it is read only in the branch for a name already taken.
        struct stat before {
        };
        ::lstat(to.constData(), &before);

        const int result = FileOps::renameOntoClaim(from, to);
        struct stat after {
        };
        QCOMPARE(::lstat(to.constData(), &after), 0);
        if (!standing.isEmpty()) {
            QCOMPARE(result, EEXIST);
            // An equal inode number shows that the very same entry is still there, and not a new
            // empty one of the same kind put in its place.
            QCOMPARE(after.st_ino, before.st_ino);
            QVERIFY(FileOps::entryExists(from));
            return;
        }
        QCOMPARE(result, 0);
        QVERIFY(!FileOps::entryExists(from));
        if (moved == QLatin1String("file"))
            QCOMPARE(readAll(to), QByteArray("nuovo"));
        else if (moved == QLatin1String("folder"))
            QCOMPARE(readAll(to + "/dentro.txt"), QByteArray("nuovo"));
        else
            QVERIFY(S_ISLNK(after.st_mode));
        // The destination has to be the one entry left, so neither the old name nor some helper
        // entry remains. Hidden and System widen the listing to dot names and to the moved link,
        // whose target altrove doesn't exist.
        QCOMPARE(QDir(QFile::decodeName(dir)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList { QStringLiteral("destinazione") });
    }

    // A folder reached through a link to another volume (~/Musica pointing at
    // /mnt/vol/Musica): the item goes to the Trash at that volume's real top, recorded
    // below the top; never into a Trash made in a folder of the volume. A read-only
    // volume is named as the cause.
    void trashThroughALinkedFolder_data()
    {
        QTest::addColumn<QString>("item"); // below the link
        QTest::addColumn<bool>("readOnly");
        // clang-format off
        QTest::newRow("file in the linked folder") << QStringLiteral("brano.mp3") << false;
        QTest::newRow("file in a folder below it") << QStringLiteral("Album/brano è.mp3") << false;
        QTest::newRow("folder below it") << QStringLiteral("Album") << false;
        QTest::newRow("read-only volume") << QStringLiteral("Album/brano è.mp3") << true;
        // clang-format on
    }

    void trashThroughALinkedFolder()
    {
        QFETCH(QString, item);
        QFETCH(bool, readOnly);
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("collegata"));
        const QString volume = dir + QStringLiteral("/volume");
        QVERIFY(QDir().mkpath(volume));
        const QString link = dir + QStringLiteral("/Musica");
        // The link is made before the volume is mounted and leads nowhere yet. A symbolic link
        // stores only a path, so it starts to work once the callback has written Musica on the
        // mounted volume.
        QCOMPARE(
            ::symlink(QFile::encodeName(volume + QStringLiteral("/Musica")).constData(), QFile::encodeName(link).constData()), 0);
        const QByteArray homeTrash = qgetenv("XDG_DATA_HOME") + "/Trash";
        // Takes what follows the last slash: Album/brano è.mp3 gives brano è.mp3. With no slash
        // lastIndexOf returns -1, so mid(0) gives the whole item, as for brano.mp3.
        const QByteArray name = QFile::encodeName(item.mid(item.lastIndexOf(QLatin1Char('/')) + 1));
        const QByteArray volumeTrash = QFile::encodeName(volume) + "/.Trash-" + QByteArray::number(::getuid());
        QString why;
        // Three outcomes come back: no value means the test could not run here, and why goes into
        // the skip message; an empty string means success; other text says what went wrong. The
        // callback returns text because QVERIFY and QCOMPARE leave with a plain return, which a
        // function returning QString can't use.
        const std::optional<QString> problem = PrivateMount::run(
            volume, "size=1m",
            [&]() -> QString {
                TestEnvironment::writeFile(volume + QStringLiteral("/Musica/brano.mp3"), "uno");
                TestEnvironment::writeFile(volume + QStringLiteral("/Musica/Album/brano è.mp3"), "due");
                // The volume turns read-only only after both files are written, since nothing
                // could be created on it afterwards.
                if (readOnly
                    && ::mount(nullptr, QFile::encodeName(volume).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                    return QStringLiteral("remount read-only: ") + QString::fromLocal8Bit(std::strerror(errno));
                // The item's path without the link. The checks use it to look at the volume
                // directly, while moveToTrash is given the path through the link.
                const QByteArray real = QFile::encodeName(volume + QStringLiteral("/Musica/") + item);
                const int result = FileOps::moveToTrash(QFile::encodeName(link + QLatin1Char('/') + item));
                if (readOnly) {
                    if (result != EROFS)
                        return QStringLiteral("expected EROFS, got %1").arg(result);
                    if (FileOps::errorText(result) != QStringLiteral("Il volume è di sola lettura."))
                        return QStringLiteral("the cause is not named: ") + FileOps::errorText(result);
                    return FileOps::entryExists(real) ? QString() : QStringLiteral("the item went");
                }
                if (result != 0)
                    return QStringLiteral("moveToTrash: ") + FileOps::errorText(result);
                if (FileOps::entryExists(real))
                    return QStringLiteral("the item is still there");
                // These are the two places where a wrongly found top would leave a Trash: the
                // folder the link leads to, and the item's own parent inside it.
                if (FileOps::entryExists(QFile::encodeName(volume) + "/Musica/.Trash-" + QByteArray::number(::getuid()))
                    || FileOps::entryExists(QFile::encodeName(volume) + "/Musica/Album/.Trash-" + QByteArray::number(::getuid())))
                    return QStringLiteral("a Trash was made inside a folder of the volume");
                // Reaching the home Trash from here would have meant a copy between volumes
                // instead of a rename.
                if (FileOps::entryExists(homeTrash + "/files/" + name))
                    return QStringLiteral("the item crossed into the home Trash");
                if (!FileOps::entryExists(volumeTrash + "/files/" + name))
                    return QStringLiteral("not in the Trash at the volume's top");
                const QByteArray record = readAll(volumeTrash + "/info/" + name + ".trashinfo");
                // The record is relative to the volume's top, not to the link or the root, so it
                // holds true wherever the volume is mounted. Album/brano è.mp3 is expected as
                // Musica/Album/brano%20%C3%A8.mp3 when names are encoded as UTF-8.
                const QByteArray path
                    = "\nPath=" + QFile::encodeName(QStringLiteral("Musica/") + item).toPercentEncoding("/") + "\n";
                return record.contains(path) ? QString() : QStringLiteral("recorded as ") + QString::fromUtf8(record);
            },
            &why);
        if (!problem)
            QSKIP(qPrintable(why));
        QVERIFY2(problem->isEmpty(), qPrintable(*problem));
    }

    // The Trash of another volume (a stick) is used only when it is what it must be: a
    // shared `.Trash` a real folder with the sticky bit, `.Trash/<uid>` and `.Trash-<uid>`
    // real folders of the user's that nobody else may write to, and so their files and
    // info folders. A link planted at any of those names is never followed: the folder it
    // leads to stays as it was. A failed shared `.Trash` gives way to `.Trash-<uid>`; a
    // failed `.Trash-<uid>` leaves the item where it is, and says why.
    void trashOfAVolumeIsChecked_data()
    {
        QTest::addColumn<QStringList>("tree"); // TestFiles::createFiles lines; @UID the user's number, @OUT the outside folder
        QTest::addColumn<QStringList>("modes"); // "path=octal mode"
        QTest::addColumn<bool>("otherOwner"); // .Trash-@UID given to another user
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("trash"); // where the item goes; empty: it stays
        const int unsafe = FileOps::unsafeTrash;
        const QString own = QStringLiteral(".Trash-@UID");
        const QString shared = QStringLiteral(".Trash/@UID");
        // clang-format off
        QTest::newRow("no Trash yet") << QStringList {} << QStringList {} << false << 0 << own;
        // Modes are spelled out for the planted folders, so the umask of whoever runs the test
        // doesn't decide whether others may write to them.
        QTest::newRow("own Trash") << QStringList { ".Trash-@UID/files/", ".Trash-@UID/info/" } << QStringList { ".Trash-@UID=700", ".Trash-@UID/files=700", ".Trash-@UID/info=700" } << false << 0 << own;
        QTest::newRow("own Trash a link") << QStringList { ".Trash-@UID->@OUT" } << QStringList {} << false << unsafe << QString();
        // A file in the way is told apart from a folder that fails the checks: it gives noTrash,
        // while a link or a folder open to others gives unsafeTrash.
        QTest::newRow("own Trash a file") << QStringList { ".Trash-@UID=x" } << QStringList {} << false << int(FileOps::noTrash) << QString();
        QTest::newRow("own Trash's files a link") << QStringList { ".Trash-@UID/files->@OUT" } << QStringList { ".Trash-@UID=700" } << false << unsafe << QString();
        // Here files is real and private, so the planted info is the only thing wrong, and a check
        // that stopped after files would let it through.
        QTest::newRow("own Trash's info a link") << QStringList { ".Trash-@UID/files/", ".Trash-@UID/info->@OUT" } << QStringList { ".Trash-@UID=700", ".Trash-@UID/files=700" } << false << unsafe << QString();
        QTest::newRow("own Trash open to others") << QStringList { ".Trash-@UID/" } << QStringList { ".Trash-@UID=777" } << false << unsafe << QString();
        QTest::newRow("own Trash another user's") << QStringList { ".Trash-@UID/" } << QStringList { ".Trash-@UID=700" } << true << unsafe << QString();
        QTest::newRow("shared Trash") << QStringList { ".Trash/" } << QStringList { ".Trash=1777" } << false << 0 << shared;
        // From here on the expected result is 0 with the user's own Trash as the place: a bad
        // shared Trash is no error for the caller, only a reason to go to .Trash-<uid>.
        QTest::newRow("shared Trash a link") << QStringList { ".Trash->@OUT" } << QStringList {} << false << 0 << own;
        QTest::newRow("shared Trash without sticky bit") << QStringList { ".Trash/" } << QStringList { ".Trash=777" } << false << 0 << own;
        QTest::newRow("shared Trash, user's folder a link") << QStringList { ".Trash/@UID->@OUT" } << QStringList { ".Trash=1777" } << false << 0 << own;
        QTest::newRow("shared Trash, user's folder open to others") << QStringList { ".Trash/@UID/" } << QStringList { ".Trash=1777", ".Trash/@UID=777" } << false << 0 << own;
        // clang-format on
    }
    void trashOfAVolumeIsChecked()
    {
        QFETCH(QStringList, tree);
        QFETCH(QStringList, modes);
        QFETCH(bool, otherOwner);
        QFETCH(int, expected);
        QFETCH(QString, trash);
        // chown to another user needs root, so this row is skipped before any folder is made.
        if (otherOwner && ::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("chiavetta"));
        const QString volume = dir + QStringLiteral("/volume");
        const QString outside = dir + QStringLiteral("/fuori");
        QVERIFY(QDir().mkpath(volume));
        QVERIFY(QDir().mkpath(outside));
        QCOMPARE(::chmod(QFile::encodeName(outside).constData(), 01777), 0); // would pass for a shared .Trash
        const QString uid = QString::number(::getuid());
        // Takes the text by value, as replace() changes the string it is called on. For user 1000,
        // \".Trash-@UID->@OUT\" becomes .Trash-1000-> followed by the path of the outside folder.
        auto expand
            = [&](QString text) { return text.replace(QStringLiteral("@UID"), uid).replace(QStringLiteral("@OUT"), outside); };
        // Taken after the chmod above and before anything is planted, so a later difference can
        // come only from a call that went through a link.
        const QString outsideBefore = TestFiles::itemState(outside);
        QString why;
        const std::optional<QString> problem = PrivateMount::run(
            volume, "size=1m",
            [&]() -> QString {
                QStringList lines;
                for (const QString& line : tree)
                    lines << expand(line);
                TestFiles::createFiles(volume, lines);
                // The tree has to exist before its modes are set. A line such as .Trash=1777 is
                // cut at the equals sign: the left part is the path, and the right part is read in
                // base 8, so 700 gives 448, the same as 0700.
                for (const QString& mode : modes) {
                    const QByteArray path
                        = QFile::encodeName(volume + QLatin1Char('/') + expand(mode.section(QLatin1Char('='), 0, 0)));
                    if (::chmod(path.constData(), mode_t(mode.section(QLatin1Char('='), 1).toUInt(nullptr, 8))) != 0)
                        return QStringLiteral("chmod ") + QFile::decodeName(path);
                }
                // Done after the modes are set, so the folder is private with mode 700 and the
                // owner is the only thing wrong with it.
                if (otherOwner
                    && ::chown(QFile::encodeName(volume + QStringLiteral("/.Trash-") + uid).constData(), 65534, 65534) != 0)
                    return QStringLiteral("chown");
                const QString item = volume + QStringLiteral("/foto.jpg");
                TestEnvironment::writeFile(item, "foto");
                const int result = FileOps::moveToTrash(item);
                if (result != expected)
                    return QStringLiteral("expected %1, got %2: %3").arg(expected).arg(result).arg(FileOps::errorText(result));
                // Checked before the place of the item and for all rows, also those that expect
                // success: a link that was passed over for the fallback must not have been written
                // through either.
                if (TestFiles::itemState(outside) != outsideBefore)
                    return QStringLiteral("the folder outside changed: ") + TestFiles::itemState(outside);
                if (trash.isEmpty())
                    return FileOps::entryExists(QFile::encodeName(item)) ? QString() : QStringLiteral("the item went");
                const QString place = volume + QLatin1Char('/') + expand(trash);
                if (TestFiles::readFile(place + QStringLiteral("/files/foto.jpg")) != "foto")
                    return QStringLiteral("not in ") + place;
                // The item lies at the top of the volume, so the path recorded relative to it is
                // the bare name, in the shared Trash as in the user's own.
                if (!TestFiles::readFile(place + QStringLiteral("/info/foto.jpg.trashinfo")).contains("\nPath=foto.jpg\n"))
                    return QStringLiteral("no record in ") + place;
                struct stat st {
                };
                // lstat describes the entry itself, so a link standing here would show its own
                // mode and not that of the folder behind it. For rows that plant nothing at this
                // place, it also proves that the folder was made with mode 0700 and the right
                // owner.
                if (::lstat(QFile::encodeName(place).constData(), &st) != 0 || (st.st_mode & 07777) != 0700
                    || st.st_uid != ::getuid())
                    return QStringLiteral("the Trash is not private");
                return QString();
            },
            &why);
        if (!problem)
            QSKIP(qPrintable(why));
        QVERIFY2(problem->isEmpty(), qPrintable(*problem));
        // Only the rows that expect this number have its sentence to compare; the check needs no
        // volume, so it stands outside the callback.
        if (expected == FileOps::unsafeTrash)
            QCOMPARE(FileOps::errorText(expected),
                QStringLiteral(
                    "Il Cestino per questo elemento non è una cartella privata dell'utente (è un collegamento "
                    "simbolico, appartiene a un altro utente o altri possono scriverci): l'elemento non è stato spostato."));
    }

    // The user's own Trash is held to the same checks: a link in its place is never followed.
    void homeTrashIsChecked_data()
    {
        QTest::addColumn<QString>("planted"); // "Trash", "Trash/files", "Trash/info"
        QTest::newRow("Trash a link") << "Trash";
        QTest::newRow("files a link") << "Trash/files";
        QTest::newRow("info a link") << "Trash/info";
    }
    void homeTrashIsChecked()
    {
        QFETCH(QString, planted);
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("casa"));
        const QString data = dir + QStringLiteral("/share");
        const QString outside = dir + QStringLiteral("/fuori");
        QVERIFY(QDir().mkpath(outside));
        // Makes just the parent of the planted name: the data folder for Trash, and the Trash
        // itself for Trash/files and Trash/info, so the link can take the last place.
        QVERIFY(QDir().mkpath(QFileInfo(data + QLatin1Char('/') + planted).path()));
        // The folders around the link are made private, so the link is left as the reason for a
        // refusal.
        QCOMPARE(::chmod(QFile::encodeName(data).constData(), 0700), 0);
        if (planted != QLatin1String("Trash")) {
            QCOMPARE(::chmod(QFile::encodeName(data + QStringLiteral("/Trash")).constData(), 0700), 0);
            // The info row gets a real files folder, so a link at info is refused even when the
            // other half of the Trash is already in place.
            if (planted.endsWith(QLatin1String("info")))
                QVERIFY(QDir(data + QStringLiteral("/Trash")).mkdir(QStringLiteral("files")));
        }
        QCOMPARE(
            ::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(data + QLatin1Char('/') + planted).constData()),
            0);
        const QString item = dir + QStringLiteral("/nota.txt");
        TestEnvironment::writeFile(item, "nota");
        const QString outsideBefore = TestFiles::itemState(outside);
        int result = -1;
        {
            HomeGuard guard;
            qputenv("XDG_DATA_HOME", QFile::encodeName(data));
            result = FileOps::moveToTrash(item);
        }
        QCOMPARE(result, int(FileOps::unsafeTrash));
        QCOMPARE(TestFiles::readFile(item), QByteArray("nota"));
        // The result alone would not show a file written through the link before the refusal, so
        // the outside folder is compared as well.
        QCOMPARE(TestFiles::itemState(outside), outsideBefore);
    }

    // A link into the home's own volume: the home Trash, with the real absolute path.
    void trashThroughALinkOnTheHomeVolume()
    {
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("collegata"));
        TestEnvironment::writeFile(dir + QStringLiteral("/dati/Musica/brano.mp3"), "uno");
        // The target is relative and counts from the folder that holds the link, so it leads to
        // dati/Musica beside it.
        QCOMPARE(::symlink("dati/Musica", QFile::encodeName(dir + QStringLiteral("/Musica")).constData()), 0);
        QCOMPARE(FileOps::moveToTrash(dir + QStringLiteral("/Musica/brano.mp3")), 0);
        QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/dati/Musica/brano.mp3")));
        const QByteArray trash = qgetenv("XDG_DATA_HOME") + "/Trash";
        QCOMPARE(readAll(trash + "/files/brano.mp3"), QByteArray("uno"));
        // The expected path starts from the canonical form of the temporary folder, as that may
        // itself be reached through a link. In the home Trash the record is absolute, unlike the
        // relative one kept on another volume.
        const QByteArray real = QFile::encodeName(QFileInfo(dir).canonicalFilePath()) + "/dati/Musica/brano.mp3";
        const QByteArray record = readAll(trash + "/info/brano.mp3.trashinfo");
        QVERIFY2(record.contains("\nPath=" + real.toPercentEncoding("/") + "\n"), record.constData());
        // These leftovers would mislead trashThroughALinkedFolder, which takes a brano.mp3 in the
        // home Trash for an item that crossed volumes.
        QFile::remove(QFile::decodeName(trash + "/files/brano.mp3"));
        QFile::remove(QFile::decodeName(trash + "/info/brano.mp3.trashinfo"));
    }

    void specialFilesAreNeverOpened_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("expected");
        QTest::newRow("regular file") << QStringLiteral("file") << 0;
        // Links are followed here, unlike in creation and in the Trash: what counts is the kind of
        // file at the other end, so a link to a file is read and a link to a FIFO is refused.
        QTest::newRow("link to a file") << QStringLiteral("link") << 0;
        QTest::newRow("folder") << QStringLiteral("folder") << EISDIR;
        QTest::newRow("FIFO") << QStringLiteral("fifo") << FileOps::notRegularFile;
        QTest::newRow("link to a FIFO") << QStringLiteral("fifolink") << FileOps::notRegularFile;
        QTest::newRow("character device") << QStringLiteral("device") << FileOps::notRegularFile;
        QTest::newRow("missing") << QStringLiteral("missing") << ENOENT;
    }

    void specialFilesAreNeverOpened()
    {
        QFETCH(QString, kind);
        QFETCH(int, expected);
        const QString dir = TestEnvironment::makeTempDir(QStringLiteral("special"));
        // The extension of a picture on a pipe: the name gives no hint, so only the file's real
        // type can lead to the refusal.
        const QByteArray fifo = QFile::encodeName(dir + QStringLiteral("/x.png"));
        QVERIFY(FifoFixture::make(fifo));
        // A writer that waits for a reader: any open of the FIFO for reading would free it.
        const auto writer = FifoFixture::startWriter(QFile::decodeName(fifo));
        QVERIFY(writer);
        QByteArray path = QFile::encodeName(dir + QStringLiteral("/voce"));
        if (kind == QLatin1String("file") || kind == QLatin1String("link"))
            TestEnvironment::writeFile(QFile::decodeName(path), "contenuto");
        // The file is written under the first name and the path then moves on to the link, so the
        // calls below get the link and not the file.
        if (kind == QLatin1String("link")) {
            QCOMPARE(::symlink(path.constData(), (path + "-link").constData()), 0);
            path += "-link";
        } else if (kind == QLatin1String("folder")) {
            path = QFile::encodeName(dir);
        } else if (kind == QLatin1String("fifo")) {
            path = fifo;
        } else if (kind == QLatin1String("fifolink")) {
            QCOMPARE(::symlink(fifo.constData(), path.constData()), 0);
        } else if (kind == QLatin1String("device")) {
            path = "/dev/tty";
        }
        // The results live outside the lambda and are compared after it: a failing QCOMPARE inside
        // would return only from the lambda, and the test would go on.
        int opened = -1;
        int read = -1;
        int checked = -1;
        int intoFile = -1;
        QByteArray contents;
        QFile file;
        // A call that waited on the FIFO could hang the whole run, so all four calls are made
        // under this helper, which is also given the FIFO.
        QVERIFY(FifoFixture::finishesWithin(
            [&] {
                checked = FileOps::checkRegularFile(path);
                int fd = -1;
                opened = FileOps::openRegularFile(path, &fd);
                if (fd >= 0)
                    ::close(fd);
                read = FileOps::readRegularFile(path, 1024, &contents);
                intoFile = FileOps::openRegularFile(file, path);
            },
            { fifo }));
        QCOMPARE(checked, expected);
        QCOMPARE(opened, expected);
        QCOMPARE(read, expected);
        QCOMPARE(intoFile, expected);
        // A refused file has to leave the QFile closed, so a caller can't go on reading from it by
        // mistake.
        QCOMPARE(file.isOpen(), expected == 0);
        if (expected == 0) {
            QCOMPARE(contents, QByteArray("contenuto"));
            QCOMPARE(file.readAll(), QByteArray("contenuto"));
        }
        // A writer blocked on opening a FIFO goes on as soon as somebody opens it for reading.
        // That it still waits proves the refusal came from looking at the type first, and not from
        // opening the pipe and closing it again.
        QVERIFY(writer->stillWaiting());
    }

    void readsStopAtTheirBound()
    {
        const QString dir = TestEnvironment::makeTempDir();
        TestEnvironment::writeFile(dir + QStringLiteral("/dieci"), "0123456789");
        // Filled beforehand to show that a failed read leaves the caller's bytes as they were.
        QByteArray contents = "prima";
        // The bound is inclusive: ten bytes against a bound of 9 give EFBIG and no shortened
        // contents, and against a bound of 10 the whole file is read.
        QCOMPARE(FileOps::readRegularFile(dir + QStringLiteral("/dieci"), 9, &contents), EFBIG);
        QCOMPARE(contents, QByteArray("prima"));
        QCOMPARE(FileOps::readRegularFile(dir + QStringLiteral("/dieci"), 10, &contents), 0);
        QCOMPARE(contents, QByteArray("0123456789"));
        QCOMPARE(FileOps::errorText(FileOps::notRegularFile),
            QStringLiteral("Non è un file normale: pipe, socket e dispositivi non vengono aperti."));
    }

    void namesTravelAsTheirBytes_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("Latin-1") << QByteArray("/tmp/d/caf\xe9.txt");
        QTest::newRow("CP437") << QByteArray("/tmp/\x82t\x82/r\x8a sum\x82");
        // In a URL, # and ? begin the fragment and the query and % begins an escape, so each has
        // to be encoded or the path would be cut or changed on the way back.
        QTest::newRow("Latin-1 with delimiters") << QByteArray("/tmp/a\xe9 #?%[1]+&=;~!$'()*,:@");
        QTest::newRow("text") << QByteArray("/tmp/caffè latte.txt");
        QTest::newRow("text with delimiters") << QByteArray("/tmp/x #?%20[1]+&=;~!$'()*,:@ \"<>\\^`{|}");
        // This is valid text that looks like what a decoder puts in place of a bad byte, so it has
        // to come back as its own three bytes and not be taken for damage.
        QTest::newRow("U+FFFD itself") << QByteArray("/tmp/a\xef\xbf\xbd");
        // clang-format off
        QTest::newRow("a pair ending in U+DC80") << QByteArray("/tmp/\xf0\x9f\x92\x80"); // U+1F480
        // The three bytes spell U+DCE9 by the arithmetic of UTF-8, but surrogates are not allowed
        // there, so they count as stray bytes and have to survive one by one.
        QTest::newRow("surrogate U+DCE9 encoded") << QByteArray("/tmp/\xed\xb3\xa9");
        // The first two bytes of a three-byte character with the third missing. In the next row a
        // complete one, e2 82 ac, follows at once and must not be swallowed with the cut one.
        QTest::newRow("cut sequence") << QByteArray("/tmp/a\xe2\x82");
        QTest::newRow("cut sequence, then text") << QByteArray("/tmp/\xe2\x82\xe2\x82\xac");
        // A careless decoder reads c0 af as a slash, which would add a separator and point to
        // another file.
        QTest::newRow("overlong slash") << QByteArray("/tmp/\xc0\xaf");
        QTest::newRow("past U+10FFFF") << QByteArray("/tmp/\xf4\x90\x80\x80");
        // clang-format on
    }

    void namesTravelAsTheirBytes()
    {
        QFETCH(QByteArray, path);
        const QUrl url = FileOps::localUrl(path);
        QVERIFY(url.isLocalFile());
        QCOMPARE(FileOps::nativePath(url), path);
        // For names that are valid text the URL has to equal the one Qt makes, so URLs compared or
        // stored elsewhere match whichever way they were built.
        if (FileOps::isTextName(path))
            QCOMPARE(url, QUrl::fromLocalFile(QString::fromUtf8(path))); // one URL per file
        // Through text, the clipboard's list of URIs and a stream the bytes stay.
        QCOMPARE(FileOps::nativePath(QUrl(url.toString())), path);
        QCOMPARE(FileOps::nativePath(QUrl::fromEncoded(url.toEncoded())), path);
        QByteArray stream;
        {
            QDataStream out(&stream, QIODevice::WriteOnly);
            out << url;
        }
        QUrl back;
        QDataStream in(stream);
        in >> back;
        QCOMPARE(back, url);
        // Cuts at the last slash: /tmp/d/caf\xe9.txt gives the folder /tmp/d and the name
        // caf\xe9.txt.
        const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
        const QByteArray folder = path.left(path.lastIndexOf('/'));
        QCOMPARE(FileOps::nativeFileName(url), name);
        QCOMPARE(FileOps::childUrl(FileOps::localUrl(folder), name), url);
        // A folder with or without its closing slash has to lead to the same child URL, with no
        // doubled slash.
        QCOMPARE(FileOps::childUrl(FileOps::localUrl(folder + '/'), name), url);
        QCOMPARE(FileOps::displayName(name), QFile::decodeName(name));
        // One path with three things to drop: the /./ step, the x/.. pair and the closing slash.
        // The name's own bytes must come out untouched.
        QCOMPARE(FileOps::cleanPath(folder + "/./x/../" + name + "/"), path);

        // As text for the interfaces that take a QString path, every byte kept; text
        // names are the strings QFile would make, and the shown form is text.
        const QString text = FileOps::localPath(url);
        QCOMPARE(text, FileOps::pathText(path));
        QCOMPARE(FileOps::pathBytes(text), path);
        // Ordinary text can be added to such a path: the old part gives back its raw bytes, while
        // the new ù becomes the UTF-8 pair c3 b9.
        QCOMPARE(FileOps::pathBytes(text + QStringLiteral("/più")), path + "/pi\xc3\xb9");
        // Cutting the text at its last slash gives the same folder as cutting the bytes, so code
        // that splits QString paths works on odd names too.
        QCOMPARE(FileOps::pathBytes(text.left(text.lastIndexOf(u'/'))), folder);
        if (FileOps::isTextName(path))
            QCOMPARE(text, QFile::decodeName(path));
        // The shown form has to be valid text for every row. It loses the odd bytes, as the next
        // line shows with U+FFFD for e9, so it is for display and can't be turned back into the
        // path.
        QVERIFY(FileOps::isTextName(FileOps::pathBytes(FileOps::displayPath(text))));
        QCOMPARE(FileOps::displayPath(FileOps::pathText("caf\xe9.txt")), QStringLiteral("caf\uFFFD.txt"));
    }

    void byteNamesWorkOnTheDisk()
    {
        const QByteArray dir = QFile::encodeName(TestEnvironment::makeTempDir(QStringLiteral("bytes")));
        // Made with open() and raw bytes, since QFile would encode the name from a QString and so
        // create a different one.
        const QByteArray latin = dir + "/caf\xe9.txt";
        const int fd = ::open(latin.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "caffe", 5), ssize_t(5));
        ::close(fd);
        // The decoded path names no file: only the bytes reach it.
        QVERIFY(!QFile::exists(QFile::decodeName(latin)));
        const QUrl url = FileOps::localUrl(latin);
        QVERIFY(FileOps::entryExists(FileOps::nativePath(url)));
        QByteArray contents;
        QCOMPARE(FileOps::readRegularFile(FileOps::nativePath(url), 100, &contents), 0);
        QCOMPARE(contents, QByteArray("caffe"));
        // Only one byte of the name changes, e9 to e8. Were both names decoded to text first, each
        // would end up with the same replacement character.
        QCOMPARE(FileOps::renameNoReplace(FileOps::nativePath(url), dir + "/caff\xe8.txt"), 0);
        QVERIFY(FileOps::entryExists(QByteArray(dir + "/caff\xe8.txt")));
        QVERIFY(!FileOps::entryExists(latin));
        // The kind of a file is read from the file itself, also without an extension.
        const QByteArray script = dir + "/avvia\xe9";
        const int scriptFd = ::open(script.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(scriptFd >= 0);
        QCOMPARE(::write(scriptFd, "#!/bin/sh\n", 10), ssize_t(10));
        ::close(scriptFd);
        QCOMPARE(FileOps::mimeTypeOf(script).name(), QStringLiteral("application/x-shellscript"));
        // With false as the second argument the contents are not consulted, and a name without an
        // extension leaves only the general type. The line above finds the script by its first
        // bytes.
        QCOMPARE(FileOps::mimeTypeOf(script, false).name(), QStringLiteral("application/octet-stream"));
        QCOMPARE(FileOps::mimeTypeOf(QByteArray(dir + "/caff\xe8.txt")).name(), QStringLiteral("text/plain"));
        // No such file exists, so the extension decides; asking for the type of a missing file
        // still gives an answer.
        QCOMPARE(FileOps::mimeTypeOf(dir + "/nessuno\xe9.txt").name(), QStringLiteral("text/plain"));
        QCOMPARE(FileOps::mimeTypeOf(dir).name(), QStringLiteral("inode/directory"));
        // The calls that take a QString path read its bytes.
        const QString text = FileOps::pathText(dir + "/caff\xe8.txt");
        QVERIFY(FileOps::entryExists(text));
        QCOMPARE(FileOps::readRegularFile(text, 100, &contents), 0);
        QCOMPARE(contents, QByteArray("caffe"));
        // Moves the file back to its first name through the QString calls, so both ends of a
        // rename are shown to keep their bytes.
        QCOMPARE(FileOps::renameNoReplace(text, FileOps::pathText(latin)), 0);
        QVERIFY(FileOps::entryExists(latin));
    }

    void errorTextsAreItalianSentences()
    {
        QCOMPARE(FileOps::errorText(ENOENT), QStringLiteral("Il file o la cartella non esiste."));
        QCOMPARE(FileOps::errorText(ENOSPC), QStringLiteral("Spazio su disco esaurito."));
        QCOMPARE(FileOps::errorText(ETIMEDOUT), QStringLiteral("Tempo scaduto."));
        QCOMPARE(FileOps::errorText(EOPNOTSUPP), QStringLiteral("Operazione non supportata da questo volume."));
        // A number without a text of its own: no English from the system inside the sentence.
        QCOMPARE(FileOps::errorText(EBADMSG), QStringLiteral("Errore di sistema (codice %1).").arg(EBADMSG));
        QVERIFY(!FileOps::errorText(EBADMSG).contains(QString::fromLocal8Bit(std::strerror(EBADMSG))));
        // knownErrorText stays empty where errorText falls back to the sentence with the code, so
        // a caller can tell whether a number has a text of its own. Zero has none either.
        QVERIFY(FileOps::knownErrorText(EBADMSG).isEmpty());
        QVERIFY(FileOps::knownErrorText(0).isEmpty());
        QCOMPARE(FileOps::knownErrorText(EROFS), FileOps::errorText(EROFS));
    }

    void resolverErrorTexts_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("systemError");
        QTest::addColumn<QString>("text");
        QTest::newRow("no such name") << EAI_NONAME << 0 << "Il nome non corrisponde a nessun server.";
        QTest::newRow("no address") << EAI_NODATA << 0 << "Il nome non ha alcun indirizzo.";
        QTest::newRow("try again") << EAI_AGAIN << 0 << "Il server dei nomi non risponde: riprova più tardi.";
        QTest::newRow("server failed") << EAI_FAIL << 0 << "Il server dei nomi non ha saputo rispondere.";
        QTest::newRow("service") << EAI_SERVICE << 0 << "Porta non disponibile per questo tipo di connessione.";
        QTest::newRow("memory") << EAI_MEMORY << 0 << "Memoria insufficiente.";
        // EAI_SYSTEM says only that a system call failed, and the second argument holds its errno.
        // So EMFILE gives the sentence for that number, while 0 in the next row leaves the general
        // one.
        QTest::newRow("system") << EAI_SYSTEM << EMFILE << "Troppi file aperti.";
        QTest::newRow("system without errno") << EAI_SYSTEM << 0 << "Errore di risoluzione del nome.";
        // A code the function doesn't know keeps its number in the sentence, so the failure can
        // still be looked up.
        QTest::newRow("unknown code") << -999 << 0 << "Errore di risoluzione del nome (codice -999).";
    }
    void resolverErrorTexts()
    {
        QFETCH(int, code);
        QFETCH(int, systemError);
        QFETCH(QString, text);
        QCOMPARE(FileOps::resolverErrorText(code, systemError), text);
        // Guards against the resolver's own English message ending up inside the sentence, in
        // whatever case it is written.
        QVERIFY(!text.contains(QString::fromLocal8Bit(::gai_strerror(code)), Qt::CaseInsensitive));
    }

    // Qt keeps only the system's English text of a failure: the sentence shown is the
    // Italian one of the number behind it, from real failing calls.
    void fileErrorTexts_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("text");
        QTest::newRow("missing folder") << "missing" << FileOps::errorText(ENOENT);
        QTest::newRow("folder opened for writing") << "folder" << FileOps::errorText(EISDIR);
        QTest::newRow("taken name, exclusive") << "taken" << FileOps::errorText(EEXIST);
        QTest::newRow("full device") << "full" << FileOps::errorText(ENOSPC);
        QTest::newRow("save into a missing folder") << "save" << FileOps::errorText(ENOENT);
    }
    void fileErrorTexts()
    {
        QFETCH(QString, failure);
        QFETCH(QString, text);
        const QString dir = TestEnvironment::makeTempDir();
        TestEnvironment::writeFile(dir + QStringLiteral("/preso"), "x");
        QFile file;
        // Built for each row but opened only for the last one, where the parent folder assente is
        // missing, so the failure comes from QSaveFile's own open.
        QSaveFile saved(dir + QStringLiteral("/assente/file"));
        // Points to the common base class, so the check at the end takes a QFile and a QSaveFile
        // alike.
        QFileDevice* device = &file;
        if (failure == QLatin1String("missing")) {
            file.setFileName(dir + QStringLiteral("/assente/file"));
            QVERIFY(!file.open(QIODevice::ReadOnly));
        } else if (failure == QLatin1String("folder")) {
            file.setFileName(dir);
            QVERIFY(!file.open(QIODevice::WriteOnly));
        } else if (failure == QLatin1String("taken")) {
            file.setFileName(dir + QStringLiteral("/preso"));
            // NewOnly makes Qt fail on an existing file, which gives EEXIST instead of emptying
            // the file preso.
            QVERIFY(!file.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        } else if (failure == QLatin1String("full")) {
            file.setFileName(QStringLiteral("/dev/full"));
            // Opening /dev/full works and each write to it fails with ENOSPC. Without Unbuffered,
            // Qt would put the byte in its buffer and report success, and the error would come
            // only with a later flush.
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            QCOMPARE(file.write("x"), qint64(-1));
        } else {
            device = &saved;
            QVERIFY(!saved.open(QIODevice::WriteOnly));
        }
        QCOMPARE(FileOps::errorText(*device), text);
        // errorString() is the system's text as Qt keeps it; finding it inside the sentence would
        // mean it was passed on instead of translated.
        QVERIFY(!FileOps::errorText(*device).contains(device->errorString()));
    }
};

// The moc file is included at the end because the class with Q_OBJECT is declared in a .cpp, so
// its generated code has to be compiled here, after the class.
BRIVEL_TEST_MAIN(FileOpsTest)
#include "tst_fileops.moc"
