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

// Centred in `frame`, at most 14 pixels wide.
void draw(QPainter* painter, const QRect& frame, Symbol symbol, const QPalette& palette);

QColor tertiary(const QPalette& palette);
QColor green();
QColor red();
} // namespace StatusSymbols
