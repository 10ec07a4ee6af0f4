#include "DockStore.h"

#include "IsFolder.h"
#include "StoredFolders.h"

#include "core/base/ArchiveCache.h"

#include "platform/BoundedCall.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>

DockStore& DockStore::shared()
{
    static DockStore* instance = new DockStore(UserDefaults::shared());
    return *instance;
}

DockStore::DockStore(UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    const QJsonValue stored = m_defaults.value(key());
    if (!stored.isArray())
        return;
    QList<QUrl> urls;
    for (const QJsonValue& item : stored.toArray()) {
        if (!item.isString())
            return; // malformed: an empty dock
        const QUrl url = StoredFolders::url(item.toString());
        // One kept by an older version inside a browsed archive's temporary copy names a
        // folder gone since (the cache is emptied at start).
        if (!ArchiveCache::refusal(url))
            urls.append(url);
    }
    m_urls = urls;
}

// Folders are compared by their canonical URL. Only local files have one: the path of a
// remote URL would match an unrelated local folder.
int DockStore::indexOf(const QUrl& url) const
{
    const QUrl wanted = StoredFolders::canonical(url);
    if (wanted.isEmpty())
        return -1;
    for (int i = 0; i < m_urls.size(); ++i) {
        if (StoredFolders::canonical(m_urls[i]) == wanted)
            return i;
    }
    return -1;
}

bool DockStore::contains(const QUrl& url) const
{
    return indexOf(url) >= 0;
}

int DockStore::add(const QList<QUrl>& urls)
{
    int count = 0;
    for (const QUrl& url : urls) {
        // A folder of a browsed archive's temporary copy is gone once the cache is emptied.
        if (contains(url) || ArchiveCache::refusal(url))
            continue;
        // Looked at off the GUI thread (the folder's volume may hang): what does not answer
        // in time is not kept.
        if (!BoundedCall::run<bool>([url] { return isFolder(url); }, nullptr).value_or(false))
            continue;
        // The one canonical form of a local folder URL: standardised, no trailing "/".
        m_urls.append(StoredFolders::canonical(url));
        ++count;
    }
    if (count > 0) {
        emit urlsChanged();
        save();
    }
    return count;
}

void DockStore::remove(const QUrl& url)
{
    const QUrl wanted = StoredFolders::canonical(url);
    const qsizetype removed
        = wanted.isEmpty() ? 0 : m_urls.removeIf([&](const QUrl& u) { return StoredFolders::canonical(u) == wanted; });
    if (removed > 0)
        emit urlsChanged();
    save();
}

void DockStore::move(const QUrl& url, int offset)
{
    const int i = indexOf(url);
    if (i < 0)
        return;
    const qint64 j = qint64(i) + offset;
    if (j < 0 || j >= m_urls.size())
        return;
    m_urls.swapItemsAt(i, int(j));
    emit urlsChanged();
    save();
}

void DockStore::save()
{
    QStringList paths;
    paths.reserve(m_urls.size());
    for (const QUrl& url : std::as_const(m_urls))
        paths.append(StoredFolders::text(url));
    m_defaults.setStringList(key(), paths);
}
