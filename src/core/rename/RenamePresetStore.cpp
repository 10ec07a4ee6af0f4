#include "RenamePresetStore.h"

#include "core/base/StoredArray.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>

namespace
{
struct Stored {
    QList<RenamePreset> presets;
    bool unreadable = false; // something stored could not be read
};

Stored read(const UserDefaults& defaults)
{
    Stored result;
    const std::optional<QJsonArray> array = StoredArray::read(defaults, RenamePresetStore::key());
    if (!array) {
        result.unreadable = true;
        return result;
    }
    for (const QJsonValue& value : *array) {
        const auto preset = value.isObject() ? RenamePreset::fromJson(value.toObject()) : std::nullopt;
        if (preset)
            result.presets.append(*preset);
        else
            result.unreadable = true;
    }
    return result;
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
    return read(defaults).presets;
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
    StoredArray::write(defaults, key(), array, read(defaults).unreadable);
}
