/*
 * Turns the XML of a WebDAV reply into WebDAVItem values while it arrives. feed() hands bytes to
 * the stream reader and read() drains the tokens they complete: startElement() opens an item,
 * endElement() fills it from the text gathered in m_text and delivers it when its "response"
 * closes. That state lives in members, so an element may be split over several pieces. Once
 * m_stopped is set, further pieces are ignored until reset(). The helpers at the top read HTTP
 * dates without depending on the system's locale.
 */
#include "MultistatusParser.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>
#include <QXmlStreamReader>

namespace
{
const char* const kShortDays[] = { "mon", "tue", "wed", "thu", "fri", "sat", "sun" };
const char* const kLongDays[] = { "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday" };
const char* const kMonths[] = { "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec" };

// Only tells whether the word is a day name; that it fits the date is not checked, so a wrong
// weekday does not cost the date.
bool isDayName(const QString& name, const char* const (&names)[7])
{
    const QString lower = name.toLower();
    for (const char* n : names) {
        if (lower == QLatin1String(n))
            return true;
    }
    return false;
}

// 1 to 12, or 0 for an unknown name, which callers test as false.
int monthNumber(const QString& name)
{
    const QString lower = name.toLower();
    for (int i = 0; i < 12; ++i) {
        if (lower == QLatin1String(kMonths[i]))
            return i + 1;
    }
    return 0;
}

// The zone of an HTTP date as an offset from UTC in seconds: "GMT", "UTC", "UT", "Z",
// "GMT+01:00" and "+0100" forms.
std::optional<int> zoneOffset(const QString& zone)
{
    static const QRegularExpression named(QStringLiteral("^(?:GMT|UTC|UT|Z)$"), QRegularExpression::CaseInsensitiveOption);
    if (named.match(zone).hasMatch())
        return 0;
    static const QRegularExpression numeric(
        QStringLiteral("^(?:GMT|UTC)?([+-])(\\d{1,2}):?(\\d{2})?$"), QRegularExpression::CaseInsensitiveOption);
    const auto m = numeric.match(zone);
    if (!m.hasMatch())
        return std::nullopt;
    // Minutes may be missing: "+1" is 3600, "GMT+01:00" is 3600 too, and "-0330" is -(3 * 3600 +
    // 30 * 60) = -12600.
    const int hours = m.captured(2).toInt();
    const int minutes = m.captured(3).isEmpty() ? 0 : m.captured(3).toInt();
    if (hours > 18 || minutes > 59)
        return std::nullopt;
    const int offset = hours * 3600 + minutes * 60;
    return m.captured(1) == QLatin1String("-") ? -offset : offset;
}

std::optional<QDateTime> makeDate(int year, int month, int day, int hour, int minute, int second, int offset)
{
    // Qt refuses impossible values here, such as 31 February, hour 24 or second 60, and they yield
    // no date instead of a shifted one.
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // An offset QTimeZone does not accept makes the result invalid, hence the second check.
    QDateTime result(date, time, QTimeZone(offset));
    if (!result.isValid())
        return std::nullopt;
    return result.toUTC();
}

// A two-digit year as a date formatter resolves it: within the 80 years before and the
// 20 years after today.
int fullYear(int twoDigits)
{
    const int thisYear = QDate::currentDate().year();
    // Starts in the current century and moves by one if needed. In 2025, 94 gives 2094, which is
    // beyond 2045 and becomes 1994, while 30 stays 2030. In 2085, 03 gives 2003, not after 2005,
    // and becomes 2103.
    int year = (thisYear / 100) * 100 + twoDigits;
    if (year > thisYear + 20)
        year -= 100;
    else if (year <= thisYear - 80)
        year += 100;
    return year;
}

// Percent-encoding kept; only the part before the query.
QString pathBeforeQuery(const QString& value)
{
    const qsizetype q = value.indexOf(QLatin1Char('?'));
    return q < 0 ? value : value.left(q);
}

QString withoutTrailingSlashes(QString path)
{
    // Stops at one character, so the root "/" stays "/".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}
} // namespace

QString MultistatusParser::local(QStringView qualifiedName)
{
    const auto pieces = qualifiedName.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // The last non-empty piece: "D:href" gives "href". A name made of colons alone has no pieces
    // and is returned whole.
    const QStringView last = pieces.isEmpty() ? qualifiedName : pieces.last();
    return last.toString().toLower();
}

quint64 MultistatusParser::parseLength(const QString& text)
{
    QStringView digits(text);
    if (digits.startsWith(QLatin1Char('+')))
        digits = digits.mid(1);
    if (digits.isEmpty())
        return 0;
    quint64 value = 0;
    for (QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
        const quint64 digit = quint64(c.unicode() - '0');
        // Tests for overflow before multiplying, since quint64 would wrap silently.
        // 18446744073709551615 still passes; with a final 6 the bound drops to
        // 1844674407370955160, below the value so far, and the result is 0.
        if (value > (std::numeric_limits<quint64>::max() - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<QDateTime> MultistatusParser::parseHttpDate(const QString& text)
{
    // RFC 1123: Tue, 15 Nov 1994 08:12:31 GMT
    static const QRegularExpression rfc1123(
        QStringLiteral("^([A-Za-z]{3}),\\s+(\\d{1,2})\\s+([A-Za-z]{3})\\s+(\\d{4})\\s+(\\d{1,2}):(\\d{2}):(\\d{2})\\s+(\\S+)$"));
    // RFC 850: Sunday, 06-Nov-94 08:49:37 GMT
    static const QRegularExpression rfc850(
        QStringLiteral("^([A-Za-z]+),\\s+(\\d{1,2})-([A-Za-z]{3})-(\\d{2})\\s+(\\d{1,2}):(\\d{2}):(\\d{2})\\s+(\\S+)$"));
    // asctime, always GMT: Sun Nov  6 08:49:37 1994
    static const QRegularExpression asctime(
        QStringLiteral("^([A-Za-z]{3})\\s+([A-Za-z]{3})\\s+(\\d{1,2})\\s+(\\d{1,2}):(\\d{2}):(\\d{2})\\s+(\\d{4})$"));

    // The forms are tried in turn. An unknown day, month or zone moves on to the next form, but
    // once those are recognised the answer of makeDate() is final, even when it is none.
    auto m = rfc1123.match(text);
    if (m.hasMatch() && isDayName(m.captured(1), kShortDays)) {
        const int month = monthNumber(m.captured(3));
        const auto offset = zoneOffset(m.captured(8));
        if (month && offset)
            return makeDate(m.captured(4).toInt(), month, m.captured(2).toInt(), m.captured(5).toInt(), m.captured(6).toInt(),
                m.captured(7).toInt(), *offset);
    }
    m = rfc850.match(text);
    if (m.hasMatch() && isDayName(m.captured(1), kLongDays)) {
        const int month = monthNumber(m.captured(3));
        const auto offset = zoneOffset(m.captured(8));
        if (month && offset)
            return makeDate(fullYear(m.captured(4).toInt()), month, m.captured(2).toInt(), m.captured(5).toInt(),
                m.captured(6).toInt(), m.captured(7).toInt(), *offset);
    }
    m = asctime.match(text);
    // Here the month comes before the day and the year comes last, so the captures are numbered
    // differently from the two forms above.
    if (m.hasMatch() && isDayName(m.captured(1), kShortDays)) {
        const int month = monthNumber(m.captured(2));
        if (month)
            return makeDate(m.captured(7).toInt(), month, m.captured(3).toInt(), m.captured(4).toInt(), m.captured(5).toInt(),
                m.captured(6).toInt(), 0);
    }
    return std::nullopt;
}

void MultistatusParser::parse(const QByteArray& body)
{
    reset();
    // Only this entry point knows the whole size. feed() does not add up its pieces, so a caller
    // that streams has to apply the limit itself.
    if (body.size() > maxBodyBytes) {
        m_error = QStringLiteral("reply too large");
        m_stopped = true;
        return;
    }
    feed(body.constData(), size_t(body.size()));
    finish();
}

void MultistatusParser::reset()
{
    m_reader.clear();
    // With namespace processing on, the reader would reject a prefix that was never declared;
    // names are matched without their prefix anyway.
    m_reader.setNamespaceProcessing(false);
    m_stopped = false;
    m_items.clear();
    // The handler is dropped too, so parse(), which starts with a reset, delivers to items().
    m_take = nullptr;
    m_current.reset();
    m_text.clear();
    m_inResourceType = false;
    m_wellFormed = false;
    m_error.clear();
}

void MultistatusParser::feed(const char* data, size_t size)
{
    if (m_stopped)
        return;
    // The bytes are copied, so the caller may reuse its buffer as soon as this returns.
    m_reader.addData(QByteArray(data, qsizetype(size)));
    read();
}

void MultistatusParser::finish()
{
    if (m_stopped)
        return;
    read();
    // What has not ended by now never will: a reply cut short is not well-formed.
    m_wellFormed = !m_reader.hasError() && m_reader.atEnd();
    if (m_reader.hasError())
        m_error = m_reader.errorString();
    else if (!m_wellFormed)
        m_error = QStringLiteral("reply cut short");
}

void MultistatusParser::read()
{
    QXmlStreamReader& reader = m_reader;
    // When the bytes run out the loop ends; the next addData() lets it go on from the same place.
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            reader.raiseError(QStringLiteral("document type declarations are not accepted"));
            break;
        case QXmlStreamReader::StartElement:
            startElement(reader.qualifiedName().toString());
            break;
        case QXmlStreamReader::Characters:
            // Appended, because the reader may deliver one text in several tokens, for instance
            // when it spans two pieces.
            m_text += reader.text();
            break;
        case QXmlStreamReader::EndElement:
            endElement(reader.qualifiedName().toString());
            break;
        case QXmlStreamReader::EntityReference:
            // Only entities of a DTD arrive here, and a DTD is refused above.
            reader.raiseError(QStringLiteral("entity references are not accepted"));
            break;
        case QXmlStreamReader::Invalid:
            // The end of what has arrived so far; anything else is a fault, and the
            // responses completed before it stand.
            if (reader.error() == QXmlStreamReader::PrematureEndOfDocumentError)
                return;
            m_stopped = true;
            m_error = reader.errorString();
            return;
        default:
            break;
        }
        // Catches the errors raised in the cases above, which only leave the switch. Running out
        // of data is no fault and must not set m_stopped, or the next piece would be ignored.
        if (reader.hasError() && reader.error() != QXmlStreamReader::PrematureEndOfDocumentError) {
            m_stopped = true;
            m_error = reader.errorString();
            return;
        }
    }
}

void MultistatusParser::startElement(const QString& name)
{
    // Drops the blanks between tags, so that endElement() sees only the text since the latest tag.
    m_text.clear();
    const QString element = local(name);
    if (element == QLatin1String("response")) {
        m_current = WebDAVItem {};
    } else if (element == QLatin1String("resourcetype")) {
        m_inResourceType = true;
    } else if (element == QLatin1String("collection")) {
        // A "collection" element outside "resourcetype" says nothing about the resource and is
        // passed over.
        if (m_inResourceType && m_current)
            m_current->isCollection = true;
    }
}

void MultistatusParser::endElement(const QString& name)
{
    const QString value = m_text.trimmed();
    const QString element = local(name);
    if (element == QLatin1String("href")) {
        // The first href with a usable path wins; later ones in the same response do not replace
        // it, while an empty one leaves the place open.
        if (m_current && m_current->path.isEmpty()) {
            const QUrl url(value, QUrl::StrictMode);
            if (url.isValid() && !url.host().isEmpty()) {
                m_current->path = withoutTrailingSlashes(url.path(QUrl::FullyDecoded));
                m_current->href = url.path(QUrl::FullyEncoded);
            } else {
                m_current->path = pathBeforeQuery(value);
                m_current->href = m_current->path;
            }
        }
    } else if (element == QLatin1String("getcontentlength")) {
        if (m_current)
            m_current->size = parseLength(value);
    } else if (element == QLatin1String("getlastmodified")) {
        // An unreadable date leaves the field as it was, whereas an unreadable length above sets
        // the size to 0.
        if (const auto date = parseHttpDate(value); date && m_current)
            m_current->modified = date;
    } else if (element == QLatin1String("resourcetype")) {
        m_inResourceType = false;
    } else if (element == QLatin1String("response")) {
        // Delivered only at the closing tag, so a reply cut short never yields a half-filled item.
        // A response without an href is delivered too, with an empty path, and the receiver has to
        // expect that. With a handler set, items() stays empty.
        if (m_current) {
            if (m_take)
                m_take(*m_current);
            else
                m_items.append(*m_current);
            m_current.reset();
        }
    }
    m_text.clear();
}
