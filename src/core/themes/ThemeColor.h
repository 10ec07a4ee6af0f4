#pragma once

#include <QColor>
#include <QJsonObject>

// One colour of a theme: sRGB components and opacity, each meant to lie between 0 and 1.
// Stored as the object {"a", "b", "g", "r"}; values are kept exactly as read, so a colour
// survives a round trip through a file or the settings bit for bit.
struct ThemeColor {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 1;

    bool operator==(const ThemeColor&) const = default;

    // An opaque colour from 8-bit components (the built-in themes are given that way).
    static ThemeColor rgb8(int red, int green, int blue);
    // The colour to draw; components outside 0…1 are clamped only here.
    QColor color() const;
    // The colour of a picker or a palette, converted to sRGB; mid grey when it is invalid.
    static ThemeColor fromColor(const QColor& color);
    // Every component within 0…1.
    bool isInRange() const;

    QJsonObject toJson() const;
    // Throws ThemeFormatError naming `field` when a component is missing or no number.
    static ThemeColor fromJson(const QJsonValue& value, const QString& field);
};
