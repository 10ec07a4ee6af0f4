/*
 * Makes log entries and converts them to and from JSON. Writing always succeeds, while reading is
 * strict: fromJson() checks the types first, then passes the id, date and outcome to their own
 * parsers, and one refusal drops the whole entry. An entry read back can differ from the one
 * written, because the date loses its milliseconds: 10:15:30.482 is stored as 10:15:30.
 */
#include "ActivityEntry.h"

#include <QJsonValue>
#include <QRegularExpression>

ActivityEntry::ActivityEntry(QString title, Outcome outcome, std::optional<QString> detail, std::optional<double> duration)
    : id(QUuid::createUuid())
    , date(QDateTime::currentDateTimeUtc())
    , title(std::move(title))
    , outcome(outcome)
    , detail(std::move(detail))
    , duration(duration)
{
}

QString ActivityEntry::rawValue(Outcome outcome)
{
    switch (outcome) {
    case Outcome::ok:
        return QStringLiteral("ok");
    case Outcome::failed:
        return QStringLiteral("failed");
    case Outcome::cancelled:
        return QStringLiteral("cancelled");
    }
    // Reached only by a value outside the enumeration.
    return QStringLiteral("ok");
}

std::optional<ActivityEntry::Outcome> ActivityEntry::outcomeFromRawValue(const QString& raw)
{
    // The match is exact and case-sensitive: "OK" gives none, and fromJson() then refuses the
    // entry.
    if (raw == QLatin1String("ok"))
        return Outcome::ok;
    if (raw == QLatin1String("failed"))
        return Outcome::failed;
    if (raw == QLatin1String("cancelled"))
        return Outcome::cancelled;
    return std::nullopt;
}

QJsonObject ActivityEntry::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper());
    // The Z is quoted text that the format doesn't derive from the date, so the conversion to UTC
    // has to come first.
    o.insert(QStringLiteral("date"), date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'")));
    o.insert(QStringLiteral("title"), title);
    o.insert(QStringLiteral("outcome"), rawValue(outcome));
    if (detail)
        o.insert(QStringLiteral("detail"), *detail);
    if (duration)
        o.insert(QStringLiteral("duration"), *duration);
    return o;
}

namespace
{
std::optional<QUuid> parseUuid(const QString& text)
{
    // The form is checked first because QUuid::fromString() also takes other spellings, such as
    // one in braces, and answers bad text with a null id instead of an error.
    static const QRegularExpression form(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    return QUuid::fromString(text);
}

// An internet date-time (RFC 3339): a date, "T", a time with optional fractions and a
// zone that is "Z" or an offset. Fractions are read but the log keeps whole seconds.
std::optional<QDateTime> parseDate(const QString& text)
{
    // Groups 1 to 6 are the date and time, 7 is the "Z", and 8 to 10 are the sign, hours and
    // minutes of an offset. Fractions have no group, which is how they are dropped.
    static const QRegularExpression form(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})[Tt](\\d{2}):(\\d{2}):(\\d{2})(?:\\.\\d+)?(?:([Zz])|([+-])(\\d{2}):(\\d{2}))$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime t(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    // The pattern checks only digits, so 30 February or hour 24 is caught here. A leap second,
    // 23:59:60, is refused too, as QTime has no second 60.
    if (!d.isValid() || !t.isValid())
        return std::nullopt;
    int offset = 0;
    if (m.captured(7).isEmpty()) {
        const int hours = m.captured(9).toInt();
        const int minutes = m.captured(10).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // In seconds, positive east of UTC: "+02:00" gives 7200 and "-05:30" gives -19800.
        offset = (hours * 60 + minutes) * 60 * (m.captured(8) == QLatin1String("-") ? -1 : 1);
    }
    // The local time is read as if it were UTC, then the offset is taken away: 10:00:00+02:00
    // becomes 08:00:00 UTC.
    return QDateTime(d, t, Qt::UTC).addSecs(-offset);
}
} // namespace

std::optional<ActivityEntry> ActivityEntry::fromJson(const QJsonObject& o)
{
    const QJsonValue id = o.value(QStringLiteral("id"));
    const QJsonValue date = o.value(QStringLiteral("date"));
    const QJsonValue title = o.value(QStringLiteral("title"));
    const QJsonValue outcome = o.value(QStringLiteral("outcome"));
    const QJsonValue detail = o.value(QStringLiteral("detail"));
    const QJsonValue duration = o.value(QStringLiteral("duration"));
    // toString() turns a value of another type into an empty string, so without this check a
    // numeric title would be read as an empty one.
    if (!id.isString() || !date.isString() || !title.isString() || !outcome.isString())
        return std::nullopt;
    // The default constructor makes no id or date, so both must be filled from the object.
    ActivityEntry e;
    const auto uuid = parseUuid(id.toString());
    const auto when = parseDate(date.toString());
    const auto result = outcomeFromRawValue(outcome.toString());
    if (!uuid || !when || !result)
        return std::nullopt;
    e.id = *uuid;
    e.date = *when;
    e.title = title.toString();
    e.outcome = *result;
    // A missing key and an explicit null both mean no value; another type, such as a number, fails
    // the entry. The duration follows the same rule.
    if (detail.isString())
        e.detail = detail.toString();
    else if (!detail.isUndefined() && !detail.isNull())
        return std::nullopt;
    if (duration.isDouble())
        e.duration = duration.toDouble();
    else if (!duration.isUndefined() && !duration.isNull())
        return std::nullopt;
    return e;
}
