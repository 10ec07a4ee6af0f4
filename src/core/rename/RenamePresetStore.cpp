#include "RenamePresetStore.h"

#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace
{
struct Stored {
    QList<RenamePreset> presets;
    bool unreadable = false; // something stored could not be read
};

// The value is the compact JSON text of the array (as every stored collection is); an
// array stored as such is read too.
Stored read(const UserDefaults& defaults)
{
    Stored result;
    const QJsonValue stored = defaults.value(RenamePresetStore::key());
    if (stored.isUndefined() || stored.isNull())
        return result;
    QJsonArray array;
    if (stored.isString()) {
        QJsonParseError error {};
        const QJsonDocument doc = QJsonDocument::fromJson(stored.toString().toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !doc.isArray()) {
            result.unreadable = true;
            return result;
        }
        array = doc.array();
    } else if (stored.isArray()) {
        array = stored.toArray();
    } else {
        result.unreadable = true;
        return result;
    }
    for (const QJsonValue& value : std::as_const(array)) {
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
    if (read(defaults).unreadable)
        defaults.setValue(key() + QStringLiteral(".unreadable"), defaults.value(key()));
    QJsonArray array;
    for (const RenamePreset& preset : presets)
        array.append(preset.toJson());
    defaults.setString(key(), QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
}
