#include "SessionBus.h"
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

        // A session bus as a desktop has one: without it, on X the bus library would start
        // one behind the test's back (autolaunch) that outlives the program.
        SessionBus bus;
        QVERIFY2(bus.start(), qPrintable(bus.error()));
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BRIVEL_SCREENSHOT"), shot);
        env.insert(QStringLiteral("BRIVEL_START_FOLDER"), folder);
        env.insert(QStringLiteral("BRIVEL_START_DUAL"), QStringLiteral("1"));
        env.insert(QStringLiteral("BRIVEL_REPORT_READY"), QStringLiteral("1"));
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(qEnvironmentVariable("BRIVEL_EXECUTABLE"), {});
        QVERIFY(app.waitForStarted());

        // The first window lists its folder...
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += app.readAllStandardOutput()).contains("brivel-ready"), 30000);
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
};

BRIVEL_TEST_MAIN(SmokeTest)
#include "tst_smoke.moc"
