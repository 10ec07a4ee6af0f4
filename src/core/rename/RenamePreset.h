#pragma once

#include "RenameRule.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// A named, saved rule list, offered by the rename sheet and the command palette.
struct RenamePreset {
    QUuid id = QUuid::createUuid();
    QString name;
    QList<RenameRule> rules; // in application order

    bool operator==(const RenamePreset&) const = default;

    QJsonObject toJson() const;
    // None when a key is missing or has another type, or any rule is unreadable.
    static std::optional<RenamePreset> fromJson(const QJsonObject& object);
};
