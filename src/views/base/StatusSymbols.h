#pragma once

#include <QColor>
#include <QPalette>

class QPainter;
class QRect;

// The small status marks that lists draw beside their rows, painted as shapes so they
// look the same whatever icon theme is installed, and the muted text colours around them.
namespace StatusSymbols
{
enum class Symbol {
    check, // a filled green circle with a check mark
    warning, // a filled red triangle with an exclamation mark
    cancelled, // a circle with a cross, in the secondary colour
};

// Centred in `frame`, at most 14 pixels wide, on a row of `background`. The green and red
// shapes stand out from it at 3:1 at least and their signs read on them at 4.5:1; the cross
// takes the secondary tone of the palette's text on it.
void draw(QPainter* painter, const QRect& frame, Symbol symbol, const QPalette& palette, const QColor& background);

// The fill of a signal shape of `hue` on `background`, and the colour of the sign on it.
struct Colours {
    QColor fill, sign;
};
Colours colours(const QColor& hue, const QColor& background);

QColor tertiary(const QPalette& palette);
QColor green();
QColor red();
} // namespace StatusSymbols
