#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <Qt>

class QFontMetrics;
class QPainter;
class QRect;
class QString;

// The named text styles of the interface, each a scale of the application font, so
// that every view follows the desktop's font and size.
enum class TextStyle { LargeTitle, Title, Title2, Title3, Headline, Body, Callout, Subheadline, Footnote, Caption, Caption2 };

namespace TextStyles
{
QFont font(TextStyle style);
QFont monospaced(TextStyle style = TextStyle::Body);

// Draws one line of plain text in `rect` with the painter's font (whose metrics are
// given), elided when it is too wide, centred vertically and placed left, right or in
// the middle. Cells of large lists draw their text this way: the text is shaped once or
// twice, never laid out as a paragraph, and never read as markup.
void drawLine(QPainter* painter, const QFontMetrics& metrics, const QRect& rect, const QString& text,
    Qt::Alignment horizontal = Qt::AlignLeft, Qt::TextElideMode elide = Qt::ElideRight);

// The colour `t` of the way from `from` to `to` (0 gives `from`, 1 gives `to`).
QColor blend(const QColor& from, const QColor& to, double t);
} // namespace TextStyles
