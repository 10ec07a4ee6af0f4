#include "KilledHelper.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include "core/base/AppError.h"
#include "core/sessions/RelayFolder.h"
#include "platform/AppPaths.h"
#include "platform/ClaimJournal.h"
#include "platform/FileOps.h"
#include "platform/JournalSweep.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// The local folder a relay between two servers passes its items through: private, in our
// cache, gone with the relay; a killed relay's goes at the next sweep, by proof; and a
// folder that took its name meanwhile is never touched. Killed relays are this program
// started again as a helper.
namespace
{
QStringList journal()
{
    return QDir(QFile::decodeName(ClaimJournal::folder())).entryList(QDir::Files | QDir::Hidden);
}

QStringList relayFolders()
{
    return QDir(RelayFolder::root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// What a relay puts in its folder: a file, and a folder that holds a file and a link.
void fill(const QString& folder)
{
    TestEnvironment::writeFile(folder + QStringLiteral("/brano.txt"), "brano");
    TestEnvironment::writeFile(folder + QStringLiteral("/album/dentro.txt"), "dentro");
    QVERIFY(QFile::link(QStringLiteral("/"), folder + QStringLiteral("/album/radice")));
    QCOMPARE(::chmod(QFile::encodeName(folder + QStringLiteral("/album")).constData(), 0500), 0); // as a server may give it
}

// The helper's side: `--relay` makes a relay folder, fills it, prints its path and waits
// there to be killed.
std::optional<int> helper(int argc, char** argv)
{
    if (argc != 2 || std::strcmp(argv[1], "--relay") != 0)
        return std::nullopt;
    RelayFolder folder;
    fill(folder.path());
    std::printf("made %s\n", QFile::encodeName(folder.path()).constData());
    KilledHelper::stopHere();
}

QString g_stranger; // where swapForStranger put our folder

// Between the check of the folder opened and its removal, our folder is moved away and a
// folder of someone else's takes its name.
void swapForStranger(const QByteArray& path)
{
    g_stranger = QFile::decodeName(path) + QStringLiteral(".nostra");
    QCOMPARE(::rename(path.constData(), QFile::encodeName(g_stranger).constData()), 0);
    TestEnvironment::writeFile(QFile::decodeName(path) + QStringLiteral("/suo.txt"), "di un altro");
}
} // namespace

class RelayFolderTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { QCOMPARE(relayFolders(), QStringList()); }
    void cleanup()
    {
        OwnTemporary::setHook(nullptr);
        TestEnvironment::removeTree(RelayFolder::root());
    }

    // Private, in our cache, written down while it stands, and gone with the relay.
    void madeAndRemoved()
    {
        QString path;
        {
            RelayFolder folder;
            path = folder.path();
            QVERIFY2(path.startsWith(AppPaths::cacheDir() + QStringLiteral("/relay/")), qPrintable(path));
            struct stat st {
            };
            QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
            QVERIFY(S_ISDIR(st.st_mode));
            QCOMPARE(st.st_mode & 07777, mode_t(0700));
            QCOMPARE(journal().size(), 1);
            QVERIFY(ClaimJournal::heldAt(QFile::encodeName(path)));
            fill(path);
        }
        QVERIFY(!FileOps::entryExists(path));
        QCOMPARE(relayFolders(), QStringList());
        QCOMPARE(journal(), QStringList());
    }

    // A relay killed in the middle leaves its folder; the next sweep removes it, proven the
    // folder made, with all it holds.
    void killedRelayIsSwept()
    {
        QString why;
        const std::optional<QByteArray> said = KilledHelper::runUntil({ QStringLiteral("--relay") }, &why);
        QVERIFY2(said, qPrintable(why));
        QVERIFY2(said->startsWith("made "), said->constData());
        const QString path = QFile::decodeName(said->mid(5, said->indexOf('\n') - 5));
        QVERIFY(QFile::exists(path + QStringLiteral("/album/dentro.txt")));

        const JournalSweep::Report report = JournalSweep::run();
        QCOMPARE(report.removed, 1);
        QCOMPARE(report.left.size(), 0);
        QVERIFY(!FileOps::entryExists(path));
        QCOMPARE(journal(), QStringList());
    }

    // A folder that took the name between the check and the removal stays whole, and so it
    // does at the next sweep.
    void strangerAtTheNameStays()
    {
        QString path;
        OwnTemporary::setHook(swapForStranger);
        {
            RelayFolder folder;
            path = folder.path();
            fill(path);
        }
        QCOMPARE(TestFiles::readFile(path + QStringLiteral("/suo.txt")), QByteArray("di un altro"));
        // What was ours, reached through the folder opened, went; the folder itself has no
        // name of ours any more and is left.
        QCOMPARE(
            QDir(g_stranger).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
        const JournalSweep::Report report = JournalSweep::run();
        QCOMPARE(report.removed, 0);
        QCOMPARE(TestFiles::readFile(path + QStringLiteral("/suo.txt")), QByteArray("di un altro"));
        QCOMPARE(journal(), QStringList());
    }

    // A relay folder that can't be made fails the item with the reason, and leaves no record.
    void unmadeFolderIsSaid()
    {
        // A file where the cache's relay folder goes refuses it, to root as well.
        const QString root = RelayFolder::root();
        TestEnvironment::removeTree(root);
        TestEnvironment::writeFile(root, "file");
        try {
            RelayFolder folder;
            QFAIL("made");
        } catch (const AppError& error) {
            QVERIFY2(error.message().startsWith(QStringLiteral("Impossibile creare la cartella temporanea «")),
                qPrintable(error.message()));
        }
        QCOMPARE(journal(), QStringList());
        QVERIFY(QFile::remove(root));
    }
};

BRIVEL_TEST_MAIN_CHILD(RelayFolderTest, helper)
#include "tst_relayfolder.moc"
