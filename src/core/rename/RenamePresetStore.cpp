/*
 * Loads and saves the preset list through StoredArray, which is given the key and a reader for one
 * entry. The overloads without settings pass on UserDefaults::shared().
 */
#include "RenamePresetStore.h"

#include "core/base/StoredArray.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>

namespace
{
StoredArray::Items<RenamePreset> read(const UserDefaults& defaults)
{
    return StoredArray::readEach<RenamePreset>(defaults, RenamePresetStore::key(),
        [](const QJsonValue& value) { return value.isObject() ? RenamePreset::fromJson(value.toObject()) : std::nullopt; });
}
} // namespace

QString RenamePresetStore::key()
{
    return QStringLiteral("renamePresets_v1");
}

QList<RenamePreset> RenamePresetStore::load()
{
    return load(UserDefaults::shared());
}

QList<RenamePreset> RenamePresetStore::load(const UserDefaults& defaults)
{
    return read(defaults).items;
}

void RenamePresetStore::save(const QList<RenamePreset>& presets)
{
    save(presets, UserDefaults::shared());
}

void RenamePresetStore::save(const QList<RenamePreset>& presets, UserDefaults& defaults)
{
    QJsonArray array;
    for (const RenamePreset& preset : presets)
        array.append(preset.toJson());
    // The old value is read here, as an argument, and so before write() runs: its unreadable part
    // has to be known before the new array takes its place.
    StoredArray::write(defaults, key(), array, read(defaults).unreadable);
}
