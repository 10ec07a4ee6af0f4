/*
 * Converts theme colours between 8-bit values, QColor and JSON. Components are kept as doubles and
 * pass through unclamped; limits apply only when a QColor is made, and isInRange() lets a caller
 * reject outlying values first.
 */
#include "ThemeColor.h"

#include "ThemeFormatError.h"

#include <algorithm>

namespace
{
// Same order as the struct's members, since fromJson() fills them by position.
const char* const kComponents[] = { "r", "g", "b", "a" };

float clamped(double v)
{
    return float(std::clamp(v, 0.0, 1.0));
}
} // namespace

ThemeColor ThemeColor::rgb8(int red, int green, int blue)
{
    // Dividing by 255.0 keeps the fraction: 110 becomes about 0.431, where integer division would
    // give 0.
    return ThemeColor { red / 255.0, green / 255.0, blue / 255.0, 1.0 };
}

QColor ThemeColor::color() const
{
    return QColor::fromRgbF(clamped(r), clamped(g), clamped(b), clamped(a));
}

ThemeColor ThemeColor::fromColor(const QColor& color)
{
    if (!color.isValid())
        return ThemeColor { 0.5, 0.5, 0.5, 1.0 };
    // The colour may be held in another model, such as HSV.
    const QColor rgb = color.toRgb();
    return ThemeColor { rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF() };
}

bool ThemeColor::isInRange() const
{
    // A NaN fails both comparisons and so counts as out of range.
    return std::ranges::all_of(std::initializer_list<double> { r, g, b, a }, [](double v) { return v >= 0.0 && v <= 1.0; });
}

QJsonObject ThemeColor::toJson() const
{
    return QJsonObject { { QStringLiteral("r"), r }, { QStringLiteral("g"), g }, { QStringLiteral("b"), b },
        { QStringLiteral("a"), a } };
}

ThemeColor ThemeColor::fromJson(const QJsonValue& value, const QString& field)
{
    if (!value.isObject())
        throw ThemeFormatError(ThemeFormatError::tr("il colore «%1» non è un oggetto con «r», «g», «b» e «a».").arg(field));
    const QJsonObject object = value.toObject();
    double parts[4] = {};
    for (int i = 0; i < 4; ++i) {
        const QString key = QLatin1String(kComponents[i]);
        const QJsonValue part = object.value(key);
        if (part.isUndefined())
            throw ThemeFormatError(ThemeFormatError::tr("manca «%1» nel colore «%2».").arg(key, field));
        // A null component gets past the check above and is refused here.
        if (!part.isDouble())
            throw ThemeFormatError(ThemeFormatError::tr("«%1» del colore «%2» non è un numero.").arg(key, field));
        parts[i] = part.toDouble();
    }
    return ThemeColor { parts[0], parts[1], parts[2], parts[3] };
}
