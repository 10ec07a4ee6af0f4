#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// The folder browsed archives are extracted into. What a pane shows inside an archive is
// a temporary copy there: nothing written into it goes back into the archive, and the
// cache is emptied when a window opens, so an item put there would be lost. Every
// command that writes into a folder asks refusal() first; the extraction that fills the
// cache writes there itself. Any thread.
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
} // namespace ArchiveCache
