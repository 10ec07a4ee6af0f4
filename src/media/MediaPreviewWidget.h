#pragma once

#include <QWidget>

class QAudioOutput;
class QMediaPlayer;
class QVideoWidget;

// The preview window's player: the picture of a video (an empty area for a sound) that
// plays at once. Hidden (the window closed) or deleted, it stops: nothing keeps playing
// where nobody sees it.
class MediaPreviewWidget final : public QWidget
{
    Q_OBJECT
public:
    MediaPreviewWidget(const QString& path, QWidget* parent = nullptr);
    ~MediaPreviewWidget() override;

protected:
    void hideEvent(QHideEvent* event) override;

private:
    QVideoWidget* m_video;
    QMediaPlayer* m_player;
    QAudioOutput* m_audio = nullptr;
};
