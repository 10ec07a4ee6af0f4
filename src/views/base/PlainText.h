#pragma once

#include "core/base/QueryFolding.h"

#include <QString>

class QMessageBox;

// File names and server texts must never be read as markup or as menu mnemonics.
namespace PlainText
{
// A tooltip that shows `text` literally: Qt guesses rich text from the content, so the
// text is escaped and wrapped in a paragraph that keeps its spaces.
inline QString toolTip(const QString& text)
{
    if (text.isEmpty())
        return text;
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

// Makes every text of the message box plain: its main text, and also its informative
// text, which Qt always reads as rich text with clickable links whatever the box's text
// format; a long one scrolls within a bounded height (OutsideText). Call it once the texts
// are set. Every box that shows text from outside the program goes through it.
void messageBox(QMessageBox& box);

// A menu or button title that shows `text` literally: "&" would otherwise mark a mnemonic.
inline QString menuTitle(QString text)
{
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// `text` with case and diacritics folded away, with no locale, so that names can be
// matched as a user types them: "Café" and "CAFE" meet.
inline QString folded(const QString& text)
{
    return QueryFolding::folded(text);
}
} // namespace PlainText
