/*
 * Turns a smart folder's criteria into a search condition, a readable summary and JSON, and reads
 * that JSON back. A folder's predicate(), summary() and toJson() go through its criteria and
 * combine what the criterion's method of the same name returns. Fixed raw names tie the enum
 * values to the saved text. Numbers are clamped on the way into a condition, so a negative or huge
 * entry still fits the 64-bit values compared. Reading checks the JSON types first and gives up at
 * the first broken value.
 */
#include "SmartFolder.h"

#include "ByteFolding.h"

#include <QCoreApplication>
#include <QJsonArray>

#include <cmath>
#include <limits>

namespace
{
using Kind = SmartCriterion::Kind;
using FileKind = SmartCriterion::FileKind;
using Attribute = SearchPredicate::Attribute;
using Operator = SearchPredicate::Operator;

// SmartCriterion and SmartFolder are plain structs without QObject's tr(), so their calls reach
// this one. The context "SmartFolder" is part of the lookup key: under another name the existing
// translations are not found.
QString tr(const char* text)
{
    return QCoreApplication::translate("SmartFolder", text);
}

// Blanks and tabs only: a line break is kept.

QString trimChar(QString s, QChar c)
{
    while (s.startsWith(c))
        s.remove(0, 1);
    while (s.endsWith(c))
        s.chop(1);
    return s;
}

// A whole number from any double: cut toward zero, saturating at the ends of the range,
// 0 for a value that is not a number.
qint64 saturated(double v)
{
    // Comparisons with NaN are false, so it would pass both range checks below and reach the cast,
    // which is undefined for it.
    if (std::isnan(v))
        return 0;
    // As a double this literal rounds up to 2^63, one more than a qint64 holds. With > instead of
    // >=, exactly 2^63 would reach the undefined cast.
    if (v >= 9223372036854775807.0)
        return std::numeric_limits<qint64>::max();
    if (v <= -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    return qint64(v);
}

// Maps NaN and negative numbers to 0, so predicate() asks for no future date and no negative size.
// Positive infinity passes through and is capped by the caller.
double nonNegative(double v)
{
    return std::isnan(v) || v <= 0 ? 0 : v;
}

// Indexed by the enum's integer value, so the order must be that of Kind. The strings are also
// what toJson() saves: renaming one makes stored criteria unreadable. A new Kind needs an entry
// here, in allKinds() and in the switches.
const char* const kKindRaw[]
    = { "nameContains", "fileExtension", "fileKind", "tag", "modifiedWithin", "sizeAtLeast", "sizeAtMost" };
// Must follow the order of FileKind in the same way: index 3 is pdf in both.
const char* const kFileKindRaw[] = { "image", "movie", "audio", "pdf", "text", "folder", "archive", "application" };
} // namespace

// kindFromRaw() searches this list, so a kind left out of it could be saved but not read back.
QList<SmartCriterion::Kind> SmartCriterion::allKinds()
{
    return { Kind::nameContains, Kind::fileExtension, Kind::fileKind, Kind::tag, Kind::modifiedWithin, Kind::sizeAtLeast,
        Kind::sizeAtMost };
}

QList<SmartCriterion::FileKind> SmartCriterion::allFileKinds()
{
    return { FileKind::image, FileKind::movie, FileKind::audio, FileKind::pdf, FileKind::text, FileKind::folder,
        FileKind::archive, FileKind::application };
}

QString SmartCriterion::title(Kind kind)
{
    switch (kind) {
    case Kind::nameContains:
        return tr("Il nome contiene");
    case Kind::fileExtension:
        return tr("L'estensione è");
    case Kind::fileKind:
        return tr("Il tipo è");
    case Kind::tag:
        return tr("Ha il tag");
    case Kind::modifiedWithin:
        return tr("Modificato negli ultimi (giorni)");
    case Kind::sizeAtLeast:
        return tr("Dimensione almeno (MB)");
    case Kind::sizeAtMost:
        return tr("Dimensione al massimo (MB)");
    }
    // Reached only by a value outside the enum, since each Kind returns above.
    return {};
}

QString SmartCriterion::title(FileKind kind)
{
    switch (kind) {
    case FileKind::image:
        return tr("Immagini");
    case FileKind::movie:
        return tr("Filmati");
    case FileKind::audio:
        return tr("Audio");
    case FileKind::pdf:
        return tr("PDF");
    case FileKind::text:
        return tr("Testo");
    case FileKind::folder:
        return tr("Cartelle");
    case FileKind::archive:
        return tr("Archivi");
    case FileKind::application:
        return tr("Applicazioni");
    }
    return {};
}

QString SmartCriterion::rawValue(Kind kind)
{
    return QString::fromLatin1(kKindRaw[int(kind)]);
}

QString SmartCriterion::rawValue(FileKind kind)
{
    return QString::fromLatin1(kFileKindRaw[int(kind)]);
}

std::optional<SmartCriterion::Kind> SmartCriterion::kindFromRaw(const QString& raw)
{
    // The comparison is exact and case-sensitive: "Tag" does not find "tag" and gives none.
    for (Kind k : allKinds()) {
        if (raw == rawValue(k))
            return k;
    }
    return std::nullopt;
}

std::optional<SmartCriterion::FileKind> SmartCriterion::fileKindFromRaw(const QString& raw)
{
    for (FileKind k : allFileKinds()) {
        if (raw == rawValue(k))
            return k;
    }
    return std::nullopt;
}

QString SmartCriterion::typeIdentifier(FileKind kind)
{
    switch (kind) {
    case FileKind::image:
        return QStringLiteral("public.image");
    case FileKind::movie:
        return QStringLiteral("public.movie");
    case FileKind::audio:
        return QStringLiteral("public.audio");
    case FileKind::pdf:
        return QStringLiteral("com.adobe.pdf");
    case FileKind::text:
        return QStringLiteral("public.text");
    case FileKind::folder:
        return QStringLiteral("public.folder");
    case FileKind::archive:
        return QStringLiteral("public.archive");
    case FileKind::application:
        return QStringLiteral("com.apple.application");
    }
    return {};
}

std::optional<SearchPredicate> SmartCriterion::predicate(const QDateTime& now) const
{
    // Trims a copy: the member keeps its blanks, and toJson() saves them as typed.
    const QString t = QueryFolding::trimBlanks(text);
    switch (kind) {
    case Kind::nameContains:
        // Combining marks alone fold to nothing, which every name would contain.
        if (QueryFolding::isEmptyQuery(t))
            return std::nullopt;
        return SearchPredicate::compare(Attribute::name, Operator::contains, t, true);
    case Kind::fileExtension: {
        // Outer dots go, inner ones stay: ".tar.gz" becomes "tar.gz" and then the pattern
        // "*.tar.gz". The emptiness check comes afterwards, so text made of dots alone is judged
        // by what is left of it.
        const QString e = trimChar(t, QLatin1Char('.'));
        if (QueryFolding::isEmptyQuery(e))
            return std::nullopt;
        return SearchPredicate::compare(Attribute::name, Operator::like, QStringLiteral("*.") + e, true);
    }
    case Kind::fileKind:
        // Needs no check for blank text: fileKind has a value in every criterion, so this kind
        // always yields a condition.
        return SearchPredicate::compare(Attribute::contentTypeTree, Operator::equal, typeIdentifier(fileKind), false);
    case Kind::tag:
        if (QueryFolding::isEmptyQuery(t))
            return std::nullopt;
        return SearchPredicate::compare(Attribute::tags, Operator::equal, t, true);
    case Kind::modifiedWithin: {
        // Whole milliseconds, saturating: a huge number of days reaches back to the epoch's start.
        const double ms = nonNegative(number) * 86400.0 * 1000.0;
        // The cap comes before the cast, which is undefined for a double outside the range of
        // qint64. 7 days give 604,800,000 ms, half a day 43,200,000.
        const qint64 back = ms >= 9.0e15 ? qint64(9.0e15) : qint64(ms);
        return SearchPredicate::compareDate(Attribute::modified, Operator::greaterOrEqual, now.addMSecs(-back));
    }
    case Kind::sizeAtLeast:
    case Kind::sizeAtMost:
        // Multiplied before it is cut to whole bytes, so fractions of a megabyte count: 1.5 gives
        // 1,572,864. A product beyond the range becomes the largest qint64.
        return SearchPredicate::compareNumber(Attribute::size,
            kind == Kind::sizeAtLeast ? Operator::greaterOrEqual : Operator::lessOrEqual,
            saturated(nonNegative(number) * 1048576.0));
    }
    return std::nullopt;
}

QString SmartCriterion::summary() const
{
    const QString n = QString::number(saturated(number));
    switch (kind) {
    case Kind::nameContains:
        return tr("nome contiene «%1»").arg(text);
    case Kind::fileExtension: {
        QString e = text;
        // Spaces and dots are stripped together, in any mixture: " .tar.gz. " reads as "tar.gz".
        while (!e.isEmpty() && (e.front().isSpace() || e.front() == QLatin1Char('.')))
            e.remove(0, 1);
        while (!e.isEmpty() && (e.back().isSpace() || e.back() == QLatin1Char('.')))
            e.chop(1);
        return tr("estensione .%1").arg(e);
    }
    case Kind::fileKind:
        return title(fileKind).toLower();
    case Kind::tag:
        return tr("tag «%1»").arg(text);
    case Kind::modifiedWithin:
        // One day reads in the singular; any other number, fractions too, in the plural.
        return saturated(number) == 1 ? tr("modificati nell'ultimo giorno") : tr("modificati negli ultimi %1 giorni").arg(n);
    case Kind::sizeAtLeast:
        return tr("almeno %1 MB").arg(n);
    case Kind::sizeAtMost:
        return tr("al massimo %1 MB").arg(n);
    }
    return {};
}

QJsonObject SmartCriterion::toJson() const
{
    // All five fields are written whatever the kind, because fromJson() requires each of them.
    return QJsonObject { { QStringLiteral("id"), id.toString(QUuid::WithoutBraces) }, { QStringLiteral("kind"), rawValue(kind) },
        { QStringLiteral("text"), text }, { QStringLiteral("number"), number },
        { QStringLiteral("fileKind"), rawValue(fileKind) } };
}

std::optional<SmartCriterion> SmartCriterion::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue id = o.value(QStringLiteral("id"));
    const QJsonValue kind = o.value(QStringLiteral("kind"));
    const QJsonValue text = o.value(QStringLiteral("text"));
    const QJsonValue number = o.value(QStringLiteral("number"));
    const QJsonValue fileKind = o.value(QStringLiteral("fileKind"));
    if (!id.isString() || !kind.isString() || !text.isString() || !number.isDouble() || !fileKind.isString())
        return std::nullopt;
    SmartCriterion c;
    c.id = QUuid::fromString(id.toString());
    const auto k = kindFromRaw(kind.toString());
    const auto fk = fileKindFromRaw(fileKind.toString());
    // QUuid::fromString() gives a null id for malformed text, so the isNull() test covers that as
    // well.
    if (c.id.isNull() || !k || !fk || !std::isfinite(number.toDouble()))
        return std::nullopt;
    c.kind = *k;
    c.fileKind = *fk;
    c.text = text.toString();
    c.number = number.toDouble();
    return c;
}

// Each criterion gets the same `now`, so several date criteria count back from one moment.
std::optional<SearchPredicate> SmartFolder::predicate(const QDateTime& now) const
{
    QList<SearchPredicate> parts;
    for (const SmartCriterion& c : criteria) {
        // A criterion without a condition is skipped, counting neither as true nor as false. A
        // blank name next to the tag "x" searches for the tag alone, under "all" and "any" alike.
        if (auto p = c.predicate(now))
            parts.append(*p);
    }
    if (parts.isEmpty())
        return std::nullopt;
    return matchAll ? SearchPredicate::all(parts) : SearchPredicate::any(parts);
}

QString SmartFolder::summary() const
{
    QStringList parts;
    // Lists every criterion, also those predicate() skips for blank text.
    for (const SmartCriterion& c : criteria)
        parts.append(c.summary());
    const QString joined = parts.join(matchAll ? tr(" e ") : tr(" oppure "));
    return joined.isEmpty() ? tr("Nessun criterio") : joined;
}

QJsonObject SmartFolder::toJson() const
{
    QJsonArray list;
    for (const SmartCriterion& c : criteria)
        list.append(c.toJson());
    QJsonObject o { { QStringLiteral("id"), id.toString(QUuid::WithoutBraces) }, { QStringLiteral("name"), name },
        { QStringLiteral("matchAll"), matchAll }, { QStringLiteral("criteria"), list } };
    // Without a scope the key is left out rather than written as null; fromJson() reads both as no
    // scope.
    if (scopePath)
        o.insert(QStringLiteral("scopePath"), *scopePath);
    return o;
}

std::optional<SmartFolder> SmartFolder::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue id = o.value(QStringLiteral("id"));
    const QJsonValue name = o.value(QStringLiteral("name"));
    const QJsonValue scope = o.value(QStringLiteral("scopePath"));
    const QJsonValue matchAll = o.value(QStringLiteral("matchAll"));
    const QJsonValue criteria = o.value(QStringLiteral("criteria"));
    if (!id.isString() || !name.isString() || !matchAll.isBool() || !criteria.isArray())
        return std::nullopt;
    if (!scope.isUndefined() && !scope.isNull() && !scope.isString())
        return std::nullopt;
    SmartFolder f;
    f.id = QUuid::fromString(id.toString());
    if (f.id.isNull())
        return std::nullopt;
    f.name = name.toString();
    if (scope.isString()) {
        // A folder named relative to nothing would be searched from wherever the program
        // happens to run: unreadable, like any other broken value. A name that is not
        // UTF-8 is held as the folder's file URL.
        const QString path = scope.toString();
        if (!path.startsWith(QLatin1Char('/')) && !path.startsWith(QLatin1String("file:///")))
            return std::nullopt;
        f.scopePath = scope.toString();
    }
    f.matchAll = matchAll.toBool();
    for (const QJsonValue& c : criteria.toArray()) {
        const auto criterion = SmartCriterion::fromJson(c);
        // One broken criterion rejects the folder. Leaving it out would silently change what the
        // folder finds: more results under "all", fewer under "any".
        if (!criterion)
            return std::nullopt;
        f.criteria.append(*criterion);
    }
    return f;
}

bool SmartFolder::isEncodable() const
{
    // JSON has no NaN or infinity: Qt would write null, which fromJson() refuses, so the folder
    // would be lost at the next load. A folder without criteria passes.
    for (const SmartCriterion& c : criteria) {
        if (!std::isfinite(c.number))
            return false;
    }
    return true;
}
