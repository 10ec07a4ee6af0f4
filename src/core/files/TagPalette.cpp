/*
 * Maps the tag colour numbers to names, emoji and drawing colours, and paints the dot shown for a
 * tag. The numbers 1 to 7 are the key shared by all the tables, so a new colour has to be added to
 * each of them. An unknown number is no error: it gets a fallback emoji or colour, and has no
 * name.
 */
#include "TagPalette.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>

const QList<int>& TagPalette::colorIndexes()
{
    static const QList<int> indexes { 1, 2, 3, 4, 5, 6, 7 };
    return indexes;
}

// The texts are translated at the first call and then kept, so a translator installed later does
// not change them. TagStore writes these names into files and also looks colours up by them.
const QMap<int, QString>& TagPalette::names()
{
    // The desktop keeps no favourite tag names of its own, so the built-in names are used.
    static const QMap<int, QString> table {
        { 1, QCoreApplication::translate("TagPalette", "Grigio") },
        { 2, QCoreApplication::translate("TagPalette", "Verde") },
        { 3, QCoreApplication::translate("TagPalette", "Viola") },
        { 4, QCoreApplication::translate("TagPalette", "Blu") },
        { 5, QCoreApplication::translate("TagPalette", "Giallo") },
        { 6, QCoreApplication::translate("TagPalette", "Rosso") },
        { 7, QCoreApplication::translate("TagPalette", "Arancio") },
    };
    return table;
}

QString TagPalette::emoji(int color)
{
    switch (color) {
    case 2:
        return QStringLiteral("\U0001F7E2");
    case 3:
        return QStringLiteral("\U0001F7E3");
    case 4:
        return QStringLiteral("\U0001F535");
    case 5:
        return QStringLiteral("\U0001F7E1");
    case 6:
        return QStringLiteral("\U0001F534");
    case 7:
        return QStringLiteral("\U0001F7E0");
    default:
        // U+FE0F asks for the emoji form of the circle, which may otherwise be drawn as a text
        // symbol.
        return QStringLiteral("\u26AA\uFE0F");
    }
}

QColor TagPalette::color(int color)
{
    switch (color) {
    case 1:
        return QColor(142, 142, 147);
    case 2:
        return QColor(52, 199, 89);
    case 3:
        return QColor(175, 82, 222);
    case 4:
        return QColor(0, 122, 255);
    case 5:
        return QColor(255, 204, 0);
    case 6:
        return QColor(255, 59, 48);
    case 7:
        return QColor(255, 149, 0);
    default:
        return QColor(60, 60, 67, 153); // secondary text
    }
}

QImage TagPalette::dot(int colorNumber, bool checked, qreal devicePixelRatio)
{
    // Pixels, not points: a ratio of 2 gives 28, and 1.25 gives 17.5, rounded to 18.
    const int side = qRound(14 * devicePixelRatio);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // Set before the painter opens, so that everything below is drawn in points whatever the
    // ratio.
    image.setDevicePixelRatio(devicePixelRatio);
    // A new QImage has uninitialised pixels, which would show around the circle.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color(colorNumber));
    p.drawEllipse(QRectF(1, 1, 12, 12));
    if (checked) {
        // Drawn in top-left coordinates: the mark's points mirrored vertically.
        QPainterPath mark;
        mark.moveTo(4, 14 - 7);
        mark.lineTo(6.3, 14 - 4.6);
        mark.lineTo(10, 14 - 9.6);
        QPen pen(Qt::white, 1.6);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        // The dot's brush is still set here and would fill the open path as a triangle.
        p.setBrush(Qt::NoBrush);
        p.drawPath(mark);
    }
    return image;
}
