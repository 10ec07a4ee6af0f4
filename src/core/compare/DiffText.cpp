#include "DiffText.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace
{
constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highBits = 0x8080808080808080ULL;

bool continuation(uchar c)
{
    return (c & 0xC0) == 0x80;
}

// The length of the UTF-8 character at s[i], or 0 when the bytes there are not one
// (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF, or cut
// short by the end): the same rule as QByteArrayView::isValidUtf8.
int characterLength(const uchar* s, qsizetype i, qsizetype n)
{
    const uchar c = s[i];
    const qsizetype left = n - i;
    if (c < 0xC2)
        return 0;
    if (c < 0xE0)
        return left >= 2 && continuation(s[i + 1]) ? 2 : 0;
    if (c < 0xF0) {
        if (left < 3 || !continuation(s[i + 1]) || !continuation(s[i + 2]))
            return 0;
        if ((c == 0xE0 && s[i + 1] < 0xA0) || (c == 0xED && s[i + 1] >= 0xA0))
            return 0;
        return 3;
    }
    if (c < 0xF5) {
        if (left < 4 || !continuation(s[i + 1]) || !continuation(s[i + 2]) || !continuation(s[i + 3]))
            return 0;
        if ((c == 0xF0 && s[i + 1] < 0x90) || (c == 0xF4 && s[i + 1] >= 0x90))
            return 0;
        return 4;
    }
    return 0;
}
} // namespace

// Eight bytes a step; good enough for an open table whose every hit is checked.
std::uint64_t DiffText::hashOf(const char* p, size_t n)
{
    std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ n;
    while (n >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDULL;
        h ^= h >> 32;
        p += 8;
        n -= 8;
    }
    if (n > 0) {
        std::uint64_t w = 0;
        std::memcpy(&w, p, n);
        h = (h ^ w) * 0xC4CEB9FE1A85EC53ULL;
        h ^= h >> 32;
    }
    return h ^ (h >> 29);
}

DiffText::DiffText()
    : m_data(std::make_shared<const Data>())
{
}

// One pass checks the bytes and cuts the lines. Eight bytes a step: a word holding no
// byte below 0x0E (where LF, VT, FF and CR lie) and none past ASCII (where NEL, U+2028
// and U+2029 begin) is skipped whole; otherwise the first such byte is found at once.
bool DiffText::split(const QByteArray& utf8, Data& data)
{
    const uchar* s = reinterpret_cast<const uchar*>(utf8.constData());
    const qsizetype n = utf8.size();
    qsizetype i = utf8.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    qsizetype start = i;
    data.lines.reserve(size_t(n / 40 + 16));
    bool composable = false;
    // The line's bytes were just read: hashing them now finds them in the cache.
    auto cut = [&](qsizetype end, qsizetype next) {
        if (composable)
            data.composable.push_back(int(data.lines.size()));
        composable = false;
        data.lines.push_back(Line { int(start), int(end), hashOf(utf8.constData() + start, size_t(end - start)) });
        start = next;
    };
    while (i < n) {
        if (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, s + i, sizeof w);
            // Exact for the lowest flagged byte, which is all that is used.
            const std::uint64_t flagged = ((w - 0x0E * ones) | w) & highBits;
            if (flagged == 0) {
                i += 8;
                continue;
            }
            i += std::countr_zero(flagged) >> 3;
        }
        const uchar c = s[i];
        if (c < 0x80) {
            if (c >= 0x0A && c <= 0x0D) {
                const qsizetype next = c == '\r' && i + 1 < n && s[i + 1] == '\n' ? i + 2 : i + 1;
                cut(i, next);
                i = next;
            } else {
                ++i;
            }
            continue;
        }
        const int length = characterLength(s, i, n);
        if (length == 0)
            return false;
        if ((c == 0xC2 && s[i + 1] == 0x85) || (c == 0xE2 && s[i + 1] == 0x80 && (s[i + 2] == 0xA8 || s[i + 2] == 0xA9)))
            cut(i, i + length);
        else
            composable = composable || c >= 0xCC;
        i += length;
    }
    if (start < n)
        cut(n, n);
    return true;
}

DiffText DiffText::fromUtf8(QByteArray utf8)
{
    auto data = std::make_shared<Data>();
    if (!split(utf8, *data))
        return fromLatin1(utf8);
    data->utf8 = std::move(utf8);
    return DiffText(std::move(data));
}

DiffText DiffText::fromLatin1(QByteArrayView latin1)
{
    QByteArray utf8(latin1.size() * 2, Qt::Uninitialized);
    char* out = utf8.data();
    for (const char ch : latin1) {
        const uchar c = uchar(ch);
        if (c < 0x80) {
            *out++ = char(c);
        } else {
            *out++ = char(0xC0 | (c >> 6));
            *out++ = char(0x80 | (c & 0x3F));
        }
    }
    utf8.truncate(out - utf8.constData());
    auto data = std::make_shared<Data>();
    split(utf8, *data);
    data->utf8 = std::move(utf8);
    return DiffText(std::move(data));
}

DiffText DiffText::fromLines(const QStringList& lines)
{
    auto data = std::make_shared<Data>();
    data->lines.reserve(size_t(lines.size()));
    for (const QString& line : lines) {
        const QByteArray utf8 = line.toUtf8();
        if (std::any_of(utf8.cbegin(), utf8.cend(), [](char c) { return uchar(c) >= 0xCC; }))
            data->composable.push_back(int(data->lines.size()));
        data->lines.push_back(
            Line { int(data->utf8.size()), int(data->utf8.size() + utf8.size()), hashOf(utf8.constData(), size_t(utf8.size())) });
        data->utf8.append(utf8);
    }
    return DiffText(std::move(data));
}

QStringList DiffText::toStringList() const
{
    QStringList out;
    out.reserve(size());
    for (int i = 0; i < size(); ++i)
        out.append(line(i));
    return out;
}
