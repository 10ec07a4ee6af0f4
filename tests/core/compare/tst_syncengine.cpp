#include "core/compare/SyncEngine.h"

#include "../../support/TestEnvironment.h"
#include "../../support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest/QtTest>
#include <fcntl.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace
{
const char* statusName(SyncStatus s)
{
    static const char* names[]
        = { "onlyLeft", "onlyRight", "leftNewer", "rightNewer", "different", "typeMismatch", "identical", "folder" };
    return names[int(s)];
}

// "id:status[*][!]" per entry, "*" marking a folder with changes, "!" an entry that
// could not be read.
QString describe(const QList<SyncEntry>& entries)
{
    QStringList out;
    for (const SyncEntry& e : entries)
        out << e.id + QLatin1Char(':') + QLatin1String(statusName(e.status)) + (e.hasChanges ? QStringLiteral("*") : QString())
                + (e.error.isEmpty() ? QString() : QStringLiteral("!"));
    return out.join(QLatin1Char(' '));
}
} // namespace

class TestSyncEngine : public QObject
{
    Q_OBJECT

private slots:
    void scan_data()
    {
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QStringList>("right");
        QTest::addColumn<bool>("content");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QStringList() << QStringList() << false << false << "";
        QTest::newRow("one each side") << QStringList { "a.txt=a" } << QStringList { "B.txt=b" } << false << false
                                       << "a.txt:onlyLeft B.txt:onlyRight";
        QTest::newRow("finder order") << QStringList { "file10=1", "Folder/", "file2=2" } << QStringList() << false << false
                                      << "file2:onlyLeft file10:onlyLeft Folder:onlyLeft";
        QTest::newRow("folder against file")
            << QStringList { "x/", "x/in=1" } << QStringList { "x=1" } << false << false << "x:typeMismatch";
        QTest::newRow("one-sided folder") << QStringList { "d/", "d/1=1", "d/2=2" } << QStringList() << false << false
                                          << "d:onlyLeft";
        QTest::newRow("two seconds apart") << QStringList { "f=ab@1000" } << QStringList { "f=cd@1002" } << false << false
                                           << "f:identical";
        QTest::newRow("sizes differ, same time")
            << QStringList { "f=ab@1000" } << QStringList { "f=abc@1002" } << false << false << "f:different";
        QTest::newRow("just past the tolerance")
            << QStringList { "f=ab@1000" } << QStringList { "f=ab@1002.5" } << false << false << "f:rightNewer";
        QTest::newRow("same dates, other bytes")
            << QStringList { "f=ab@1000" } << QStringList { "f=cd@1000" } << false << false << "f:identical";
        QTest::newRow("same dates, other bytes, content")
            << QStringList { "f=ab@1000" } << QStringList { "f=cd@1000" } << true << false << "f:different";
        QTest::newRow("same bytes a day apart")
            << QStringList { "f=ab@100000" } << QStringList { "f=ab@13600" } << false << false << "f:leftNewer";
        QTest::newRow("same bytes a day apart, content")
            << QStringList { "f=ab@100000" } << QStringList { "f=ab@13600" } << true << false << "f:identical";
        QTest::newRow("changes deep inside")
            << QStringList { "d/e/f.txt=1@5", "d/g=1", "s/h=1" } << QStringList { "d/e/f.txt=2@5000", "d/g=1", "s/h=1" } << false
            << false << "d:folder* d/e:folder* d/e/f.txt:rightNewer d/g:identical s:folder s/h:identical";
        QTest::newRow("hidden and .DS_Store")
            << QStringList { ".DS_Store=x", ".hidden=x" } << QStringList() << false << false << "";
        QTest::newRow("hidden included") << QStringList { ".DS_Store=x", ".hidden=x" } << QStringList() << false << true
                                         << ".hidden:onlyLeft";
        QTest::newRow("link to a folder against a folder") << QStringList { "real/", "l->real" } << QStringList { "real/", "l/" }
                                                           << false << false << "l:typeMismatch real:folder";
        QTest::newRow("links by their text")
            << QStringList { "a->x1", "b->x1" } << QStringList { "a->x1", "b->x2" } << true << false << "a:identical b:different";
        QTest::newRow("case twins") << QStringList { "Readme=1" } << QStringList { "README=1" } << false << false
                                    << "README:onlyRight Readme:onlyLeft";
        QTest::newRow("canonical twins stay two")
            << QStringList { QStringLiteral("caf\u00e9=1") } << QStringList { QStringLiteral("cafe\u0301=1") } << false << false
            << QStringLiteral("cafe\u0301:onlyRight caf\u00e9:onlyLeft");
        QTest::newRow("pipes are never read") << QStringList { "p|" } << QStringList { "p|" } << true << false << "p:different!";
        QTest::newRow("a pipe against a file") << QStringList { "p|" } << QStringList { "p=" } << true << false << "p:different!";
        QTest::newRow("contents compared on several threads, in place")
            << QStringList { "d/", "d/1=uno@5", "d/2=due@5", "d/3=tre@5", "d/e/", "d/e/4=quattro@5", "5=cinque@5", "6=sei@5" }
            << QStringList { "d/", "d/1=uno@9000", "d/2=DUE@5", "d/3=tre@5", "d/e/", "d/e/4=quattro@5", "5=cinque@5",
                   "6=SEI@9000" }
            << true << false
            << "5:identical 6:rightNewer d:folder* d/1:identical d/2:different d/3:identical d/e:folder d/e/4:identical";
    }
    void scan()
    {
        QFETCH(QStringList, left);
        QFETCH(QStringList, right);
        QFETCH(bool, content);
        QFETCH(bool, hidden);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        TestFiles::createFiles(dir.path() + QStringLiteral("/L"), left);
        TestFiles::createFiles(dir.path() + QStringLiteral("/R"), right);
        // Pipes (and their twins) get the same time so that only their content could tell
        // them apart.
        for (const QString& side : { QStringLiteral("/L/p"), QStringLiteral("/R/p") }) {
            struct timeval times[2] = { { 1000, 0 }, { 1000, 0 } };
            ::lutimes(QFile::encodeName(dir.path() + side).constData(), times);
        }
        const SyncEngine::Result r
            = SyncEngine::scan(dir.path() + QStringLiteral("/L"), dir.path() + QStringLiteral("/R"), content, hidden);
        QCOMPARE(describe(r.entries), expected);
    }

    void entryFields()
    {
        QTemporaryDir dir;
        TestFiles::createFiles(dir.path() + QStringLiteral("/L"), { "x/", "d/", "d/e/", "d/e/f=1" });
        TestFiles::createFiles(dir.path() + QStringLiteral("/R"), { "x=abc@2000", "d/", "d/e/", "d/e/f=22" });
        const auto r = SyncEngine::scan(dir.path() + QStringLiteral("/L"), dir.path() + QStringLiteral("/R"), false, false);
        QCOMPARE(r.entries.size(), 4);
        const SyncEntry& f = r.entries[2];
        QCOMPARE(f.id, QStringLiteral("d/e/f"));
        QCOMPARE(f.name, QStringLiteral("f"));
        QCOMPARE(f.depth, 2);
        QCOMPARE(f.left->size, 1);
        QCOMPARE(f.right->size, 2);
        const SyncEntry& x = r.entries[3];
        QVERIFY(!x.isDirectory);
        QVERIFY(!x.left->size);
        QCOMPARE(x.right->modified, QDateTime::fromSecsSinceEpoch(2000, Qt::UTC));
    }

    // A name that is not UTF-8 keeps its bytes: its twin on the other side is found by
    // them, and the entry says that its text is not the name.
    void namesThatAreNotUtf8()
    {
        QTemporaryDir dir;
        // QTemporaryDir removes by QString names, which can't spell these bytes: they go by
        // their own, or the folder would stay behind.
        const auto removeRawNames = qScopeGuard([&dir] {
            for (const char* side : { "/L", "/R" })
                ::unlink((QFile::encodeName(dir.path()) + side + "/caf\xe9").constData());
        });
        for (const char* side : { "/L", "/R" }) {
            QDir().mkpath(dir.path() + QLatin1String(side));
            const QByteArray path = QFile::encodeName(dir.path()) + side + "/caf\xe9";
            QFile f;
            QVERIFY(f.open(
                ::fdopen(::open(path.constData(), O_CREAT | O_WRONLY, 0644), "w"), QIODevice::WriteOnly, QFile::AutoCloseHandle));
            f.write("x");
        }
        const auto r = SyncEngine::scan(dir.path() + QStringLiteral("/L"), dir.path() + QStringLiteral("/R"), true, false);
        QCOMPARE(r.entries.size(), 1);
        QCOMPARE(r.entries[0].status, SyncStatus::identical);
        QVERIFY(!r.entries[0].exactName);
        QCOMPARE(r.entries[0].rawId, QByteArray("caf\xe9"));
    }

    // A folder that can't be listed is never taken for an empty one: its contents on the
    // other side are not "only right" (a mirror would remove them). A pair of files whose
    // contents can't be read is an error too, never a difference (a copy would replace the
    // readable side, then fail to read the other).
    void unreadableFolderIsLeftAlone()
    {
        QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/brivel-sync-XXXXXX"));
        TestFiles::createFiles(dir.path() + QStringLiteral("/L"), { "closed/", "closed/a=1", "open/", "open/b=1", "open/s=1" });
        TestFiles::createFiles(
            dir.path() + QStringLiteral("/R"), { "closed/", "closed/a=1", "closed/only=1", "open/", "open/s=1" });
        const auto all = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
        for (const QString& p : { QString(), QStringLiteral("/L"), QStringLiteral("/R"), QStringLiteral("/L/open"),
                 QStringLiteral("/R/open"), QStringLiteral("/R/closed") })
            QFile::setPermissions(dir.path() + p, all);
        QFile::setPermissions(dir.path() + QStringLiteral("/L/closed"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(dir.path() + QStringLiteral("/L/open/s"), QFile::ReadOwner | QFile::WriteOwner);
        QFile::setPermissions(dir.path() + QStringLiteral("/R/open/s"), QFile::ReadOwner | QFile::ReadOther);
        QProcess child;
        const QStringList args { QStringLiteral("--child-scan"), dir.path() + QStringLiteral("/L"),
            dir.path() + QStringLiteral("/R") };
        if (TestEnvironment::isRoot())
            child.start(
                QStringLiteral("setpriv"), TestEnvironment::asUnprivileged(QCoreApplication::applicationFilePath(), args));
        else
            child.start(QCoreApplication::applicationFilePath(), args);
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(),
            QStringLiteral("closed:folder*! open:folder* open/b:onlyLeft open/s:different!"));
    }
};

namespace
{
// The helper the tests start in a process of its own.
std::optional<int> runChild(int argc, char** argv)
{
    if (!(argc >= 4 && qstrcmp(argv[1], "--child-scan") == 0))
        return std::nullopt;
    QCoreApplication app(argc, argv);
    const auto r = SyncEngine::scan(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), true, false);
    QStringList out;
    for (const SyncEntry& e : r.entries)
        out << e.id + QLatin1Char(':') + QLatin1String(statusName(e.status)) + (e.hasChanges ? QStringLiteral("*") : QString())
                + (e.error.isEmpty() ? QString() : QStringLiteral("!"));
    QTextStream(stdout) << out.join(QLatin1Char(' ')) << '\n';
    return 0;
}
} // namespace

BRIVEL_TEST_MAIN_CHILD(TestSyncEngine, runChild)

#include "tst_syncengine.moc"
