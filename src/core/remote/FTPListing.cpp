// The FTP client's listing parsers: MLSD facts and the Unix and DOS styles of LIST.
#include "core/remote/FTPClient.h"

#include "core/base/NaturalOrder.h"
#include "core/remote/RemoteLimits.h"
#include "core/remote/RemotePaths.h"
#include "platform/FileOps.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <algorithm>
#include <limits>
#include <vector>

namespace
{
// Besides the four ASCII breaks that feed() already cuts at, this knows U+0085, U+2028 and U+2029.
// Those need decoded text, as in UTF-8 they take several bytes and feed() cannot see them byte by
// byte.
bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case 0x0B:
    case 0x0C:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

// Calls `take` with each line of `text` (split at every line break character, empty lines
// dropped), as a view into the text: a listing of many thousand lines is not copied again.
template <typename Take> void forEachLine(QStringView text, Take take)
{
    qsizetype start = 0;
    // The index runs one past the last character so that the end of the text closes the final
    // line; the size test must come first, or text[i] would be read out of range.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isLineBreak(text[i]))
            continue;
        if (i > start)
            take(text.mid(start, i - start));
        start = i + 1;
    }
}

// Case-sensitive match on the English abbreviations; 0 means unknown, which parseUnixDate() turns
// into "no date".
int monthNumber(const QString& name)
{
    static const char* months[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    for (int i = 0; i < 12; ++i) {
        if (name == QLatin1String(months[i]))
            return i + 1;
    }
    return 0;
}
} // namespace

namespace
{
// Compares without regard to ASCII case, but folds only `key`, so `lower` must be passed in lower
// case. An empty key matches no name used here, since the sizes differ.
bool isAsciiKey(QByteArrayView key, QLatin1String lower)
{
    if (key.size() != lower.size())
        return false;
    for (qsizetype i = 0; i < key.size(); ++i) {
        const char c = key[i];
        if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != lower.data()[i])
            return false;
    }
    return true;
}

// Digits only: a sign, a blank or an empty text gives nullopt. The largest 64-bit value has 20
// digits, hence the length bound.
std::optional<quint64> byteNumber(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 20)
        return std::nullopt;
    quint64 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const quint64 digit = quint64(c - '0');
        // Tested before multiplying, since unsigned overflow would wrap silently. With
        // 1844674407370955161 read so far, a final 5 is accepted, as it gives exactly the maximum,
        // and a final 6 is refused.
        if (value > (std::numeric_limits<quint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Reads the form YYYYMMDDHHMMSS as UTC: "20240229123000" is 29 February 2024, 12:30:00. Whatever
// follows the 14 digits, such as a fraction of a second, is ignored. An impossible date or time,
// including second 60, gives nullopt.
std::optional<QDateTime> byteDate(QByteArrayView value)
{
    if (value.size() < 14)
        return std::nullopt;
    int digits[14];
    for (int i = 0; i < 14; ++i) {
        if (value[i] < '0' || value[i] > '9')
            return std::nullopt;
        digits[i] = value[i] - '0';
    }
    auto field = [&digits](int from, int count) {
        int v = 0;
        for (int i = from; i < from + count; ++i)
            v = v * 10 + digits[i];
        return v;
    };
    const QDate date(field(0, 4), field(4, 2), field(6, 2));
    const QTime time(field(8, 2), field(10, 2), field(12, 2));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

// One MLSD line: "fact=value;fact=value; name". A line without facts (such as the second
// half of a name a server split at a line break) is not an entry. The facts are ASCII and
// read as bytes; only the name is decoded.
void mlsdLine(QByteArrayView line, ListingBuffer& entries)
{
    // The first space ends the facts, so later spaces belong to the name: "type=file;size=5; a
    // b.txt" names "a b.txt". A line with no space, or starting with one, has no facts and is
    // dropped.
    const qsizetype space = line.indexOf(' ');
    if (space <= 0)
        return;
    const QByteArrayView name = line.sliced(space + 1);
    if (name == ".." || name == ".")
        return;
    // Only three facts are read; a later fact with the same key replaces an earlier one.
    QByteArrayView type;
    std::optional<QByteArrayView> size;
    std::optional<QByteArrayView> modify;
    const QByteArrayView facts = line.first(space);
    for (qsizetype at = 0; at < facts.size();) {
        qsizetype end = facts.indexOf(';', at);
        if (end < 0)
            end = facts.size();
        const QByteArrayView piece = facts.sliced(at, end - at);
        at = end + 1;
        if (piece.isEmpty())
            continue;
        // Cut at the first '=' because a value may hold another: "type=OS.unix=slink:/x" has the
        // key "type" and the value "OS.unix=slink:/x". A non-empty piece without a key before '='
        // rejects the whole line, not just that piece.
        const qsizetype eq = piece.indexOf('=');
        if (eq <= 0)
            return;
        const QByteArrayView key = piece.first(eq);
        if (isAsciiKey(key, QLatin1String("type")))
            type = piece.sliced(eq + 1);
        else if (isAsciiKey(key, QLatin1String("size")))
            size = piece.sliced(eq + 1);
        else if (isAsciiKey(key, QLatin1String("modify")))
            modify = piece.sliced(eq + 1);
    }
    // These types stand for the listed folder itself and its parent, which would otherwise show up
    // as children.
    if (isAsciiKey(type, QLatin1String("cdir")) || isAsciiKey(type, QLatin1String("pdir")))
        return;
    // The name is decoded only for this check; the entry is given the original bytes.
    if (!RemotePaths::isAcceptableName(FileOps::pathText(name.toByteArray())))
        return;
    // A bad fact does not cost the entry: an unreadable or overflowing size becomes 0 and an
    // unreadable date is left unset. Without a type fact the entry is neither folder nor link. The
    // link test looks at the first 13 characters only, as a target may follow them.
    entries.add(name, isAsciiKey(type, QLatin1String("dir")),
        type.size() >= 13 && isAsciiKey(type.first(13), QLatin1String("os.unix=slink")), size ? byteNumber(*size).value_or(0) : 0,
        modify ? byteDate(*modify) : std::nullopt, 0);
}

std::optional<quint64> unsignedNumber(QStringView text)
{
    return byteNumber(text.toLatin1());
}

bool isAscii(QByteArrayView bytes)
{
    for (char c : bytes) {
        if (uchar(c) >= 0x80)
            return false;
    }
    return true;
}
} // namespace

namespace
{
// Runs a complete text through the same reader as a streamed reply, so both follow the same rules.
// finish() is needed for a last line without a break, and it can throw for LIST. The entries keep
// their order of arrival.
QList<RemoteEntry> parseWhole(FTPClient::ListingReader::Format format, const QString& text)
{
    FTPClient::ListingReader reader(format, QString());
    const QByteArray bytes = text.toUtf8();
    reader.feed(bytes.constData(), size_t(bytes.size()));
    reader.finish();
    return reader.take();
}
} // namespace

QList<RemoteEntry> FTPClient::parseMLSD(const QString& text)
{
    return parseWhole(ListingReader::Format::mlsd, text);
}

std::optional<QDateTime> FTPClient::parseMLSDDate(const QString& value)
{
    return byteDate(value.toUtf8());
}

std::optional<QDateTime> FTPClient::parseUnixDate(
    const QString& month, const QString& day, const QString& yearOrTime, const QDateTime& now)
{
    const int m = monthNumber(month);
    const auto d = unsignedNumber(day);
    if (m == 0 || !d)
        return std::nullopt;
    // A colon means the listing gave a time instead of a year, so the year is taken from `now`.
    if (yearOrTime.contains(QLatin1Char(':'))) {
        const QStringList hm = yearOrTime.split(QLatin1Char(':'));
        const QDate date(now.date().year(), m, int(*d));
        const QTime time(hm.value(0).toInt(), hm.value(1).toInt());
        if (!date.isValid() || !time.isValid())
            return std::nullopt;
        QDateTime result(date, time, Qt::LocalTime);
        // A result more than a day ahead must belong to last year: with `now` at 10 January 2025,
        // "Dec 31 23:50" first becomes 31 December 2025 and then 31 December 2024. The day of
        // tolerance keeps a file stamped slightly ahead of the local clock in the current year.
        if (now.secsTo(result) > 86400)
            result = result.addYears(-1);
        return result;
    }
    // With a year there is no time of day, so "Mar 5 2023" becomes local midnight of that day.
    const QDate date(yearOrTime.toInt(), m, int(*d));
    if (!date.isValid())
        return std::nullopt;
    return QDateTime(date, QTime(0, 0), Qt::LocalTime);
}

// One LIST line in the Unix or the DOS style; false when it is neither (nor a "total").
void FTPClient::ListingReader::listLine(const QString& line)
{
    // Captures type, size, month, day, year or time, and name; link count, owner and group are
    // matched but not kept. The patterns are static so that they are not rebuilt for each line.
    static const QRegularExpression unix(QStringLiteral(
        R"(^([\-dlbcps])[rwxsStT\-]{9}[+@.]?\s+\d+\s+\S+\s+\S+\s+(\d+)\s+(\w{3})\s+(\d{1,2})\s+(\d{4}|\d{1,2}:\d{2})\s+(.+)$)"));
    static const QRegularExpression dos(
        QStringLiteral(R"(^(\d{2})-(\d{2})-(\d{2,4})\s+(\d{1,2}):(\d{2})([AP]M)?\s+(<DIR>|\d+)\s+(.+)$)"));
    static const QRegularExpression total(QStringLiteral(R"(^total\s+\d+\s*$)"));
    if (const auto u = unix.match(line); u.hasMatch()) {
        // Counted before the name is checked: a reply whose names are all refused is still a
        // recognised listing, and finish() must not throw for it.
        ++m_matched;
        const QString type = u.captured(1);
        QString name = u.captured(6);
        if (type == QLatin1String("l")) {
            // A link is listed as "name -> target"; only the part before the first arrow is the
            // name. Other types keep an arrow as part of their name.
            const int arrow = name.indexOf(QLatin1String(" -> "));
            if (arrow >= 0)
                name = name.left(arrow);
        }
        if (!RemotePaths::isAcceptableName(name))
            return;
        m_entries.add(name, type == QLatin1String("d"), type == QLatin1String("l"), unsignedNumber(u.captured(2)).value_or(0),
            parseUnixDate(u.captured(3), u.captured(4), u.captured(5)), 0);
    } else if (const auto w = dos.match(line); w.hasMatch()) {
        ++m_matched;
        const QString name = w.captured(8);
        if (!RemotePaths::isAcceptableName(name))
            return;
        // The seventh capture holds either the folder mark or the size, so a folder has no number
        // to read.
        const bool folder = w.captured(7) == QLatin1String("<DIR>");
        m_entries.add(name, folder, false, folder ? 0 : unsignedNumber(w.captured(7)).value_or(0), std::nullopt, 0);
    } else if (!total.match(line).hasMatch() && !line.trimmed().isEmpty()) {
        // A "total 0" header and blank lines reach neither counter, so a reply of only those
        // passes as an empty folder. One odd line among understood ones is tolerated too.
        ++m_unknown;
    }
}

QList<RemoteEntry> FTPClient::parseLIST(const QString& text)
{
    return parseWhole(ListingReader::Format::list, text);
}

FTPClient::ListingReader::ListingReader(Format format, QString folder)
    : m_format(format)
    , m_entries(std::move(folder))
{
}

// A block may end anywhere, even inside a character: "ab" followed by "c\r\n" yields the line
// "abc". The '\n' after '\r' then yields an empty line, which line() ignores.
void FTPClient::ListingReader::feed(const char* data, size_t size)
{
    size_t start = 0;
    for (size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c != '\n' && c != '\r' && c != '\v' && c != '\f')
            continue;
        // With nothing carried over, the line is read straight from the caller's block without a
        // copy.
        if (m_partial.isEmpty()) {
            line(QByteArrayView(data + start, qsizetype(i - start)));
        } else {
            // The line began in an earlier block, so its rest is joined on first. line() gets a
            // view into m_partial, which may be cleared only after it returns.
            m_partial.append(data + start, qsizetype(i - start));
            line(m_partial);
            m_partial.clear();
        }
        start = i + 1;
    }
    // The unfinished tail must be copied, as `data` belongs to the caller; the next feed() or
    // finish() completes it.
    m_partial.append(data + start, qsizetype(size - start));
}

void FTPClient::ListingReader::finish()
{
    if (!m_partial.isEmpty())
        line(m_partial);
    m_partial.clear();
    // Text that holds no listing line at all is not an empty folder: showing it as one
    // would hide the folder's content from the user.
    if (m_format == Format::list && m_matched == 0 && m_unknown > 0)
        throw RemoteError(QCoreApplication::translate("FTPClient", "Formato dell'elenco non riconosciuto."));
}

void FTPClient::ListingReader::line(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    m_entries.count();
    // An ASCII line cannot hold the Unicode breaks, so MLSD facts are read from it without
    // decoding. Other lines, and those of LIST, whose patterns need text, take the longer way
    // below.
    if (m_format == Format::mlsd && isAscii(bytes)) {
        m_hasText = m_hasText || !bytes.trimmed().isEmpty();
        mlsdLine(bytes, m_entries);
    } else {
        // Names are bytes: one that is not UTF-8 keeps its own through the text.
        const QString text = FileOps::pathText(bytes.toByteArray());
        // The other Unicode line breaks end a line too.
        forEachLine(text, [this](QStringView piece) {
            if (!m_hasText && !piece.trimmed().isEmpty())
                m_hasText = true;
            if (m_format == Format::mlsd)
                mlsdLine(FileOps::pathBytes(piece.toString()), m_entries);
            else
                listLine(piece.toString());
        });
    }
}

QList<RemoteEntry> FTPClient::sorted(QList<RemoteEntry> entries)
{
    std::vector<RemoteEntry> items(entries.begin(), entries.end());
    NaturalOrder::sort(items, [](const RemoteEntry& e) { return e.name; });
    // The partition must be stable and come after the sort, so that both groups keep their name
    // order: b.txt, folder c, a.txt, folder a become a, c, a.txt, b.txt.
    std::stable_partition(items.begin(), items.end(), [](const RemoteEntry& e) { return e.isDirectory; });
    return QList<RemoteEntry>(items.begin(), items.end());
}
