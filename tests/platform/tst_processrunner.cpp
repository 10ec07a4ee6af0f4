#include "TestEnvironment.h"

#include "platform/ProcessRunner.h"

#include <QElapsedTimer>

#include <atomic>
#include <csignal>
#include <thread>

class ProcessRunnerTest : public QObject {
    Q_OBJECT
private slots:
    void argumentsAreNeverReadByAShell()
    {
        const QString dir = TestEnvironment::makeTempDir();
        ProcessRunner::Options o;
        o.program = QStringLiteral("/usr/bin/printf");
        o.arguments = {QStringLiteral("%s|"), QStringLiteral("$(touch pwned)"), QStringLiteral("; rm -rf x"), QStringLiteral("-n")};
        o.workingDirectory = dir;
        const ProcessResult r = ProcessRunner::run(o);
        QVERIFY(r.succeeded());
        QCOMPARE(r.standardOutput, QByteArray("$(touch pwned)|; rm -rf x|-n|"));
        QVERIFY(!QFile::exists(dir + QStringLiteral("/pwned")));
    }

    void environmentAndStandardInput()
    {
        ProcessRunner::Options o;
        o.program = QStringLiteral("/bin/sh");
        o.arguments = {QStringLiteral("-c"), QStringLiteral("echo \"$LC_ALL:${GIT_DIR:-none}\"; cat; ps -o sid= -p $$ | tr -d ' '; echo $$")};
        o.removeEnvironment = {QStringLiteral("GIT_DIR")};
        qputenv("GIT_DIR", "/somewhere");
        const ProcessResult r = ProcessRunner::run(o);
        qunsetenv("GIT_DIR");
        QVERIFY(r.succeeded());
        const QList<QByteArray> lines = r.standardOutput.trimmed().split('\n');
        QCOMPARE(lines.size(), 3); // `cat` read an empty /dev/null
        QCOMPARE(lines.at(0), QByteArray("C.UTF-8:none"));
        QCOMPARE(lines.at(1), lines.at(2)); // leads its own session
    }

    void bothStreamsAreDrained()
    {
        ProcessRunner::Options o;
        o.program = QStringLiteral("/bin/sh");
        o.arguments = {QStringLiteral("-c"), QStringLiteral("head -c 3000000 /dev/zero >&2; head -c 3000000 /dev/zero; exit 3")};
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
        std::atomic<bool> stop{false};
        ProcessRunner::Options o;
        o.program = QStringLiteral("/bin/sh");
        // A grandchild that would outlive a plain kill of the direct child.
        o.arguments = {QStringLiteral("-c"), QStringLiteral("sleep 60 & echo $! > '%1'; wait").arg(marker)};
        o.timeoutMs = cancel ? 0 : 500;
        o.isCancelled = [&stop] { return stop.load(); };
        std::thread trigger;
        if (cancel)
            trigger = std::thread([&stop] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); stop = true; });
        QElapsedTimer timer;
        timer.start();
        const ProcessResult r = ProcessRunner::run(o);
        if (trigger.joinable())
            trigger.join();
        QVERIFY(timer.elapsed() < 10000);
        QCOMPARE(r.cancelled, cancel);
        QCOMPARE(r.timedOut, !cancel);
        QVERIFY(!r.succeeded());
        QFile f(marker);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const pid_t grandchild = f.readAll().trimmed().toInt();
        QVERIFY(grandchild > 0);
        QTRY_VERIFY(::kill(grandchild, 0) != 0);
    }

    void missingProgram()
    {
        ProcessRunner::Options o;
        o.program = QStringLiteral("/nonexistent/tool");
        const ProcessResult r = ProcessRunner::run(o);
        QVERIFY(!r.started);
        QVERIFY(r.errorText.startsWith(QStringLiteral("Impossibile avviare")));
    }
};

BRIVEL_TEST_MAIN(ProcessRunnerTest)
#include "tst_processrunner.moc"
