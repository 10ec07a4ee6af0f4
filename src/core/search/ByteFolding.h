#pragma once

#include "core/base/QueryFolding.h"

#include <QString>

#include <cstddef>
#include <string>
#include <string_view>

// Comparison "ignoring case and diacritics": text is folded to a form in which "RÉSUMÉ",
// "Résumé" and "resume" are the same bytes (combining marks dropped, a letter that
// decomposes into a base and marks reduced to its base, simple case folding), then
// compared byte for byte. Syllables are never taken apart: a Hangul syllable or an Indic
// two-part vowel stays whole, and its parts in decomposed text are joined into it, so both
// normal forms fold alike. A text of marks alone folds to nothing. Both sides of a
// comparison are folded the same way. Safe from any thread.
// Not core/base's QueryFolding::folded, which the palette and quick select use: that one
// also folds compatibility forms ("ﬁ" is "fi") and works on QString; this one reads raw
// file bytes without decoding them first. Merging them would change one side's results.
namespace ByteFolding
{
// Folds a QString (queries, tag names).
std::string fold(const QString& text);

// Folds UTF-8 bytes, appending to `out`. False, with `out` left as it was, when the
// bytes are not valid UTF-8.
bool foldUtf8(const char* data, size_t size, std::string& out);
// Folds ISO Latin-1 bytes (every byte is a character), appending to `out`.
void foldLatin1(const char* data, size_t size, std::string& out);
// UTF-8 when valid, else Latin-1: how file names and file contents are read.
void foldBytes(const char* data, size_t size, std::string& out);

// A folded needle prepared for fast repeated searching.
class Needle
{
public:
    Needle() = default;
    explicit Needle(std::string folded);
    const std::string& text() const { return m_text; }
    bool isEmpty() const { return m_text.empty(); }
    // Whether folded `haystack` contains the needle.
    bool foundIn(std::string_view haystack) const;
    // Whether the text of raw bytes (read as foldBytes reads them: UTF-8 when the whole
    // buffer is valid UTF-8, else ISO Latin-1) contains the needle once folded. The same
    // answer as foldBytes followed by foundIn, without folding the whole buffer: the raw
    // bytes are scanned for those that can begin a character folding to the needle's
    // rarest character, and only there is the text folded, one character at a time.
    bool foundInBytes(const char* data, size_t size) const;

    // The same search over a window that slides along the text (a file read a piece at a
    // time into one small buffer, so that what is scanned is still in the processor's
    // cache). Each call scans `data[0, available)` from `next`; `atStart` says that data[0]
    // is the first byte of the text, `complete` that the text ends at `available`. After
    // needMore the caller may drop the bytes before `next - contextBytes()` (moving `next`
    // back by as many, and clearing `atStart`) and append more.
    struct RawSearch {
        size_t next = 0; // where scanning goes on
        bool atStart = true;
        bool matchUtf8 = false; // a match when the text is read as UTF-8
        bool matchLatin1 = false; // a match when it is read as Latin-1
        int utf8 = 0; // 0 not known yet, 1 valid UTF-8, 2 not UTF-8
    };
    enum class RawProgress {
        found,
        absent,
        needMore, // call again with more bytes
        // Undecided without the whole text at once: one reading matched and only the
        // whole text says which reading counts, or a match may reach before the window.
        // Answer with foundInBytes over the whole text.
        needAll,
    };
    // How many bytes before `next` a window must keep.
    size_t contextBytes() const { return 64 + 4 * m_text.size(); }
    RawProgress searchBytes(RawSearch& search, const char* data, size_t available, bool complete) const;

private:
    std::string m_text;
    size_t m_anchor = 0; // the needle's rarest byte, searched for first
    std::u32string m_chars; // the folded needle as code points
    size_t m_anchorChar = 0; // the character whose raw forms are scanned for
    std::string m_anchorBytes; // every byte that can begin one of those raw forms
    std::string m_latin1Anchor; // 256 flags: the Latin-1 bytes folding to the anchor character
    // The needle character next to the anchor (the one before, or after for an anchor at the
    // start) and the ASCII bytes folding to it: a raw anchor byte is worth a closer look
    // only when its neighbour is one of them or a byte of 0x80 or more.
    int m_neighbour = 0; // -1 before, 1 after, 0 none (a one-character needle)
    std::string m_neighbourBytes;
};

// Shell-style match of folded text against a folded pattern: "*" any run, "?" one character.
bool wildcardMatch(std::string_view text, std::string_view pattern);
} // namespace ByteFolding
