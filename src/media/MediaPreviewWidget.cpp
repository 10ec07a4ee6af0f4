/*
 * Attaches the outputs to one QMediaPlayer before setting the source, then starts it inside the
 * constructor, so the caller has no play call to make.
 */
#include "MediaPreviewWidget.h"

#include "MediaPlayerWidget.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoWidget>

MediaPreviewWidget::MediaPreviewWidget(const QString& path, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_video = new QVideoWidget(this);
    layout->addWidget(m_video);
    m_player = new QMediaPlayer(this);
    // Without a sound output Qt Multimedia 6.4 crashes on a player that has an audio output.
    if (MediaPlayerWidget::hasAudioOutput()) {
        m_audio = new QAudioOutput(this);
        m_player->setAudioOutput(m_audio);
    }
    m_player->setVideoOutput(m_video);
    m_player->setSource(QUrl::fromLocalFile(path));
    m_player->play();
}

MediaPreviewWidget::~MediaPreviewWidget()
{
    // Stops while the child video widget and audio output still exist.
    m_player->stop();
}

void MediaPreviewWidget::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Unlike a pause, this gives up the position; showing the widget again starts nothing.
    m_player->stop();
}
