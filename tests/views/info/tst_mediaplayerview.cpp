/*
 * Plays a generated tone through MediaPlayerView and checks its buttons, slider, labels and error
 * messages against the state of the QMediaPlayer inside it. The setup decides between the two
 * sound environments and records the choice in a flag; the playback test then branches on it, as a
 * player without output must explain itself instead of playing. Other tests cover which URLs get a
 * player at all and what is said about files that can't be played. Loading is asynchronous, so the
 * results of opening a file are polled.
 */
#include "PulseAudioServer.h"
#include "TestEnvironment.h"
#include "views/info/MediaModule.h"
#include "views/info/MediaPlayerView.h"

#include <QFile>
#include <QLabel>
#include <QMediaPlayer>
#include <QSignalSpy>
#include <QSlider>
#include <QToolButton>

#include <cmath>
#include <sys/stat.h>

// The inspector's player on a short WAV it writes itself. Run twice by ctest: with a
// PulseAudio null sink as the sound output (BRIVEL_TEST_AUDIO=pulse), and with no output
// at all, as on a server without sound.
class TestMediaPlayerView : public QObject
{
    Q_OBJECT

    PulseAudioServer m_pulse;
    // Set once in initTestCase() and only read afterwards.
    bool m_withOutput = false;
    QString m_dir;

    // Two seconds of a tone: 8 kHz, 16-bit mono PCM.
    static QByteArray wav()
    {
        // 16000 frames at 8000 per second last exactly 2000 ms, the duration checked later. At two
        // bytes each they make 32000 bytes of samples.
        const int rate = 8000, frames = rate * 2;
        QByteArray samples;
        for (int i = 0; i < frames; ++i) {
            const qint16 s = qint16(8000 * std::sin(i / 10.0));
            samples.append(char(s & 0xff)).append(char((s >> 8) & 0xff));
        }
        // Writes a number with its lowest byte first, as WAV requires. For example le(32036, 4)
        // gives the bytes 24 7d 00 00 in hexadecimal.
        auto le = [](quint32 v, int bytes) {
            QByteArray out;
            for (int i = 0; i < bytes; ++i)
                out.append(char((v >> (8 * i)) & 0xff));
            return out;
        };
        auto le32 = [&](quint32 v) { return le(v, 4); };
        auto le16 = [&](quint32 v) { return le(v, 2); };
        // The RIFF size counts what follows it: 36 bytes of headers plus 32000 of samples, so
        // 32036. The format chunk says PCM, one channel, 8000 frames and 16000 bytes per second, 2
        // bytes per frame and 16 bits per sample. These must agree with the samples above, or the
        // duration would be wrong.
        return "RIFF" + le32(36 + quint32(samples.size())) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(rate)
            + le32(rate * 2) + le16(2) + le16(16) + "data" + le32(quint32(samples.size())) + samples;
    }

private slots:
    void initTestCase()
    {
        // The player comes from the media module of the build tree.
        MediaModule::setLocation(qEnvironmentVariable("BRIVEL_MEDIA_MODULE"));
        if (qEnvironmentVariable("BRIVEL_TEST_AUDIO") == QLatin1String("pulse")) {
            // The server has to be running before anything asks for an audio output, so this comes
            // ahead of the hasAudioOutput() check.
            QVERIFY2(m_pulse.start(), qPrintable(m_pulse.error()));
            m_withOutput = true;
        } else {
            // Nowhere to play: no server is looked for, none is started.
            qputenv("PULSE_SERVER", "unix:/nonexistent/brivel-no-audio");
        }
        m_dir = TestEnvironment::makeTempDir(QStringLiteral("media"));
        // Makes sure the environment is the one the flag claims. A failure here keeps the tests
        // from running at all, so they can't take the wrong branch.
        QCOMPARE(MediaPlayerView::hasAudioOutput(), m_withOutput);
    }

    void kind_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<int>("expected"); // 0 none, 1 audio, 2 video
        QTest::newRow("mp3") << QUrl::fromLocalFile(QStringLiteral("/x/song.mp3")) << 1;
        // The extension counts regardless of case.
        QTest::newRow("wav") << QUrl::fromLocalFile(QStringLiteral("/x/a.WAV")) << 1;
        QTest::newRow("quicktime") << QUrl::fromLocalFile(QStringLiteral("/x/film.mov")) << 2;
        QTest::newRow("mpeg-4") << QUrl::fromLocalFile(QStringLiteral("/x/film.mp4")) << 2;
        QTest::newRow("text") << QUrl::fromLocalFile(QStringLiteral("/x/notes.txt")) << 0;
        QTest::newRow("pdf") << QUrl::fromLocalFile(QStringLiteral("/x/doc.pdf")) << 0;
        QTest::newRow("no extension") << QUrl::fromLocalFile(QStringLiteral("/x/README")) << 0;
        // A video by its name, but not a local file, so it gets no player.
        QTest::newRow("server") << QUrl(QStringLiteral("sftp://host/film.mp4")) << 0;
    }
    void kind()
    {
        QFETCH(QUrl, url);
        QFETCH(int, expected);
        const auto k = MediaPlayerView::kind(url);
        // Folds the optional and its flag into the codes of the column: no value is 0, audio 1,
        // video 2.
        QCOMPARE(k ? (k->isVideo ? 2 : 1) : 0, expected);
        if (k)
            QVERIFY(k->playable);
    }

    void playPauseSeek()
    {
        const QString path = m_dir + QStringLiteral("/tone.wav");
        TestEnvironment::writeFile(path, wav());
        MediaPlayerView view(QUrl::fromLocalFile(path), false);
        view.resize(300, 54);
        view.show();
        QCOMPARE(view.minimumHeight(), 54);
        QMediaPlayer* player = view.findChild<QMediaPlayer*>();
        QVERIFY(player);
        QTRY_COMPARE(player->duration(), qint64(2000));
        QCOMPARE(player->playbackState(), QMediaPlayer::StoppedState); // opens paused
        QTRY_VERIFY(view.positionSlider()->isEnabled());

        if (m_withOutput) {
            QVERIFY(view.message().isEmpty());
            view.playButton()->click();
            QTRY_COMPARE(player->playbackState(), QMediaPlayer::PlayingState);
            QTRY_VERIFY(player->position() > 0);
            view.playButton()->click();
            QTRY_COMPARE(player->playbackState(), QMediaPlayer::PausedState);
        } else {
            // Says why, and never pretends to play.
            QVERIFY2(view.message().startsWith(QStringLiteral("Nessuna uscita audio")), qPrintable(view.message()));
            QVERIFY(view.findChild<QLabel*>(QStringLiteral("message"))->isVisible());
            QVERIFY(!view.playButton()->isEnabled());
            // Called directly because the disabled button would swallow a click; the function has
            // to refuse by itself.
            view.togglePlayback();
            QCOMPARE(player->playbackState(), QMediaPlayer::StoppedState);
        }
        // The slider seeks, with or without a sound output.
        view.positionSlider()->setValue(1500);
        QTRY_COMPARE(player->position(), qint64(1500));
        QTRY_COMPARE(view.findChild<QLabel*>(QStringLiteral("time"))->text(), QStringLiteral("0:01 / 0:02"));

        if (m_withOutput) {
            // Hidden (another selection, a closed inspector): playback stops.
            view.playButton()->click();
            QTRY_COMPARE(player->playbackState(), QMediaPlayer::PlayingState);
            view.hide();
            // Not polled: hiding has to pause before hide() returns. The state is paused rather
            // than stopped, so the position isn't given up.
            QCOMPARE(player->playbackState(), QMediaPlayer::PausedState);
        }
    }

    void brokenFileSaysWhy_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // The length is passed explicitly because the literal contains zero bytes, at which a
        // plain conversion would stop.
        QTest::newRow("no format chunk") << QByteArray("RIFF\x24\0\0\0WAVEjunk\4\0\0\0abcd", 24).repeated(8);
        QTest::newRow("empty") << QByteArray();
        // Never opened: reading a pipe would wait for a writer forever.
        QTest::newRow("pipe") << QByteArray("fifo");
    }
    void brokenFileSaysWhy()
    {
        QFETCH(QByteArray, bytes);
        // The row's name becomes the file name, with blanks turned to dashes, so each row has a
        // file of its own, such as no-format-chunk.wav.
        const QString path
            = m_dir + QStringLiteral("/%1.wav").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        // These bytes are a marker, not content: that row gets a named pipe instead of a regular
        // file.
        if (bytes == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else
            TestEnvironment::writeFile(path, bytes);
        MediaPlayerView view(QUrl::fromLocalFile(path), false);
        view.show();
        QTRY_VERIFY2(view.message().startsWith(QStringLiteral("Impossibile riprodurre «")), qPrintable(view.message()));
        QVERIFY(!view.playButton()->isEnabled());
        QVERIFY(!view.positionSlider()->isEnabled());
        view.togglePlayback();
        // Asks only that nothing plays, without fixing which other state a failed player is left
        // in.
        QVERIFY(view.findChild<QMediaPlayer*>()->playbackState() != QMediaPlayer::PlayingState);
    }
};

BRIVEL_TEST_WIDGETS_MAIN(TestMediaPlayerView)
#include "tst_mediaplayerview.moc"
