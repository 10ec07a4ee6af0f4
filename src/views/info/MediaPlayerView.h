#pragma once

#include <QUrl>
#include <QWidget>

#include <optional>

class MediaPlayerControls;
class QLabel;
class QSlider;
class QToolButton;

// The small player of the inspector for one audio or video file: it opens paused, with
// play and pause, a position slider, the time and, for a video, a full-screen button. A
// file that can't be played, a computer without a sound output for an audio file, or a
// program without its media module, shows why in one line instead of failing. The player
// itself comes from the media module, loaded with the first one.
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
    // The player's controls; nullptr when the media module can't be loaded.
    QToolButton* playButton() const;
    QSlider* positionSlider() const;
    // Why the file can't be played, or "" while it can.
    QString message() const;

    // Starts or pauses playback, as the play button does.
    void togglePlayback();

    // Whether the desktop offers a sound output (never without the media module).
    static bool hasAudioOutput();

signals:
    void messageChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QUrl m_url;
    bool m_isVideo;
    MediaPlayerControls* m_controls = nullptr;
    QString m_missing;
};
