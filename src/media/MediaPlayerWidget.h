#pragma once

#include "views/info/MediaEngine.h"

#include <QUrl>
#include <QWidget>

class QLabel;
class QMediaPlayer;
class QSlider;
class QToolButton;
class QVideoWidget;

// The inspector's inline player for one audio or video file: it opens paused, with play
// and pause, a position slider, the time and, for a video, a full-screen button. A file
// that can't be played, or a computer without a sound output for an audio file, shows why
// in one line instead of failing.
class MediaPlayerWidget final : public QWidget, public MediaPlayerControls
{
    Q_OBJECT
public:
    MediaPlayerWidget(const QUrl& url, bool isVideo, std::function<void()> messageChanged, QWidget* parent = nullptr);
    ~MediaPlayerWidget() override;

    QWidget* widget() override { return this; }
    QToolButton* playButton() const override { return m_play; }
    QSlider* positionSlider() const override { return m_slider; }
    QString message() const override { return m_messageText; }
    void togglePlayback() override;

    // Whether the desktop offers a sound output. Qt Multimedia 6.4 crashes when a
    // player with an audio output starts on a computer without one.
    static bool hasAudioOutput();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void fail(const QString& text);
    void updateControls();
    void updateTime();

    QUrl m_url;
    bool m_isVideo;
    std::function<void()> m_messageChanged;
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
