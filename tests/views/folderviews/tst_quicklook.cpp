#include "ByteNames.h"
#include "PictureFiles.h"
#include "ProgramApplication.h"
#include "PulseAudioServer.h"
#include "TestEnvironment.h"
#include "core/remote/ServerNames.h"
#include "platform/FileOps.h"
#include "views/folderviews/QuickLookController.h"
#include "views/folderviews/QuickLookPanel.h"
#include "views/info/MediaModule.h"
#include "views/info/MediaPlayerView.h"

#include <QLabel>
#include <QMediaPlayer>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QTest>

class TestQuickLook : public QObject
{
    Q_OBJECT

    QString m_dir;
    PulseAudioServer m_pulse;
    bool m_withOutput = false;

    // Ten seconds of silence, 8 kHz 8-bit mono: still playing when the preview closes.
    QString writeSilence()
    {
        constexpr quint32 kRate = 8000, kBytes = 10 * kRate;
        auto le = [](quint32 v, int bytes) {
            QByteArray out;
            for (int i = 0; i < bytes; ++i)
                out.append(char((v >> (8 * i)) & 0xff));
            return out;
        };
        const QByteArray wav = "RIFF" + le(36 + kBytes, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(kRate, 4)
            + le(kRate, 4) + le(1, 2) + le(8, 2) + "data" + le(kBytes, 4) + QByteArray(kBytes, '\x80');
        TestEnvironment::writeFile(m_dir + "/silence.wav", wav);
        return m_dir + "/silence.wav";
    }

private slots:
    // Run twice by ctest: with a PulseAudio null sink as the sound output
    // (BRIVEL_TEST_AUDIO=pulse), and with none, as on a computer without sound.
    void initTestCase()
    {
        if (qEnvironmentVariable("BRIVEL_TEST_AUDIO") == QLatin1String("pulse")) {
            QVERIFY2(m_pulse.start(), qPrintable(m_pulse.error()));
            m_withOutput = true;
        }
        m_dir = TestEnvironment::makeTempDir(QStringLiteral("preview"));
        QImage image(300, 200, QImage::Format_RGB32);
        image.fill(Qt::darkMagenta);
        QVERIFY(image.save(m_dir + "/photo.jpg", "JPEG"));
        TestEnvironment::writeFile(m_dir + "/notes.txt", "prima riga\n<b>non grassetto</b>\n");
        TestEnvironment::writeFile(m_dir + "/data.bin", QByteArray("\x00\x01\x02", 3));
    }

    void emptyListOnlyBeeps()
    {
        auto& controller = QuickLookController::shared();
        controller.show({});
        QVERIFY(!controller.isVisible());
        QVERIFY(controller.urls().isEmpty());
        controller.update({ QUrl::fromLocalFile(m_dir + "/photo.jpg") }); // closed: nothing opens
        QVERIFY(!controller.isVisible());
    }

    void previewsImageTextAndFacts()
    {
        auto& controller = QuickLookController::shared();
        const QList<QUrl> files { QUrl::fromLocalFile(m_dir + "/photo.jpg"), QUrl::fromLocalFile(m_dir + "/notes.txt"),
            QUrl::fromLocalFile(m_dir + "/data.bin") };
        controller.toggle(files);
        QVERIFY(controller.isVisible());
        QuickLookPanel* panel = controller.panel();
        QTRY_VERIFY(panel->isLoaded());
        QCOMPARE(panel->kind(), QuickLookPanel::Kind::Image);
        QCOMPARE(panel->titleLabel()->text(), QStringLiteral("photo.jpg"));
        QVERIFY(!panel->imageLabel()->pixmap().isNull());
        QVERIFY(panel->imageLabel()->isVisible());

        // The arrow keys step through the list.
        QTest::keyClick(panel, Qt::Key_Right);
        QTRY_VERIFY(panel->isLoaded());
        QCOMPARE(panel->kind(), QuickLookPanel::Kind::Text);
        QCOMPARE(panel->textView()->toPlainText(), QStringLiteral("prima riga\n<b>non grassetto</b>\n"));
        QTest::keyClick(panel, Qt::Key_Right);
        QTRY_VERIFY(panel->isLoaded());
        QCOMPARE(panel->kind(), QuickLookPanel::Kind::Facts);
        QVERIFY(panel->factsLabel()->text().startsWith(QStringLiteral("data.bin\n")));
        QVERIFY(panel->factsLabel()->text().contains(QStringLiteral("3 byte")));
        QCOMPARE(panel->factsLabel()->textFormat(), Qt::PlainText);
        QTest::keyClick(panel, Qt::Key_Right); // the last file stays
        QCOMPARE(panel->currentIndex(), 2);

        // While shown, a new selection replaces the list; an empty one keeps it.
        controller.update({ QUrl::fromLocalFile(m_dir + "/notes.txt") });
        QTRY_VERIFY(panel->isLoaded());
        QCOMPARE(panel->kind(), QuickLookPanel::Kind::Text);
        controller.update({});
        QCOMPARE(controller.urls().size(), 1);

        // The same command closes it, whatever is selected.
        controller.toggle({});
        QVERIFY(!controller.isVisible());
    }

    // A large 1-bit palette picture, shown shrunk to the window: in its own colours, each
    // block of one colour, not the black-and-white noise of Qt's shrinking of such files.
    void palettePictureShownInItsColours()
    {
        constexpr int kBlock = 250;
        const QList<QRgb> colours = PictureFiles::palette(2);
        const QImage truth = PictureFiles::blocks(3000, 2000, kBlock, colours);
        const QString path = m_dir + "/scan.png";
        PictureFiles::write(path, PictureFiles::png(truth, colours, { PictureFiles::PngKind::palette, 1 }));
        auto& controller = QuickLookController::shared();
        controller.toggle({ QUrl::fromLocalFile(path) });
        QuickLookPanel* panel = controller.panel();
        QTRY_VERIFY(panel->isLoaded());
        QCOMPARE(panel->kind(), QuickLookPanel::Kind::Image);
        const QImage shown = panel->imageLabel()->pixmap().toImage();
        QVERIFY(shown.width() < truth.width());
        QStringList wrong;
        for (int by = 0; by < truth.height() / kBlock; ++by) {
            for (int bx = 0; bx < truth.width() / kBlock; ++bx) {
                const QPoint middle(bx * kBlock + kBlock / 2, by * kBlock + kBlock / 2);
                const QColor got
                    = shown.pixelColor(middle.x() * shown.width() / truth.width(), middle.y() * shown.height() / truth.height());
                const QColor want = truth.pixelColor(middle);
                if (qAbs(got.red() - want.red()) + qAbs(got.green() - want.green()) + qAbs(got.blue() - want.blue()) > 6)
                    wrong << QStringLiteral("(%1,%2) %3 for %4").arg(bx).arg(by).arg(got.name(), want.name());
            }
        }
        controller.toggle({});
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral(", "))));
    }

    // A text file whose name, or whose folder's name, is not UTF-8 shows its text, found
    // by its content when the name has no extension; the title shows U+FFFD for the byte.
    void namesThatAreNotText_data()
    {
        QTest::addColumn<QByteArray>("folder");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("title");
        QTest::newRow("Latin-1 name") << QByteArray() << ByteNames::latin1Name << ByteNames::latin1Shown;
        QTest::newRow("no extension") << QByteArray() << QByteArray("leggimi\xe9") << QStringLiteral("leggimi\uFFFD");
        QTest::newRow("CP437 folder") << ByteNames::cp437Folder << QByteArray("note.txt") << QStringLiteral("note.txt");
    }
    void namesThatAreNotText()
    {
        QFETCH(QByteArray, folder);
        QFETCH(QByteArray, name);
        QFETCH(QString, title);
        const QByteArray dir = ByteNames::makeFolder(folder);
        ByteNames::writeFile(dir + '/' + name, "prima riga\nè la seconda\n");
        auto& controller = QuickLookController::shared();
        controller.show({ FileOps::localUrl(dir + '/' + name) });
        QuickLookPanel* panel = controller.panel();
        QTRY_VERIFY(panel->isLoaded());
        QCOMPARE(panel->kind(), QuickLookPanel::Kind::Text);
        QCOMPARE(panel->textView()->toPlainText(), QStringLiteral("prima riga\nè la seconda\n"));
        QCOMPARE(panel->titleLabel()->text(), title);
        controller.toggle({});
        QVERIFY(!controller.isVisible());
    }

    void remoteFilesShowFacts()
    {
        auto& controller = QuickLookController::shared();
        controller.show({ QUrl("sftp://ann@host:22/srv/report.pdf") });
        QuickLookPanel* panel = controller.panel();
        QTRY_VERIFY(panel->isLoaded());
        QCOMPARE(panel->kind(), QuickLookPanel::Kind::Facts);
        QVERIFY(panel->factsLabel()->text().startsWith(QStringLiteral("report.pdf")));
        // Where it is: the server as the user knows it, never the address with its scheme.
        QVERIFY2(panel->factsLabel()->text().endsWith(QStringLiteral("\nSu «ann@host:22»: /srv")),
            qPrintable(panel->factsLabel()->text()));
        controller.toggle({});

        // A saved connection reaches the server: its name.
        ServerNames::lookup() = [](const QUrl& url) -> std::optional<QString> {
            return url.host() == QLatin1String("host") ? std::optional(QStringLiteral("Ufficio")) : std::nullopt;
        };
        const auto unhook = qScopeGuard([] { ServerNames::lookup() = nullptr; });
        controller.show({ QUrl("sftp://ann@host:22/srv/report.pdf") });
        panel = controller.panel();
        QTRY_VERIFY(panel->isLoaded());
        QVERIFY2(panel->factsLabel()->text().endsWith(QStringLiteral("\nSu «Ufficio»: /srv")),
            qPrintable(panel->factsLabel()->text()));
        QVERIFY(!panel->factsLabel()->text().contains(QStringLiteral("sftp://")));
        controller.toggle({});
    }

    // A program whose media module is missing or damaged shows an audio or video file as any
    // file it can't play, and says why. Runs before anything loads the module.
    void mediaWithoutTheModule()
    {
        TestEnvironment::writeFile(m_dir + "/brivel-media.so", "not a library");
        MediaModule::setLocation(m_dir + "/brivel-media.so");
        TestEnvironment::writeFile(m_dir + "/tune.wav", QByteArray("RIFF"));

        auto& controller = QuickLookController::shared();
        controller.show({ QUrl::fromLocalFile(m_dir + "/tune.wav") });
        QuickLookPanel* panel = controller.panel();
        QTRY_VERIFY(panel->isLoaded());
        QCOMPARE(panel->kind(), QuickLookPanel::Kind::Facts);
        QVERIFY2(panel->factsLabel()->text().contains(
                     QStringLiteral("Impossibile riprodurre «tune.wav»: manca il modulo multimediale di Brivel")),
            qPrintable(panel->factsLabel()->text()));
        controller.toggle({});
        QVERIFY(!controller.isVisible());

        // The inspector's player says the same in its own line.
        MediaPlayerView view(QUrl::fromLocalFile(m_dir + "/tune.wav"), false);
        view.show();
        QVERIFY2(view.message().startsWith(QStringLiteral("Impossibile riprodurre «tune.wav»: manca il modulo")),
            qPrintable(view.message()));
        QVERIFY(view.findChild<QLabel*>(QStringLiteral("message"))->isVisible());
        QVERIFY(!view.playButton());
        QVERIFY(!view.positionSlider());
        view.togglePlayback();
        QVERIFY(!MediaPlayerView::hasAudioOutput());
        QVERIFY(!view.findChild<QMediaPlayer*>());
    }

    // Without a sound output a sound is not shown as a black box that pretends to play: the
    // preview shows the file's facts and says why.
    void mediaWithoutASoundOutput()
    {
        if (m_withOutput)
            QSKIP("runs without a sound output");
        MediaModule::setLocation(qEnvironmentVariable("BRIVEL_MEDIA_MODULE"));
        auto& controller = QuickLookController::shared();
        controller.show({ QUrl::fromLocalFile(writeSilence()) });
        QuickLookPanel* panel = controller.panel();
        QTRY_VERIFY(panel->isLoaded());
        QCOMPARE(panel->kind(), QuickLookPanel::Kind::Facts);
        QVERIFY2(panel->factsLabel()->text().contains(
                     QStringLiteral("Nessuna uscita audio su questo computer: il file non si può ascoltare.")),
            qPrintable(panel->factsLabel()->text()));
        QVERIFY(!panel->findChild<QMediaPlayer*>());
        controller.toggle({});
        QVERIFY(!controller.isVisible());
    }

    // With a sound output the preview plays at once, and stops when it closes.
    void mediaWithASoundOutput()
    {
        if (!m_withOutput)
            QSKIP("runs with a sound output");
        MediaModule::setLocation(qEnvironmentVariable("BRIVEL_MEDIA_MODULE"));
        auto& controller = QuickLookController::shared();
        controller.show({ QUrl::fromLocalFile(writeSilence()) });
        QuickLookPanel* panel = controller.panel();
        QTRY_COMPARE(panel->kind(), QuickLookPanel::Kind::Media);
        QVERIFY(!panel->mediaNote()->isVisible());
        QPointer<QMediaPlayer> player = panel->findChild<QMediaPlayer*>();
        QVERIFY(player);
        QTRY_COMPARE(player->playbackState(), QMediaPlayer::PlayingState);
        QTRY_VERIFY(player->position() > 0);
        controller.toggle({});
        QVERIFY(!controller.isVisible());
        // Closed, the preview stops: nothing plays on where nobody sees it.
        QVERIFY(player);
        QCOMPARE(player->playbackState(), QMediaPlayer::StoppedState);
    }
};

BRIVEL_TEST_PROGRAM_MAIN(TestQuickLook)
#include "tst_quicklook.moc"
