#include "TestEnvironment.h"

#include <QImage>
#include <QProcess>

#include <csignal>

// Starts the real executable, waits for the picture of its first window, then asks it
// to quit the way a desktop session does (SIGTERM) and expects a clean exit.
class SmokeTest : public QObject {
    Q_OBJECT
private slots:
    void startsShowsWindowAndQuits()
    {
        const QString suffix = qEnvironmentVariable("BRIVEL_SMOKE_SUFFIX", QStringLiteral("offscreen"));
        const QString shot = TestEnvironment::buildDir() + QStringLiteral("/smoke-%1.png").arg(suffix);
        QFile::remove(shot);

        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BRIVEL_SCREENSHOT"), shot);
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(qEnvironmentVariable("BRIVEL_EXECUTABLE"), {});
        QVERIFY(app.waitForStarted());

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
