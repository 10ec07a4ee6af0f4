#include "TestEnvironment.h"

#include <QDir>
#include <QProcess>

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

BRIVEL_TEST_MAIN(IsolationTest)
#include "tst_isolation.moc"
