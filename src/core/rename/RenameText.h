#pragma once

#include <QString>

// The text work of the rename rules that Qt's own string functions do not do the way a
// name needs it.
namespace RenameText
{
// One character in title case, by the full mapping: "ß" gives "Ss", "ﬁ" gives "Fi",
// "ǆ" gives "ǅ" (not the upper-case "Ǆ").
QString titleCase(char32_t c);

// The first letter of every word (words are separated by white space) in title case,
// every other character lower-cased: "l'isola" gives "L'isola", "2nd" gives "2Nd".
QString titleCased(const QString& text);

// Replaces every occurrence of `find` in `text` by `replacement`, left to right, matching
// canonically equivalent spellings: a precomposed "é" finds a decomposed one and the
// reverse. An occurrence never splits a letter from its accents ("e" does not find the
// "e" of an "é" in either spelling), unless `find` itself begins or ends with an accent.
// What lies between the occurrences keeps its characters exactly.
QString replaced(const QString& text, const QString& find, const QString& replacement, Qt::CaseSensitivity cs);
} // namespace RenameText
