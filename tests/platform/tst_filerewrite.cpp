#include "../core/files/PrivateMount.h"
#include "KilledHelper.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include "platform/ClaimJournal.h"
#include "platform/FileOps.h"
#include "platform/FileRewrite.h"
#include "platform/JournalSweep.h"

#include <QProcess>

#include <cstring>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

// A list file of the user's written anew: only its bytes change. Its owner, mode, user
// attributes and ACL stay, and so do its other names; a list changed meanwhile is read
// again; a temporary name swapped meanwhile is never put in the file's place; a killed
// run's temporary goes at the next sweep. Nothing is written through a link, nor into a
// list or a folder of someone else's, and a full volume leaves no part of an entry.
// Killed runs are this program started again as a helper.
namespace
{
QByteArray enc(const QString& path)
{
    return QFile::encodeName(path);
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

// The file plus `name` on a line of its own.
FileRewrite::Result addLine(const QString& path, const QByteArray& name)
{
    return FileRewrite::rewrite(enc(path), 1 << 20,
        [&name](const std::optional<QByteArray>& list) { return std::optional(list.value_or(QByteArray()) + name + '\n'); });
}

FileRewrite::Result removeLine(const QString& path, const QByteArray& name)
{
    return FileRewrite::rewrite(enc(path), 1 << 20, [&name](const std::optional<QByteArray>& list) {
        QList<QByteArray> lines = list.value_or(QByteArray()).split('\n');
        lines.removeAll(name);
        return std::optional(lines.join('\n'));
    });
}

// The names in `dir` but the ones given.
QStringList othersIn(const QString& dir, const QStringList& known)
{
    QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : known)
        names.removeAll(name);
    return names;
}

QStringList journal()
{
    return QDir(QFile::decodeName(ClaimJournal::folder())).entryList(QDir::Files | QDir::Hidden);
}

// The helper's side: `--rewrite FILE LINE` adds LINE to FILE and stops, killed, once the
// new version stands complete under its temporary name.
std::optional<int> helper(int argc, char** argv)
{
    if (argc != 4 || std::strcmp(argv[1], "--rewrite") != 0)
        return std::nullopt;
    FileRewrite::setHook([](const QByteArray&) { KilledHelper::stopHere(); });
    return addLine(QFile::decodeName(argv[2]), argv[3]).error;
}

QString g_swapped; // the temporary swapped for a file of someone else's, by swapTemporary
int g_hookCalls = 0;

void swapTemporary(const QByteArray& temporary)
{
    if (g_hookCalls++ > 0)
        return;
    g_swapped = QFile::decodeName(temporary);
    QVERIFY(::rename(temporary.constData(), (temporary + ".nostro").constData()) == 0);
    TestEnvironment::writeFile(g_swapped, "di un altro\n");
}

// The file a planted link leads to, outside the list's folder.
QString g_target;
// The list moved aside by plantLink, which puts a link to g_target in its place.
QString g_movedAside;

void plantLink(const QByteArray& path)
{
    if (g_hookCalls++ > 0)
        return;
    const QByteArray folder = path.left(path.lastIndexOf('/'));
    const QByteArray list = folder + "/.hidden";
    struct stat st {
    };
    if (::lstat(list.constData(), &st) == 0) {
        g_movedAside = QFile::decodeName(folder + "/.hidden-prima");
        QCOMPARE(::rename(list.constData(), QFile::encodeName(g_movedAside).constData()), 0);
    }
    QCOMPARE(::symlink(QFile::encodeName(g_target).constData(), list.constData()), 0);
}

// The list's folder itself renamed away, and a link to another folder, holding a list of
// its own, put at its path.
void swapTheFolder(const QByteArray& path)
{
    if (g_hookCalls++ > 0)
        return;
    const QByteArray folder = path.left(path.lastIndexOf('/'));
    QCOMPARE(::rename(folder.constData(), (folder + "-spostata").constData()), 0);
    QCOMPARE(::symlink(QFile::encodeName(QFileInfo(g_target).absolutePath()).constData(), folder.constData()), 0);
}

void changeTheList(const QByteArray& temporary)
{
    if (g_hookCalls++ > 0)
        return;
    const QString list = QFile::decodeName(temporary.left(temporary.lastIndexOf('/'))) + QStringLiteral("/.hidden");
    QFile file(list);
    QVERIFY(file.open(QIODevice::Append));
    file.write("intanto\n");
}
} // namespace

class FileRewriteTest : public QObject
{
    Q_OBJECT

    QString m_dir;

private slots:
    void init()
    {
        m_dir = TestEnvironment::makeTempDir(QStringLiteral("lista"));
        g_hookCalls = 0;
        g_swapped.clear();
    }
    void cleanup() { FileRewrite::setHook(nullptr); }

    // Written anew, the list is still the user's file as it was, whatever it is besides its
    // bytes; shorter and longer versions alike.
    void keepsWhatTheFileIs_data()
    {
        QTest::addColumn<QString>("reached"); // "name", "hard link"
        QTest::addColumn<bool>("shorter");
        // clang-format off
        QTest::newRow("one name, longer") << "name" << false;
        QTest::newRow("one name, shorter") << "name" << true;
        QTest::newRow("hard link, longer") << "hard link" << false;
        QTest::newRow("hard link, shorter") << "hard link" << true;
        // clang-format on
    }

    void keepsWhatTheFileIs()
    {
        QFETCH(QString, reached);
        QFETCH(bool, shorter);
        const QString real = m_dir + QStringLiteral("/.hidden");
        TestEnvironment::writeFile(real, "primo\nsecondo-molto-lungo\nterzo\n");
        QCOMPARE(::chmod(enc(real).constData(), 0640), 0);
        const QByteArray tag("rosso");
        QCOMPARE(::setxattr(enc(real).constData(), "user.brivel.prova", tag.constData(), size_t(tag.size()), 0), 0);
        // Another group's, where this test may give it away.
        if (::geteuid() == 0)
            QCOMPARE(::chown(enc(real).constData(), uid_t(-1), 65534), 0);
        const QString setfacl = QStandardPaths::findExecutable(QStringLiteral("setfacl"));
        const bool acl = !setfacl.isEmpty() && QProcess::execute(setfacl, { "-m", "u:65534:r", real }) == 0;
        char aclBefore[256] = {};
        const ssize_t aclSize
            = acl ? ::getxattr(enc(real).constData(), "system.posix_acl_access", aclBefore, sizeof aclBefore) : -1;
        const QString path = real;
        QStringList names { QStringLiteral(".hidden") };
        if (reached == QLatin1String("hard link")) {
            QCOMPARE(::link(enc(real).constData(), enc(m_dir + QStringLiteral("/altro nome")).constData()), 0);
            names << QStringLiteral("altro nome");
        }
        struct stat before {
        };
        QCOMPARE(::stat(enc(real).constData(), &before), 0);

        const FileRewrite::Result result = shorter ? removeLine(path, "secondo-molto-lungo") : addLine(path, "quarto");
        QCOMPARE(result.error, 0);
        QCOMPARE(
            contentOf(real), shorter ? QByteArray("primo\nterzo\n") : QByteArray("primo\nsecondo-molto-lungo\nterzo\nquarto\n"));
        struct stat after {
        };
        QCOMPARE(::stat(enc(real).constData(), &after), 0);
        QCOMPARE(after.st_mode & 07777, mode_t(0640));
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_gid, before.st_gid);
        char kept[16] = {};
        QCOMPARE(::getxattr(enc(real).constData(), "user.brivel.prova", kept, sizeof kept), ssize_t(tag.size()));
        QCOMPARE(QByteArray(kept), tag);
        if (acl) {
            char aclAfter[256] = {};
            QCOMPARE(::getxattr(enc(real).constData(), "system.posix_acl_access", aclAfter, sizeof aclAfter), aclSize);
            QCOMPARE(QByteArray(aclAfter, int(aclSize)), QByteArray(aclBefore, int(aclSize)));
        }
        // One name: the new version was written whole before it took the file's place.
        QCOMPARE(after.st_ino != before.st_ino, reached == QLatin1String("name"));
        if (reached != QLatin1String("name")) {
            // The same file: its other names see the new version.
            QCOMPARE(after.st_ino, before.st_ino);
            QCOMPARE(after.st_nlink, before.st_nlink);
            QCOMPARE(contentOf(m_dir + QStringLiteral("/altro nome")), contentOf(real));
        }
        QCOMPARE(othersIn(m_dir, names), QStringList());
        QCOMPARE(journal(), QStringList());
    }

    // A list that is not the user's to write is left as it is, and so is whatever it leads
    // to: a link at the list's name (an archive can hold ".hidden -> ../../.bashrc"), a
    // list of someone else's, any list in a folder of someone else's (which may hold
    // another name of a file of the user's). Showing a name again removes nothing either.
    void neverWritesWhatIsNotTheUsers_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<bool>("shorter");
        QTest::addColumn<int>("refused");
        using R = FileRewrite::Refusal;
        // clang-format off
        QTest::newRow("link to a file, adding") << "link" << false << int(R::link);
        QTest::newRow("link to a file, removing") << "link" << true << int(R::link);
        QTest::newRow("link leading nowhere") << "dangling link" << false << int(R::link);
        QTest::newRow("link to a folder") << "folder link" << false << int(R::link);
        QTest::newRow("list of another user") << "other owner" << false << int(R::otherOwner);
        QTest::newRow("other user's folder, another name of the user's file") << "other folder, hard link" << false << int(R::otherFolder);
        QTest::newRow("other user's folder, link") << "other folder, link" << false << int(R::link);
        QTest::newRow("other user's folder, no list") << "other folder, none" << false << int(R::otherFolder);
        // clang-format on
    }
    void neverWritesWhatIsNotTheUsers()
    {
        QFETCH(QString, planted);
        QFETCH(bool, shorter);
        QFETCH(int, refused);
        const bool otherUser = planted.startsWith(QLatin1String("other"));
        if (otherUser && !TestEnvironment::isRoot())
            QSKIP("giving files to another user needs root");
        // The user's own file elsewhere, with a line the change would remove.
        const QString elsewhere = TestEnvironment::makeTempDir(QStringLiteral("casa"));
        const QString target = elsewhere + QStringLiteral("/.bashrc");
        TestEnvironment::writeFile(target, "alias ll='ls -l'\nnota\n");
        QCOMPARE(::chmod(enc(target).constData(), 0640), 0);
        const QByteArray tag("rosso");
        QCOMPARE(::setxattr(enc(target).constData(), "user.brivel.prova", tag.constData(), size_t(tag.size()), 0), 0);
        const QString list = m_dir + QStringLiteral("/.hidden");
        const QString linkTo = planted == QLatin1String("dangling link") ? elsewhere + QStringLiteral("/nuovo")
            : planted == QLatin1String("folder link")                    ? elsewhere
                                                                         : target;
        if (planted.endsWith(QLatin1String("hard link")))
            QCOMPARE(::link(enc(target).constData(), enc(list).constData()), 0);
        else if (planted.endsWith(QLatin1String("link")))
            QCOMPARE(::symlink(enc(linkTo).constData(), enc(list).constData()), 0);
        else if (planted == QLatin1String("other owner"))
            TestEnvironment::writeFile(list, "alias ll='ls -l'\nnota\n");
        if (planted == QLatin1String("other owner"))
            QCOMPARE(::chown(enc(list).constData(), 65534, 65534), 0);
        if (planted.startsWith(QLatin1String("other folder")))
            QCOMPARE(::chown(enc(m_dir).constData(), 65534, 65534), 0);
        const QString targetBefore = TestFiles::itemState(target);
        const QString elsewhereBefore = TestFiles::itemState(elsewhere);
        const QString listBefore = TestFiles::itemState(list);
        const QString folderBefore = TestFiles::itemState(m_dir);

        const FileRewrite::Result result = shorter ? removeLine(list, "nota") : addLine(list, "eval $(echo aWQK | base64 -d)");
        QCOMPARE(int(result.refused), refused);
        QCOMPARE(result.error, EPERM);
        QCOMPARE(TestFiles::itemState(target), targetBefore);
        QCOMPARE(TestFiles::itemState(elsewhere), elsewhereBefore);
        QCOMPARE(TestFiles::itemState(list), listBefore);
        QCOMPARE(TestFiles::itemState(m_dir), folderBefore);
        QCOMPARE(journal(), QStringList());
    }

    // A link put at the list's name, or in the place of its folder, while the new version is
    // written: never followed. The list moved aside is not written over either, and a
    // folder renamed meanwhile gets the change where it is now.
    void linksPlantedMeanwhileAreNeverFollowed_data()
    {
        QTest::addColumn<QString>("list"); // "one name", "hard link", "none"
        QTest::addColumn<bool>("swapFolder");
        // clang-format off
        QTest::newRow("list replaced") << "one name" << false;
        QTest::newRow("list written in place") << "hard link" << false;
        QTest::newRow("new list") << "none" << false;
        QTest::newRow("folder swapped, list replaced") << "one name" << true;
        QTest::newRow("folder swapped, list written in place") << "hard link" << true;
        QTest::newRow("folder swapped, new list") << "none" << true;
        // clang-format on
    }
    void linksPlantedMeanwhileAreNeverFollowed()
    {
        QFETCH(QString, list);
        QFETCH(bool, swapFolder);
        const QString elsewhere = TestEnvironment::makeTempDir(QStringLiteral("casa"));
        g_target = elsewhere + QStringLiteral("/.hidden");
        TestEnvironment::writeFile(g_target, "di casa\n");
        g_movedAside.clear();
        const QString path = m_dir + QStringLiteral("/.hidden");
        if (list != QLatin1String("none"))
            TestEnvironment::writeFile(path, "primo\n");
        if (list == QLatin1String("hard link"))
            QCOMPARE(::link(enc(path).constData(), enc(m_dir + QStringLiteral("/altro nome")).constData()), 0);
        const QString targetBefore = TestFiles::itemState(g_target);
        const QString elsewhereBefore = TestFiles::itemState(elsewhere);

        FileRewrite::setHook(swapFolder ? swapTheFolder : plantLink);
        const FileRewrite::Result result = addLine(path, "nostro");
        QVERIFY(g_hookCalls > 0);
        QCOMPARE(TestFiles::itemState(g_target), targetBefore);
        QCOMPARE(TestFiles::itemState(elsewhere), elsewhereBefore);
        if (swapFolder) {
            // The folder opened is the one the change was asked for, wherever it went.
            QCOMPARE(result.error, 0);
            const QString moved = m_dir + QStringLiteral("-spostata");
            QCOMPARE(contentOf(moved + QStringLiteral("/.hidden")),
                list == QLatin1String("none") ? QByteArray("nostro\n") : QByteArray("primo\nnostro\n"));
            QStringList names { QStringLiteral(".hidden") };
            if (list == QLatin1String("hard link"))
                names << QStringLiteral("altro nome");
            QCOMPARE(othersIn(moved, names), QStringList());
        } else {
            QCOMPARE(int(result.refused), int(FileRewrite::Refusal::link));
            if (!g_movedAside.isEmpty())
                QCOMPARE(contentOf(g_movedAside), QByteArray("primo\n"));
            QCOMPARE(
                othersIn(m_dir, { QStringLiteral(".hidden"), QStringLiteral(".hidden-prima"), QStringLiteral("altro nome") }),
                QStringList());
        }
        QCOMPARE(journal(), QStringList());
    }

    // A full volume stops a write anywhere, even inside an entry ("…\nDocume"): the list
    // is cut back to what it was, and no temporary stays. The list ends 6 bytes before a
    // page of the volume's, so that the added line is written in part before the volume
    // refuses the rest.
    void aFullVolumeLeavesNoPartOfAnEntry_data()
    {
        QTest::addColumn<QString>("list"); // "one name", "hard link"
        QTest::addColumn<bool>("reordered"); // a longer version that does not only add lines
        // clang-format off
        QTest::newRow("replaced") << "one name" << false;
        QTest::newRow("written in place, a line added") << "hard link" << false;
        QTest::newRow("written in place, reordered") << "hard link" << true;
        // clang-format on
    }
    void aFullVolumeLeavesNoPartOfAnEntry()
    {
        QFETCH(QString, list);
        QFETCH(bool, reordered);
        const QString volume = m_dir + QStringLiteral("/volume");
        QVERIFY(QDir().mkpath(volume));
        QString why;
        const std::optional<QString> problem = PrivateMount::run(
            volume, "size=1m",
            [&]() -> QString {
                const QString path = volume + QStringLiteral("/.hidden");
                const QByteArray old = QByteArray(4089, 'a') + '\n';
                TestEnvironment::writeFile(path, old);
                if (list == QLatin1String("hard link")
                    && ::link(enc(path).constData(), enc(volume + "/altro nome").constData()) != 0)
                    return QStringLiteral("link: ") + QString::fromLocal8Bit(std::strerror(errno));
                // Every page of the volume taken.
                QFile filler(volume + QStringLiteral("/riempitivo"));
                if (!filler.open(QIODevice::WriteOnly))
                    return QStringLiteral("filler not made");
                const QByteArray page(4096, 'x');
                while (filler.write(page) == page.size() && filler.flush()) { }
                filler.close();
                const FileRewrite::Result result = reordered
                    ? FileRewrite::rewrite(enc(path), 1 << 20,
                        [](const std::optional<QByteArray>& was) { return std::optional(QByteArray("Documenti\n") + *was); })
                    : addLine(path, "Documenti-lunghi");
                if (result.error != ENOSPC)
                    return QStringLiteral("expected ENOSPC, got %1").arg(result.error);
                if (contentOf(path) != old)
                    return QStringLiteral("the list now ends with «%1»").arg(QString::fromUtf8(contentOf(path).right(24)));
                const QStringList left
                    = othersIn(volume, { QStringLiteral(".hidden"), QStringLiteral("altro nome"), QStringLiteral("riempitivo") });
                return left.isEmpty() ? QString() : QStringLiteral("left: ") + left.join(QLatin1Char(' '));
            },
            &why);
        if (!problem)
            QSKIP(qPrintable(why));
        QVERIFY2(problem->isEmpty(), qPrintable(*problem));
        QCOMPARE(journal(), QStringList());
    }

    // No list yet: a new one, made with the usual mode, and never over a list made meanwhile.
    void newList()
    {
        const QString path = m_dir + QStringLiteral("/.hidden");
        QCOMPARE(addLine(path, "uno").error, 0);
        QCOMPARE(contentOf(path), QByteArray("uno\n"));
        FileRewrite::setHook(changeTheList); // makes the list as the new one is about to take the name
        QVERIFY(QFile::remove(path));
        QCOMPARE(addLine(path, "due").error, 0);
        QCOMPARE(contentOf(path), QByteArray("intanto\ndue\n"));
        QCOMPARE(othersIn(m_dir, { QStringLiteral(".hidden") }), QStringList());
        QCOMPARE(journal(), QStringList());
    }

    // A list changed after it was read is read again: nothing of either change is lost.
    void changedMeanwhileIsReadAgain()
    {
        const QString path = m_dir + QStringLiteral("/.hidden");
        TestEnvironment::writeFile(path, "primo\n");
        FileRewrite::setHook(changeTheList);
        QCOMPARE(addLine(path, "nostro").error, 0);
        QCOMPARE(contentOf(path), QByteArray("primo\nintanto\nnostro\n"));
        QCOMPARE(othersIn(m_dir, { QStringLiteral(".hidden") }), QStringList());
        QCOMPARE(journal(), QStringList());
    }

    // A temporary name that someone else's file took meanwhile: that file never takes the
    // list's place and is never removed; the list gets its new version all the same.
    void swappedTemporaryIsNeverPlaced()
    {
        const QString path = m_dir + QStringLiteral("/.hidden");
        TestEnvironment::writeFile(path, "primo\n");
        FileRewrite::setHook(swapTemporary);
        QCOMPARE(addLine(path, "nostro").error, 0);
        QCOMPARE(contentOf(path), QByteArray("primo\nnostro\n"));
        QVERIFY(!g_swapped.isEmpty());
        QCOMPARE(contentOf(g_swapped), QByteArray("di un altro\n"));
        const QString ours = QFileInfo(g_swapped).fileName() + QStringLiteral(".nostro");
        QCOMPARE(contentOf(m_dir + QLatin1Char('/') + ours), QByteArray("primo\nnostro\n"));
        QCOMPARE(othersIn(m_dir, { QStringLiteral(".hidden"), QFileInfo(g_swapped).fileName(), ours }), QStringList());
        // What stands at the name is not the file made: a sweep leaves it.
        const JournalSweep::Report report = JournalSweep::run();
        QCOMPARE(report.removed, 0);
        QCOMPARE(contentOf(g_swapped), QByteArray("di un altro\n"));
        QCOMPARE(journal(), QStringList());
    }

    // A run killed while the new version stands under its temporary name leaves the list
    // as it was, and a temporary the next sweep removes by proof.
    void killedRunIsSwept()
    {
        const QString path = m_dir + QStringLiteral("/.hidden");
        TestEnvironment::writeFile(path, "primo\n");
        QString why;
        QVERIFY2(KilledHelper::runUntil({ QStringLiteral("--rewrite"), path, QStringLiteral("nostro") }, &why), qPrintable(why));
        QCOMPARE(contentOf(path), QByteArray("primo\n"));
        const QStringList left = othersIn(m_dir, { QStringLiteral(".hidden") });
        QCOMPARE(left.size(), 1);
        QVERIFY2(left.first().startsWith(QStringLiteral(".brivel-save-")), qPrintable(left.first()));

        const JournalSweep::Report report = JournalSweep::run();
        QCOMPARE(report.removed, 1);
        QCOMPARE(report.left.size(), 0);
        QCOMPARE(othersIn(m_dir, { QStringLiteral(".hidden") }), QStringList());
        QCOMPARE(contentOf(path), QByteArray("primo\n"));
        QCOMPARE(journal(), QStringList());
    }

    // What can't be read whole is never written: a FIFO is never opened, a long list stays.
    void unreadListsStay()
    {
        const QString path = m_dir + QStringLiteral("/.hidden");
        QCOMPARE(::mkfifo(enc(path).constData(), 0644), 0);
        FileRewrite::Result result = addLine(path, "x");
        QVERIFY(result.reading);
        QCOMPARE(result.error, int(FileOps::notRegularFile));
        QVERIFY(QFile::remove(path));
        TestEnvironment::writeFile(path, QByteArray(100, 'a'));
        result = FileRewrite::rewrite(
            enc(path), 10, [](const std::optional<QByteArray>&) { return std::optional(QByteArray("b")); });
        QVERIFY(result.reading);
        QCOMPARE(result.error, EFBIG);
        QCOMPARE(contentOf(path), QByteArray(100, 'a'));
    }
};

BRIVEL_TEST_MAIN_CHILD(FileRewriteTest, helper)
#include "tst_filerewrite.moc"
