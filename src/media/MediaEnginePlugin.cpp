/*
 * Builds this module's two Qt Multimedia widgets behind the MediaEngine interface; the given
 * parent owns each one, or the caller when it is null.
 */
#include "MediaEnginePlugin.h"

#include "MediaPlayerWidget.h"
#include "MediaPreviewWidget.h"

bool MediaEnginePlugin::hasAudioOutput() const
{
    return MediaPlayerWidget::hasAudioOutput();
}

MediaPlayerControls* MediaEnginePlugin::createPlayer(
    const QUrl& url, bool isVideo, std::function<void()> messageChanged, QWidget* parent)
{
    return new MediaPlayerWidget(url, isVideo, std::move(messageChanged), parent);
}

QWidget* MediaEnginePlugin::createPreview(const QString& path, QWidget* parent)
{
    return new MediaPreviewWidget(path, parent);
}
