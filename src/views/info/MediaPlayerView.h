#pragma once

#include <QUrl>
#include <QWidget>

#include <optional>

class QLabel;
class QMediaPlayer;
class QSlider;
class QToolButton;
class QVideoWidget;

// The small player of the inspector for one audio or video file: it opens paused, with
// play and pause, a position slider, the time and, for a video, a full-screen button. A
// file that can't be played, or a computer without a sound output for an audio file,
// shows why in one line instead of failing.
class MediaPlayerView final : public QWidget
{
    Q_OBJECT
public:
    struct Kind {
        bool isVideo = false;
        bool playable = false;
    };
    // Whether `url` gets a player and of which kind, from its extension alone: local
    // files whose type is a video or an audio type; nothing for any other URL.
    static std::optional<Kind> kind(const QUrl& url);

    MediaPlayerView(const QUrl& url, bool isVideo, QWidget* parent = nullptr);
    ~MediaPlayerView() override;

    QUrl url() const { return m_url; }
    bool isVideo() const { return m_isVideo; }
    QMediaPlayer* player() const { return m_player; }
    QToolButton* playButton() const { return m_play; }
    QSlider* positionSlider() const { return m_slider; }
    // Why the file can't be played, or "" while it can.
    QString message() const { return m_messageText; }

    // Starts or pauses playback, as the play button does.
    void togglePlayback();

    // Whether the desktop offers a sound output. Qt Multimedia 6.4 crashes when a
    // player with an audio output starts on a computer without one.
    static bool hasAudioOutput();
    // Chooses the backend of Qt Multimedia, before the program's first player is made.
    static void useBackend();

signals:
    void messageChanged();

protected:
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fail(const QString& text);
    void updateControls();
    void updateTime();

    QUrl m_url;
    bool m_isVideo;
    QMediaPlayer* m_player;
    QVideoWidget* m_video = nullptr;
    QToolButton* m_play;
    QSlider* m_slider;
    QLabel* m_time;
    QToolButton* m_fullScreen = nullptr;
    QLabel* m_message;
    QString m_messageText;
    bool m_failed = false;
    bool m_movingSlider = false;
};
