#pragma once

#include <QString>

// What the archive tools (bsdtar, zip) say when a run fails, said in Italian. The tools
// run under the C locale, so their words are always the same English. Each line of
// theirs that is known becomes a sentence, naming the entry where the line names one:
// an entry whose path climbs out with "..", a path through one of the archive's links, an
// absolute path, a format nobody recognises, an archive cut short or damaged, a password,
// a full disk, a refused permission, a read-only volume. When no line is known, one
// sentence says that the operation failed and gives the tool's own words after it; lines
// about an entry that are not known beside known ones follow the same sentence. Nothing is cut: every
// entry the tool named is read with what it met, several one a line.
namespace ArchiveMessages
{
// A failed extraction of the archive named `archiveName`; `toolText` is the tool's error
// output, one line per message (an entry's line: its path, ": ", the words).
QString extraction(const QString& toolText, const QString& archiveName);
// A failed compression into the archive named `archiveName` by `tool` ("zip", "bsdtar").
QString compression(const QString& toolText, const QString& archiveName, const QString& tool);
// "L'archivio «…» è protetto da una password: …"
QString encrypted(const QString& archiveName);
} // namespace ArchiveMessages
