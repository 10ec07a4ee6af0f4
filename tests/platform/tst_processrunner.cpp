/*
 * Runs real command-line tools through ProcessRunner::run and checks what the returned
 * ProcessResult says about them. A test fills an Options, makes the blocking call, then compares
 * output, exit code and flags, or looks at what the tool left on disk or in the process table.
 * Cancelling therefore needs a second thread, and outliving the runner needs a separate helper
 * process that can be killed. Several tests include a control case, which shows that the checked
 * effect would appear without the option or behaviour under test.
 */
#include "TestEnvironment.h"

#include "platform/FileOps.h"
#include "platform/ProcessRunner.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <QProcess>

#include <atomic>
#include <csignal>
#include <sys/stat.h>
#include <thread>

namespace
{
// A process that exists and has not ended (a zombie waiting to be reaped has).
bool running(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // The entry disappears once the process has been reaped, so a file that can't be opened counts
    // as ended.
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The state letter follows the command name, which stands in parentheses and may itself
    // contain spaces or ")", hence the search from the end. In "4242 (sh) S 1" the last ")" is at
    // index 8 and the state "S" at index 10.
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && close + 2 < text.size() && text.at(close + 2) != 'Z' && text.at(close + 2) != 'X';
}
} // namespace

class ProcessRunnerTest : public QObject
{
    Q_OBJECT
private slots:
    void argumentsAreNeverReadByAShell()
    {
        const QString dir = TestEnvironment::makeTempDir();
        ProcessRunner::Options o;
        o.program = QStringLiteral("/usr/bin/printf");
        // printf repeats its format for each remaining argument, so three arguments give three
        // pieces ending in "|". A shell would instead run the touch and split the line at ";".
        o.arguments
            = { QStringLiteral("%s|"), QStringLiteral("$(touch pwned)"), QStringLiteral("; rm -rf x"), QStringLiteral("-n") };
        // An own empty directory: a "pwned" file found here could come only from this run.
        o.workingDirectory = dir;
        const ProcessResult r = ProcessRunner::run(o);
        QVERIFY(r.succeeded());
        QCOMPARE(r.standardOutput, QByteArray("$(touch pwned)|; rm -rf x|-n|"));
        QVERIFY(!QFile::exists(dir + QStringLiteral("/pwned")));
    }

    // A path whose name is not UTF-8 (FileOps::pathText): a working directory is entered by
    // its bytes; an argument, which would arrive with "?" for the byte, is refused.
    void namesThatAreNotText()
    {
        // 0x82 is a UTF-8 continuation byte with no lead byte before it, so this name can't be
        // decoded as text.
        const QByteArray dir = QFile::encodeName(TestEnvironment::makeTempDir()) + "/r\x82sum\x82";
        QCOMPARE(::mkdir(dir.constData(), 0755), 0);
        ProcessRunner::Options o;
        o.program = QStringLiteral("/bin/pwd");
        o.workingDirectory = FileOps::pathText(dir);
        ProcessResult r = ProcessRunner::run(o);
        QVERIFY(r.succeeded());
        // pwd prints the path with symbolic links resolved, so the expected value must be resolved
        // too. realpath allocates the buffer, which is freed below.
        char* real = ::realpath(dir.constData(), nullptr);
        QVERIFY(real);
        QCOMPARE(r.standardOutput, QByteArray(real) + '\n');
        ::free(real);

        o.program = QStringLiteral("/usr/bin/printf");
        // 0xE9 opens a three-byte UTF-8 sequence, but "?" can't continue it. The real "?" must
        // survive in the message beside the U+FFFD that replaces the bad byte.
        o.arguments = { QStringLiteral("%s"), FileOps::pathText(dir + "/caf\xe9?") };
        r = ProcessRunner::run(o);
        QVERIFY(!r.started);
        QCOMPARE(r.errorText,
            QStringLiteral("Impossibile avviare «printf»: il nome «%1/caf\uFFFD?» non è testo UTF-8 e non si può passare al "
                           "programma.")
                .arg(FileOps::displayName(dir)));
    }

    void environmentAndStandardInput()
    {
        ProcessRunner::Options o;
        o.program = QStringLiteral("/bin/sh");
        o.arguments = { QStringLiteral("-c"),
            QStringLiteral("echo \"$LC_ALL:${GIT_DIR:-none}\"; cat; ps -o sid= -p $$ | tr -d ' '; echo $$") };
        o.removeEnvironment = { QStringLiteral("GIT_DIR") };
        // Set in the test's own environment so that there is something to remove; otherwise the
        // shell would print "none" in any case. It is unset before the first check, since a
        // failing check returns at once.
        qputenv("GIT_DIR", "/somewhere");
        const ProcessResult r = ProcessRunner::run(o);
        qunsetenv("GIT_DIR");
        QVERIFY(r.succeeded());
        const QList<QByteArray> lines = r.standardOutput.trimmed().split('\n');
        QCOMPARE(lines.size(), 3); // `cat` read an empty /dev/null
        QCOMPARE(lines.at(0), QByteArray("C.UTF-8:none"));
        // ps printed the shell's session id and echo its process id; they are equal only for a
        // session leader.
        QCOMPARE(lines.at(1), lines.at(2)); // leads its own session
    }

    // An Italian desktop sets LANGUAGE=it:en, which glibc honours over LC_ALL=C.UTF-8: the
    // system's words a tool says would come in Italian, where callers read English ones.
    void wordsComeInEnglishWhateverTheDesktopsLanguage()
    {
        QCOMPARE(qgetenv("LANGUAGE"), QByteArray("it:en")); // as every test runs
        const QString missing = TestEnvironment::root() + QStringLiteral("/assente");
        // The control: the same command with only LC_ALL changed must not answer in English. If it
        // did, the check on ProcessRunner below would pass without proving anything.
        QProcess direct;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        direct.setProcessEnvironment(env);
        direct.start(QStringLiteral("/bin/ls"), { missing });
        QVERIFY(direct.waitForFinished(30000));
        const QByteArray italian = direct.readAllStandardError();
        QVERIFY2(!italian.contains("No such file or directory"),
            "the C library's Italian messages are missing (libc-l10n, which scripts/test.sh installs): the fault can't show");

        ProcessRunner::Options o;
        o.program = QStringLiteral("/bin/ls");
        o.arguments = { missing };
        const ProcessResult r = ProcessRunner::run(o);
        QVERIFY(r.started);
        QVERIFY2(r.standardError.endsWith(": No such file or directory\n"), r.standardError.constData());
    }

    void bothStreamsAreDrained()
    {
        ProcessRunner::Options o;
        o.program = QStringLiteral("/bin/sh");
        // Each stream carries far more than a pipe holds, and standard error is filled first. A
        // runner that read standard output to its end before touching the other would block
        // forever, with the shell stuck writing.
        o.arguments
            = { QStringLiteral("-c"), QStringLiteral("head -c 3000000 /dev/zero >&2; head -c 3000000 /dev/zero; exit 3") };
        const ProcessResult r = ProcessRunner::run(o);
        QVERIFY(r.started);
        QCOMPARE(r.exitCode, 3);
        QCOMPARE(r.standardOutput.size(), 3000000);
        QCOMPARE(r.standardError.size(), 3000000);
    }

    void cancelAndTimeoutEndTheWholeGroup_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("cancel") << true;
        QTest::newRow("time limit") << false;
    }
    void cancelAndTimeoutEndTheWholeGroup()
    {
        QFETCH(bool, cancel);
        const QString marker = TestEnvironment::makeTempDir() + QStringLiteral("/child.pid");
        std::atomic<bool> stop { false };
        ProcessRunner::Options o;
        o.program = QStringLiteral("/bin/sh");
        // A grandchild that would outlive a plain kill of the direct child.
        o.arguments = { QStringLiteral("-c"), QStringLiteral("sleep 60 & echo $! > '%1'; wait").arg(marker) };
        // Each row has a single trigger: the flag set after 300 ms, or the 500 ms limit.
        o.timeoutMs = cancel ? 0 : 500;
        o.isCancelled = [&stop] { return stop.load(); };
        std::thread trigger;
        if (cancel)
            trigger = std::thread([&stop] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                stop = true;
            });
        QElapsedTimer timer;
        timer.start();
        const ProcessResult r = ProcessRunner::run(o);
        // Joined before any check: a failing check returns, and destroying a thread that is still
        // joinable ends the whole test program. The thread also writes to the local stop flag.
        if (trigger.joinable())
            trigger.join();
        // Far below the 60 seconds of the sleep, so run can't simply have waited for it to finish.
        QVERIFY(timer.elapsed() < 10000);
        QCOMPARE(r.cancelled, cancel);
        QCOMPARE(r.timedOut, !cancel);
        QVERIFY(!r.succeeded());
        QFile f(marker);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const pid_t grandchild = f.readAll().trimmed().toInt();
        QVERIFY(grandchild > 0);
        // Signal 0 delivers nothing and only asks whether the pid exists. The check is retried
        // because a killed orphan keeps its pid until its new parent reaps it.
        QTRY_VERIFY(::kill(grandchild, 0) != 0);
    }

    // The program is killed while a tool it started runs: the tool goes too, instead of
    // writing on for nobody.
    void aToolEndsWithTheProgram()
    {
        const QString helperPath = qEnvironmentVariable("BRIVEL_RUNNER_HELPER");
        QVERIFY(QFileInfo(helperPath).isExecutable());
        QProcess helper;
        // exec replaces the shell without changing its pid, so the number printed first is also
        // that of the sleep.
        helper.start(helperPath, { QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("echo $$; exec sleep 120") });
        QVERIFY(helper.waitForStarted());
        QVERIFY(helper.waitForReadyRead(10000));
        const pid_t tool = pid_t(helper.readLine().trimmed().toInt());
        QVERIFY(tool > 0);
        // Without this, a tool that had never got going would pass the last check.
        QVERIFY(running(tool));
        ::kill(pid_t(helper.processId()), SIGKILL);
        // SIGKILL can't be caught, so the helper gets no chance to stop the tool on its way out.
        QVERIFY(helper.waitForFinished(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!running(tool), 10000);
    }

    // A tool asked to write what an untrusted file describes can't make device nodes or
    // FIFOs, as root neither; without the request it can.
    void specialFilesCanBeForbidden_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<bool>("needsRoot");
        QTest::newRow("fifo") << QStringList { QStringLiteral("mkfifo"), QStringLiteral("node") } << false;
        QTest::newRow("block device") << QStringList { QStringLiteral("mknod"), QStringLiteral("node"), QStringLiteral("b"),
            QStringLiteral("8"), QStringLiteral("0") }
                                      << true;
    }
    void specialFilesCanBeForbidden()
    {
        QFETCH(QStringList, command);
        QFETCH(bool, needsRoot);
        if (needsRoot && !TestEnvironment::isRoot())
            QSKIP("only root makes device nodes");
        // The pass without the restriction is the control: it shows that the command works here,
        // so the refusal comes from the option.
        for (const bool forbid : { true, false }) {
            // A new directory per pass, so that "node" can't be left over from the other one.
            const QString dir = TestEnvironment::makeTempDir();
            ProcessRunner::Options o;
            o.program = ProcessRunner::findExecutable(command.first());
            o.arguments = command.mid(1);
            o.workingDirectory = dir;
            o.forbidSpecialFiles = forbid;
            const ProcessResult r = ProcessRunner::run(o);
            struct stat st {
            };
            const bool made = ::lstat(QFile::encodeName(dir + QStringLiteral("/node")).constData(), &st) == 0;
            QCOMPARE(made, !forbid);
            // The tool ran and was refused (not kept from running at all).
            QCOMPARE(r.exitCode, forbid ? 1 : 0);
            // The English wording can be relied on because run sets the tool's message language,
            // as tested above.
            QVERIFY2(!forbid || r.standardError.contains("Operation not permitted"), r.standardError.constData());
        }
    }

    void missingProgram()
    {
        ProcessRunner::Options o;
        o.program = QStringLiteral("/nonexistent/tool");
        const ProcessResult r = ProcessRunner::run(o);
        // A program that can't be launched is reported through started and errorText, not as an
        // exit code.
        QVERIFY(!r.started);
        QVERIFY(r.errorText.startsWith(QStringLiteral("Impossibile avviare")));
    }
};

BRIVEL_TEST_MAIN(ProcessRunnerTest)
#include "tst_processrunner.moc"
