#pragma once

#include <QString>

// The folders Brivel keeps its files in, following the XDG base directories.
// Each folder is created on first use; the environment is read every time so
// tests can point HOME and XDG_* elsewhere before anything is stored.
namespace AppPaths
{
QString home();
QString configDir(); // $XDG_CONFIG_HOME/brivel: defaults.json
QString dataDir(); // $XDG_DATA_HOME/brivel: activity.json
QString cacheDir(); // $XDG_CACHE_HOME/brivel: archives, git-diff, remote-edit
// $XDG_RUNTIME_DIR, else runtimeDirIn("/tmp").
QString runtimeDir();
// The private folder for sockets without $XDG_RUNTIME_DIR: `temp`/brivel-runtime-<uid>,
// made 0700, or fixed to 0700 when it is a folder of ours; when the name is anything else
// (a link, another user's folder, a file), nothing there is touched and the folder
// "runtime" of our cache folder is used instead. Whoever uses the folder checks again that
// it is private (SingleInstance).
QString runtimeDirIn(const QString& temp);
QString cacheSubdir(const QString& name);
} // namespace AppPaths
