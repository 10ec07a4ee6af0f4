#pragma once

#include <QString>
#include <QUrl>
#include <QtPlugin>

#include <functional>

class QSlider;
class QToolButton;
class QWidget;

// The controls of one inline player made by the media module; the player's widget owns
// them and ends with it.
class MediaPlayerControls
{
public:
    virtual QWidget* widget() = 0;
    virtual QToolButton* playButton() const = 0;
    virtual QSlider* positionSlider() const = 0;
    // Why the file can't be played, or "" while it can.
    virtual QString message() const = 0;
    // Starts or pauses playback, as the play button does.
    virtual void togglePlayback() = 0;

protected:
    ~MediaPlayerControls() = default;
};

// What the media module offers the views. Audio and video play through Qt Multimedia,
// which only that module links: the program loads it when the first audio or video file
// is previewed, so a start that shows none never loads Qt Multimedia at all.
class MediaEngine
{
public:
    virtual ~MediaEngine() = default;

    // Whether the desktop offers a sound output. Qt Multimedia 6.4 crashes when a player
    // with an audio output starts on a computer without one.
    virtual bool hasAudioOutput() const = 0;
    // The inspector's small player for `url`: it opens paused, with play and pause, a
    // position slider (child "position"), the time (child "time") and, for a video, the
    // picture and a full-screen button. `messageChanged` is called whenever message() changes.
    virtual MediaPlayerControls* createPlayer(
        const QUrl& url, bool isVideo, std::function<void()> messageChanged, QWidget* parent)
        = 0;
    // The preview window's player for the file at `path`, which the caller found to be a
    // regular file: it plays at once, and stops when hidden or deleted.
    virtual QWidget* createPreview(const QString& path, QWidget* parent) = 0;
};

#define BRIVEL_MEDIA_ENGINE_IID "org.brivel.MediaEngine/1"
Q_DECLARE_INTERFACE(MediaEngine, BRIVEL_MEDIA_ENGINE_IID)
