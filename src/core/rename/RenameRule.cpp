/*
 * Converts rename rules to and from JSON and supplies the lists and titles by which their enum
 * values are shown. The tables of stored names tie this together: nameOf() turns a value into its
 * name for toJson(), enumFrom() searches the same table for fromJson(), and allOf() takes the
 * number of cases from its length. Enum values serve as indexes, so the enums in the header, these
 * tables and the title arrays must keep one order.
 */
#include "RenameRule.h"

#include <QCoreApplication>
#include <QJsonValue>

#include <cmath>
#include <iterator>

namespace
{
// The stored names of each enum, in declaration order (which is also the order shown).
const char* const kKinds[] = { "replace", "insert", "counter", "date", "caseChange", "remove", "changeExtension" };
// As with the kinds above, these strings stand in saved presets: changing one makes rules stored
// under the old spelling unreadable.
const char* const kTargets[] = { "name", "fileExtension", "both" };
const char* const kPositions[] = { "prefix", "suffix", "index" };
const char* const kCaseModes[] = { "lower", "upper", "title", "sentence" };
const char* const kDateSources[] = { "modified", "created", "now" };

// Kind::counter has the value 2 and so gives kKinds[2], "counter". A case added to an enum needs
// its name at the same place in the table.
template <typename E, size_t N> QString nameOf(E value, const char* const (&names)[N])
{
    return QString::fromLatin1(names[size_t(value)]);
}

// The inverse of nameOf(), by exact, case-sensitive comparison: "suffix" is found at 1 and becomes
// Position::suffix, while "Suffix" gives none.
template <typename E, size_t N> std::optional<E> enumFrom(const QJsonValue& value, const char* const (&names)[N])
{
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    for (size_t i = 0; i < N; ++i) {
        if (text == QLatin1String(names[i]))
            return E(i);
    }
    return std::nullopt;
}

template <typename E, size_t N> QList<E> allOf(const char* const (&)[N])
{
    QList<E> all;
    for (size_t i = 0; i < N; ++i)
        all.append(E(i));
    return all;
}

std::optional<QString> stringFrom(const QJsonValue& value)
{
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

std::optional<bool> boolFrom(const QJsonValue& value)
{
    return value.isBool() ? std::optional<bool>(value.toBool()) : std::nullopt;
}

// A whole number that fits a 64-bit integer; 1.5 or 1e30 is no integer field.
std::optional<qint64> integerFrom(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // The bounds lie just inside the qint64 range, which ends near 9.22e18, so the cast below is
    // defined. They also turn away infinity, which equals its own floor.
    if (std::floor(d) != d || d < -9.2e18 || d > 9.2e18)
        return std::nullopt;
    // A double holds every whole number only up to 2^53, so the integer is taken from the JSON
    // value itself: 9007199254740993 would come back from d as 9007199254740992.
    return value.toInteger(qint64(d));
}

// The context has to be the one in the QT_TRANSLATE_NOOP marks below, or no translation is found.
QString tr(const char* text)
{
    return QCoreApplication::translate("RenameRule", text);
}
} // namespace

RenameRule::RenameRule(Kind k)
    : kind(k)
{
    if (k == Kind::date) {
        position = Position::prefix;
        separator = QStringLiteral(" - ");
    } else if (k == Kind::counter) {
        position = Position::suffix;
    }
}

QJsonObject RenameRule::toJson() const
{
    // Keys and value types must agree with fromJson(), which demands every one of them. A field
    // made mandatory there makes rules saved without it unreadable, and with them the presets that
    // hold them.
    return QJsonObject {
        { QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper() },
        { QStringLiteral("kind"), nameOf(kind, kKinds) },
        { QStringLiteral("enabled"), enabled },
        { QStringLiteral("target"), nameOf(target, kTargets) },
        { QStringLiteral("find"), find },
        { QStringLiteral("replacement"), replacement },
        { QStringLiteral("useRegex"), useRegex },
        { QStringLiteral("caseSensitive"), caseSensitive },
        { QStringLiteral("text"), text },
        { QStringLiteral("position"), nameOf(position, kPositions) },
        { QStringLiteral("index"), index },
        { QStringLiteral("separator"), separator },
        { QStringLiteral("start"), start },
        { QStringLiteral("step"), step },
        { QStringLiteral("digits"), digits },
        { QStringLiteral("dateSource"), nameOf(dateSource, kDateSources) },
        { QStringLiteral("dateFormat"), dateFormat },
        { QStringLiteral("caseMode"), nameOf(caseMode, kCaseModes) },
        { QStringLiteral("removeFirst"), removeFirst },
        { QStringLiteral("removeLast"), removeLast },
        { QStringLiteral("newExtension"), newExtension },
    };
}

std::optional<RenameRule> RenameRule::fromJson(const QJsonObject& o)
{
    // A missing key yields an undefined value, which fails the type tests of the readers below
    // just as a wrong type does.
    auto at = [&o](const char* key) { return o.value(QLatin1String(key)); };
    const auto idText = stringFrom(at("id"));
    const QUuid uuid = idText ? QUuid::fromString(*idText) : QUuid();
    // As for a preset, the null id is accepted only when spelled out; any other text that gives it
    // is refused.
    if (!idText || (uuid.isNull() && *idText != QUuid().toString(QUuid::WithoutBraces)))
        return std::nullopt;
    const auto k = enumFrom<Kind>(at("kind"), kKinds);
    const auto en = boolFrom(at("enabled"));
    const auto tg = enumFrom<Target>(at("target"), kTargets);
    const auto fi = stringFrom(at("find"));
    const auto re = stringFrom(at("replacement"));
    const auto rx = boolFrom(at("useRegex"));
    const auto cs = boolFrom(at("caseSensitive"));
    const auto tx = stringFrom(at("text"));
    const auto po = enumFrom<Position>(at("position"), kPositions);
    const auto ix = integerFrom(at("index"));
    const auto se = stringFrom(at("separator"));
    const auto st = integerFrom(at("start"));
    const auto sp = integerFrom(at("step"));
    const auto di = integerFrom(at("digits"));
    const auto ds = enumFrom<DateSource>(at("dateSource"), kDateSources);
    const auto df = stringFrom(at("dateFormat"));
    const auto cm = enumFrom<CaseMode>(at("caseMode"), kCaseModes);
    const auto rf = integerFrom(at("removeFirst"));
    const auto rl = integerFrom(at("removeLast"));
    const auto ne = stringFrom(at("newExtension"));
    // All fields are tested before the first is dereferenced. Only types, whole numbers and enum
    // names are judged, so a negative digits or index arrives as stored.
    if (!k || !en || !tg || !fi || !re || !rx || !cs || !tx || !po || !ix || !se || !st || !sp || !di || !ds || !df || !cm || !rf
        || !rl || !ne)
        return std::nullopt;
    RenameRule r;
    r.id = uuid;
    r.kind = *k;
    r.enabled = *en;
    r.target = *tg;
    r.find = *fi;
    r.replacement = *re;
    r.useRegex = *rx;
    r.caseSensitive = *cs;
    r.text = *tx;
    r.position = *po;
    r.index = *ix;
    r.separator = *se;
    r.start = *st;
    r.step = *sp;
    r.digits = *di;
    r.dateSource = *ds;
    r.dateFormat = *df;
    r.caseMode = *cm;
    r.removeFirst = *rf;
    r.removeLast = *rl;
    r.newExtension = *ne;
    return r;
}

QList<RenameRule::Kind> RenameRule::allKinds()
{
    return allOf<Kind>(kKinds);
}
QList<RenameRule::Target> RenameRule::allTargets()
{
    return allOf<Target>(kTargets);
}
QList<RenameRule::Position> RenameRule::allPositions()
{
    return allOf<Position>(kPositions);
}
QList<RenameRule::CaseMode> RenameRule::allCaseModes()
{
    return allOf<CaseMode>(kCaseModes);
}
QList<RenameRule::DateSource> RenameRule::allDateSources()
{
    return allOf<DateSource>(kDateSources);
}
QString RenameRule::rawValue(Kind value)
{
    return nameOf(value, kKinds);
}

QString RenameRule::title(Kind value)
{
    // The array holds the source texts and tr() looks them up at each call, so a title follows the
    // translator installed at that moment. Kind::date is 3 and gives "Data".
    static const char* const titles[] = { QT_TRANSLATE_NOOP("RenameRule", "Sostituisci testo"),
        QT_TRANSLATE_NOOP("RenameRule", "Aggiungi testo"), QT_TRANSLATE_NOOP("RenameRule", "Contatore"),
        QT_TRANSLATE_NOOP("RenameRule", "Data"), QT_TRANSLATE_NOOP("RenameRule", "Maiuscole / minuscole"),
        QT_TRANSLATE_NOOP("RenameRule", "Rimuovi caratteri"), QT_TRANSLATE_NOOP("RenameRule", "Cambia estensione") };
    return tr(titles[size_t(value)]);
}

QString RenameRule::title(Target value)
{
    static const char* const titles[] = { QT_TRANSLATE_NOOP("RenameRule", "Nome"), QT_TRANSLATE_NOOP("RenameRule", "Estensione"),
        QT_TRANSLATE_NOOP("RenameRule", "Nome ed estensione") };
    return tr(titles[size_t(value)]);
}

QString RenameRule::title(Position value)
{
    static const char* const titles[] = { QT_TRANSLATE_NOOP("RenameRule", "All'inizio"),
        QT_TRANSLATE_NOOP("RenameRule", "In fondo"), QT_TRANSLATE_NOOP("RenameRule", "Alla posizione") };
    return tr(titles[size_t(value)]);
}

QString RenameRule::title(CaseMode value)
{
    // Each title is written in the letter case it stands for, which a translation has to keep.
    static const char* const titles[]
        = { QT_TRANSLATE_NOOP("RenameRule", "minuscolo"), QT_TRANSLATE_NOOP("RenameRule", "MAIUSCOLO"),
              QT_TRANSLATE_NOOP("RenameRule", "Iniziali Maiuscole"), QT_TRANSLATE_NOOP("RenameRule", "Prima lettera maiuscola") };
    return tr(titles[size_t(value)]);
}

QString RenameRule::title(DateSource value)
{
    static const char* const titles[] = { QT_TRANSLATE_NOOP("RenameRule", "Data di modifica"),
        QT_TRANSLATE_NOOP("RenameRule", "Data di creazione"), QT_TRANSLATE_NOOP("RenameRule", "Data di oggi") };
    return tr(titles[size_t(value)]);
}
