#include "FrozenMount.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QImage>
#include <QProcess>

#include <csignal>

// Starts the real executable on a test folder with both panes shown, waits for the
// picture of its first window, then asks it to quit the way a desktop session does
// (SIGTERM) and expects a clean exit.
class SmokeTest : public QObject
{
    Q_OBJECT

    // Starts the executable on `folder` with both panes shown (and `more` in its
    // environment).
    static void start(QProcess& app, const QString& folder, const QProcessEnvironment& more = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(more);
        env.insert(QStringLiteral("BRIVEL_START_FOLDER"), folder);
        env.insert(QStringLiteral("BRIVEL_START_DUAL"), QStringLiteral("1"));
        env.insert(QStringLiteral("BRIVEL_REPORT_READY"), QStringLiteral("1"));
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(qEnvironmentVariable("BRIVEL_EXECUTABLE"), {});
        QVERIFY(app.waitForStarted());
    }

    // The same, then waits until its first window has listed the folder.
    static void startOn(QProcess& app, const QString& folder, const QProcessEnvironment& more = {})
    {
        start(app, folder, more);
        if (QTest::currentTestFailed())
            return;
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += app.readAllStandardOutput()).contains("brivel-ready"), 30000);
    }

private slots:
    void startsShowsWindowAndQuits()
    {
        const QString suffix = qEnvironmentVariable("BRIVEL_SMOKE_SUFFIX", QStringLiteral("offscreen"));
        const QString shot = TestEnvironment::buildDir() + QStringLiteral("/smoke-%1.png").arg(suffix);
        QFile::remove(shot);
        const QString folder = TestEnvironment::makeTempDir(QStringLiteral("Progetto"));
        for (const char* sub : { "Documenti", "Foto", "Musica" })
            QDir(folder).mkdir(QString::fromLatin1(sub));
        TestEnvironment::writeFile(folder + QStringLiteral("/note.txt"), "appunti\n");
        TestEnvironment::writeFile(folder + QStringLiteral("/preventivo.csv"), "a;b\n1;2\n");

        QProcess app;
        QProcessEnvironment shooting;
        shooting.insert(QStringLiteral("BRIVEL_SCREENSHOT"), shot);
        // The first window lists its folder...
        startOn(app, folder, shooting);
        if (QTest::currentTestFailed())
            return;
        // ...and its picture shows the window.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(shot), 30000);
        const QImage image(shot);
        QVERIFY(!image.isNull());
        QVERIFY(image.width() >= 800 && image.height() >= 480);

        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(15000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }

    // The window's folder lies on a FUSE volume whose server stops once the folder is
    // shown, or was stopped before the start: the window comes and answers all the same,
    // and asked to quit, the program ends at once, while the volume still holds every call
    // made on it.
    void quitsWhileItsFolderHangs_data()
    {
        QTest::addColumn<bool>("frozenFirst");
        QTest::newRow("stopped once shown") << false;
        QTest::newRow("stopped before the start") << true;
    }
    void quitsWhileItsFolderHangs()
    {
        QFETCH(bool, frozenFirst);
        FrozenMount mount;
        if (!mount.start())
            QSKIP(qPrintable(mount.error()));
        QVERIFY(QDir().mkpath(mount.backing() + QStringLiteral("/Progetto/Documenti")));
        TestEnvironment::writeFile(mount.backing() + QStringLiteral("/Progetto/note.txt"), "appunti\n");
        const QString folder = mount.mountPoint() + QStringLiteral("/Progetto");

        QProcess app;
        if (frozenFirst) {
            // Its picture is taken by the event loop: the window is there and turning.
            const QString shot = TestEnvironment::makeTempDir(QStringLiteral("foto")) + QStringLiteral("/finestra.png");
            QProcessEnvironment shooting;
            shooting.insert(QStringLiteral("BRIVEL_SCREENSHOT"), shot);
            mount.freeze();
            start(app, folder, shooting);
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(shot) || app.state() == QProcess::NotRunning, 30000);
        } else {
            startOn(app, folder);
            mount.freeze();
        }
        if (QTest::currentTestFailed())
            return;
        ::kill(pid_t(app.processId()), SIGTERM);
        const bool ended = app.waitForFinished(20000);
        const bool stillFrozen = mount.isFrozen();
        mount.thaw();
        if (!ended)
            QVERIFY(app.waitForFinished(30000));
        QVERIFY2(ended, "the program did not end while its folder's volume hung");
        QVERIFY(stillFrozen);
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }
};

BRIVEL_TEST_MAIN(SmokeTest)
#include "tst_smoke.moc"
