/*
 * Lists the view modes and converts them to stored values and translated titles. The raw values
 * are never translated, so saved settings survive a change of language. fromRawValue() searches
 * all() through rawValue(), so a mode left out of all() could be saved but not read back.
 */
#include "ViewMode.h"

#include <QCoreApplication>

const QList<ViewMode>& ViewModes::all()
{
    static const QList<ViewMode> modes { ViewMode::list, ViewMode::icons, ViewMode::columns };
    return modes;
}

QString ViewModes::rawValue(ViewMode mode)
{
    switch (mode) {
    case ViewMode::list:
        return QStringLiteral("list");
    case ViewMode::icons:
        return QStringLiteral("icons");
    case ViewMode::columns:
        return QStringLiteral("columns");
    }
    return QStringLiteral("list");
}

// The match is exact and case-sensitive: "List" gives none.
std::optional<ViewMode> ViewModes::fromRawValue(const QString& raw)
{
    for (ViewMode mode : all()) {
        if (rawValue(mode) == raw)
            return mode;
    }
    return std::nullopt;
}

QString ViewModes::title(ViewMode mode)
{
    switch (mode) {
    case ViewMode::list:
        return QCoreApplication::translate("ViewMode", "Elenco");
    case ViewMode::icons:
        return QCoreApplication::translate("ViewMode", "Icone");
    case ViewMode::columns:
        return QCoreApplication::translate("ViewMode", "Colonne");
    }
    return {};
}
