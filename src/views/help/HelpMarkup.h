#pragma once

#include <QList>
#include <QString>

// The inline marks of a help line: **bold**, `code` and a backslash that keeps the next
// character literal. A mark without its partner is text; nothing else is markup.
namespace HelpMarkup
{
struct Run {
    QString text;
    bool bold = false;
    bool code = false;
};

// The line as runs of text of one style each, the marks removed.
QList<Run> runs(const QString& line);
// The same as rich text, everything else escaped.
QString toHtml(const QString& line);
} // namespace HelpMarkup
