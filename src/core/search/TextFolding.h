#pragma once

#include <QString>

#include <cstddef>
#include <string>
#include <string_view>

// Comparison "ignoring case and diacritics": text is folded to a form in which "RÉSUMÉ",
// "Résumé" and "resume" are the same bytes (canonical decomposition, combining marks
// dropped, simple case folding), then compared byte for byte. Both sides of a comparison
// are folded the same way. Safe from any thread.
namespace TextFolding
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

private:
    std::string m_text;
    size_t m_anchor = 0; // the needle's rarest byte, searched for first
};

// The text without blanks and tabs at either end; line breaks are kept.
QString trimBlanks(const QString& text);

// Shell-style match of folded text against a folded pattern: "*" any run, "?" one character.
bool wildcardMatch(std::string_view text, std::string_view pattern);
} // namespace TextFolding
