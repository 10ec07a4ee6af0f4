/*
 * Turns a rename preset into a JSON object and back, leaving each rule to RenameRule's own
 * conversion.
 */
#include "RenamePreset.h"

#include <QJsonArray>

QJsonObject RenamePreset::toJson() const
{
    QJsonArray list;
    for (const RenameRule& rule : rules)
        list.append(rule.toJson());
    return QJsonObject { { QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper() }, { QStringLiteral("name"), name },
        { QStringLiteral("rules"), list } };
}

std::optional<RenamePreset> RenamePreset::fromJson(const QJsonObject& object)
{
    const QJsonValue id = object.value(QLatin1String("id"));
    const QJsonValue name = object.value(QLatin1String("name"));
    const QJsonValue rules = object.value(QLatin1String("rules"));
    if (!id.isString() || !name.isString() || !rules.isArray())
        return std::nullopt;
    RenamePreset preset;
    preset.id = QUuid::fromString(id.toString());
    // QUuid::fromString answers malformed text with the null id, so a null result counts as a
    // failure unless the text is the null id's own spelling.
    if (preset.id.isNull() && id.toString() != QUuid().toString(QUuid::WithoutBraces))
        return std::nullopt;
    preset.name = name.toString();
    for (const QJsonValue& value : rules.toArray()) {
        // One bad entry rejects the whole preset, since a list with a rule left out would rename
        // differently.
        const auto rule = value.isObject() ? RenameRule::fromJson(value.toObject()) : std::nullopt;
        if (!rule)
            return std::nullopt;
        preset.rules.append(*rule);
    }
    return preset;
}
