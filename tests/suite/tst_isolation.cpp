#include "TestEnvironment.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryFile>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Tests that throw, run as a test program of their own.
class Throwing : public QObject
{
    Q_OBJECT
private slots:
    void throwsAnError() { throw std::runtime_error("il server non risponde"); }
    void throwsSomethingElse() { throw 42; }
    void passesAfterwards() { QVERIFY(true); }
    void cleanupTestCase() { std::puts("cleanup ran"); }
};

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

// Starts /bin/sleep as this process's child, or (detached) as a daemon whose parent is
// gone; returns its pid.
pid_t startSleeper(bool detached)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (detached) {
            ::setsid();
            const pid_t daemon = ::fork();
            if (daemon != 0) {
                (void)::write(channel[1], &daemon, sizeof daemon);
                ::_exit(0);
            }
        }
        ::close(channel[1]);
        ::execl("/bin/sleep", "sleep", "1000", nullptr);
        ::_exit(127);
    }
    ::close(channel[1]);
    pid_t pid = child;
    if (detached) {
        if (::read(channel[0], &pid, sizeof pid) != sizeof pid)
            pid = -1;
        ::waitpid(child, nullptr, 0);
    }
    ::close(channel[0]);
    return pid;
}

// A test program (not a helper: the test starts it without its own root) that starts
// servers, leaves files, and ends as the first argument says.
std::optional<int> runProgram(int argc, char** argv)
{
    if (argc == 2 && qstrcmp(argv[1], "--tests-that-throw") == 0) {
        TestEnvironment::isolate();
        int count = 1;
        QCoreApplication app(count, argv);
        Throwing tests;
        return TestEnvironment::runTests(&tests, count, argv);
    }
    if (argc != 3 || qstrcmp(argv[1], "--ends") != 0)
        return runChild(argc, argv);
    TestEnvironment::isolate();
    const QString other = TestEnvironment::otherVolume();
    TestEnvironment::writeFile(QDir::tempPath() + QStringLiteral("/lasciato"), "x");
    TestEnvironment::writeFile(other + QStringLiteral("/lasciato"), "x");
    const pid_t server = startSleeper(false);
    const pid_t daemon = startSleeper(true);
    std::printf("%s\n%s\n%d\n%d\n", qPrintable(TestEnvironment::root()), qPrintable(other), int(server), int(daemon));
    std::fflush(stdout);
    const QByteArray how = argv[2];
    if (how == "abort")
        std::abort();
    if (how == "kill")
        ::raise(SIGKILL);
    if (how == "terminate")
        std::thread([] { throw std::runtime_error("nessuno la prende"); }).join();
    return 0; // "leaving": ends well, with its servers still running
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
        QVERIFY(other.startsWith(QStringLiteral("/dev/shm/")));
        QVERIFY(QFileInfo(other).fileName().startsWith(QStringLiteral("brivel-test-")));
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

    // Whatever ends a test program, the servers its tests started (those that detached
    // themselves too) end with it, and its folders go; one that ended well but left a
    // server running fails, naming it.
    void serversAndFoldersGoWithTheProgram_data()
    {
        QTest::addColumn<QByteArray>("how");
        QTest::addColumn<int>("signal"); // what ended it, 0: it exited
        QTest::newRow("abort") << QByteArray("abort") << SIGABRT;
        QTest::newRow("SIGKILL") << QByteArray("kill") << SIGKILL;
        QTest::newRow("std::terminate") << QByteArray("terminate") << SIGABRT;
        QTest::newRow("ends well, servers left running") << QByteArray("leaving") << 0;
    }

    void serversAndFoldersGoWithTheProgram()
    {
        QFETCH(QByteArray, how);
        QFETCH(int, signal);
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("BRIVEL_TEST_OUTER_ROOT"));
        program.setProcessEnvironment(env);
        program.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--ends"), QString::fromLatin1(how) });
        QVERIFY(program.waitForFinished(60000));
        const QByteArray error = program.readAllStandardError();
        const QStringList said = QString::fromUtf8(program.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(said.size(), 4);
        if (signal != 0) {
            QCOMPARE(program.exitStatus(), QProcess::CrashExit);
            QCOMPARE(program.exitCode(), signal); // QProcess gives the signal there
        } else {
            QCOMPARE(program.exitStatus(), QProcess::NormalExit);
            QCOMPARE(program.exitCode(), 1);
            QVERIFY2(error.contains("left these processes running"), error.constData());
            QVERIFY2(error.contains("sleep 1000"), error.constData());
        }
        for (const QString& pid : said.mid(2)) {
            QVERIFY(pid.toInt() > 0);
            QVERIFY2(::kill(pid.toInt(), 0) != 0 && errno == ESRCH, qPrintable(pid));
        }
        for (const QString& folder : said.mid(0, 2))
            QVERIFY2(!QFileInfo::exists(folder), qPrintable(folder));
    }

    // An exception that leaves a test function fails that function; the others run, and
    // the clean-up too.
    void anExceptionFailsOneTest()
    {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("BRIVEL_TEST_OUTER_ROOT"));
        program.setProcessEnvironment(env);
        program.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--tests-that-throw") });
        QVERIFY(program.waitForFinished(60000));
        const QByteArray output = program.readAllStandardOutput();
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 2);
        QVERIFY2(output.contains("FAIL!  : Throwing::throwsAnError() threw std::runtime_error: il server non risponde"),
            output.constData());
        QVERIFY2(output.contains("FAIL!  : Throwing::throwsSomethingElse() threw int"), output.constData());
        QVERIFY2(output.contains("PASS   : Throwing::passesAfterwards()"), output.constData());
        QVERIFY2(output.contains("cleanup ran"), output.constData());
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

BRIVEL_TEST_MAIN_CHILD(IsolationTest, runProgram)
#include "tst_isolation.moc"
