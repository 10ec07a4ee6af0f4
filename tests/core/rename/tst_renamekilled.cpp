#include "RenameFolder.h"
#include "TestEnvironment.h"

#include "core/rename/MultiRename.h"
#include "platform/ClaimJournal.h"
#include "platform/JournalSweep.h"

#include <QProcess>

#include <cstdio>
#include <cstring>
#include <unistd.h>

// A batch rename killed with the program (SIGKILL, nothing of it runs after) while its items
// stand under hidden names: the journal's next sweep gives every item a name of its own
// again, never replacing anything. The batch runs in this program started again as a helper.
namespace
{
// The helper's side: `--batch DIR STOP FROM TO [FROM TO]...` renames in DIR and, once STOP
// items have moved (each pass moves every item once), prints "stopped" and waits there.
std::optional<int> helper(int argc, char** argv)
{
    if (argc < 6 || std::strcmp(argv[1], "--batch") != 0)
        return std::nullopt;
    const QString dir = QFile::decodeName(argv[2]);
    const int stop = std::atoi(argv[3]);
    QList<RenamePair> pairs;
    for (int i = 4; i + 1 < argc; i += 2)
        pairs.append({ QUrl::fromLocalFile(dir + QLatin1Char('/') + QFile::decodeName(argv[i])),
            QUrl::fromLocalFile(dir + QLatin1Char('/') + QFile::decodeName(argv[i + 1])) });
    int moves = 0;
    MultiRename::perform(pairs, [&](const QString&, const QString&) {
        if (++moves < stop)
            return;
        std::printf("stopped\n");
        std::fflush(stdout);
        for (;;)
            ::pause();
    });
    return 0;
}
} // namespace

class RenameKilledTest : public QObject
{
    Q_OBJECT

    QString m_dir;

private slots:
    void init() { m_dir = TestEnvironment::makeTempDir(QStringLiteral("lotto")); }

    void killedBatchesGetTheirNamesBack_data()
    {
        QTest::addColumn<int>("stop"); // items moved when the batch is killed
        QTest::addColumn<QStringList>("expected");
        // Two names exchanged and one changed: six moves in all.
        // clang-format off
        QTest::newRow("within the first pass") << 2 << QStringList({ "a=a", "b=b", "x=x" });
        QTest::newRow("between the passes") << 3 << QStringList({ "a=a", "b=b", "x=x" });
        // "a" has taken the name "b": "b" takes its new name "a", "x" goes back.
        QTest::newRow("within the second pass") << 4 << QStringList({ "a=b", "b=a", "x=x" });
        // clang-format on
    }

    void killedBatchesGetTheirNamesBack()
    {
        QFETCH(int, stop);
        QFETCH(QStringList, expected);
        RenameFolder::make(m_dir, { "a", "b", "x" });
        QProcess process;
        process.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--batch"), m_dir, QString::number(stop), "a", "b", "b", "a", "x", "y" });
        QVERIFY(process.waitForStarted());
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT(
            (said += process.readAllStandardOutput()).contains("stopped") || process.state() == QProcess::NotRunning, 60000);
        QVERIFY2(process.state() == QProcess::Running, process.readAllStandardError().constData());
        process.kill();
        process.waitForFinished();
        QVERIFY(RenameFolder::state(m_dir).join(QLatin1Char(' ')).contains(QStringLiteral("TEMP")));

        const JournalSweep::Report report = JournalSweep::run();
        QCOMPARE(report.left.size(), 0);
        QCOMPARE(RenameFolder::state(m_dir), expected);
        QCOMPARE(QDir(QFile::decodeName(ClaimJournal::folder())).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // A batch that ends, well or not, leaves no record behind.
    void finishedBatchesLeaveNoRecord()
    {
        RenameFolder::make(m_dir, { "a", "b" });
        MultiRename::perform({ { QUrl::fromLocalFile(m_dir + "/a"), QUrl::fromLocalFile(m_dir + "/b") },
            { QUrl::fromLocalFile(m_dir + "/b"), QUrl::fromLocalFile(m_dir + "/a") } });
        QCOMPARE(RenameFolder::state(m_dir), QStringList({ "a=b", "b=a" }));
        QCOMPARE(QDir(QFile::decodeName(ClaimJournal::folder())).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
};

BRIVEL_TEST_MAIN_CHILD(RenameKilledTest, helper)
#include "tst_renamekilled.moc"
