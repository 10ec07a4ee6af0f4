#pragma once

#include <QString>

// Text compared the way a user types it: case and accents folded away, with no locale,
// so "Città", "CITTA" and "citta" meet.
// The search engine has a folding of its own (core/search/ByteFolding): it works on raw
// UTF-8 and Latin-1 bytes at the speed of a content search and folds canonical forms
// only, while this one also folds compatibility forms ("ﬁ" is "fi", "²" is "2"), as the
// palette, quick select and the filter compare. One serving both would change what one
// of them finds.
namespace QueryFolding
{
QString folded(const QString& text);
// The text without blanks (Unicode space separators) and tabs at either end; line breaks
// are kept.
QString trimBlanks(const QString& text);
// Whether a typed query holds nothing to look for: only blanks, tabs, combining marks and
// variation selectors, which folding drops (a query of them alone would match everything).
bool isEmptyQuery(const QString& text);
} // namespace QueryFolding
