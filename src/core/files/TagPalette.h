#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QMap>
#include <QString>

// The seven tag colours: the numbers offered in menus, their display names, emoji and
// drawing colours. Plain functions; `names()` is built once, by whichever thread asks first.
namespace TagPalette
{
// 1 … 7: the colours offered in tag menus, in this order.
const QList<int>& colorIndexes();

// Display name of each colour 1 … 7 ("Grigio", "Verde", "Viola", "Blu", "Giallo",
// "Rosso", "Arancio"). A colour without a name is absent: look up with value(c).
const QMap<int, QString>& names();

// The circle emoji of a colour; gray and every unknown number give the white circle.
QString emoji(int color);

// The colour a tag is drawn with; 0 and unknown numbers give the secondary text colour.
QColor color(int color);

// A 14 × 14 point dot of the colour (inset by 1 point), with a white check mark when
// `checked`; drawn at `devicePixelRatio`.
QImage dot(int color, bool checked, qreal devicePixelRatio = 1.0);
} // namespace TagPalette
