#pragma once

#include "ThemeColor.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// A colour theme: up to five colours and, optionally, a fixed light or dark look. A colour
// left out means the standard colour of that place. Six themes are built in; the user's
// own ("custom") themes carry a UUID as id and are never built in.
struct AppTheme {
    QString id;
    QString name;
    bool builtin = false;
    // "light" or "dark" fixes the look; any other text is kept but fixes nothing.
    std::optional<QString> appearance;
    std::optional<ThemeColor> accent; // selection, highlights, the window's tint
    std::optional<ThemeColor> content; // list, icon grid and column backgrounds
    std::optional<ThemeColor> sidebar;
    std::optional<ThemeColor> bars; // tab strip, dock, transfer panel
    std::optional<ThemeColor> text;

    bool operator==(const AppTheme&) const = default;

    // "system", "graphite", "paper", "ocean", "forest", "contrast", in list order.
    static const QList<AppTheme>& builtins();
    static const AppTheme& systemTheme();
    static QString systemID() { return QStringLiteral("system"); }

    // "light" or "dark" when the theme fixes the look (the comparison is exact), else none.
    std::optional<QString> fixedAppearance() const;

    // The colours with their keys, in the order the editor shows them.
    enum class Field { accent, content, sidebar, bars, text };
    static constexpr Field fields[] = { Field::accent, Field::content, Field::sidebar, Field::bars, Field::text };
    static QString key(Field field);
    std::optional<ThemeColor>& colour(Field field);
    const std::optional<ThemeColor>& colour(Field field) const;

    // The keys are the field names; absent colours and appearance are left out.
    QJsonObject toJson() const;
    // Throws ThemeFormatError when "id", "name" or "builtin" is missing or any known key
    // has the wrong type. A null stands for an absent value; unknown keys are ignored.
    static AppTheme fromJson(const QJsonValue& value);

    // A fresh id for a custom theme: a UUID in its 36-character upper-case form.
    static QString newID();
};
