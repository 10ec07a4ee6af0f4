#include "FavoritesStore.h"

#include "StoredFolders.h"

#include "core/base/ArchiveCache.h"

#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QStandardPaths>

#include <algorithm>

namespace
{
QString cleanLocalPath(const QUrl& url)
{
    const QString path = url.toLocalFile();
    return path.isEmpty() ? path : QDir::cleanPath(path);
}

QString userFolder(QStandardPaths::StandardLocation location)
{
    return QDir::cleanPath(QStandardPaths::writableLocation(location));
}
} // namespace

FavoritesStore& FavoritesStore::shared()
{
    static FavoritesStore* instance = new FavoritesStore(UserDefaults::shared());
    return *instance;
}

FavoritesStore::FavoritesStore(UserDefaults& settings, QObject* parent)
    : QObject(parent)
    , m_defaults(settings)
{
    const QJsonValue stored = m_defaults.value(key());
    bool valid = stored.isArray();
    QList<QUrl> urls;
    if (valid) {
        for (const QJsonValue& item : stored.toArray()) {
            if (!item.isString()) {
                valid = false;
                break;
            }
            const QUrl url = StoredFolders::url(item.toString());
            // One kept by an older version inside a browsed archive's temporary copy
            // names a folder gone since (the cache is emptied at start).
            if (!ArchiveCache::refusal(url))
                urls.append(url);
        }
    }
    m_urls = valid ? urls : defaults();
}

QList<QUrl> FavoritesStore::defaults()
{
    const QString home = QDir::cleanPath(AppPaths::home());
    QStringList paths { home };
    for (auto location : { QStandardPaths::DesktopLocation, QStandardPaths::DocumentsLocation, QStandardPaths::DownloadLocation,
             QStandardPaths::PicturesLocation, QStandardPaths::MusicLocation, QStandardPaths::MoviesLocation }) {
        // A desktop that points one of its standard folders at the home folder itself
        // would show the home folder twice. A folder that is not there (no user-dirs.dirs
        // and no English folders) would only open to an error.
        const QString path = userFolder(location);
        if (!path.isEmpty() && !paths.contains(path) && QFileInfo(path).isDir())
            paths.append(path);
    }
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls.append(QUrl::fromLocalFile(path));
    return urls;
}

std::optional<QString> FavoritesStore::toggle(const QUrl& url)
{
    // Only a local folder has a path worth keeping: the path of a remote URL would name
    // some unrelated local folder.
    const QUrl standardized = StoredFolders::canonical(url);
    if (standardized.isEmpty())
        return std::nullopt;
    const qsizetype index = m_urls.indexOf(standardized);
    if (index >= 0) {
        m_urls.removeAt(index);
    } else {
        // A folder of a browsed archive's temporary copy is gone once the cache is emptied.
        if (std::optional<QString> refused = ArchiveCache::refusal(standardized))
            return refused;
        m_urls.append(standardized);
    }
    emit urlsChanged();
    save();
    return std::nullopt;
}

bool FavoritesStore::contains(const QUrl& url) const
{
    const QUrl standardized = StoredFolders::canonical(url);
    return !standardized.isEmpty() && m_urls.contains(standardized);
}

void FavoritesStore::remove(const QUrl& url)
{
    if (m_urls.removeAll(url) > 0)
        emit urlsChanged();
    save();
}

void FavoritesStore::move(const QSet<int>& offsets, int destination)
{
    QList<int> moving;
    for (int i : offsets) {
        if (i >= 0 && i < m_urls.size())
            moving.append(i);
    }
    std::sort(moving.begin(), moving.end());
    destination = std::clamp(destination, 0, int(m_urls.size()));
    QList<QUrl> moved;
    QList<QUrl> rest;
    int before = 0; // moved elements that stood before the destination
    for (int i = 0; i < m_urls.size(); ++i) {
        if (std::binary_search(moving.begin(), moving.end(), i)) {
            moved.append(m_urls[i]);
            if (i < destination)
                ++before;
        } else {
            rest.append(m_urls[i]);
        }
    }
    const int at = destination - before;
    QList<QUrl> result = rest.mid(0, at);
    result += moved;
    result += rest.mid(at);
    if (result != m_urls) {
        m_urls = result;
        emit urlsChanged();
    }
    save();
}

QString FavoritesStore::symbol(const QUrl& url)
{
    const QString p = url.isLocalFile() ? cleanLocalPath(url) : QDir::cleanPath(url.path());
    const QString home = QDir::cleanPath(AppPaths::home());
    if (p == home)
        return QStringLiteral("house");
    const std::pair<QStandardPaths::StandardLocation, const char*> table[] = {
        { QStandardPaths::DesktopLocation, "menubar.dock.rectangle" },
        { QStandardPaths::DocumentsLocation, "doc.text" },
        { QStandardPaths::DownloadLocation, "arrow.down.circle" },
        { QStandardPaths::PicturesLocation, "photo" },
        { QStandardPaths::MusicLocation, "music.note" },
        { QStandardPaths::MoviesLocation, "film" },
    };
    for (const auto& [location, name] : table) {
        if (p == userFolder(location))
            return QString::fromLatin1(name);
    }
    if (p == QLatin1String("/Applications"))
        return QStringLiteral("square.grid.2x2");
    return QStringLiteral("folder");
}

void FavoritesStore::save()
{
    QStringList paths;
    paths.reserve(m_urls.size());
    for (const QUrl& url : std::as_const(m_urls))
        paths.append(StoredFolders::text(url));
    m_defaults.setStringList(key(), paths);
}
