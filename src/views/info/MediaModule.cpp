/*
 * Finds the media plugin on disk, loads it with QPluginLoader and keeps the outcome, an engine or
 * the reasons for failure, in one static State that the public functions share. engine() searches
 * on its first call and afterwards answers from that State. setLocation() puts a path ahead of the
 * others and reopens the search as long as no engine was found.
 */
#include "MediaModule.h"

#include "MediaEngine.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPluginLoader>

Q_LOGGING_CATEGORY(lcMedia, "brivel.media")

namespace
{
constexpr const char* kFileName = "brivel-media.so";

struct State {
    bool tried = false;
    MediaEngine* engine = nullptr;
    QString error;
    QString location;
};

State& state()
{
    static State s;
    return s;
}

QStringList candidates()
{
    QStringList out;
    if (!state().location.isEmpty())
        out << state().location;
    const QString dir = QCoreApplication::applicationDirPath();
    out << dir + QLatin1Char('/') + QLatin1String(kFileName);
#ifdef BRIVEL_MEDIA_MODULE_DIR
    // The install layout: the module's folder relative to the program's.
    out << QFileInfo(dir + QStringLiteral("/" BRIVEL_MEDIA_MODULE_DIR "/") + QLatin1String(kFileName)).absoluteFilePath();
#endif
    return out;
}
} // namespace

MediaEngine* MediaModule::engine()
{
    State& s = state();
    // A failed search is remembered too: later calls return nullptr without going to the disk
    // until setLocation() clears the flag.
    if (s.tried)
        return s.engine;
    s.tried = true;
    // Qt Multimedia picks its backend once, when the first player is made; ffmpeg decodes
    // every common format without further plugins.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QStringList failures;
    for (const QString& path : candidates()) {
        if (!QFileInfo(path).isFile())
            continue;
        // The loader's destructor does not unload the library, so the engine stays valid after
        // this scope.
        QPluginLoader loader(path);
        auto* engine = qobject_cast<MediaEngine*>(loader.instance());
        if (engine) {
            s.engine = engine;
            s.error.clear();
            return engine;
        }
        failures << (loader.errorString().isEmpty() ? path : loader.errorString());
    }
    // With no entry in `failures`, none of the candidates was an existing file.
    s.error
        = failures.isEmpty() ? QStringLiteral("%1 not found").arg(QLatin1String(kFileName)) : failures.join(QLatin1String("; "));
    qCWarning(lcMedia).noquote() << "media module not loaded:" << s.error;
    return nullptr;
}

QString MediaModule::errorString()
{
    return state().error;
}

void MediaModule::setLocation(const QString& path)
{
    State& s = state();
    s.location = path;
    // A loaded engine is never replaced; the new path is then just recorded.
    if (!s.engine)
        s.tried = false;
}
