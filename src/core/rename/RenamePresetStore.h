#pragma once

#include "RenamePreset.h"

#include <QList>

class UserDefaults;

// The saved rename presets, one JSON array under "renamePresets_v1". Nothing is cached:
// every load reads the settings anew, so a preset saved in one sheet is offered by the
// next one and by the command palette.
namespace RenamePresetStore
{
QString key();

// The readable presets in stored order. A preset that cannot be read is skipped, the
// others still load; nothing stored, or a value that is no JSON array, gives none.
QList<RenamePreset> load();
QList<RenamePreset> load(const UserDefaults& defaults);

// Replaces the stored list. When the stored value holds anything unreadable, that raw
// value is first kept under "renamePresets_v1.unreadable", so it is never lost unseen.
void save(const QList<RenamePreset>& presets);
void save(const QList<RenamePreset>& presets, UserDefaults& defaults);
} // namespace RenamePresetStore
