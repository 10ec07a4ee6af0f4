#include "ByteFolding.h"

#include <QChar>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
constexpr char16_t kDrop = 0xFFFF;

inline bool isDroppedMark(QChar::Category category)
{
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing;
}

// What a character stands for once combining marks are dropped: itself when it has no
// canonical decomposition; else what its parts stand for, when all but one of them are
// dropped ("é" is "e" + acute); none when all are; and itself, whole, when two or more
// remain: a syllable whose parts are letters (Hangul "한" is ㅎ + ㅏ + ㄴ, Tamil "ஔ" is
// ஒ + ௗ) is never taken apart. kDrop for none.
uint reduced(uint c, int depth = 0)
{
    if (isDroppedMark(QChar::category(char32_t(c))))
        return kDrop;
    if (depth > 4 || QChar::decompositionTag(char32_t(c)) != QChar::Canonical)
        return c;
    const QString d = QChar::decomposition(char32_t(c));
    uint kept = kDrop;
    int count = 0;
    for (QChar part : d) {
        if (part.isSurrogate())
            return c;
        const uint r = reduced(part.unicode(), depth + 1);
        if (r != kDrop) {
            kept = r;
            ++count;
        }
    }
    return count == 1 ? kept : count == 0 ? kDrop : c;
}

// Folded form of every character of the Basic Multilingual Plane, built once.
const char16_t* foldTable()
{
    static std::array<char16_t, 0x10000> table;
    static std::once_flag once;
    std::call_once(once, [] {
        for (uint c = 0; c < 0x10000; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF) {
                table[c] = char16_t(c);
                continue;
            }
            uint folded = reduced(c);
            if (folded != kDrop)
                folded = reduced(QChar::toCaseFolded(char32_t(folded)));
            table[c] = folded > 0xFFFF ? char16_t(c) : char16_t(folded);
        }
        table[0] = 0;
    });
    return table.data();
}

// The pairs of folded characters that a composed character stands for in the text's
// other normal form: Hangul jamo (ㅎ + ㅏ is "하", "하" + ㄴ is "한") and the two-part vowels
// of the Indic scripts. Folding joins them, so that both forms of a syllable fold alike.
class Compositions
{
public:
    static const Compositions& shared()
    {
        static const Compositions instance;
        return instance;
    }
    // Whether the character takes part in a pair, as a part or as the whole.
    bool involves(char32_t c) const { return c < 0x10000 && m_involved[c]; }
    // The character `first` + `second` compose to; 0 when they don't.
    char32_t compose(char32_t first, char32_t second) const
    {
        if (first >= kLBase && first < kLBase + kLCount && second >= kVBase && second < kVBase + kVCount)
            return kSBase + ((first - kLBase) * kVCount + (second - kVBase)) * kTCount;
        if (first >= kSBase && first < kSBase + kSCount && (first - kSBase) % kTCount == 0 && second > kTBase
            && second < kTBase + kTCount)
            return first + (second - kTBase);
        const auto it = std::lower_bound(m_pairs.begin(), m_pairs.end(), std::make_pair(first, second),
            [](const Pair& a, const std::pair<char32_t, char32_t>& b) {
                return std::tie(a.first, a.second) < std::tie(b.first, b.second);
            });
        return it != m_pairs.end() && it->first == first && it->second == second ? it->composed : 0;
    }

private:
    static constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
    static constexpr char32_t kLCount = 19, kVCount = 21, kTCount = 28, kSCount = 11172;
    struct Pair {
        char32_t first, second, composed;
    };

    Compositions()
    {
        const char16_t* table = foldTable();
        for (uint c = 0; c < 0x10000; ++c) {
            if ((c >= 0xD800 && c <= 0xDFFF) || (c >= kSBase && c < kSBase + kSCount)
                || QChar::decompositionTag(c) != QChar::Canonical)
                continue;
            const QString d = QChar::decomposition(c);
            if (d.size() != 2 || d[0].isSurrogate() || d[1].isSurrogate())
                continue;
            const char16_t a = table[d[0].unicode()];
            const char16_t b = table[d[1].unicode()];
            if (a == kDrop || b == kDrop)
                continue; // a letter and a mark: the letter's fold already stands for both
            m_pairs.push_back(Pair { a, b, table[c] });
            m_involved[a] = m_involved[b] = m_involved[table[c]] = true;
        }
        std::sort(m_pairs.begin(), m_pairs.end(),
            [](const Pair& x, const Pair& y) { return std::tie(x.first, x.second) < std::tie(y.first, y.second); });
        for (char32_t c = kLBase; c < kLBase + kLCount; ++c)
            m_involved[c] = true;
        for (char32_t c = kVBase; c < kVBase + kVCount; ++c)
            m_involved[c] = true;
        for (char32_t c = kTBase + 1; c < kTBase + kTCount; ++c)
            m_involved[c] = true;
        for (char32_t c = kSBase; c < kSBase + kSCount; ++c)
            m_involved[c] = true;
    }

    std::vector<Pair> m_pairs;
    std::vector<bool> m_involved = std::vector<bool>(0x10000, false);
};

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

inline char* putFolded(char* out, uint cp, const char16_t* table)
{
    if (cp < 0x10000) {
        const char16_t f = table[cp];
        if (f == kDrop)
            return out;
        return put(out, f);
    }
    if (isDroppedMark(QChar::category(char32_t(cp))))
        return out;
    return put(out, QChar::toCaseFolded(cp));
}

constexpr char32_t kDropped = 0xFFFFFFFF;

// The folded form of one code point, kDropped for a combining mark.
inline char32_t foldedChar(char32_t cp, const char16_t* table)
{
    if (cp < 0x10000) {
        const char16_t f = table[cp];
        return f == kDrop ? kDropped : char32_t(f);
    }
    if (isDroppedMark(QChar::category(cp)))
        return kDropped;
    return char32_t(QChar::toCaseFolded(uint(cp)));
}

inline bool isContinuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// Decodes the character that starts at `i` by the rules foldUtf8 applies. 1: decoded;
// 0: `i` holds a continuation byte, so no character starts there; -1: the bytes are
// not valid UTF-8.
inline int decodeAt(const unsigned char* p, size_t i, size_t size, char32_t& cp, size_t& len)
{
    const unsigned char b = p[i];
    if (b < 0x80) {
        cp = b;
        len = 1;
        return 1;
    }
    if (isContinuation(b))
        return 0;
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
        return -1;
    }
    if (i + len > size)
        return -1;
    for (size_t k = 1; k < len; ++k) {
        const unsigned char c = p[i + k];
        if (!isContinuation(c))
            return -1;
        cp = (cp << 6) | (c & 0x3F);
    }
    const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return -1;
    return 1;
}

// Decodes the character that ends just before `i`, which is a character boundary.
// 1: decoded, `i` moved to its start; 0: `i` is the start of the buffer; -1: invalid.
inline int decodeBefore(const unsigned char* p, size_t& i, size_t size, char32_t& cp)
{
    if (i == 0)
        return 0;
    size_t start = i - 1;
    while (start > 0 && i - start < 4 && isContinuation(p[start]))
        --start;
    size_t len = 0;
    if (decodeAt(p, start, size, cp, len) != 1 || start + len != i)
        return -1;
    i = start;
    return 1;
}

// Whether the whole buffer is UTF-8 as foldUtf8 accepts it.
bool validUtf8(const unsigned char* p, size_t size)
{
    size_t i = 0;
    while (i < size) {
#if defined(__SSE2__)
        while (i + 16 <= size) {
            const unsigned mask = unsigned(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))));
            if (mask != 0) {
                i += unsigned(__builtin_ctz(mask));
                break;
            }
            i += 16;
        }
        if (i >= size)
            break;
#endif
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        char32_t cp;
        size_t len;
        if (decodeAt(p, i, size, cp, len) != 1)
            return false;
        i += len;
    }
    return true;
}

// The code points above the Basic Multilingual Plane that fold to another one, once.
const std::vector<std::pair<char32_t, char32_t>>& foldedAstral()
{
    static const std::vector<std::pair<char32_t, char32_t>> pairs = [] {
        std::vector<std::pair<char32_t, char32_t>> v;
        for (uint cp = 0x10000; cp <= 0x10FFFF; ++cp) {
            const uint f = QChar::toCaseFolded(cp);
            if (f != cp)
                v.emplace_back(char32_t(cp), char32_t(f));
        }
        return v;
    }();
    return pairs;
}

inline unsigned char leadByte(char32_t cp)
{
    char buffer[4];
    put(buffer, uint(cp));
    return static_cast<unsigned char>(buffer[0]);
}

// How often a byte shows in ordinary text, roughly per ten thousand bytes: the raw forms
// of the needle's least frequent character are scanned for.
int byteFrequency(unsigned char c)
{
    static const std::array<int, 256> table = [] {
        std::array<int, 256> t {};
        for (int i = 0; i < 256; ++i)
            t[i] = i < 0x80 ? 20 : 5;
        const char* lower = "etaoinsrhldcumfpgwybvkxjqz";
        const int perLetter[] = { 900, 650, 650, 600, 600, 550, 500, 500, 250, 400, 300, 300, 280, 250, 120, 220, 150, 80, 90,
            100, 120, 50, 20, 15, 20, 40 };
        for (int k = 0; lower[k]; ++k) {
            t[static_cast<unsigned char>(lower[k])] = perLetter[k];
            t[static_cast<unsigned char>(lower[k] - 32)] = perLetter[k] / 10 + 5;
        }
        for (int d = '0'; d <= '9'; ++d)
            t[d] = 50;
        t[' '] = 1500;
        t['\n'] = 150;
        t[','] = t['.'] = 100;
        t[0xC3] = 80;
        t[0xC2] = t[0xE2] = 20;
        return t;
    }();
    return table[c];
}

// How common a byte is in ordinary text: the needle's rarest byte is looked for first.
int commonness(unsigned char c)
{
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

namespace ByteFolding
{
std::string fold(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    std::string out;
    foldUtf8(utf8.constData(), size_t(utf8.size()), out);
    return out;
}

bool foldUtf8(const char* data, size_t size, std::string& out)
{
    const char16_t* table = foldTable();
    const auto& lower = asciiLower();
    const Compositions& compositions = Compositions::shared();
    const size_t start = out.size();
    // A folded character never takes more than one and a half times its bytes.
    out.resize(start + size + size / 2 + 8);
    char* o = out.data() + start;
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    // The last character written, where it may join the next one into a syllable.
    char* lastAt = nullptr;
    char32_t last = 0;
    size_t i = 0;
    while (i < size) {
#if defined(__SSE2__)
        if (i + 16 <= size) {
            // Lower-case sixteen bytes at once and keep those before the first non-ASCII one.
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i upper
                = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('Z' + 1)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_add_epi8(v, _mm_and_si128(upper, _mm_set1_epi8(0x20))));
            const unsigned mask = unsigned(_mm_movemask_epi8(v));
            const unsigned ascii = mask == 0 ? 16u : unsigned(__builtin_ctz(mask));
            o += ascii;
            i += ascii;
            if (ascii > 0)
                lastAt = nullptr;
            if (ascii == 16)
                continue;
        }
#endif
        if (p[i] == 0xC3 && i + 1 < size && (p[i + 1] & 0xC0) == 0x80) {
            // Latin-1 letters with accents, the common case of European text.
            o = putFolded(o, 0xC0u | (p[i + 1] & 0x3Fu), table);
            lastAt = nullptr;
            i += 2;
            continue;
        }
        const unsigned char b = p[i];
        if (b < 0x80) {
            *o++ = char(lower[b]);
            lastAt = nullptr;
            ++i;
            continue;
        }
        char32_t cp;
        size_t len;
        if (decodeAt(p, i, size, cp, len) != 1) {
            out.resize(start);
            return false;
        }
        i += len;
        const char32_t f = foldedChar(cp, table);
        if (f == kDropped)
            continue;
        if (lastAt && compositions.involves(f)) {
            if (const char32_t joined = compositions.compose(last, f)) {
                o = put(lastAt, uint(joined));
                last = joined;
                continue;
            }
        }
        lastAt = o;
        last = f;
        o = put(o, uint(f));
    }
    out.resize(size_t(o - out.data()));
    return true;
}

void foldLatin1(const char* data, size_t size, std::string& out)
{
    const char16_t* table = foldTable();
    const size_t start = out.size();
    out.resize(start + size * 3 + 8);
    char* o = out.data() + start;
    for (size_t i = 0; i < size; ++i)
        o = putFolded(o, static_cast<unsigned char>(data[i]), table);
    out.resize(size_t(o - out.data()));
}

void foldBytes(const char* data, size_t size, std::string& out)
{
    if (!foldUtf8(data, size, out))
        foldLatin1(data, size, out);
}

Needle::Needle(std::string folded)
    : m_text(std::move(folded))
{
    int best = 1000;
    for (size_t i = 0; i < m_text.size(); ++i) {
        const int score = commonness(static_cast<unsigned char>(m_text[i]));
        if (score < best) {
            best = score;
            m_anchor = i;
        }
    }

    // The needle's characters, and for each distinct one the bytes that can begin a raw
    // character folding to it, in UTF-8 and in Latin-1.
    const auto* p = reinterpret_cast<const unsigned char*>(m_text.data());
    for (size_t i = 0; i < m_text.size();) {
        char32_t cp;
        size_t len;
        if (decodeAt(p, i, m_text.size(), cp, len) != 1) {
            m_chars.clear();
            return;
        }
        m_chars.push_back(cp);
        i += len;
    }
    // A syllable of the needle may stand in the text as its parts: such needles are looked
    // for in the folded text, where the parts are joined again.
    const Compositions& compositions = Compositions::shared();
    if (std::any_of(m_chars.begin(), m_chars.end(), [&](char32_t c) { return compositions.involves(c); }))
        m_chars.clear();
    if (m_chars.empty())
        return;
    std::u32string distinct = m_chars;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    std::vector<std::array<bool, 256>> utf8Leads(distinct.size(), std::array<bool, 256> {});
    std::vector<std::array<bool, 256>> latin1(distinct.size(), std::array<bool, 256> {});
    auto slot = [&](char32_t f) -> long {
        const auto it = std::lower_bound(distinct.begin(), distinct.end(), f);
        return it != distinct.end() && *it == f ? long(it - distinct.begin()) : -1;
    };
    const char16_t* table = foldTable();
    for (uint c = 0; c < 0x10000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const long k = slot(foldedChar(c, table));
        if (k < 0)
            continue;
        utf8Leads[size_t(k)][leadByte(c)] = true;
        if (c < 0x100)
            latin1[size_t(k)][c] = true;
    }
    if (distinct.back() >= 0x10000) {
        for (const char32_t c : distinct) {
            if (c >= 0x10000 && foldedChar(c, table) == c)
                utf8Leads[size_t(slot(c))][leadByte(c)] = true;
        }
        for (const auto& [cp, f] : foldedAstral()) {
            if (const long k = slot(f); k >= 0)
                utf8Leads[size_t(k)][leadByte(cp)] = true;
        }
    }
    long bestScore = -1;
    for (size_t i = 0; i < m_chars.size(); ++i) {
        const size_t k = size_t(slot(m_chars[i]));
        long score = 0;
        for (int b = 0; b < 256; ++b) {
            if (utf8Leads[k][b] || latin1[k][b])
                score += byteFrequency(static_cast<unsigned char>(b));
        }
        if (bestScore < 0 || score < bestScore) {
            bestScore = score;
            m_anchorChar = i;
        }
    }
    const size_t k = size_t(slot(m_chars[m_anchorChar]));
    m_latin1Anchor.assign(256, '\0');
    for (int b = 0; b < 256; ++b) {
        if (utf8Leads[k][b] || latin1[k][b])
            m_anchorBytes.push_back(char(b));
        m_latin1Anchor[size_t(b)] = latin1[k][b] ? 1 : 0;
    }
    if (m_chars.size() > 1) {
        m_neighbour = m_anchorChar > 0 ? -1 : 1;
        const char32_t other = m_chars[m_anchorChar + size_t(m_neighbour)];
        for (uint b = 0; b < 0x80; ++b) {
            if (foldedChar(b, table) == other)
                m_neighbourBytes.push_back(char(b));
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

namespace
{
    enum class Reading { utf8, latin1 };

    // Whether the needle's anchor character, raw at `at`, is the anchor of a whole match.
    // Returns 1 for a match, 0 for none, -1 when the UTF-8 reading met invalid bytes (then
    // the text is not UTF-8 at all), 2 when the bytes after `size` are needed and may still
    // come, 3 when the bytes before the window are needed. `touchedHigh` tells whether a byte of 0x80 or more was looked at: when
    // none was, both readings give the same answer.
    template <Reading reading>
    int matchAt(const unsigned char* p, size_t size, bool complete, bool atStart, size_t at, const std::u32string& chars,
        size_t anchor, const char16_t* table, bool& touchedHigh)
    {
        char32_t cp;
        size_t len = 1;
        if constexpr (reading == Reading::utf8) {
            if (p[at] >= 0x80)
                touchedHigh = true;
            const int r = decodeAt(p, at, size, cp, len);
            if (r < 0 && !complete && at + 4 > size)
                return 2;
            if (r <= 0)
                return r;
        } else {
            cp = p[at];
        }
        if (foldedChar(cp, table) != chars[anchor])
            return 0;
        size_t back = at;
        for (size_t j = anchor; j-- > 0;) {
            for (;;) {
                if (back == 0)
                    return atStart ? 0 : 3;
                if constexpr (reading == Reading::utf8) {
                    // A character cut by the window's start is decoded with the bytes before it.
                    if (!atStart && back < 4 && isContinuation(p[back - 1]))
                        return 3;
                    const int r = decodeBefore(p, back, size, cp);
                    if (r <= 0)
                        return r;
                    if (cp >= 0x80)
                        touchedHigh = true;
                } else {
                    cp = p[--back];
                }
                if (const char32_t f = foldedChar(cp, table); f != kDropped) {
                    if (f != chars[j])
                        return 0;
                    break;
                }
            }
        }
        size_t ahead = at + len;
        for (size_t j = anchor + 1; j < chars.size(); ++j) {
            for (;;) {
                if (ahead >= size)
                    return complete ? 0 : 2;
                if constexpr (reading == Reading::utf8) {
                    if (p[ahead] >= 0x80)
                        touchedHigh = true;
                    const int r = decodeAt(p, ahead, size, cp, len);
                    if (r == 0)
                        return -1; // a continuation byte where a character must start
                    if (r < 0)
                        return !complete && ahead + 4 > size ? 2 : r;
                    ahead += len;
                } else {
                    cp = p[ahead++];
                }
                if (const char32_t f = foldedChar(cp, table); f != kDropped) {
                    if (f != chars[j])
                        return 0;
                    break;
                }
            }
        }
        return 1;
    }
} // namespace

bool Needle::foundInBytes(const char* data, size_t size) const
{
    RawSearch search;
    return searchBytes(search, data, size, true) == RawProgress::found;
}

Needle::RawProgress Needle::searchBytes(RawSearch& s, const char* data, size_t available, bool complete) const
{
    if (m_text.empty())
        return RawProgress::found;
    if (m_chars.empty()) {
        if (!complete)
            return RawProgress::needAll;
        std::string folded;
        foldBytes(data, available, folded);
        return foundIn(folded) ? RawProgress::found : RawProgress::absent;
    }
    if (m_anchorBytes.empty())
        return RawProgress::absent;
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const char16_t* table = foldTable();
    enum { unknown, valid, invalid };
    // Which reading counts is asked only once one of them has matched, and needs the
    // whole text.
    auto settle = [&]() -> RawProgress {
        if (s.utf8 == unknown && (s.matchUtf8 || s.matchLatin1) && !(s.matchUtf8 && s.matchLatin1)) {
            if (!complete || !s.atStart)
                return RawProgress::needAll;
            s.utf8 = validUtf8(p, available) ? valid : invalid;
        }
        const bool found = s.utf8 == invalid ? s.matchLatin1 : s.utf8 == valid ? s.matchUtf8 : (s.matchUtf8 && s.matchLatin1);
        return found ? RawProgress::found : RawProgress::absent;
    };
    // A candidate is undecided (absent), decided (found), waits for bytes (needMore) or
    // for the whole text (needAll).
    auto candidate = [&](size_t at) -> RawProgress {
        bool touchedHigh = false;
        int utf8Result = 0;
        if (s.utf8 != invalid && !s.matchUtf8) {
            utf8Result = matchAt<Reading::utf8>(p, available, complete, s.atStart, at, m_chars, m_anchorChar, table, touchedHigh);
            if (utf8Result >= 2)
                return utf8Result == 2 ? RawProgress::needMore : RawProgress::needAll;
            if (utf8Result < 0)
                s.utf8 = invalid;
            else if (utf8Result > 0)
                s.matchUtf8 = true;
        } else {
            touchedHigh = true;
        }
        if (s.utf8 != valid && !s.matchLatin1) {
            if (touchedHigh || s.utf8 == invalid) {
                if (m_latin1Anchor[p[at]]) {
                    bool unused = false;
                    const int r
                        = matchAt<Reading::latin1>(p, available, complete, s.atStart, at, m_chars, m_anchorChar, table, unused);
                    if (r >= 2)
                        return r == 2 ? RawProgress::needMore : RawProgress::needAll;
                    s.matchLatin1 = r > 0;
                }
            } else if (utf8Result > 0) {
                s.matchLatin1 = true; // plain ASCII reads the same either way
            }
        }
        return settle();
    };
    // A candidate that runs past what has arrived is looked at again with more bytes.
    auto stopAt = [&](size_t at, RawProgress r) -> RawProgress {
        s.next = at;
        return r;
    };

    const size_t count = m_anchorBytes.size();
    const auto* anchors = reinterpret_cast<const unsigned char*>(m_anchorBytes.data());
    std::array<bool, 256> isAnchor {};
    for (size_t k = 0; k < count; ++k)
        isAnchor[anchors[k]] = true;
    size_t i = s.next;
    if (m_neighbour < 0 && i == 0)
        i = 1; // an anchor at the very start has nothing before it
#if defined(__SSE2__)
    // Sixteen bytes at a time: the anchor's raw bytes, where the byte beside them (before
    // or after, as the needle goes on) is a form of the neighbouring character or a byte
    // of a longer character. The byte sets are padded to fixed sizes so that the compiler
    // unrolls the comparisons; two blocks share one branch.
    const size_t neighbours = m_neighbourBytes.size();
    auto vectorScan = [&]<size_t anchorSlots, size_t nearSlots>() -> std::optional<RawProgress> {
        __m128i wanted[anchorSlots];
        __m128i beside[nearSlots];
        for (size_t k = 0; k < anchorSlots; ++k)
            wanted[k] = _mm_set1_epi8(char(anchors[k < count ? k : 0]));
        for (size_t k = 0; k < nearSlots; ++k)
            beside[k] = _mm_set1_epi8(k < neighbours ? m_neighbourBytes[k] : char(0x80));
        const __m128i zero = _mm_setzero_si128();
        const long shift = m_neighbour;
        auto hits = [&](size_t at) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
            __m128i hit = _mm_cmpeq_epi8(v, wanted[0]);
            for (size_t k = 1; k < anchorSlots; ++k)
                hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, wanted[k]));
            if (shift != 0) {
                const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + long(at) + shift));
                __m128i near = _mm_cmplt_epi8(w, zero);
                for (size_t k = 0; k < nearSlots; ++k)
                    near = _mm_or_si128(near, _mm_cmpeq_epi8(w, beside[k]));
                hit = _mm_and_si128(hit, near);
            }
            return unsigned(_mm_movemask_epi8(hit));
        };
        for (; i + 33 <= available; i += 32) {
            unsigned long long mask = hits(i) | (static_cast<unsigned long long>(hits(i + 16)) << 16);
            while (mask != 0) {
                const size_t at = i + size_t(__builtin_ctzll(mask));
                const RawProgress r = candidate(at);
                if (r == RawProgress::found)
                    return r;
                if (r != RawProgress::absent)
                    return stopAt(at, r);
                mask &= mask - 1;
            }
        }
        return std::nullopt;
    };
    std::optional<RawProgress> decided;
    if (count <= 4 && neighbours <= 2)
        decided = vectorScan.template operator()<4, 2>();
    else if (count <= 20 && neighbours <= 4)
        decided = vectorScan.template operator()<20, 4>(); // vowels have many accented forms
    if (decided)
        return *decided;
#endif
    for (; i < available; ++i) {
        if (!isAnchor[p[i]])
            continue;
        const RawProgress r = candidate(i);
        if (r == RawProgress::found)
            return r;
        if (r != RawProgress::absent)
            return stopAt(i, r);
    }
    s.next = available;
    if (!complete)
        return RawProgress::needMore;
    return settle() == RawProgress::found ? RawProgress::found : RawProgress::absent;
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
            p = starP + 1;
            starT += charLen(static_cast<unsigned char>(text[starT]));
            t = starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}
} // namespace ByteFolding
