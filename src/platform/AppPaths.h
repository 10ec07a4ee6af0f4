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
QString runtimeDir(); // $XDG_RUNTIME_DIR (or a private folder under /tmp)
QString cacheSubdir(const QString& name);
} // namespace AppPaths
