/*
 * Writes a date by walking the pattern once from left to right. Quoted text and characters that
 * are not ASCII letters are copied, and each run of one repeated letter goes to field(), which
 * picks the value by the letter and its form by the length of the run. The helpers above it pad
 * numbers, choose the width of names and write UTC offsets.
 */
#include "DatePattern.h"

#include <QTimeZone>

namespace
{
// Pads with zeros up to `width` and never cuts: 7 at width 2 gives "07", 2024 at width 1 stays
// "2024". The minus sign is not counted in the width, so -5 at width 4 gives "-0005".
QString padded(qint64 value, qsizetype width)
{
    const bool negative = value < 0;
    QString digits = QString::number(negative ? -value : value);
    if (digits.size() < width)
        digits.prepend(QString(width - digits.size(), QLatin1Char('0')));
    return negative ? QLatin1Char('-') + digits : digits;
}

// Three letters or fewer give the short name, four the full one, five or more the narrow one.
QLocale::FormatType nameWidth(qsizetype count)
{
    if (count >= 5)
        return QLocale::NarrowFormat;
    return count == 4 ? QLocale::LongFormat : QLocale::ShortFormat;
}

QString offsetText(int seconds, bool colon, bool zeroAsZ)
{
    if (seconds == 0 && zeroAsZ)
        return QStringLiteral("Z");
    const QChar sign = seconds < 0 ? QLatin1Char('-') : QLatin1Char('+');
    // The sign is set apart first, so hours and minutes are split from a positive number: -12600
    // seconds gives 210 minutes, then "-03:30". Seconds beyond whole minutes are dropped.
    const int minutes = std::abs(seconds) / 60;
    return sign + padded(minutes / 60, 2) + (colon ? QStringLiteral(":") : QString()) + padded(minutes % 60, 2);
}

// One run of the same pattern letter.
QString field(QChar letter, qsizetype count, const QDateTime& dt, const QLocale& locale)
{
    const QDate date = dt.date();
    const QTime time = dt.time();
    switch (letter.unicode()) {
    case 'G':
        return count >= 4 ? (date.year() > 0 ? QStringLiteral("dopo Cristo") : QStringLiteral("avanti Cristo"))
                          : (date.year() > 0 ? QStringLiteral("d.C.") : QStringLiteral("a.C."));
    case 'y':
    case 'Y':
    case 'u':
        // "yy" is the year's last two digits; any other count pads the whole year.
        return count == 2 ? padded(date.year() % 100, 2) : padded(date.year(), count);
    case 'Q':
    case 'q': {
        // Whole division groups the months by three: May gives (5 - 1) / 3 + 1 = 2.
        const int quarter = (date.month() - 1) / 3 + 1;
        if (count <= 2)
            return padded(quarter, count);
        return count == 3 ? QStringLiteral("T%1").arg(quarter) : QStringLiteral("%1º trimestre").arg(quarter);
    }
    case 'M':
    case 'L':
        if (count <= 2)
            return padded(date.month(), count);
        // Some languages inflect a month's name inside a date; "L" asks for the form that stands
        // alone.
        return letter == QLatin1Char('L') ? locale.standaloneMonthName(date.month(), nameWidth(count))
                                          : locale.monthName(date.month(), nameWidth(count));
    case 'w':
        return padded(date.weekNumber(), count);
    case 'd':
        return padded(date.day(), count);
    case 'D':
        return padded(date.dayOfYear(), count);
    case 'E':
        // "E" and "EE" are raised to three letters and so read the same as "EEE".
        return locale.dayName(date.dayOfWeek(), nameWidth(std::max<qsizetype>(count, 3)));
    case 'e':
    case 'c':
        // Numeric forms count from the locale's first day of the week (Monday in Italy).
        if (count <= 2) {
            const int first = int(locale.firstDayOfWeek());
            // Adding 7 keeps the remainder from going negative. With Monday (1) first, Sunday (7)
            // gives 6 + 1 = 7; with Sunday first, Monday gives (1 - 7 + 7) % 7 + 1 = 2.
            return padded((date.dayOfWeek() - first + 7) % 7 + 1, count);
        }
        return letter == QLatin1Char('c') ? locale.standaloneDayName(date.dayOfWeek(), nameWidth(count))
                                          : locale.dayName(date.dayOfWeek(), nameWidth(count));
    case 'a':
    case 'b':
    case 'B':
        return time.hour() < 12 ? locale.amText() : locale.pmText();
    case 'h':
        // The 12-hour clock has no zero: midnight and noon both read 12, and 13 reads 1.
        return padded(time.hour() % 12 == 0 ? 12 : time.hour() % 12, count);
    case 'H':
        return padded(time.hour(), count);
    case 'K':
        return padded(time.hour() % 12, count);
    case 'k':
        // "k" counts hours from 1 to 24, so midnight is 24 here and 0 under "H".
        return padded(time.hour() == 0 ? 24 : time.hour(), count);
    case 'm':
        return padded(time.minute(), count);
    case 's':
        return padded(time.second(), count);
    case 'S': {
        // Fractional seconds: the milliseconds, cut or padded with zeros to the count.
        QString ms = padded(time.msec(), 3);
        return count <= 3 ? ms.left(count) : ms + QString(count - 3, QLatin1Char('0'));
    }
    case 'A':
        return padded(time.msecsSinceStartOfDay(), count);
    case 'Z':
        // At one hour ahead of UTC, one to three letters give "+0100", four give "GMT+01:00" and
        // five "+01:00". Only the longest form writes a zero offset as "Z".
        return count == 4 ? QStringLiteral("GMT") + offsetText(dt.offsetFromUtc(), true, false)
                          : offsetText(dt.offsetFromUtc(), count >= 5, count >= 5);
    case 'x':
    case 'X':
        // A zero offset is "Z" under "X" but stays numeric under "x"; the colon comes in from
        // three letters on.
        return offsetText(dt.offsetFromUtc(), count >= 3, letter == QLatin1Char('X'));
    case 'z':
    case 'v':
    case 'V':
    case 'O': {
        const QString abbreviation = dt.timeZoneAbbreviation();
        // Without an abbreviation for the zone, the offset is written in its place.
        return abbreviation.isEmpty() ? QStringLiteral("GMT") + offsetText(dt.offsetFromUtc(), true, false) : abbreviation;
    }
    default:
        // A letter with no meaning here comes out as typed, the whole run of it.
        return QString(count, letter);
    }
}

bool isPatternLetter(QChar c)
{
    // ASCII letters only: an accented letter such as "ì" is literal text and needs no quotes.
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}
} // namespace

QString DatePattern::format(const QDateTime& dateTime, const QString& pattern, const QLocale& locale)
{
    QString out;
    out.reserve(pattern.size() + 8);
    const QChar quote = QLatin1Char('\'');
    // The loop has no step of its own, so each branch must move `i` forward before it continues.
    for (qsizetype i = 0; i < pattern.size();) {
        const QChar c = pattern.at(i);
        if (c == quote) {
            // Checked before quoted text is opened, otherwise '' would read as an empty quotation
            // and print nothing.
            if (i + 1 < pattern.size() && pattern.at(i + 1) == quote) {
                out += quote;
                i += 2;
                continue;
            }
            // Quoted text up to the closing quote ('' inside is one quote); an unclosed
            // quote runs to the end.
            for (++i; i < pattern.size(); ++i) {
                if (pattern.at(i) == quote) {
                    // In 'l''ora' the doubled quote adds one quote and the text goes on, giving
                    // l'ora.
                    if (i + 1 < pattern.size() && pattern.at(i + 1) == quote) {
                        out += quote;
                        ++i;
                        continue;
                    }
                    // The break skips the loop's own step, so the closing quote is passed here;
                    // left in place, it would open a new quotation.
                    ++i;
                    break;
                }
                out += pattern.at(i);
            }
            continue;
        }
        if (!isPatternLetter(c)) {
            out += c;
            ++i;
            continue;
        }
        // Counts the repeats of this letter: "yyyy-MM" gives a run of 4, a literal "-", then a run
        // of 2. The run is at least 1, so the walk always advances.
        qsizetype run = 1;
        while (i + run < pattern.size() && pattern.at(i + run) == c)
            ++run;
        out += field(c, run, dateTime, locale);
        i += run;
    }
    return out;
}
