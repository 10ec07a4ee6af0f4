#include "ByteNames.h"
#include "TestEnvironment.h"
#include "platform/FileOps.h"
#include "views/folderviews/QuickLookController.h"
#include "views/folderviews/QuickLookPanel.h"
#include "views/info/MediaModule.h"
#include "views/info/MediaPlayerView.h"

#include <QLabel>
#include <QMediaPlayer>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>

class TestQuickLook : public QObject
{
    Q_OBJECT

    QString m_dir;

private slots:
    void initTestCase()
    {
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

    void mediaWithoutASoundOutput()
    {
        MediaModule::setLocation(qEnvironmentVariable("BRIVEL_MEDIA_MODULE"));
        // One second of silence, 8 kHz 8-bit mono; the test's private runtime folder has no
        // sound server, as a computer without a sound output.
        const QByteArray wav = QByteArray("RIFF\x64\x1f\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x40\x1f\0\0\x01\0\x08\0"
                                          "data\x40\x1f\0\0",
                                   44)
            + QByteArray(8000, '\x80');
        TestEnvironment::writeFile(m_dir + "/silence.wav", wav);
        auto& controller = QuickLookController::shared();
        controller.show({ QUrl::fromLocalFile(m_dir + "/silence.wav") });
        QuickLookPanel* panel = controller.panel();
        QTRY_COMPARE(panel->kind(), QuickLookPanel::Kind::Media);
        QPointer<QMediaPlayer> player = panel->findChild<QMediaPlayer*>();
        QVERIFY(player);
        QTRY_COMPARE(player->playbackState(), QMediaPlayer::PlayingState);
        // Playing on (without sound) until the panel closes; no crash.
        player->setPosition(500);
        QTRY_COMPARE(player->position(), qint64(500));
        controller.toggle({});
        QVERIFY(!controller.isVisible());
        // Closed, the preview stops: nothing plays on where nobody sees it.
        QVERIFY(player);
        QCOMPARE(player->playbackState(), QMediaPlayer::StoppedState);
    }
};

BRIVEL_TEST_WIDGETS_MAIN(TestQuickLook)
#include "tst_quicklook.moc"
