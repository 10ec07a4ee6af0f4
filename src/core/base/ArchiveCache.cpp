#include "ArchiveCache.h"

#include "CacheEntries.h"
#include "CacheLocks.h"
#include "platform/AppPaths.h"
#include "platform/FileOps.h"

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

namespace
{
// The path with its longest existing beginning resolved (links, "..", another spelling of
// a folder) and the rest, not there yet, kept as it is.
QByteArray resolved(const QByteArray& path)
{
    QByteArray head = path;
    QByteArray rest;
    while (!head.isEmpty()) {
        if (char* real = ::realpath(head.constData(), nullptr)) {
            QByteArray found(real);
            std::free(real);
            return found == "/" && !rest.isEmpty() ? rest : found + rest;
        }
        const qsizetype slash = head.lastIndexOf('/');
        if (slash < 0)
            break;
        rest.prepend(head.mid(slash));
        head.truncate(slash);
    }
    return path;
}

bool within(const QByteArray& path, const QByteArray& folder)
{
    return path == folder || path.startsWith(folder.endsWith('/') ? folder : folder + '/');
}

bool isEntryName(const QString& name)
{
    return name.size() == 16
        && std::all_of(name.cbegin(), name.cend(), [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

// The extraction an item of the cache belongs to ("<name>", "<name>.record",
// "<name>.partial…"), or none.
QString entryOf(const QString& item)
{
    const QString name = item.left(16);
    if (!isEntryName(name))
        return QString();
    const QString rest = item.mid(16);
    if (rest.isEmpty() || rest == QLatin1String(".record") || rest.startsWith(QLatin1String(".partial")))
        return name;
    return QString();
}
} // namespace

QString ArchiveCache::root()
{
    return AppPaths::cacheDir() + QStringLiteral("/archives");
}

bool ArchiveCache::holds(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QByteArray clean = FileOps::pathBytes(QDir::cleanPath(path));
    const QByteArray cache = FileOps::pathBytes(QDir::cleanPath(root()));
    const QByteArray realCache = resolved(cache);
    if (!within(clean, cache) && !within(clean, realCache))
        return false;
    return within(resolved(clean), realCache);
}

std::optional<QString> ArchiveCache::refusal(const QUrl& folder)
{
    if (!FileOps::isLocal(folder) || !holds(FileOps::localPath(folder)))
        return std::nullopt;
    return refusalText();
}

QString ArchiveCache::refusalText()
{
    return QCoreApplication::translate("ArchiveCache",
        "Le voci di un archivio aperto sono una copia temporanea: ciò che vi si aggiunge o si cambia non viene scritto "
        "nell'archivio e andrebbe perso. Per cambiarne il contenuto, estrai l'archivio in una cartella.");
}

CacheLocks& ArchiveCache::locks()
{
    static CacheLocks* shared = new CacheLocks(CacheEntries::lockFile(root())); // for the whole run
    return *shared;
}

QString ArchiveCache::recordPath(const QString& name)
{
    return CacheEntries::recordPath(root(), name);
}

QString ArchiveCache::toldFile()
{
    return root() + QStringLiteral(".told");
}

QList<ArchiveCache::Kept> ArchiveCache::purge(const QSet<QString>& spared, const std::function<void(const QString& name)>& taken)
{
    const QString cache = root();
    QStringList items;
    QList<Kept> kept;
    const QStringList entries = CacheEntries::list(cache, entryOf, items, kept);
    for (const QString& entry : std::as_const(entries)) {
        // Shown or being extracted here, or in use in another process: not ours to judge.
        if (spared.contains(entry) || !locks().tryLock(entry, CacheLocks::Mode::exclusive))
            continue;
        if (taken)
            taken(entry);
        CacheEntries::sweep(cache, entry, kept);
        // A folder an extraction killed with its program was writing: no record speaks for it.
        for (const QString& item : std::as_const(items)) {
            if (item.startsWith(entry + QStringLiteral(".partial")))
                kept.append({ cache + QLatin1Char('/') + item, {} });
        }
        locks().unlock(entry);
    }
    ::rmdir(FileOps::pathBytes(cache).constData()); // only when empty
    return kept;
}
