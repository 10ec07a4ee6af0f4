#include "TestEnvironment.h"

#include <QDir>
#include <QProcess>

// brivel-bench runs where users run it, outside the suite: it must give itself a private
// home, or a benchmark writes host keys, caches and settings into the user's own.
class BenchHomeTest : public QObject
{
    Q_OBJECT
private slots:
    void benchmarksLeaveTheUsersHomeAlone()
    {
        // A home that stands for the user's real one, without XDG variables (so that every
        // folder would default into it), and a temporary folder to see what is left there.
        const QString home = TestEnvironment::makeTempDir(QStringLiteral("real-home"));
        const QString tmp = TestEnvironment::makeTempDir(QStringLiteral("tmp"));
        const QString data = TestEnvironment::makeTempDir(QStringLiteral("data"));
        TestEnvironment::writeFile(data + QStringLiteral("/cartella/nota.txt"), "testo\n");
        QCOMPARE(QProcess::execute(QStringLiteral("bsdtar"),
                     { QStringLiteral("-a"), QStringLiteral("-cf"), data + QStringLiteral("/prova.zip"), QStringLiteral("-C"),
                         data, QStringLiteral("cartella") }),
            0);

        QProcess bench;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
                 "BRIVEL_TEST_OUTER_ROOT", "BRIVEL_BENCH_HOME" })
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("TMPDIR"), tmp);
        bench.setProcessEnvironment(env);
        // Browsing an archive extracts it into the cache, and the pane writes its settings.
        bench.start(TestEnvironment::buildDir() + QStringLiteral("/bench/brivel-bench"),
            { QStringLiteral("archive-open"), data + QStringLiteral("/prova.zip") });
        QVERIFY2(bench.waitForFinished(120000), "brivel-bench did not end");
        QVERIFY2(bench.exitStatus() == QProcess::NormalExit && bench.exitCode() == 0, bench.readAllStandardError().constData());
        QVERIFY(bench.readAllStandardOutput().contains("elapsed"));

        const auto everything = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
        QCOMPARE(QDir(home).entryList(everything), QStringList());
        QCOMPARE(QDir(tmp).entryList(everything), QStringList()); // its private home went with it
    }
};

BRIVEL_TEST_MAIN(BenchHomeTest)
#include "tst_benchhome.moc"
