#include "KilledHelper.h"
#include "TestEnvironment.h"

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
// attributes and ACL stay, and so do its other names and a link that leads to it; a list
// changed meanwhile is read again; a temporary name swapped meanwhile is never put in the
// file's place; a killed run's temporary goes at the next sweep. Killed runs are this
// program started again as a helper.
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
        QTest::addColumn<QString>("reached"); // "name", "hard link", "symbolic link"
        QTest::addColumn<bool>("shorter");
        // clang-format off
        QTest::newRow("one name, longer") << "name" << false;
        QTest::newRow("one name, shorter") << "name" << true;
        QTest::newRow("hard link, longer") << "hard link" << false;
        QTest::newRow("hard link, shorter") << "hard link" << true;
        QTest::newRow("symbolic link, longer") << "symbolic link" << false;
        QTest::newRow("symbolic link, shorter") << "symbolic link" << true;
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
        // Someone else's file, where this test may give it away.
        const bool otherOwner = ::geteuid() == 0;
        if (otherOwner)
            QCOMPARE(::chown(enc(real).constData(), 65534, 65534), 0);
        const QString setfacl = QStandardPaths::findExecutable(QStringLiteral("setfacl"));
        const bool acl = !setfacl.isEmpty() && QProcess::execute(setfacl, { "-m", "u:65534:r", real }) == 0;
        char aclBefore[256] = {};
        const ssize_t aclSize
            = acl ? ::getxattr(enc(real).constData(), "system.posix_acl_access", aclBefore, sizeof aclBefore) : -1;
        QString path = real;
        QStringList names { QStringLiteral(".hidden") };
        if (reached == QLatin1String("hard link")) {
            QCOMPARE(::link(enc(real).constData(), enc(m_dir + QStringLiteral("/altro nome")).constData()), 0);
            names << QStringLiteral("altro nome");
        } else if (reached == QLatin1String("symbolic link")) {
            const QString folder = TestEnvironment::makeTempDir(QStringLiteral("collegamento"));
            path = folder + QStringLiteral("/.hidden");
            QCOMPARE(::symlink(enc(real).constData(), enc(path).constData()), 0);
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
            // The same file: its other names, and the link to it, see the new version.
            QCOMPARE(after.st_ino, before.st_ino);
            QCOMPARE(after.st_nlink, before.st_nlink);
            QCOMPARE(contentOf(path), contentOf(real));
        }
        if (reached == QLatin1String("symbolic link")) {
            struct stat link {
            };
            QCOMPARE(::lstat(enc(path).constData(), &link), 0);
            QVERIFY(S_ISLNK(link.st_mode));
        }
        QCOMPARE(othersIn(m_dir, names), QStringList());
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
