#include "core/search/ContentSearch.h"
#include "core/search/SearchEngine.h"
#include "core/search/SearchRoots.h"
#include "core/search/SearchWalk.h"
#include "platform/MountTable.h"

#include "../../support/TestEnvironment.h"
#include "SearchTesting.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest/QtTest>

#include <mutex>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using Attribute = SearchPredicate::Attribute;
using Operator = SearchPredicate::Operator;
using SearchTesting::nameContains;
using SearchTesting::relative;
using SearchTesting::runSearch;

namespace
{
// The test's mounts live in a mount namespace of its own: they vanish with the process,
// whatever happens to it, and nothing else on the machine sees them. Made before the
// application object, while the process has one thread, so that every thread shares it.
struct PrivateMounts {
    static inline QString failure;
    PrivateMounts()
    {
        if (::geteuid() != 0)
            failure = QStringLiteral("mounting needs root");
        else if (::unshare(CLONE_NEWNS) != 0)
            failure = QStringLiteral("no mount namespace of its own: %1").arg(QString::fromLocal8Bit(::strerror(errno)));
        else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            failure = QStringLiteral("mounts can't be made private: %1").arg(QString::fromLocal8Bit(::strerror(errno)));
    }
};

class MountingApplication : private PrivateMounts, public QCoreApplication
{
public:
    MountingApplication(int& argc, char** argv)
        : QCoreApplication(argc, argv)
    {
    }
};

bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << program << arguments.join(' ') << ":" << process.readAll();
        return false;
    }
    return true;
}
} // namespace

// Searches go into the local disks mounted inside the folder they search, as a user who
// keeps a second disk at ~/Dati expects, and never into the kernel's own file systems.
class TestSearchMounts : public QObject
{
    Q_OBJECT

    QString m_home;
    QString m_disk; // a disk image mounted in the home folder
    QString m_kind; // what it is: "ext4" or, where no loop device exists, "tmpfs"
    QStringList m_mounted;

    bool mountDisk(const QString& at)
    {
        if (!QDir().mkpath(at))
            return false;
        const QString contents = TestEnvironment::makeTempDir("contenuto");
        TestEnvironment::writeFile(contents + "/progetti/relazione trovami.txt", "testo con la parola zafferano");
        TestEnvironment::writeFile(contents + "/.nascosto/trovami nascosto", "x");
        const QString image = TestEnvironment::makeTempDir("immagine") + "/disco.img";
        if (!QStandardPaths::findExecutable("mke2fs", { "/usr/sbin", "/sbin" }).isEmpty()
            && run(QStandardPaths::findExecutable("mke2fs", { "/usr/sbin", "/sbin" }),
                { "-q", "-F", "-t", "ext4", "-d", contents, "--", image, "8M" })
            && run("mount", { "-o", "loop", "--", image, at })) {
            m_kind = "ext4";
        } else if (run("mount", { "-t", "tmpfs", "-o", "size=8m", "--", "tmpfs", at })) {
            // No loop device here: a memory file system stands in for the disk.
            m_kind = "tmpfs";
            TestEnvironment::writeFile(at + "/progetti/relazione trovami.txt", "testo con la parola zafferano");
            TestEnvironment::writeFile(at + "/.nascosto/trovami nascosto", "x");
        } else {
            return false;
        }
        m_mounted.prepend(at);
        return true;
    }

    bool mountPseudo(const QString& at)
    {
        if (!QDir().mkpath(at) || !run("mount", { "-t", "proc", "--", "proc", at }))
            return false;
        m_mounted.prepend(at);
        return true;
    }

private slots:
    void initTestCase()
    {
        if (!PrivateMounts::failure.isEmpty())
            QSKIP(qPrintable(PrivateMounts::failure));
        m_home = QDir::homePath();
        m_disk = m_home + "/Dati";
        if (!mountDisk(m_disk))
            QSKIP("neither a disk image nor a memory file system can be mounted here");
        qInfo("the disk in the home folder: %s", qPrintable(m_kind));
        QVERIFY(mountPseudo(m_home + "/Sistema"));
        TestEnvironment::writeFile(m_home + "/Documenti/trovami a casa.txt", "zafferano anche qui");
        struct stat home {
        }, disk {};
        QVERIFY(::stat(QFile::encodeName(m_home).constData(), &home) == 0);
        QVERIFY(::stat(QFile::encodeName(m_disk).constData(), &disk) == 0);
        QVERIFY2(home.st_dev != disk.st_dev, "the disk is not another file system");
    }

    void cleanupTestCase()
    {
        for (const QString& at : std::as_const(m_mounted))
            run("umount", { "--", at });
    }

    void namesInsideAMountedDisk()
    {
        QCOMPARE(relative(m_home, runSearch(nameContains("trovami"), m_home)),
            (QStringList { "Dati/progetti/relazione trovami.txt", "Documenti/trovami a casa.txt" }));
        // Started inside the disk itself, too.
        QCOMPARE(
            relative(m_disk, runSearch(nameContains("relazione"), m_disk)), QStringList { "progetti/relazione trovami.txt" });
    }

    void pseudoFileSystemsAreNeverEntered()
    {
        // The kernel's process list mounted in the home folder is passed over: its folder
        // is met, nothing inside it.
        QCOMPARE(relative(m_home, runSearch(nameContains("cmdline"), m_home)), QStringList {});
        QCOMPARE(relative(m_home, runSearch(nameContains("sistema"), m_home)), QStringList { "Sistema" });
    }

    void contentInsideAMountedDisk()
    {
        QStringList found;
        ContentSearch::scan(
            QUrl::fromLocalFile(m_home), "ZAFFERANO", false, 500, [] { return false; },
            [&](const QUrl& url) { found.append(url.toLocalFile().mid(m_home.size() + 1)); });
        found.sort();
        QCOMPARE(found, (QStringList { "Dati/progetti/relazione trovami.txt", "Documenti/trovami a casa.txt" }));
    }

    void wholeComputerMeetsTheDiskOnce()
    {
        // "Tutto il computer" starts at the home folder and the volumes; the disk in the
        // home folder is walked, and only once however many roots lead to it.
        const QByteArrayList roots = SearchRoots::wholeComputer();
        QCOMPARE(roots.first(), QFile::encodeName(m_home));
        QVERIFY(!roots.contains(QFile::encodeName(m_disk)));
        QStringList paths;
        std::atomic<bool> stop { false };
        std::mutex mutex;
        SearchEngine::runBlocking(nameContains("relazione trovami"), { QFile::encodeName(m_home), QFile::encodeName(m_disk) },
            false, 100, stop, [&](const std::string& path) {
                std::lock_guard lock(mutex);
                paths.append(QFile::decodeName(QByteArray::fromStdString(path)));
            });
        QCOMPARE(paths.size(), 1);
    }

    void liveInsideAMountedDisk()
    {
        SearchEngine search;
        QStringList names;
        bool finished = false;
        search.start(nameContains("trovami"), QUrl::fromLocalFile(m_home), false, [&](const QList<QUrl>& urls, bool done) {
            names = relative(m_home, urls);
            finished = finished || done;
        });
        QTRY_VERIFY(finished);
        QVERIFY(search.watchesEverything());
        TestEnvironment::writeFile(m_disk + "/progetti/trovami dopo.txt", "x");
        QTRY_COMPARE(names,
            (QStringList {
                "Dati/progetti/relazione trovami.txt", "Dati/progetti/trovami dopo.txt", "Documenti/trovami a casa.txt" }));
        QVERIFY(QFile::remove(m_disk + "/progetti/trovami dopo.txt"));
        QTRY_COMPARE(names, (QStringList { "Dati/progetti/relazione trovami.txt", "Documenti/trovami a casa.txt" }));
    }

    void mountKinds()
    {
        const QList<MountTable::Entry> table = MountTable::read();
        auto kindAt = [&](const QString& at) {
            for (const MountTable::Entry& e : table) {
                if (e.mountPoint == at)
                    return std::optional<MountTable::Kind>(MountTable::kindOf(e));
            }
            return std::optional<MountTable::Kind>();
        };
        QCOMPARE(kindAt(m_disk), m_kind == "ext4" ? MountTable::Kind::disk : MountTable::Kind::memory);
        QCOMPARE(kindAt(m_home + "/Sistema"), MountTable::Kind::pseudo);
        // A device the table does not list is a btrfs subvolume, part of its parent's disk.
        const SearchWalk::Mounts mounts = SearchWalk::Mounts::current();
        struct stat home {
        }, system {};
        QVERIFY(::stat(QFile::encodeName(m_home).constData(), &home) == 0);
        QVERIFY(::stat(QFile::encodeName(m_home + "/Sistema").constData(), &system) == 0);
        QVERIFY(!mounts.enters(home.st_dev, system.st_dev));
        QVERIFY(mounts.enters(home.st_dev, makedev(4095, 1048575)));
    }
};

BRIVEL_TEST_MAIN_WITH(MountingApplication, TestSearchMounts)
#include "tst_searchmounts.moc"
