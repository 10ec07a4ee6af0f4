#pragma once

#include <QString>

// The private HOME and XDG folders shared by the test programs and brivel-bench: neither
// may read or write the user's own settings, caches, host keys or trash.
namespace IsolatedHome
{
// Makes `root`/home with its XDG folders (config, data, cache) and `root`/runtime (private
// to the user), and points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and
// XDG_RUNTIME_DIR of this process at them. Call it before anything reads them.
void placeUnder(const QString& root);
} // namespace IsolatedHome
