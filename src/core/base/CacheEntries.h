#pragma once

#include "core/base/MadeFiles.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// The folders a cache holds, made by the program one by one ("entries"): each has beside it
// "<entry>.record", what was made in it (MadeFiles), and a byte of "<cache>.lock" that the
// processes using it hold (CacheLocks). Purges go by these alone: an entry somebody holds
// is passed by, and of the others only what the record speaks for, unchanged, is removed;
// the rest stays, and is named.
namespace CacheEntries
{
// What a purge left: a folder, and the items below it that stay (none: the folder as a
// whole).
struct Kept {
    QString folder;
    QStringList names;
    bool operator==(const Kept&) const = default;
};

QString lockFile(const QString& cache);
QString recordPath(const QString& cache, const QString& entry);

// Writes the entry's record: `made`, or what its folder holds now. To be called right
// after the entry is made, by its maker, holding its lock, before anybody is shown it.
// False when it can't: nothing of the entry is then ever purged.
bool record(const QString& cache, const QString& entry, const MadeFiles::Record& made);
bool record(const QString& cache, const QString& entry);

// Removes of `entry`, whose lock the caller holds exclusively, what its record speaks for
// and is unchanged, its folders left empty, then its record once the folder is gone; what
// stays is added to `kept`.
void sweep(const QString& cache, const QString& entry, QList<Kept>& kept);

// The entries of `cache`: the names `entryOf` gives its items (empty for an item of no
// entry, which is added to `kept`), in order. `items` gets every item, sorted.
QStringList list(
    const QString& cache, const std::function<QString(const QString& item)>& entryOf, QStringList& items, QList<Kept>& kept);

// Sweeps every entry of `cache` (the folders whose names `isEntry` accepts) that nobody
// holds, this process included; other items of the cache stay, and are returned with what
// the sweeps left. The cache goes when nothing is left in it.
QList<Kept> purge(const QString& cache, const std::function<bool(const QString& name)>& isEntry);
} // namespace CacheEntries
