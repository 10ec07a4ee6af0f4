/*
 * Asks an installable function for a volume's name; shown() goes through of(), which gives none
 * for non-local folders or while no function is installed.
 */
#include "core/base/VolumeNames.h"

std::function<std::optional<QString>(const QUrl& folder)>& VolumeNames::lookup()
{
    static std::function<std::optional<QString>(const QUrl&)> installed;
    return installed;
}

std::optional<QString> VolumeNames::of(const QUrl& folder)
{
    const auto& find = lookup();
    if (!find || !folder.isLocalFile())
        return std::nullopt;
    return find(folder);
}

QString VolumeNames::shown(const QUrl& folder, const QString& own)
{
    return of(folder).value_or(own);
}
