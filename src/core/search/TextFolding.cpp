/*
 * Turns text into a UTF-8 form without case or accents, and searches or matches in that form. A
 * table built on first use gives a replacement for each 16-bit character; foldUtf8 decodes its
 * input, looks characters up there and appends the result, with shortcuts for ASCII and accented
 * Latin-1 letters. fold and foldBytes build on it, the latter turning to foldLatin1 when the bytes
 * are not UTF-8. Needle and wildcardMatch compare bytes and fold nothing themselves, so both sides
 * must be folded beforehand.
 */
#include "TextFolding.h"

#include <QChar>

#include <array>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
// Marks a character that folds to nothing. U+FFFF is a noncharacter, so no letter is lost to the
// marker, though text holding it has it dropped too.
constexpr char16_t kDrop = 0xFFFF;

// Folded form of every character of the Basic Multilingual Plane, built once.
const char16_t* foldTable()
{
    static std::array<char16_t, 0x10000> table;
    static std::once_flag once;
    // Threads arriving during the first call wait here until the table is full; afterwards it is
    // only read, so readers need no lock.
    std::call_once(once, [] {
        for (uint c = 0; c < 0x10000; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF) {
                table[c] = char16_t(c);
                continue;
            }
            QChar ch { char16_t(c) };
            if (ch.category() == QChar::Mark_NonSpacing || ch.category() == QChar::Mark_Enclosing) {
                table[c] = kDrop;
                continue;
            }
            // Canonical decomposition keeps the base letter first: "é" is "e" + acute.
            uint base = c;
            // Letters with several accents lose one per round: "ế" gives "ê", then "e", and the
            // third round stops because "e" has no decomposition.
            for (int round = 0; round < 4; ++round) {
                const QChar b { char16_t(base) };
                if (b.decompositionTag() != QChar::Canonical)
                    break;
                const QString d = b.decomposition();
                if (d.isEmpty() || d[0].isSurrogate())
                    break;
                base = d[0].unicode();
            }
            base = QChar::toCaseFolded(base);
            const QChar again { char16_t(base) };
            // Case folding can itself yield a character that decomposes, so the base letter is
            // taken once more.
            if (again.decompositionTag() == QChar::Canonical) {
                const QString d = again.decomposition();
                if (!d.isEmpty() && !d[0].isSurrogate())
                    base = d[0].unicode();
            }
            table[c] = base > 0xFFFF ? char16_t(c) : char16_t(base);
        }
        table[0] = 0;
    });
    return table.data();
}

const std::array<unsigned char, 256>& asciiLower()
{
    static const std::array<unsigned char, 256> table = [] {
        std::array<unsigned char, 256> t {};
        for (int i = 0; i < 256; ++i)
            t[i] = (i >= 'A' && i <= 'Z') ? i + 32 : i;
        return t;
    }();
    return table;
}

// Writes one code point as UTF-8 and returns the position after it. The caller must have made room
// for up to four bytes.
inline char* put(char* out, uint cp)
{
    if (cp < 0x80) {
        *out++ = char(cp);
    } else if (cp < 0x800) {
        *out++ = char(0xC0 | (cp >> 6));
        *out++ = char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = char(0xE0 | (cp >> 12));
        *out++ = char(0x80 | ((cp >> 6) & 0x3F));
        *out++ = char(0x80 | (cp & 0x3F));
    } else {
        *out++ = char(0xF0 | (cp >> 18));
        *out++ = char(0x80 | ((cp >> 12) & 0x3F));
        *out++ = char(0x80 | ((cp >> 6) & 0x3F));
        *out++ = char(0x80 | (cp & 0x3F));
    }
    return out;
}

// Returns `out` unmoved for a dropped mark. Characters above U+FFFF lie outside the table and get
// case folding alone.
inline char* putFolded(char* out, uint cp, const char16_t* table)
{
    if (cp < 0x10000) {
        const char16_t f = table[cp];
        if (f == kDrop)
            return out;
        return put(out, f);
    }
    return put(out, QChar::toCaseFolded(cp));
}

// How common a byte is in ordinary text: the needle's rarest byte is looked for first.
int commonness(unsigned char c)
{
    // Lower means rarer. The scores affect speed alone: a poor guess gives foundIn more false
    // starts, not a wrong answer.
    if (c == ' ' || c == 'e' || c == 'a' || c == 'i' || c == 'o' || c == 'n' || c == 't' || c == 'r' || c == 's')
        return 10;
    if (c == 'l' || c == 'c' || c == 'd' || c == 'u' || c == 'm' || c == 'p' || c == 'h')
        return 8;
    if (c >= 'a' && c <= 'z')
        return 6;
    if (c >= 0x80)
        return 3;
    if (c >= '0' && c <= '9')
        return 4;
    return 2;
}
} // namespace

namespace TextFolding
{
std::string fold(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    std::string out;
    // The result needs no check, since toUtf8 produces valid UTF-8.
    foldUtf8(utf8.constData(), size_t(utf8.size()), out);
    return out;
}

bool foldUtf8(const char* data, size_t size, std::string& out)
{
    const char16_t* table = foldTable();
    const auto& lower = asciiLower();
    // Everything appended lies past this point, so cutting back to it undoes a half-finished fold
    // on each failure below.
    const size_t start = out.size();
    // A folded character never takes more than one and a half times its bytes.
    out.resize(start + size + size / 2 + 8);
    char* o = out.data() + start;
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    size_t i = 0;
    while (i < size) {
#if defined(__SSE2__)
        if (i + 16 <= size) {
            // Lower-case sixteen bytes at once and keep those before the first non-ASCII one.
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            // The comparison is signed, so bytes from 0x80 up count as negative and are not taken
            // for capitals.
            const __m128i upper
                = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('Z' + 1)));
            // All sixteen bytes are stored before it is known how many count; the surplus is
            // overwritten later or cut off at the end. The spare room reserved above keeps this
            // store inside the buffer.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_add_epi8(v, _mm_and_si128(upper, _mm_set1_epi8(0x20))));
            // Bit k is the top bit of byte k, so the trailing zeros count the leading ASCII bytes:
            // with "caff" before an accented letter, bit 4 is the lowest set and four bytes are
            // kept. A zero mask is handled apart because __builtin_ctz(0) is undefined.
            const unsigned mask = unsigned(_mm_movemask_epi8(v));
            const unsigned ascii = mask == 0 ? 16u : unsigned(__builtin_ctz(mask));
            o += ascii;
            i += ascii;
            if (ascii == 16)
                continue;
        }
#endif
        // The lead byte 0xC3 supplies the bits 0xC0: C3 A9 becomes 0xC0 | 0x29 = 0xE9, "é", which
        // the table folds to "e". No overlong form can start with this byte.
        if (p[i] == 0xC3 && i + 1 < size && (p[i + 1] & 0xC0) == 0x80) {
            // Latin-1 letters with accents, the common case of European text.
            o = putFolded(o, 0xC0u | (p[i + 1] & 0x3Fu), table);
            i += 2;
            continue;
        }
        const unsigned char b = p[i];
        if (b < 0x80) {
            *o++ = char(lower[b]);
            ++i;
            continue;
        }
        uint cp;
        size_t len;
        if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07;
            len = 4;
        } else {
            out.resize(start);
            return false;
        }
        // A sequence cut off by the end of the input is invalid; checking first keeps the loop
        // below from reading past it.
        if (i + len > size) {
            out.resize(start);
            return false;
        }
        for (size_t k = 1; k < len; ++k) {
            const unsigned char c = p[i + k];
            if ((c & 0xC0) != 0x80) {
                out.resize(start);
                return false;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        // Each length must be needed: C1 81 would decode to 0x41, which fits in one byte, so it is
        // refused.
        const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.resize(start);
            return false;
        }
        o = putFolded(o, cp, table);
        i += len;
    }
    out.resize(size_t(o - out.data()));
    return true;
}

void foldLatin1(const char* data, size_t size, std::string& out)
{
    const char16_t* table = foldTable();
    const size_t start = out.size();
    // One input byte is one character below 0x100, whose folded form comes from the 16-bit table
    // and so takes at most three bytes.
    out.resize(start + size * 3 + 8);
    char* o = out.data() + start;
    for (size_t i = 0; i < size; ++i)
        o = putFolded(o, static_cast<unsigned char>(data[i]), table);
    out.resize(size_t(o - out.data()));
}

void foldBytes(const char* data, size_t size, std::string& out)
{
    // One invalid sequence sends the whole input through Latin-1. That works because a failed
    // foldUtf8 leaves `out` at its former length.
    if (!foldUtf8(data, size, out))
        foldLatin1(data, size, out);
}

Needle::Needle(std::string folded)
    : m_text(std::move(folded))
{
    int best = 1000;
    for (size_t i = 0; i < m_text.size(); ++i) {
        const int score = commonness(static_cast<unsigned char>(m_text[i]));
        // Ties keep the earliest byte: in "resume" the letters r, e and s score 10, u and m score
        // 8, so the anchor is u, at index 3.
        if (score < best) {
            best = score;
            m_anchor = i;
        }
    }
}

bool Needle::foundIn(std::string_view haystack) const
{
    const size_t n = m_text.size();
    if (n == 0)
        return true;
    if (haystack.size() < n)
        return false;
    const char anchor = m_text[m_anchor];
    const char* base = haystack.data();
    // The anchor can sit only where a whole needle fits around it.
    const char* p = base + m_anchor;
    // With 10 bytes of haystack, a needle of 6 and anchor 3, the anchor is sought at 3 to 7, that
    // is for needle starts 0 to 4. This also keeps memcmp within the haystack.
    const char* end = base + haystack.size() - (n - m_anchor - 1);
    while (p < end) {
        const void* hit = std::memchr(p, anchor, size_t(end - p));
        if (!hit)
            return false;
        const char* h = static_cast<const char*>(hit);
        if (std::memcmp(h - m_anchor, m_text.data(), n) == 0)
            return true;
        p = h + 1;
    }
    return false;
}

QString trimBlanks(const QString& s)
{
    // Separator_Space takes in the no-break space and other Unicode spaces, but not line breaks.
    auto blank = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    qsizetype start = 0;
    qsizetype end = s.size();
    while (start < end && blank(s[start]))
        ++start;
    while (end > start && blank(s[end - 1]))
        --end;
    return s.mid(start, end - start);
}

bool wildcardMatch(std::string_view text, std::string_view pattern)
{
    // Iterative matcher with one backtrack point for the last "*"; "?" takes one whole
    // UTF-8 character.
    auto charLen = [](unsigned char c) -> size_t {
        if (c < 0x80)
            return 1;
        if ((c & 0xE0) == 0xC0)
            return 2;
        if ((c & 0xF0) == 0xE0)
            return 3;
        if ((c & 0xF8) == 0xF0)
            return 4;
        return 1;
    };
    // starP is the last "*" met and starT the text position where its run currently ends.
    size_t t = 0, p = 0, starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starT = t;
        } else if (p < pattern.size() && pattern[p] == '?') {
            t += charLen(static_cast<unsigned char>(text[t]));
            ++p;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++t;
            ++p;
        } else if (starP != std::string_view::npos) {
            // On a mismatch the last "*" swallows one more character and the rest is retried: for
            // "abcbd" against "a*bd", the run grows from nothing to "b", then "bc", after which
            // "bd" fits.
            p = starP + 1;
            starT += charLen(static_cast<unsigned char>(text[starT]));
            t = starT;
        } else {
            return false;
        }
    }
    // With the text used up, remaining stars can stand for empty runs; anything else left in the
    // pattern means no match.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}
} // namespace TextFolding
