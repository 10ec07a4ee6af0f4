#pragma once

#include <QImage>
#include <QRgb>

// Readability of what a screenshot shows: relative luminance and contrast ratio as the
// web's accessibility guidelines define them (4.5:1 for body text, 3:1 for large text).
namespace ScreenContrast
{
double luminance(QRgb colour);
double ratio(QRgb a, QRgb b);
// The commonest colour of the area: its background.
QRgb background(const QImage& image);
// The strongest contrast any pixel of the area makes with its background: the solid part
// of an icon's or a text's strokes.
double strongest(const QImage& image);
} // namespace ScreenContrast
