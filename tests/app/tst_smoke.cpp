#include "FrozenMount.h"
#include "PictureFiles.h"
#include "SessionBus.h"
#include "TestEnvironment.h"
#include "core/thumbnails/ThumbnailMaker.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <csignal>

// The real executable, as built: it starts, shows its first window on a test folder, makes
// the thumbnails of pictures, and quits when asked the way a desktop session asks.
class SmokeTest : public QObject
{
    Q_OBJECT

    static constexpr int kBlock = 40;

    // A session bus as a desktop has one: without it, on X the bus library would start one
    // behind the test's back (autolaunch) that outlives the program.
    SessionBus m_bus;

    // Starts the program on `folder` with `extra` in its environment.
    static void launch(QProcess& app, const QString& folder, const QList<std::pair<QString, QString>>& extra = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BRIVEL_START_FOLDER"), folder);
        env.insert(QStringLiteral("BRIVEL_REPORT_READY"), QStringLiteral("1"));
        for (const auto& [name, value] : extra)
            env.insert(name, value);
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(qEnvironmentVariable("BRIVEL_EXECUTABLE"), {});
        QVERIFY(app.waitForStarted());
    }

    // The same, then waits until its first window lists the folder.
    static void start(QProcess& app, const QString& folder, const QList<std::pair<QString, QString>>& extra = {})
    {
        launch(app, folder, extra);
        if (QTest::currentTestFailed())
            return;
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += app.readAllStandardOutput()).contains("brivel-ready"), 30000);
    }

    // Asks the program to end as a desktop session does (SIGTERM): it ends cleanly.
    static void quit(QProcess& app)
    {
        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(15000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }

private slots:
    void initTestCase() { QVERIFY2(m_bus.start(), qPrintable(m_bus.error())); }

    // Both panes shown: the picture of the first window shows the window.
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
        start(app, folder,
            { { QStringLiteral("BRIVEL_SCREENSHOT"), shot }, { QStringLiteral("BRIVEL_START_DUAL"), QStringLiteral("1") } });
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(shot), 30000);
        const QImage image(shot);
        QVERIFY(!image.isNull());
        QVERIFY(image.width() >= 800 && image.height() >= 480);
        quit(app);
    }

    // Large list rows: the program writes the thumbnail of each picture into the shared
    // cache (which other programs read too), showing what the file holds. Its PNG files come
    // through the program's own PNG reader, which the program links and the libraries don't.
    void listRowsShowThumbnails()
    {
        const QString folder = TestEnvironment::makeTempDir(QStringLiteral("Foto"));
        const QList<QRgb> colours = PictureFiles::palette(6);
        const QImage truth = PictureFiles::blocks(320, 200, kBlock, colours);
        struct Picture {
            QString name;
            QByteArray bytes;
            int tolerance;
        };
        QByteArray jpeg;
        {
            QBuffer buffer(&jpeg);
            buffer.open(QIODevice::WriteOnly);
            QVERIFY(truth.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPEG", 95));
        }
        const QList<Picture> pictures {
            { QStringLiteral("colori.png"), PictureFiles::png(truth, colours, { PictureFiles::PngKind::rgb, 8, false }), 2 },
            { QStringLiteral("tavolozza.png"), PictureFiles::png(truth, colours, { PictureFiles::PngKind::palette, 4, false }),
                2 },
            { QStringLiteral("intrecciata.png"), PictureFiles::png(truth, colours, { PictureFiles::PngKind::rgba, 8, true }), 2 },
            { QStringLiteral("foto.jpg"), jpeg, 24 },
        };
        for (const Picture& picture : pictures)
            PictureFiles::write(folder + QLatin1Char('/') + picture.name, picture.bytes);
        // Rows large enough for a thumbnail.
        TestEnvironment::writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/brivel/defaults.json"),
            QJsonDocument(QJsonObject { { QStringLiteral("listIconSize"), 64 } }).toJson());

        QProcess app;
        start(app, folder);
        if (QTest::currentTestFailed())
            return;
        for (const Picture& picture : pictures) {
            const QString path = folder + QLatin1Char('/') + picture.name;
            const QString cached = ThumbnailMaker::cachePath(path, QStringLiteral("normal"));
            QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(cached), qPrintable(picture.name), 30000);
            // Read once it is complete: it is written under another name, then renamed.
            const QImage thumbnail(cached);
            QVERIFY2(!thumbnail.isNull(), qPrintable(picture.name));
            QCOMPARE(thumbnail.text(QStringLiteral("Thumb::URI")).toLatin1(), ThumbnailMaker::cacheUri(path));
            QCOMPARE(thumbnail.size(), QSize(128, 80));
            const QStringList wrong = PictureFiles::wrongBlocks(thumbnail, truth, kBlock, picture.tolerance);
            QVERIFY2(wrong.isEmpty(), qPrintable(picture.name + QLatin1Char(' ') + wrong.join(QStringLiteral(", "))));
        }

        quit(app);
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
        const std::pair<QString, QString> dual { QStringLiteral("BRIVEL_START_DUAL"), QStringLiteral("1") };

        QProcess app;
        if (frozenFirst) {
            // Its picture is taken by the event loop: the window is there and turning.
            const QString shot = TestEnvironment::makeTempDir(QStringLiteral("foto")) + QStringLiteral("/finestra.png");
            mount.freeze();
            launch(app, folder, { dual, { QStringLiteral("BRIVEL_SCREENSHOT"), shot } });
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(shot) || app.state() == QProcess::NotRunning, 30000);
        } else {
            start(app, folder, { dual });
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
