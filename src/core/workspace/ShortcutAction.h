#pragma once

#include "KeyCombo.h"

#include <QList>
#include <QString>

#include <optional>

// The commands whose keyboard shortcut the user may change. The order is the order of the
// settings table, of the conflict search and of duplicate resolution on import; the raw
// values (the case names) are stored in the settings and in export files.
enum class ShortcutAction {
    newTab,
    closeTab,
    nextTab,
    prevTab,
    back,
    forward,
    up,
    quickSelect,
    quickExclude,
    invertSelection,
    multiRename,
    quickOpen,
    getInfo,
    openTerminal,
    compare,
    syncFolders,
    inspector,
    dualPane,
    activityLog,
    biggerIcons,
    smallerIcons,
};

namespace ShortcutActions
{
const QList<ShortcutAction>& allCases();
QString rawValue(ShortcutAction action);
// Exact, case-sensitive: "NewTab" is no action.
std::optional<ShortcutAction> fromRawValue(const QString& raw);
QString title(ShortcutAction action);
QString group(ShortcutAction action);
KeyCombo defaultCombo(ShortcutAction action);
} // namespace ShortcutActions
