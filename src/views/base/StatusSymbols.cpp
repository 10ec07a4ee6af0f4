#include "views/base/StatusSymbols.h"
#include "views/base/TextStyle.h"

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

void StatusSymbols::draw(QPainter* p, const QRect& frame, Symbol symbol, const QPalette& palette)
{
    const int side = qMin(14, qMin(frame.width(), frame.height()));
    const QRectF r(frame.center().x() - side / 2.0 + 0.5, frame.center().y() - side / 2.0 + 0.5, side, side);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    switch (symbol) {
    case Symbol::check: {
        p->setPen(Qt::NoPen);
        p->setBrush(green());
        p->drawEllipse(r);
        QPainterPath check;
        check.moveTo(r.left() + side * 0.27, r.top() + side * 0.52);
        check.lineTo(r.left() + side * 0.44, r.top() + side * 0.69);
        check.lineTo(r.left() + side * 0.74, r.top() + side * 0.34);
        p->setPen(QPen(Qt::white, side / 8.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p->setBrush(Qt::NoBrush);
        p->drawPath(check);
        break;
    }
    case Symbol::warning: {
        QPainterPath triangle;
        triangle.moveTo(r.center().x(), r.top());
        triangle.lineTo(r.right(), r.bottom());
        triangle.lineTo(r.left(), r.bottom());
        triangle.closeSubpath();
        p->setPen(Qt::NoPen);
        p->setBrush(red());
        p->drawPath(triangle);
        p->setPen(QPen(Qt::white, side / 8.0, Qt::SolidLine, Qt::RoundCap));
        p->drawLine(QPointF(r.center().x(), r.top() + side * 0.38), QPointF(r.center().x(), r.top() + side * 0.68));
        p->drawPoint(QPointF(r.center().x(), r.top() + side * 0.84));
        break;
    }
    case Symbol::cancelled: {
        const QColor colour = TextStyles::secondaryText(palette);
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
