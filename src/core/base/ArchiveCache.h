#pragma once

#include "core/base/CacheEntries.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class CacheLocks;

// The folder browsed archives are extracted into. What a pane shows inside an archive is
// a temporary copy there: nothing written into it goes back into the archive, and the
// cache is emptied when a window opens, so an item put there would be lost. Every
// command that writes into a folder asks refusal() first; the extraction that fills the
// cache writes there itself. Any thread, except purge().
//
// Each extraction "<name>" (16 hexadecimal digits) is an entry of the cache (CacheEntries),
// written as "<name>.partial…" first. Whoever uses an extraction holds its lock in locks()
// (shared), taken before the extraction is made or shown; a purge takes it exclusively or
// passes the extraction by.
namespace ArchiveCache
{
// $XDG_CACHE_HOME/brivel/archives
QString root();

// Whether the local path lies inside the cache (the root itself included). A path that
// reaches the cache through another spelling of its folder (a link to the home) counts;
// one that an archive's own symbolic link leads out of the cache ("casa -> /home/…") is
// the real folder it leads to, and does not. Only paths that name the cache are resolved:
// for any other, the disk is asked only for the cache's own real path.
bool holds(const QString& path);

// Why nothing may be written into `folder`: the text when it lies inside the cache, none
// for any other folder (server folders included).
std::optional<QString> refusal(const QUrl& folder);
// "Le voci di un archivio aperto sono una copia temporanea: …"
QString refusalText();

// The locks of the extractions ($XDG_CACHE_HOME/brivel/archives.lock), one open file
// description for this process.
CacheLocks& locks();
// Where the record of the extraction `name` is kept.
QString recordPath(const QString& name);
// Where the items a purge left and told of are recorded (ToldItems), beside the cache.
QString toldFile();

// What a purge left in the cache.
using Kept = CacheEntries::Kept;
// Removes every extraction that nobody uses except those named in `spared`: of each, the
// items still as its record says they were made, then its folders left empty and its
// record. A file changed or added since stays with the folders that lead to it, and so
// does whatever no record speaks for (a folder a killed extraction left, an extraction
// without a record); all that is returned. `taken` hears of each extraction this process
// held and the purge took. The cache goes when nothing is left in it. GUI thread.
QList<Kept> purge(const QSet<QString>& spared, const std::function<void(const QString& name)>& taken = {});
} // namespace ArchiveCache
