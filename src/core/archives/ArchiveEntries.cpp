#include "ArchiveEntries.h"

#include <cstring>
#include <limits>

namespace
{
// A path as bsdtar prints it back into its bytes: "\\", "\n" and the other C escapes,
// and "\ooo" for each byte that is no printable character.
QByteArray unescaped(const QByteArray& shown)
{
    QByteArray bytes;
    bytes.reserve(shown.size());
    auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const char c = shown.at(i);
        if (c != '\\' || i + 1 >= shown.size()) {
            bytes.append(c);
            continue;
        }
        const char next = shown.at(i + 1);
        const char* const letters = "abfnrtv\\";
        const char values[] = { '\a', '\b', '\f', '\n', '\r', '\t', '\v', '\\' };
        if (const char* found = std::strchr(letters, next); found && next != '\0') {
            bytes.append(values[found - letters]);
            ++i;
        } else if (i + 3 < shown.size() && isOctal(next) && isOctal(shown.at(i + 2)) && isOctal(shown.at(i + 3))) {
            bytes.append(char(((next - '0') << 6) | ((shown.at(i + 2) - '0') << 3) | (shown.at(i + 3) - '0')));
            i += 3;
        } else {
            bytes.append(c);
        }
    }
    return bytes;
}

constexpr int kSizeColumn = 4;
constexpr int kColumnsBeforePath = 8;

// The columns of a listing line before the path: where the size column is and where the
// path starts; nothing when the line is shorter.
struct Columns {
    QByteArray size;
    qsizetype path = 0;
};

std::optional<Columns> columns(const QByteArray& line)
{
    Columns found;
    qsizetype at = 0;
    for (int column = 0; column < kColumnsBeforePath; ++column) {
        while (at < line.size() && line.at(at) == ' ')
            ++at;
        const qsizetype start = at;
        while (at < line.size() && line.at(at) != ' ')
            ++at;
        if (column == kSizeColumn)
            found.size = line.mid(start, at - start);
    }
    if (at + 1 >= line.size())
        return std::nullopt;
    found.path = at + 1;
    return found;
}
} // namespace

ArchiveEntries::ArchiveEntries(qint64 boundBytes)
    : m_bound(boundBytes)
{
}

std::optional<qsizetype> ArchiveEntries::pathStart(const QByteArray& line)
{
    if (const std::optional<Columns> found = columns(line))
        return found->path;
    return std::nullopt;
}

QList<ArchiveEntries::Special> ArchiveEntries::specials() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_specials;
}

// Owners are numbers (--numeric-owner): a name from the archive could hold blanks and
// shift the columns. A hard link adds " link to " and its target after the path.
void ArchiveEntries::take(const QByteArray& line)
{
    if (line.isEmpty())
        return;
    const std::optional<Columns> found = columns(line);
    if (!found)
        return;
    const QByteArray shown = line.mid(found->path);
    const char type = line.at(0);
    if (type == '-') {
        bool ok = false;
        const qint64 bytes = found->size.toLongLong(&ok);
        if (ok && bytes > 0) {
            m_declared = bytes > std::numeric_limits<qint64>::max() - m_declared ? std::numeric_limits<qint64>::max()
                                                                                 : m_declared + bytes;
            if (m_declared > m_bound)
                m_overBound.store(true);
        }
        return;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    if (type == 'b' || type == 'c' || type == 'p' || type == 's') {
        m_specials.append({ unescaped(shown), type });
        m_shownSpecials.insert(shown);
        m_sawSpecial.store(true);
    } else if (type == 'h' && !m_shownSpecials.isEmpty()) {
        // A hard link to a special entry, which came before it: the target is one of those
        // already seen, so each " link to " is tried as the separator.
        static const QByteArray separator = QByteArrayLiteral(" link to ");
        for (qsizetype p = shown.indexOf(separator); p > 0; p = shown.indexOf(separator, p + 1)) {
            if (m_shownSpecials.contains(shown.mid(p + separator.size()))) {
                m_specials.append({ unescaped(shown.left(p)), type });
                break;
            }
        }
    }
}
