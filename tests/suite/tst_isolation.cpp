#include "TestEnvironment.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryFile>

#include <cstdio>
#include <sys/stat.h>

namespace
{
int modeOf(const QString& path)
{
    struct stat st {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

dev_t deviceOf(const QString& path)
{
    struct stat st {
    };
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_dev;
}

// A test's helper process: isolates itself, leaves a file in its temporary folder and its
// other volume, says where, and ends (its roots go with it).
std::optional<int> runChild(int argc, char** argv)
{
    if (argc != 2 || qstrcmp(argv[1], "--child-leaves-files") != 0)
        return std::nullopt;
    TestEnvironment::isolate();
    const QString other = TestEnvironment::otherVolume();
    TestEnvironment::writeFile(QDir::tempPath() + QStringLiteral("/lasciato"), "x");
    TestEnvironment::writeFile(other + QStringLiteral("/lasciato"), "x");
    std::printf("%s\n%s\n%s\n", qPrintable(TestEnvironment::root()), qPrintable(QDir::tempPath()), qPrintable(other));
    return 0;
}
} // namespace

// The suite's own isolation: a test program that would run with the real home never gets
// to its first test.
class IsolationTest : public QObject
{
    Q_OBJECT
private slots:
    void everyTestRunsWithAPrivateHome()
    {
        const QString root = TestEnvironment::root();
        QVERIFY(QDir::homePath().startsWith(root + QLatin1Char('/')));
        for (const char* name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR" })
            QVERIFY2(qEnvironmentVariable(name).startsWith(root + QLatin1Char('/')), name);
    }

    // What the program under test, the tools it runs and the servers it starts put in "the"
    // temporary folder stays this program's: no other test program running beside it, nor
    // another user of the machine, sees or changes it. The same for the second file system
    // tests use. Both go when the program ends.
    void temporaryFilesStayPrivate()
    {
        const QString root = QFileInfo(TestEnvironment::root()).canonicalFilePath();
        QCOMPARE(QDir::tempPath(), root + QStringLiteral("/tmp"));
        QTemporaryFile file;
        QVERIFY(file.open());
        QVERIFY2(file.fileName().startsWith(root + QStringLiteral("/tmp/")), qPrintable(file.fileName()));
        QProcess tool;
        tool.start(QStringLiteral("mktemp"), {});
        QVERIFY(tool.waitForFinished(30000));
        const QString made = QString::fromUtf8(tool.readAllStandardOutput().trimmed());
        QVERIFY2(QFileInfo(made).canonicalFilePath().startsWith(root + QStringLiteral("/tmp/")), qPrintable(made));
        // Others may pass through to what a launcher gives them, not list nor write.
        QCOMPARE(modeOf(root), 0711);
        QCOMPARE(modeOf(root + QStringLiteral("/tmp")), 0711);

        const QString other = TestEnvironment::otherVolume();
        QVERIFY(other.startsWith(QStringLiteral("/dev/shm/brivel-test-")));
        QCOMPARE(modeOf(other), 0700);
        QVERIFY(deviceOf(other) != deviceOf(root));

        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--child-leaves-files") });
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
        const QStringList where = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(where.size(), 3);
        QVERIFY2(where.at(0).startsWith(TestEnvironment::root() + QLatin1Char('/')), qPrintable(where.at(0)));
        QVERIFY2(where.at(1).endsWith(QLatin1Char('/') + QFileInfo(where.at(0)).fileName() + QStringLiteral("/tmp")),
            qPrintable(where.at(1)));
        QVERIFY(where.at(2) != other);
        for (const QString& path : where)
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
    }

    void aProgramThatSkipsIsolationIsStoppedBeforeItWrites()
    {
        // The probe gets a home of its own that stands for the user's real one, and none of
        // the marks a test leaves for the children it starts.
        const QString home = TestEnvironment::makeTempDir(QStringLiteral("real-home"));
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("BRIVEL_TEST_OUTER_ROOT"));
        env.insert(QStringLiteral("HOME"), home);
        probe.setProcessEnvironment(env);
        probe.start(QCoreApplication::applicationDirPath() + QStringLiteral("/suite-isolation-probe"), {});
        QVERIFY2(probe.waitForFinished(60000), "the probe did not end");
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 3);
        QVERIFY(probe.readAllStandardError().contains("TestEnvironment::isolate()"));
        QVERIFY(QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    }
};

BRIVEL_TEST_MAIN_CHILD(IsolationTest, runChild)
#include "tst_isolation.moc"
