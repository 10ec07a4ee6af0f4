/*
 * Decides what a purge may delete from a cache by comparing each entry's folder with the record
 * written beside it. A purge lists the cache, groups the items by entry, takes each entry's lock
 * without waiting and sweeps it while the lock is held. The sweep deletes through MadeFiles and
 * reports what stays in a list that the listing step has already begun to fill.
 */
#include "CacheEntries.h"

#include "CacheLocks.h"
#include "platform/FileOps.h"

#include <QSaveFile>

#include <algorithm>
#include <unistd.h>

namespace
{
// A record above this size (1 GiB) is not read, and its entry is then treated as one without a
// record.
constexpr qint64 kMaxRecordBytes = qint64(1) << 30;
const QString recordSuffix = QStringLiteral(".record");
} // namespace

QString CacheEntries::lockFile(const QString& cache)
{
    return cache + QStringLiteral(".lock");
}

QString CacheEntries::recordPath(const QString& cache, const QString& entry)
{
    return cache + QLatin1Char('/') + entry + recordSuffix;
}

bool CacheEntries::record(const QString& cache, const QString& entry, const MadeFiles::Record& made)
{
    QSaveFile file(recordPath(cache, entry));
    // QSaveFile writes to a temporary file and renames it on commit, so a failed or interrupted
    // write never leaves half a record under the real name.
    return file.open(QIODevice::WriteOnly) && file.write(MadeFiles::serialize(made)) >= 0 && file.commit();
}

bool CacheEntries::record(const QString& cache, const QString& entry)
{
    // Walks the folder as it stands now, so anything already put there by others would be recorded
    // as made by the program. When the walk fails, no record is written.
    const std::optional<MadeFiles::Record> made = MadeFiles::walk(FileOps::pathBytes(cache + QLatin1Char('/') + entry));
    return made && record(cache, entry, *made);
}

void CacheEntries::sweep(const QString& cache, const QString& entry, QList<Kept>& kept)
{
    const QString folder = cache + QLatin1Char('/') + entry;
    const QByteArray folderBytes = FileOps::pathBytes(folder);
    const QByteArray recordBytes = FileOps::pathBytes(recordPath(cache, entry));
    // Identified before it is read, so that the removal at the end applies to the file that was
    // parsed and not to one that replaced it meanwhile.
    const std::optional<MadeFiles::Item> recordFile = MadeFiles::identify(recordBytes);
    QByteArray bytes;
    // A record that is missing, not a regular file, unreadable or unparsable ends up as none,
    // which keeps the whole folder.
    const std::optional<MadeFiles::Record> record
        = recordFile && recordFile->type == 'f' && FileOps::readRegularFile(recordBytes, kMaxRecordBytes, &bytes) == 0
        ? MadeFiles::parse(bytes)
        : std::nullopt;
    if (MadeFiles::identify(folderBytes)) {
        // Without a record nothing in it can be told from what others put there.
        const MadeFiles::Sweep swept
            = record ? MadeFiles::sweep(folderBytes, *record, true) : MadeFiles::Sweep { { QByteArray() }, false };
        // The empty path stands for the entry's folder itself: it is then reported as a whole,
        // with no names, even if other paths are in the list.
        if (swept.kept.contains(QByteArray())) {
            kept.append({ folder, {} });
        } else if (!swept.kept.isEmpty()) {
            QStringList names;
            for (const QByteArray& path : swept.kept)
                names.append(FileOps::pathText(path));
            kept.append({ folder, names });
        }
    }
    // The record goes once the folder it speaks of is gone.
    if (recordFile && !MadeFiles::identify(folderBytes))
        MadeFiles::removeIfUnchanged(recordBytes, *recordFile);
}

QStringList CacheEntries::list(
    const QString& cache, const std::function<QString(const QString& item)>& entryOf, QStringList& items, QList<Kept>& kept)
{
    // The item list starts afresh, while `kept` is only appended to, so a caller can gather
    // several results in it.
    items.clear();
    FileOps::listFolder(cache, &items);
    std::sort(items.begin(), items.end());
    QStringList entries;
    for (const QString& item : std::as_const(items)) {
        const QString entry = entryOf(item);
        if (entry.isEmpty())
            kept.append({ cache + QLatin1Char('/') + item, {} }); // not one of ours
        else if (!entries.contains(entry))
            entries.append(entry);
    }
    return entries;
}

QList<CacheEntries::Kept> CacheEntries::purge(const QString& cache, const std::function<bool(const QString& name)>& isEntry)
{
    QStringList items;
    QList<Kept> kept;
    const QStringList entries = list(
        cache,
        [&isEntry](const QString& item) {
            // "abc" and "abc.record" both lead to "abc", so a record whose folder has already gone
            // still counts as an entry, and its sweep removes it.
            const QString entry = item.endsWith(recordSuffix) ? item.chopped(recordSuffix.size()) : item;
            return isEntry(entry) ? entry : QString();
        },
        items, kept);
    // A lock file description of the purge's own: entries this process uses through
    // another one are held as another process's are.
    CacheLocks locks(lockFile(cache));
    for (const QString& entry : std::as_const(entries)) {
        // A failed lock also covers a lock file that can't be opened: the entry is left alone and
        // is not reported as kept.
        if (!locks.tryLock(entry, CacheLocks::Mode::exclusive))
            continue;
        sweep(cache, entry, kept);
        locks.unlock(entry);
    }
    ::rmdir(FileOps::pathBytes(cache).constData()); // only when empty
    return kept;
}
