/*
 * Builds the fixed list of built-in themes and converts themes to and from JSON. Both directions
 * walk the same field list and take their names from the same key function, so what is written can
 * be found again on reading. Reading checks the presence and type of values but not whether
 * colours lie in range or whether an id is already taken. Errors leave as ThemeFormatError, before
 * a partly filled theme can reach the caller.
 */
#include "AppTheme.h"

#include "ThemeFormatError.h"

#include <QUuid>

namespace
{
// Components from 0 to 255, in red, green, blue order.
struct Colours {
    int accent[3];
    int content[3];
    int panel[3]; // sidebar and bars alike
    int text[3];
};

// Sets all five colours, so a theme made here leaves none to the standard look; the sidebar and
// the bars share the panel colour.
AppTheme makeBuiltin(const char* id, const QString& name, const char* appearance, const Colours& c)
{
    AppTheme theme;
    theme.id = QLatin1String(id);
    theme.name = name;
    theme.builtin = true;
    theme.appearance = QLatin1String(appearance);
    theme.accent = ThemeColor::rgb8(c.accent[0], c.accent[1], c.accent[2]);
    theme.content = ThemeColor::rgb8(c.content[0], c.content[1], c.content[2]);
    theme.sidebar = ThemeColor::rgb8(c.panel[0], c.panel[1], c.panel[2]);
    theme.bars = theme.sidebar;
    theme.text = ThemeColor::rgb8(c.text[0], c.text[1], c.text[2]);
    return theme;
}
} // namespace

const QList<AppTheme>& AppTheme::builtins()
{
    // Built once, on the first call, and then shared, so references into the list stay valid until
    // the program ends.
    static const QList<AppTheme> themes = [] {
        // Has neither colours nor appearance, so everything keeps its standard look. It must stay
        // first, because systemTheme() takes the head of the list.
        AppTheme system;
        system.id = systemID();
        system.name = QStringLiteral("Sistema");
        system.builtin = true;
        return QList<AppTheme> {
            system,
            makeBuiltin("graphite", QStringLiteral("Grafite"), "dark",
                { { 110, 168, 254 }, { 30, 31, 34 }, { 43, 45, 48 }, { 223, 225, 229 } }),
            makeBuiltin("paper", QStringLiteral("Carta"), "light",
                { { 181, 101, 29 }, { 251, 246, 236 }, { 240, 232, 216 }, { 59, 50, 38 } }),
            makeBuiltin("ocean", QStringLiteral("Oceano"), "dark",
                { { 46, 196, 214 }, { 13, 27, 42 }, { 20, 40, 60 }, { 214, 228, 240 } }),
            makeBuiltin("forest", QStringLiteral("Foresta"), "light",
                { { 47, 125, 79 }, { 244, 248, 241 }, { 227, 237, 221 }, { 36, 56, 43 } }),
            makeBuiltin("contrast", QStringLiteral("Contrasto alto"), "dark",
                { { 255, 214, 10 }, { 0, 0, 0 }, { 17, 17, 17 }, { 255, 255, 255 } }),
        };
    }();
    return themes;
}

const AppTheme& AppTheme::systemTheme()
{
    return builtins().first();
}

std::optional<QString> AppTheme::fixedAppearance() const
{
    // An absent appearance equals neither text, so it gives none as well; so does "Dark", because
    // case counts.
    if (appearance == QLatin1String("light") || appearance == QLatin1String("dark"))
        return appearance;
    return std::nullopt;
}

QString AppTheme::key(Field field)
{
    // These texts are the keys of stored and exported themes. Changing one would make fromJson()
    // treat the colour in existing data as absent, without an error.
    switch (field) {
    case Field::accent:
        return QStringLiteral("accent");
    case Field::content:
        return QStringLiteral("content");
    case Field::sidebar:
        return QStringLiteral("sidebar");
    case Field::bars:
        return QStringLiteral("bars");
    // Leaves the switch so that the final return serves this case and every path returns a value.
    case Field::text:
        break;
    }
    return QStringLiteral("text");
}

std::optional<ThemeColor>& AppTheme::colour(Field field)
{
    switch (field) {
    case Field::accent:
        return accent;
    case Field::content:
        return content;
    case Field::sidebar:
        return sidebar;
    case Field::bars:
        return bars;
    case Field::text:
        break;
    }
    return text;
}

const std::optional<ThemeColor>& AppTheme::colour(Field field) const
{
    // Reuses the switch of the other overload. The cast is sound because that overload only picks
    // a member and changes nothing, and the result is const again.
    return const_cast<AppTheme*>(this)->colour(field);
}

QJsonObject AppTheme::toJson() const
{
    QJsonObject object { { QStringLiteral("id"), id }, { QStringLiteral("name"), name }, { QStringLiteral("builtin"), builtin } };
    // Tests presence, not content: an empty text would still be written.
    if (appearance)
        object.insert(QStringLiteral("appearance"), *appearance);
    for (Field field : fields) {
        if (const auto& c = colour(field))
            object.insert(key(field), c->toJson());
    }
    return object;
}

AppTheme AppTheme::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        throw ThemeFormatError(ThemeFormatError::tr("il tema non è un oggetto JSON."));
    const QJsonObject object = value.toObject();
    // Treats null like a missing key, and returns the value with its type still unchecked.
    auto required = [&object](const char* name) {
        const QJsonValue v = object.value(QLatin1String(name));
        if (v.isUndefined() || v.isNull())
            throw ThemeFormatError(ThemeFormatError::tr("manca la chiave «%1».").arg(QLatin1String(name)));
        return v;
    };
    AppTheme theme;
    // All three are fetched before their types are checked, so a missing key is reported first:
    // {"id": 5} fails for the missing "name", not for the number.
    const QJsonValue id = required("id");
    const QJsonValue name = required("name");
    const QJsonValue builtin = required("builtin");
    if (!id.isString())
        throw ThemeFormatError(ThemeFormatError::tr("«id» non è un testo."));
    if (!name.isString())
        throw ThemeFormatError(ThemeFormatError::tr("«name» non è un testo."));
    if (!builtin.isBool())
        throw ThemeFormatError(ThemeFormatError::tr("«builtin» non è vero o falso."));
    theme.id = id.toString();
    theme.name = name.toString();
    theme.builtin = builtin.toBool();
    const QJsonValue appearance = object.value(QLatin1String("appearance"));
    // Accepts text of any content; fixedAppearance() decides later whether it means something.
    if (appearance.isString())
        theme.appearance = appearance.toString();
    else if (!appearance.isUndefined() && !appearance.isNull())
        throw ThemeFormatError(ThemeFormatError::tr("«appearance» non è un testo."));
    for (Field field : fields) {
        const QJsonValue c = object.value(key(field));
        // An absent colour stays unset, while a malformed one throws and rejects the whole theme.
        if (!c.isUndefined() && !c.isNull())
            theme.colour(field) = ThemeColor::fromJson(c, key(field));
    }
    return theme;
}

QString AppTheme::newID()
{
    // Qt writes the hexadecimal digits in lower case, hence the conversion; ids are compared
    // exactly elsewhere.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}
