#pragma once

#include "views/info/MediaEngine.h"

#include <QObject>

// The entry of the media module: the views reach Qt Multimedia only through it.
class MediaEnginePlugin final : public QObject, public MediaEngine
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID BRIVEL_MEDIA_ENGINE_IID)
    Q_INTERFACES(MediaEngine)
public:
    bool hasAudioOutput() const override;
    MediaPlayerControls* createPlayer(
        const QUrl& url, bool isVideo, std::function<void()> messageChanged, QWidget* parent) override;
    QWidget* createPreview(const QString& path, QWidget* parent) override;
};
