/*
 * Checks FileInfoModel against real items: what it tells about them, how it measures folders, how
 * it changes permissions, how it hides names through a folder's .hidden list, and how it locks a
 * file. A typical test builds its items with explicit modes, makes a model from a URL, acts on it,
 * then compares both the model's answers and what is on disk. Measuring a folder and applying to
 * its contents end later than the call that starts them, so those tests wait on isCalculating() or
 * isApplying() before reading results. A second model on the same URL shows that a change was
 * stored, not just remembered. Posted changes are counted by a spy on the shared AppEvents, set up
 * before the action.
 */
#include "ByteNames.h"
#include "FifoFixture.h"
#include "TestEnvironment.h"
#include "TestFiles.h"
#include "core/base/AppEvents.h"
#include "core/info/FileInfoModel.h"
#include "platform/FileOps.h"

#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QSignalSpy>
#include <QTest>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace
{
// While it lives, this thread (root's too) is held to the permissions of files and
// folders: the two capabilities that let root read and enter any folder are set aside.
class FolderPermissionsHold final
{
public:
    // Lowers the effective set and leaves the permitted set alone, which is what allows the
    // destructor to raise the two capabilities again. If either system call fails, m_active stays
    // false and nothing has to be undone.
    FolderPermissionsHold()
    {
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        // Version 3 of the interface splits the capabilities over two 32-bit structures. Both
        // capabilities cleared here have numbers below 32, so they sit in the first one, and the
        // second goes back as it was read.
        __user_cap_data_struct reduced[2] = { m_saved[0], m_saved[1] };
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_active = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~FolderPermissionsHold()
    {
        if (m_active)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    // True also for an ordinary user, whose thread is normally held to the permissions already,
    // even if the system calls above failed. It is false just for root with its capabilities still
    // in force, and the caller then skips.
    bool active() const { return m_active || ::geteuid() != 0; }

private:
    // Process number 0 stands for the calling thread, so other threads keep their capabilities.
    // Code to be tested under the hold must therefore run on this same thread.
    __user_cap_header_struct m_header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct m_saved[2] {};
    bool m_active = false;
};
} // namespace

// Real files in the test's private folder; permissions set explicitly.
class TestFileInfoModel : public QObject
{
    Q_OBJECT

    static QString folder(const QString& name)
    {
        // chmod is not subject to the umask, so the folder ends up at exactly 0755 whatever mode
        // it was created with.
        const QString path = TestEnvironment::makeTempDir(name);
        ::chmod(QFile::encodeName(path).constData(), 0755);
        return path;
    }
    // The mode is set after the bytes are written, so a mode without write permission doesn't get
    // in the way of filling the file.
    static void file(const QString& path, mode_t mode, const QByteArray& bytes = "x\n")
    {
        TestEnvironment::writeFile(path, bytes);
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
    }
    static mode_t modeOf(const QString& path)
    {
        // lstat describes the item itself, so for a link this would be the link's own mode. The
        // mask keeps the permission, set-id and sticky bits and drops the file type, which lets
        // results be compared with plain octal numbers.
        struct stat st {
        };
        ::lstat(QFile::encodeName(path).constData(), &st);
        return st.st_mode & 07777;
    }

private slots:
    void fileIsDescribedAtOnce()
    {
        const QString dir = folder(QStringLiteral("file"));
        file(dir + QStringLiteral("/notes.txt"), 0640, QByteArray(1000, 'a'));
        // Nothing waits between the constructor and the checks: for a plain file all of these
        // values must be there as soon as the model exists.
        FileInfoModel model(QUrl::fromLocalFile(dir + QStringLiteral("/notes.txt")));
        QCOMPARE(model.name(), QStringLiteral("notes.txt"));
        QCOMPARE(model.fileExtension(), QStringLiteral("txt"));
        QCOMPARE(model.size(), std::optional<qint64>(1000));
        QVERIFY(model.sizeOnDisk().has_value());
        // An item count belongs to folders. A file has no value here rather than a count of 0,
        // which is what an empty folder gives.
        QVERIFY(!model.itemCount().has_value());
        QVERIFY(!model.isCalculating());
        QCOMPARE(model.mode(), quint16(0640));
        QVERIFY(model.canChangeMode());
        QVERIFY(model.modified().has_value());
        QVERIFY(!model.owner().isEmpty());
        QVERIFY(!model.isHidden());
    }

    void foldersAreMeasured()
    {
        const QString empty = folder(QStringLiteral("empty"));
        FileInfoModel none(QUrl::fromLocalFile(empty));
        // Checked before events run again: a new folder model starts out calculating, and its size
        // has no value yet. That keeps "not known yet" apart from the 0 an empty folder ends with.
        QVERIFY(none.isCalculating());
        QVERIFY(!none.size().has_value());
        // QTRY_VERIFY keeps processing events while it waits, so a result delivered through the
        // event loop can arrive.
        QTRY_VERIFY(!none.isCalculating());
        QCOMPARE(none.size(), std::optional<qint64>(0));
        QCOMPARE(none.itemCount(), std::optional<qint64>(0));

        const QString dir = folder(QStringLiteral("tree"));
        file(dir + QStringLiteral("/a"), 0644, QByteArray(10, 'a'));
        QVERIFY(QDir(dir).mkdir(QStringLiteral("sub")));
        file(dir + QStringLiteral("/sub/b"), 0644, QByteArray(20, 'b'));
        file(dir + QStringLiteral("/sub/c"), 0644, QByteArray(30, 'c'));
        FileInfoModel tree(QUrl::fromLocalFile(dir));
        QTRY_VERIFY(!tree.isCalculating());
        // The four items are a, sub, sub/b and sub/c; the measured folder doesn't count itself.
        // The size is 10 + 20 + 30 = 60, so folders add an item but no bytes of their own.
        QCOMPARE(tree.itemCount(), std::optional<qint64>(4));
        QCOMPARE(tree.size(), std::optional<qint64>(60));
        // A link is an item, never followed.
        QVERIFY(QFile::link(QStringLiteral("/proc"), dir + QStringLiteral("/proc")));
        // A new model is needed to take in the link, since the earlier one has finished measuring.
        // The link brings the count from 4 to 5; had it been followed, the entries of /proc would
        // have been added too.
        FileInfoModel linked(QUrl::fromLocalFile(dir));
        QTRY_VERIFY(!linked.isCalculating());
        QCOMPARE(linked.itemCount(), std::optional<qint64>(5));
    }

    void pseudoFileSystemsAreNotMeasured()
    {
        // The flag stays false throughout, so a result of 0 items can't come from a cancelled run.
        // measure() is called directly and returns its result, with no model and no waiting.
        std::atomic_bool cancelled(false);
        QCOMPARE(FileInfoModel::measure(QStringLiteral("/proc"), cancelled).items, 0);
        QCOMPARE(FileInfoModel::measure(QStringLiteral("/sys"), cancelled).items, 0);
    }

    void permissionsChange()
    {
        const QString dir = folder(QStringLiteral("mode"));
        const QString path = dir + QStringLiteral("/f");
        file(path, 0644);
        FileInfoModel model(QUrl::fromLocalFile(path));
        QSignalSpy posted(&AppEvents::shared(), &AppEvents::filesChanged);
        // The file already has mode 0644, so this call changes nothing and must not announce a
        // change.
        model.setMode(0644);
        QCOMPARE(posted.count(), 0);
        model.setMode(0600);
        // The disk is read as well as the model, because a model that merely stored the new value
        // would pass the second check alone. The signal is waited for, as it may come after
        // setMode() has returned.
        QCOMPARE(modeOf(path), mode_t(0600));
        QCOMPARE(model.mode(), quint16(0600));
        QTRY_COMPARE(posted.count(), 1);
        QVERIFY(!model.message().has_value());
    }

    // On Linux a plain chmod on a link's path changes the file it leads to. The target starts at
    // 0600 and 0644 is asked for, so following the link would show up as a changed target mode.
    void linkModeNeverReachesItsTarget()
    {
        const QString dir = folder(QStringLiteral("link"));
        file(dir + QStringLiteral("/target"), 0600);
        QVERIFY(QFile::link(dir + QStringLiteral("/target"), dir + QStringLiteral("/link")));
        FileInfoModel model(QUrl::fromLocalFile(dir + QStringLiteral("/link")));
        QCOMPARE(model.symlinkTarget(), std::optional<QString>(dir + QStringLiteral("/target")));
        model.setMode(0644);
        QCOMPARE(modeOf(dir + QStringLiteral("/target")), mode_t(0600));
        // Just the opening words are compared; value_or() turns a missing message into an empty
        // string, which fails the check instead of reading an empty optional.
        QVERIFY(model.message().value_or(QString()).startsWith(QStringLiteral("Impossibile cambiare i permessi: ")));
    }

    void applyToContents_data()
    {
        // The columns are the mode of the top folder and the modes its contents must end with. A
        // file takes the folder's read and write bits and keeps its own execute bits, while a
        // subfolder takes the folder's whole mode.
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<int>("scriptMode");
        QTest::addColumn<int>("subMode");
        QTest::newRow("0755") << 0755 << 0644 << 0755 << 0755;
        // The plain file goes from 0644 to 0640 & 0666 = 0640. The script starts at 0755 and keeps
        // its execute bits 0111, which gives 0640 | 0111 = 0751.
        QTest::newRow("0640") << 0640 << 0640 << 0751 << 0640;
        // Files get no set-id bit from their folder.
        QTest::newRow("set-group-ID") << 02775 << 0664 << 0775 << 02775;
    }
    void applyToContents()
    {
        QFETCH(int, folderMode);
        QFETCH(int, fileMode);
        QFETCH(int, scriptMode);
        QFETCH(int, subMode);
        const QString dir = folder(QStringLiteral("apply"));
        // The starting modes differ on purpose: one file without execute bits, one with them, a
        // subfolder at 0700 and a file at 0600. Each of the rules for new modes thus has an item
        // that shows it.
        file(dir + QStringLiteral("/file"), 0644);
        file(dir + QStringLiteral("/script"), 0755);
        QVERIFY(QDir(dir).mkdir(QStringLiteral("sub")));
        ::chmod(QFile::encodeName(dir + QStringLiteral("/sub")).constData(), 0700);
        file(dir + QStringLiteral("/outside"), 0600);
        QVERIFY(QFile::link(dir + QStringLiteral("/outside"), dir + QStringLiteral("/sub/link")));
        ::chmod(QFile::encodeName(dir).constData(), mode_t(folderMode));
        // Made after the folder has received its mode, since that mode is what applyToContents()
        // hands on to the entries.
        FileInfoModel model(QUrl::fromLocalFile(dir));
        QSignalSpy posted(&AppEvents::shared(), &AppEvents::filesChanged);
        model.applyToContents();
        // Must hold straight after the call, before events run; the wait on the next step would
        // otherwise pass at once and the checks below would read unfinished work.
        QVERIFY(model.isApplying());
        QTRY_VERIFY(!model.isApplying());
        // The four are file, script, sub and outside. The link inside sub is left out of the
        // number, and so is the top folder.
        QCOMPARE(model.message(), std::optional<QString>(QStringLiteral("Permessi applicati a 4 elementi.")));
        QCOMPARE(modeOf(dir + QStringLiteral("/file")), mode_t(fileMode));
        QCOMPARE(modeOf(dir + QStringLiteral("/script")), mode_t(scriptMode));
        QCOMPARE(modeOf(dir + QStringLiteral("/sub")), mode_t(subMode));
        // "outside" is in the folder too and counted; the link to it is skipped.
        QCOMPARE(modeOf(dir + QStringLiteral("/outside")), mode_t((folderMode & 0666)));
        // One signal stands for the whole run, not one for each entry. The subfolder is then
        // opened again, as a mode such as 0640 would keep its contents out of reach for an
        // ordinary user.
        QTRY_COMPARE(posted.count(), 1);
        ::chmod(QFile::encodeName(dir + QStringLiteral("/sub")).constData(), 0755);
    }

    // A folder that can no longer be entered (mode 0644): its entries are counted and told
    // as not reached, never reported as done.
    void unreachableEntriesAreCounted()
    {
        const QString dir = folder(QStringLiteral("unreachable"));
        for (const char* name : { "a", "b", "c" })
            file(dir + QLatin1Char('/') + QLatin1String(name), 0600);
        QVERIFY(QDir(dir).mkdir(QStringLiteral("chiusa")));
        file(dir + QStringLiteral("/chiusa/dentro"), 0600);
        ::chmod(QFile::encodeName(dir + QStringLiteral("/chiusa")).constData(), 0);
        // Declared outside the block so that the last result can be checked after the hold has
        // ended and both folders have their usual permissions back.
        FileInfoModel::Applied result;
        {
            // The hold covers just this block. apply() is called directly rather than through a
            // model, so it runs on the thread whose capabilities were lowered.
            const FolderPermissionsHold hold;
            if (!hold.active())
                QSKIP("root's folder permissions can't be set aside here");
            // Files: read and write as they were; the closed folder gets 0700 and is entered.
            result = FileInfoModel::apply(0700, dir);
            // The five are a, b, c, chiusa and chiusa/dentro. Reaching dentro means that chiusa,
            // which was at mode 0, received its new mode before its contents were visited.
            QCOMPARE(result.changed, qint64(5));
            QCOMPARE(result.unreachable, qint64(0));
            ::chmod(QFile::encodeName(dir).constData(), 0644);
            // Mode 0644 leaves the folder readable but not enterable: its names can be listed, yet
            // no entry can be reached through it.
            result = FileInfoModel::apply(0644, dir);
        }
        ::chmod(QFile::encodeName(dir).constData(), 0755);
        ::chmod(QFile::encodeName(dir + QStringLiteral("/chiusa")).constData(), 0755);
        QCOMPARE(result.changed, qint64(0));
        QCOMPARE(result.failed, qint64(0));
        // a, b, c and chiusa are the four entries that were listed. dentro isn't among them,
        // because chiusa was never entered and its contents stay unknown. Entries out of reach
        // count as unreachable, not as failed.
        QCOMPARE(result.unreachable, qint64(4));
        QCOMPARE(FileInfoModel::appliedText(result),
            QStringLiteral("Applicati a 0 elementi; 4 non raggiunti: una cartella senza il permesso di lettura o di "
                           "accesso non lascia raggiungere il suo contenuto."));
        // The three numbers are changed, failed and unreachable. This covers the part about failed
        // entries, which is left out above when it is 0, and the singular "1 non raggiunto" beside
        // the plural "4 non raggiunti".
        QCOMPARE(FileInfoModel::appliedText({ 3, 2, 1 }),
            QStringLiteral("Applicati a 3 elementi, 2 non modificabili; 1 non raggiunto: una cartella senza il permesso "
                           "di lettura o di accesso non lascia raggiungere il suo contenuto."));

        // Through the model: a folder gone since it was read reaches nothing.
        const QString gone = folder(QStringLiteral("gone"));
        FileInfoModel model(QUrl::fromLocalFile(gone));
        // The measuring is let finish first, so the folder disappears from under a model that
        // already knows it as a folder. With no entries left to list, the one item out of reach is
        // the folder itself.
        QTRY_VERIFY(!model.isCalculating());
        QVERIFY(QDir(gone).removeRecursively());
        model.applyToContents();
        QTRY_VERIFY(!model.isApplying());
        QVERIFY2(model.message().value_or(QString()).startsWith(QStringLiteral("Applicati a 0 elementi; 1 non raggiunto")),
            qPrintable(model.message().value_or(QString())));
    }

    void hiddenIsTheFoldersList()
    {
        const QString dir = folder(QStringLiteral("hidden"));
        file(dir + QStringLiteral("/plain"), 0644);
        file(dir + QStringLiteral("/.dot"), 0644);
        FileInfoModel plain(QUrl::fromLocalFile(dir + QStringLiteral("/plain")));
        plain.setHidden(true);
        QVERIFY(plain.isHidden());
        // A separate model reads the list from disk, which shows that the name was written and not
        // just noted in the first model.
        QVERIFY(FileInfoModel(QUrl::fromLocalFile(dir + QStringLiteral("/plain"))).isHidden());
        // Hiding a name that is already listed must not add a second line; the content compared
        // below holds "plain" once.
        plain.setHidden(true);
        QFile list(dir + QStringLiteral("/.hidden"));
        QVERIFY(list.open(QIODevice::ReadOnly));
        QCOMPARE(list.readAll(), QByteArray("plain\n"));
        plain.setHidden(false);
        QVERIFY(!FileInfoModel(QUrl::fromLocalFile(dir + QStringLiteral("/plain"))).isHidden());

        FileInfoModel dot(QUrl::fromLocalFile(dir + QStringLiteral("/.dot")));
        // The leading dot alone hides this file, with no line in .hidden. Showing it would take a
        // rename, so the request is refused with a message and the file keeps its name.
        QVERIFY(dot.isHidden());
        dot.setHidden(false);
        QVERIFY(dot.isHidden());
        QVERIFY(dot.message().value_or(QString()).startsWith(QStringLiteral("Impossibile modificare: ")));
        QVERIFY(QFile::exists(dir + QStringLiteral("/.dot")));
    }

    // A name that is not UTF-8: its kind is read from its own content, its folder is
    // measured, and hiding it lists its bytes in .hidden, also in a folder whose own name
    // is not UTF-8.
    void namesThatAreNotText()
    {
        // Paths are kept as bytes here. Going through QString could replace bytes that aren't
        // UTF-8 and lead to a different name, so the URLs below come from FileOps::localUrl() and
        // childUrl().
        const QByteArray dir = ByteNames::makeFolder();
        ByteNames::writeFile(dir + '/' + ByteNames::latin1Name, "caffe\n");
        // The name ends in a lone byte 0xE9, which isn't valid UTF-8, and has no extension. The
        // kind can therefore come just from the "#!" line in the content.
        const QByteArray script = dir + "/avvia\xe9";
        ByteNames::writeFile(script, "#!/bin/sh\necho ciao\n");
        const QByteArray inner = dir + '/' + ByteNames::cp437Folder;
        QCOMPARE(::mkdir(inner.constData(), 0755), 0);
        ByteNames::writeFile(inner + '/' + ByteNames::latin1Name, "12345");

        // Kinds are compared with the database's own descriptions, so the test doesn't depend on
        // the language they are shown in.
        const QMimeDatabase db;
        QCOMPARE(FileInfoModel(FileOps::localUrl(script)).kind(),
            db.mimeTypeForName(QStringLiteral("application/x-shellscript")).comment());
        QCOMPARE(FileInfoModel(FileOps::localUrl(inner)).kind(), db.mimeTypeForName(QStringLiteral("inode/directory")).comment());

        FileInfoModel folder(FileOps::localUrl(inner));
        QTRY_VERIFY(!folder.isCalculating());
        // The five bytes are "12345". A walk that lost the inner file's name on the way through
        // text would miss its size.
        QCOMPARE(folder.size(), std::optional<qint64>(5));
        QCOMPARE(folder.itemCount(), std::optional<qint64>(1));

        FileInfoModel file(FileOps::childUrl(FileOps::localUrl(dir), ByteNames::latin1Name));
        QCOMPARE(file.size(), std::optional<qint64>(6));
        QCOMPARE(file.kind(), db.mimeTypeForName(QStringLiteral("text/plain")).comment());
        file.setHidden(true);
        QVERIFY2(!file.message(), qPrintable(file.message().value_or(QString())));
        QVERIFY(file.isHidden());
        // The list must hold the raw bytes of the name and a line break; a converted spelling
        // would not match the file in the folder.
        QCOMPARE(ByteNames::contentOf(dir + "/.hidden"), ByteNames::latin1Name + '\n');
        QVERIFY(FileInfoModel(FileOps::childUrl(FileOps::localUrl(dir), ByteNames::latin1Name)).isHidden());
        file.setHidden(false);
        QCOMPARE(ByteNames::contentOf(dir + "/.hidden"), QByteArray());

        FileInfoModel within(FileOps::childUrl(FileOps::localUrl(inner), ByteNames::latin1Name));
        within.setHidden(true);
        QVERIFY2(!within.message(), qPrintable(within.message().value_or(QString())));
        QCOMPARE(ByteNames::contentOf(inner + "/.hidden"), ByteNames::latin1Name + '\n');
        QVERIFY(FileInfoModel(FileOps::childUrl(FileOps::localUrl(inner), ByteNames::latin1Name)).isHidden());
        // Besides the file there is just .hidden, so writing the list left no temporary file
        // behind.
        QCOMPARE(ByteNames::entries(inner), (QList<QByteArray> { ".hidden", ByteNames::latin1Name }));
    }

    // A name holding a line break can't be listed in .hidden (it would hide other names):
    // refused with a message, nothing written. Unhiding a name the list does not hold
    // writes nothing; the other lines, text or not, stay as they were.
    void hiddenListTakesNoLineBreaks()
    {
        const QString dir = folder(QStringLiteral("newline"));
        file(dir + QStringLiteral("/victim"), 0644);
        // Written to the list as it stands, this name would become the two lines "a" and "victim",
        // and the second would hide the other file.
        file(dir + QStringLiteral("/a\nvictim"), 0644);
        FileInfoModel odd(QUrl::fromLocalFile(dir + QStringLiteral("/a\nvictim")));
        odd.setHidden(true);
        QCOMPARE(odd.message(),
            std::optional<QString>(
                QStringLiteral("Impossibile modificare: un nome che contiene un a capo non si può elencare in «.hidden».")));
        QVERIFY(!odd.isHidden());
        QVERIFY(!QFile::exists(dir + QStringLiteral("/.hidden")));
        QVERIFY(!FileInfoModel(QUrl::fromLocalFile(dir + QStringLiteral("/victim"))).isHidden());

        FileInfoModel victim(QUrl::fromLocalFile(dir + QStringLiteral("/victim")));
        victim.setHidden(false);
        QVERIFY(!victim.message().has_value());
        // Removing a name from a list that doesn't exist is no error and must not create an empty
        // list.
        QVERIFY(!QFile::exists(dir + QStringLiteral("/.hidden")));

        auto list = [&dir] {
            QFile f(dir + QStringLiteral("/.hidden"));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
        };
        // The line already there holds a byte that isn't UTF-8. It must come through both adding
        // and removing "victim" byte for byte, which decoding and encoding the list as text would
        // not ensure.
        TestEnvironment::writeFile(dir + QStringLiteral("/.hidden"), QByteArray("caf\xe9\n"));
        victim.setHidden(true);
        QCOMPARE(list(), QByteArray("caf\xe9\nvictim\n"));
        QVERIFY(FileInfoModel(QUrl::fromLocalFile(dir + QStringLiteral("/victim"))).isHidden());
        victim.setHidden(false);
        QCOMPARE(list(), QByteArray("caf\xe9\n"));
    }

    // The folder's .hidden is the user's file: hiding and showing a name changes its lines
    // and nothing else of it: its owner, mode, user attributes and other names stay.
    void hiddenListStaysTheUsersFile_data()
    {
        // The hard link row gives the list a second name elsewhere. Putting a new file in place of
        // .hidden would cut that tie, so this row asks for the same file to be kept.
        QTest::addColumn<bool>("hardLink");
        QTest::newRow("one name") << false;
        QTest::newRow("hard link") << true;
    }
    void hiddenListStaysTheUsersFile()
    {
        QFETCH(bool, hardLink);
        const QString dir = folder(hardLink ? QStringLiteral("hiddenlinked") : QStringLiteral("hiddenkept"));
        file(dir + QStringLiteral("/nota"), 0644);
        const QString list = dir + QStringLiteral("/.hidden");
        const QByteArray bytes = QFile::encodeName(list);
        // 0604 is an unusual mode, so a list made anew with common default permissions would be
        // noticed.
        file(list, 0604, "vecchio\n");
        const QByteArray tag("verde");
        QCOMPARE(::setxattr(bytes.constData(), "user.brivel.prova", tag.constData(), size_t(tag.size()), 0), 0);
        // A user id of -1 leaves the owner as it is and changes the group alone. Giving a file to
        // an unrelated group needs root, so an ordinary user runs the test without this step.
        if (TestEnvironment::isRoot())
            QCOMPARE(::chown(bytes.constData(), uid_t(-1), 65534), 0); // another group's
        // The second name lives in another folder, so it can't appear in the listing of this one
        // at the end.
        const QString other = TestEnvironment::makeTempDir(QStringLiteral("altrove")) + QStringLiteral("/elenco");
        if (hardLink)
            QCOMPARE(::link(bytes.constData(), QFile::encodeName(other).constData()), 0);
        struct stat before {
        };
        QCOMPARE(::stat(bytes.constData(), &before), 0);

        FileInfoModel model(QUrl::fromLocalFile(dir + QStringLiteral("/nota")));
        model.setHidden(true);
        QVERIFY2(!model.message(), qPrintable(model.message().value_or(QString())));
        QCOMPARE(TestFiles::readFile(list), QByteArray("vecchio\nnota\n"));
        model.setHidden(false);
        QVERIFY2(!model.message(), qPrintable(model.message().value_or(QString())));
        QCOMPARE(TestFiles::readFile(list), QByteArray("vecchio\n"));

        struct stat after {
        };
        QCOMPARE(::stat(bytes.constData(), &after), 0);
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_gid, before.st_gid);
        QCOMPARE(after.st_mode & 07777, mode_t(0604));
        char kept[16] = {};
        QCOMPARE(::getxattr(bytes.constData(), "user.brivel.prova", kept, sizeof kept), ssize_t(tag.size()));
        if (hardLink) {
            // The same inode number and the content seen through the other name show that the list
            // was changed in place. Without a second name the inode isn't checked, so a
            // replacement with equal attributes is accepted there.
            QCOMPARE(after.st_ino, before.st_ino);
            QCOMPARE(TestFiles::readFile(other), QByteArray("vecchio\n"));
        }
        // The exact listing, hidden names included, shows that no temporary or backup file remains
        // beside the list.
        QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            (QStringList { QStringLiteral(".hidden"), QStringLiteral("nota") }));
    }

    // Hiding or showing a name never writes through a .hidden that is a link (an archive
    // unpacked in Downloads can hold ".hidden -> ../../.bashrc" beside a file named like a
    // command), nor into a folder of someone else's: the file it leads to keeps every byte,
    // its mode, attributes and times, and the user is told why.
    void hiddenListIsOnlyEverTheUsers_data()
    {
        QTest::addColumn<QString>("planted"); // "link", "other folder"
        QTest::addColumn<bool>("hide");
        QTest::addColumn<QString>("message");
        const QString link = QStringLiteral("Impossibile modificare: «.hidden» in questa cartella è un collegamento simbolico, e "
                                            "Brivel non scrive attraverso un collegamento che non ha creato. Il file a cui porta "
                                            "non è stato toccato.");
        const QString folder = QStringLiteral(
            "Impossibile modificare: la cartella appartiene a un altro utente: il suo elenco «.hidden» non è stato toccato.");
        QTest::newRow("link, hiding") << "link" << true << link;
        QTest::newRow("link, showing") << "link" << false << link;
        QTest::newRow("other user's folder, hard link") << "other folder" << true << folder;
    }
    void hiddenListIsOnlyEverTheUsers()
    {
        QFETCH(QString, planted);
        QFETCH(bool, hide);
        QFETCH(QString, message);
        // Checked before any item is made, as the chown further down would fail for an ordinary
        // user.
        if (planted == QLatin1String("other folder") && !TestEnvironment::isRoot())
            QSKIP("giving a folder to another user needs root");
        const QString home = folder(QStringLiteral("casa"));
        const QString dir = folder(QStringLiteral("Scaricati"));
        const QString name = QStringLiteral("eval $(echo aWQgPiB+L1BXTkVECg== | base64 -d)");
        file(dir + QLatin1Char('/') + name, 0644, {});
        const QString target = home + QStringLiteral("/.bashrc");
        // Listed there when it is to be shown again: it reads as hidden through the link.
        file(target, 0640, "alias ll='ls -l'\n" + (hide ? QByteArray() : QFile::encodeName(name) + '\n'));
        const QByteArray tag("verde");
        QCOMPARE(
            ::setxattr(QFile::encodeName(target).constData(), "user.brivel.prova", tag.constData(), size_t(tag.size()), 0), 0);
        const QByteArray list = QFile::encodeName(dir + QStringLiteral("/.hidden"));
        // The two rows plant the list in different ways: a symbolic link with a relative path, or
        // a hard link in a folder given to user 65534. In the second the list itself isn't a
        // symbolic link, so the folder's owner is what must stop the write.
        if (planted == QLatin1String("link")) {
            QCOMPARE(::symlink(QFile::encodeName(QDir(dir).relativeFilePath(target)).constData(), list.constData()), 0);
        } else {
            QCOMPARE(::link(QFile::encodeName(target).constData(), list.constData()), 0);
            QCOMPARE(::chown(QFile::encodeName(dir).constData(), 65534, 65534), 0);
        }
        // Taken once everything is planted, so the setup itself doesn't count as a change. The
        // target, the list entry and the folder are recorded apart, as a write could alter one and
        // spare the others.
        const QString before = TestFiles::itemState(target);
        const QString listBefore = TestFiles::itemState(QFile::decodeName(list));
        const QString folderBefore = TestFiles::itemState(dir);

        FileInfoModel model(QUrl::fromLocalFile(dir + QLatin1Char('/') + name));
        // Holds what isHidden() says before the attempt. It is true in the showing row, where the
        // target lists the name, and must be the same after the refusal.
        const bool shown = model.isHidden();
        QCOMPARE(shown, !hide);
        QSignalSpy posted(&AppEvents::shared(), &AppEvents::filesChanged);
        model.setHidden(hide);
        QCOMPARE(model.message(), std::optional<QString>(message));
        QCOMPARE(model.isHidden(), shown);
        QCOMPARE(TestFiles::itemState(target), before);
        QCOMPARE(TestFiles::itemState(QFile::decodeName(list)), listBefore);
        QCOMPARE(TestFiles::itemState(dir), folderBefore);
        // A refused change announces nothing.
        QCOMPARE(posted.count(), 0);
    }

    // A .hidden that can't be read whole is never written over (the names it lists would
    // be lost), and a FIFO there is never opened.
    void anUnreadHiddenListIsKept_data()
    {
        QTest::addColumn<bool>("fifo");
        QTest::newRow("fifo") << true;
        QTest::newRow("longer than 1 MiB") << false;
    }
    void anUnreadHiddenListIsKept()
    {
        QFETCH(bool, fifo);
        const QString dir = folder(fifo ? QStringLiteral("hiddenfifo") : QStringLiteral("hiddenlong"));
        file(dir + QStringLiteral("/nota"), 0644);
        const QByteArray list = QFile::encodeName(dir + QStringLiteral("/.hidden"));
        QByteArray longList;
        if (fifo) {
            QVERIFY(FifoFixture::make(list));
        } else {
            // Adds whole lines until the list has passed 1 << 20 = 1048576 bytes, so it ends just
            // above the limit and is well formed apart from its length.
            for (int i = 0; longList.size() <= (1 << 20); ++i)
                longList += "nome-" + QByteArray::number(i) + '\n';
            TestEnvironment::writeFile(dir + QStringLiteral("/.hidden"), longList);
        }
        // Started before the model exists, so that an open for reading at any point of the model's
        // life would release the writer. The long-list row has no writer, hence the null pointer
        // and the check that follows.
        const auto writer = fifo ? FifoFixture::startWriter(dir + QStringLiteral("/.hidden")) : nullptr;
        QVERIFY(!fifo || writer);
        FileInfoModel model(QUrl::fromLocalFile(dir + QStringLiteral("/nota")));
        model.setHidden(true);
        QVERIFY2(model.message().value_or(QString()).startsWith(
                     QStringLiteral("Impossibile modificare: l'elenco «.hidden» della cartella non si può leggere: ")),
            qPrintable(model.message().value_or(QString())));
        QVERIFY(!model.isHidden());
        // The entry itself is examined with lstat, which doesn't open it; reading the FIFO here
        // would release the writer the test is watching.
        struct stat st {
        };
        QCOMPARE(::lstat(list.constData(), &st), 0);
        if (fifo) {
            QVERIFY(S_ISFIFO(st.st_mode));
            QVERIFY(writer->stillWaiting());
        } else {
            QFile kept(dir + QStringLiteral("/.hidden"));
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), longList);
        }
    }

    void lockedIsTheImmutableAttribute()
    {
        if (!TestEnvironment::isRoot())
            QSKIP("the immutable attribute needs root");
        const QString dir = folder(QStringLiteral("locked"));
        const QString path = dir + QStringLiteral("/f");
        file(path, 0644);
        FileInfoModel model(QUrl::fromLocalFile(path));
        model.setLocked(true);
        // Any message from the first attempt is taken to mean that the attribute can't be set
        // here, and the test skips rather than fails.
        if (model.message())
            QSKIP("this file system has no immutable attribute");
        QVERIFY(FileInfoModel(QUrl::fromLocalFile(path)).isLocked());
        // The immutable attribute holds for root too, so a failed open shows that it really is
        // set. The file is unlocked afterwards because an immutable file can't be deleted either.
        QVERIFY(!QFile(path).open(QIODevice::WriteOnly | QIODevice::Append));
        model.setLocked(false);
        QVERIFY(!FileInfoModel(QUrl::fromLocalFile(path)).isLocked());
    }

    void fifoIsNeverOpened()
    {
        // A writer waits for a reader on the FIFO; showing the FIFO's info, locking it
        // and a .hidden that is itself a FIFO must leave the writer waiting.
        const QString dir = folder(QStringLiteral("fifo"));
        const QString fifo = dir + QStringLiteral("/tubo");
        QVERIFY(FifoFixture::make(fifo));
        QVERIFY(FifoFixture::make(dir + QStringLiteral("/.hidden")));
        const auto writer = FifoFixture::startWriter(fifo);
        QVERIFY(writer);
        const auto listWriter = FifoFixture::startWriter(dir + QStringLiteral("/.hidden"));
        QVERIFY(listWriter);
        std::optional<QString> message;
        // Starts as true, the opposite of what is expected, so the check below can pass just when
        // the function has really run and asked the model.
        bool locked = true;
        // The model is used inside a time limit, because opening a FIFO can block without end and
        // would otherwise hang the whole test program.
        QVERIFY(FifoFixture::finishesWithin(
            [&] {
                FileInfoModel model(QUrl::fromLocalFile(fifo));
                locked = model.isLocked();
                model.setLocked(true);
                message = model.message();
            },
            { QFile::encodeName(fifo), QFile::encodeName(dir + QStringLiteral("/.hidden")) }));
        QVERIFY(!locked);
        // Locking a FIFO is refused with a message; opening it to set the attribute would have let
        // the writer go on.
        QVERIFY(message.has_value());
        QVERIFY(writer->stillWaiting());
        QVERIFY(listWriter->stillWaiting());
    }

    void remoteItemsTellOnlyTheirName()
    {
        // Name and extension come from the URL's text alone. Size has no value instead of 0, and
        // hiding is answered with a message, since this item isn't in a local folder.
        FileInfoModel model(QUrl(QStringLiteral("sftp://host/home/report.pdf")));
        QCOMPARE(model.name(), QStringLiteral("report.pdf"));
        QCOMPARE(model.fileExtension(), QStringLiteral("pdf"));
        QVERIFY(!model.canChangeMode());
        QVERIFY(!model.isDirectory());
        QVERIFY(!model.size().has_value());
        model.setHidden(true);
        QVERIFY(model.message().has_value());
    }
};

BRIVEL_TEST_GUI_MAIN(TestFileInfoModel)
#include "tst_fileinfomodel.moc"
