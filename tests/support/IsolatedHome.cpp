/*
 * Builds a private folder tree under a given root and repoints the environment of the process at
 * it, so that later lookups of these variables land inside.
 */
#include "IsolatedHome.h"

#include <QDir>
#include <QFile>

void IsolatedHome::placeUnder(const QString& root)
{
    const char* names[][2] = { { "HOME", "home" }, { "XDG_CONFIG_HOME", "home/.config" },
        { "XDG_DATA_HOME", "home/.local/share" }, { "XDG_CACHE_HOME", "home/.cache" }, { "XDG_RUNTIME_DIR", "runtime" } };
    for (const auto& pair : names) {
        const QString path = root + QLatin1Char('/') + QLatin1String(pair[1]);
        QDir().mkpath(path);
        qputenv(pair[0], QFile::encodeName(path));
    }
    // Mode 0700, as the XDG specification demands of the runtime folder.
    QFile::setPermissions(
        root + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}
