// The FTP client's listing parsers: MLSD facts and the Unix and DOS styles of LIST.
#include "core/remote/FTPClient.h"

#include "core/base/FinderOrder.h"
#include "core/remote/RemotePaths.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace
{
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
template <typename Take>
void forEachLine(QStringView text, Take take)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isLineBreak(text[i]))
            continue;
        if (i > start)
            take(text.mid(start, i - start));
        start = i + 1;
    }
}

std::optional<quint64> unsignedNumber(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const quint64 value = text.toULongLong(&ok);
    return ok ? std::optional<quint64>(value) : std::nullopt;
}

// True when `key`, lower-cased, is the ASCII text `lower`.
bool isKey(QStringView key, QLatin1String lower)
{
    if (key.size() != lower.size())
        return false;
    for (qsizetype i = 0; i < key.size(); ++i) {
        if (key[i].toLower() != QLatin1Char(lower[i]))
            return false;
    }
    return true;
}

std::optional<QDateTime> mlsdDate(QStringView value)
{
    const QStringView v = value.left(14);
    if (v.size() != 14 || !unsignedNumber(v))
        return std::nullopt;
    const QDate date(v.mid(0, 4).toInt(), v.mid(4, 2).toInt(), v.mid(6, 2).toInt());
    const QTime time(v.mid(8, 2).toInt(), v.mid(10, 2).toInt(), v.mid(12, 2).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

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

QList<RemoteEntry> FTPClient::parseMLSD(const QString& text)
{
    QList<RemoteEntry> entries;
    forEachLine(text, [&entries](QStringView line) {
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        if (space < 0)
            return;
        const QStringView name = line.mid(space + 1);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            return;
        // Only three facts are read; a later fact with the same key replaces an earlier one.
        QStringView type;
        std::optional<QStringView> size;
        std::optional<QStringView> modify;
        for (const QStringView piece : line.left(space).tokenize(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const qsizetype eq = piece.indexOf(QLatin1Char('='));
            if (eq < 0)
                continue;
            const QStringView key = piece.left(eq);
            if (isKey(key, QLatin1String("type")))
                type = piece.mid(eq + 1);
            else if (isKey(key, QLatin1String("size")))
                size = piece.mid(eq + 1);
            else if (isKey(key, QLatin1String("modify")))
                modify = piece.mid(eq + 1);
        }
        if (type.compare(QLatin1String("cdir"), Qt::CaseInsensitive) == 0
            || type.compare(QLatin1String("pdir"), Qt::CaseInsensitive) == 0)
            return;
        RemoteEntry e;
        e.name = name.toString();
        if (!RemotePaths::isAcceptableName(e.name))
            return;
        e.isDirectory = type.compare(QLatin1String("dir"), Qt::CaseInsensitive) == 0;
        e.isSymlink = type.startsWith(QLatin1String("os.unix=slink"), Qt::CaseInsensitive);
        e.size = size ? unsignedNumber(*size).value_or(0) : 0;
        if (modify)
            e.modified = mlsdDate(*modify);
        entries.append(std::move(e));
    });
    return entries;
}

std::optional<QDateTime> FTPClient::parseMLSDDate(const QString& value)
{
    return mlsdDate(value);
}

std::optional<QDateTime> FTPClient::parseUnixDate(
    const QString& month, const QString& day, const QString& yearOrTime, const QDateTime& now)
{
    const int m = monthNumber(month);
    const auto d = unsignedNumber(day);
    if (m == 0 || !d)
        return std::nullopt;
    if (yearOrTime.contains(QLatin1Char(':'))) {
        const QStringList hm = yearOrTime.split(QLatin1Char(':'));
        const QDate date(now.date().year(), m, int(*d));
        const QTime time(hm.value(0).toInt(), hm.value(1).toInt());
        if (!date.isValid() || !time.isValid())
            return std::nullopt;
        QDateTime result(date, time, Qt::LocalTime);
        if (now.secsTo(result) > 86400)
            result = result.addYears(-1);
        return result;
    }
    const QDate date(yearOrTime.toInt(), m, int(*d));
    if (!date.isValid())
        return std::nullopt;
    return QDateTime(date, QTime(0, 0), Qt::LocalTime);
}

QList<RemoteEntry> FTPClient::parseLIST(const QString& text)
{
    static const QRegularExpression unix(QStringLiteral(
        R"(^([\-dlbcps])[rwxsStT\-]{9}[+@.]?\s+\d+\s+\S+\s+\S+\s+(\d+)\s+(\w{3})\s+(\d{1,2})\s+(\d{4}|\d{1,2}:\d{2})\s+(.+)$)"));
    static const QRegularExpression dos(
        QStringLiteral(R"(^(\d{2})-(\d{2})-(\d{2,4})\s+(\d{1,2}):(\d{2})([AP]M)?\s+(<DIR>|\d+)\s+(.+)$)"));
    static const QRegularExpression total(QStringLiteral(R"(^total\s+\d+\s*$)"));
    QList<RemoteEntry> entries;
    int matched = 0;
    int unknown = 0;
    QStringList lines;
    forEachLine(text, [&lines](QStringView line) { lines.append(line.toString()); });
    for (const QString& line : lines) {
        if (const auto u = unix.match(line); u.hasMatch()) {
            ++matched;
            const QString type = u.captured(1);
            QString name = u.captured(6);
            if (type == QLatin1String("l")) {
                const int arrow = name.indexOf(QLatin1String(" -> "));
                if (arrow >= 0)
                    name = name.left(arrow);
            }
            if (!RemotePaths::isAcceptableName(name))
                continue;
            RemoteEntry e;
            e.name = name;
            e.isDirectory = type == QLatin1String("d");
            e.isSymlink = type == QLatin1String("l");
            e.size = unsignedNumber(u.captured(2)).value_or(0);
            e.modified = parseUnixDate(u.captured(3), u.captured(4), u.captured(5));
            entries.append(e);
        } else if (const auto w = dos.match(line); w.hasMatch()) {
            ++matched;
            const QString name = w.captured(8);
            if (!RemotePaths::isAcceptableName(name))
                continue;
            RemoteEntry e;
            e.name = name;
            e.isDirectory = w.captured(7) == QLatin1String("<DIR>");
            e.size = e.isDirectory ? 0 : unsignedNumber(w.captured(7)).value_or(0);
            entries.append(e);
        } else if (!total.match(line).hasMatch() && !line.trimmed().isEmpty()) {
            ++unknown;
        }
    }
    // Text that holds no listing line at all is not an empty folder: showing it as one
    // would hide the folder's content from the user.
    if (matched == 0 && unknown > 0)
        throw RemoteError(QCoreApplication::translate("FTPClient", "Formato dell'elenco non riconosciuto."));
    return entries;
}

QList<RemoteEntry> FTPClient::sorted(QList<RemoteEntry> entries)
{
    std::vector<RemoteEntry> items(entries.begin(), entries.end());
    FinderOrder::sort(items, [](const RemoteEntry& e) { return e.name; });
    std::stable_partition(items.begin(), items.end(), [](const RemoteEntry& e) { return e.isDirectory; });
    return QList<RemoteEntry>(items.begin(), items.end());
}
