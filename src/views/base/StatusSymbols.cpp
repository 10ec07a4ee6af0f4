#include "views/base/StatusSymbols.h"

#include "views/base/TextTone.h"
#include "views/shell/AppearanceManager.h"

#include <QPainter>
#include <QPainterPath>

namespace
{
QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(color.alphaF() * alpha);
    return color;
}
} // namespace

QColor StatusSymbols::tertiary(const QPalette& palette)
{
    return withAlpha(palette.color(QPalette::Text), 0.4);
}

QColor StatusSymbols::green()
{
    return QColor(52, 199, 89);
}

QColor StatusSymbols::red()
{
    return QColor(255, 59, 48);
}

StatusSymbols::Colours StatusSymbols::colours(const QColor& hue, const QColor& background)
{
    // A white sign on the hue deepened until the sign reads, as long as the shape still stands
    // out from the row (light rows, and most dark ones); else the hue as bright as it must be
    // to stand out, with a black or a white sign, whichever reads on it.
    const QColor deep = TextTones::readable(hue, Qt::white);
    if (AppearanceManager::contrast(deep, background) >= 3.0)
        return { deep, Qt::white };
    const QColor fill = TextTones::readable(hue, background, 3.0);
    return { fill, AppearanceManager::textOn(fill) };
}

void StatusSymbols::draw(QPainter* p, const QRect& frame, Symbol symbol, const QPalette& palette, const QColor& background)
{
    const int side = qMin(14, qMin(frame.width(), frame.height()));
    const QRectF r(frame.center().x() - side / 2.0 + 0.5, frame.center().y() - side / 2.0 + 0.5, side, side);
    // The sign's strokes are two pixels wide at least, centred on a column of pixels: the
    // middle one is drawn whole in the sign's colour, not smoothed into the fill.
    const double stroke = qMax(2.0, side / 7.0);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    switch (symbol) {
    case Symbol::check: {
        const Colours c = colours(green(), background);
        p->setPen(Qt::NoPen);
        p->setBrush(c.fill);
        p->drawEllipse(r);
        QPainterPath check;
        check.moveTo(r.left() + side * 0.27, r.top() + side * 0.52);
        check.lineTo(r.left() + side * 0.44, r.top() + side * 0.69);
        check.lineTo(r.left() + side * 0.74, r.top() + side * 0.34);
        p->setPen(QPen(c.sign, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p->setBrush(Qt::NoBrush);
        p->drawPath(check);
        break;
    }
    case Symbol::warning: {
        const Colours c = colours(red(), background);
        QPainterPath triangle;
        triangle.moveTo(r.center().x(), r.top());
        triangle.lineTo(r.right(), r.bottom());
        triangle.lineTo(r.left(), r.bottom());
        triangle.closeSubpath();
        p->setPen(Qt::NoPen);
        p->setBrush(c.fill);
        p->drawPath(triangle);
        // Square ends keep the stroke clear of the dot under it, drawn round.
        p->setPen(QPen(c.sign, stroke, Qt::SolidLine, Qt::FlatCap));
        p->drawLine(QPointF(r.center().x(), r.top() + side * 0.34), QPointF(r.center().x(), r.top() + side * 0.68));
        p->setPen(QPen(c.sign, stroke, Qt::SolidLine, Qt::RoundCap));
        p->drawPoint(QPointF(r.center().x(), r.top() + side * 0.84));
        break;
    }
    case Symbol::cancelled: {
        const QColor colour = TextTones::colour(TextTone::secondary, palette.color(QPalette::Active, QPalette::Text), background);
        p->setPen(QPen(colour, side / 10.0));
        p->setBrush(Qt::NoBrush);
        p->drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
        p->setPen(QPen(colour, side / 9.0, Qt::SolidLine, Qt::RoundCap));
        const double a = side * 0.32;
        p->drawLine(QPointF(r.left() + a, r.top() + a), QPointF(r.right() - a, r.bottom() - a));
        p->drawLine(QPointF(r.right() - a, r.top() + a), QPointF(r.left() + a, r.bottom() - a));
        break;
    }
    }
    p->restore();
}
