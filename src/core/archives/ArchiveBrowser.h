#pragma once

#include "core/base/ArchiveCache.h"

#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

class FileBrowserModel;

// Browsing inside an archive: the archive is extracted once into a folder of the cache,
// named after its identity (path, modification time, size), and the pane navigates into
// that folder. The extraction is a temporary copy: nothing written there goes back into
// the archive. GUI thread only, except cacheRoot().
namespace ArchiveBrowser
{
struct Context {
    QUrl root; // the extraction folder
    QUrl archive; // the archive it stands for
};

// $XDG_CACHE_HOME/brivel/archives
QString cacheRoot();

// The archive around a URL (the root itself or anything below it); none outside.
std::optional<Context> context(const QUrl& url);

// "path|mtime|size", the mtime in seconds as the shortest decimal that reads back to
// the same double, always with a fractional part; "0.0" and "0" when unreadable.
QString identityKey(const QUrl& archive);
// The first 8 bytes of the key's SHA-256, as 16 lower-case hexadecimal digits.
QString folderName(const QUrl& archive);

// Shows the archive in the pane: at once when its extraction exists, else after a
// transfer-queue job "Apre l'archivio «…»" has extracted it. A second open of the same
// archive while that job runs waits for the same extraction. Only local archives.
void open(const QUrl& archive, FileBrowserModel* pane);

// Whether an extraction of this identity is under way (for tests and the purge).
bool isExtracting(const QString& folderName);

// Empties the cache of what this process made and no longer shows: every extraction except
// those still running, those holding one of `inUse` (folders that panes show) and those
// another process uses. Of an extraction only its items still as extracted go; a file
// changed or added since stays where it is, with the folders that lead to it, and so does
// anything the cache holds that no extraction recorded (a folder a killed extraction left).
// Returns what stayed. The registered roots stay known.
QList<ArchiveCache::Kept> purgeCache(const QSet<QString>& inUse = {});

// Installs the pane's archive hooks: archiveContext, isArchive and openArchive.
void installPaneHooks();
} // namespace ArchiveBrowser
