/*
 * Finds the commonest colour of an image and measures how strongly the other pixels stand out from
 * it, using relative luminance. Alpha is ignored throughout.
 */
#include "ScreenContrast.h"

#include <QHash>

#include <algorithm>
#include <cmath>

double ScreenContrast::luminance(QRgb c)
{
    auto channel = [](int v) {
        const double s = v / 255.0;
        // Dark values take the linear branch: 10 / 255 is about 0.0392 and stays linear, while 11
        // / 255 is about 0.0431 and takes the power curve.
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double ScreenContrast::ratio(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    // Ordering the two makes the result symmetric: black and white give 1.05 / 0.05 = 21, equal
    // colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QRgb ScreenContrast::background(const QImage& image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000];
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    return best;
}

double ScreenContrast::strongest(const QImage& image)
{
    const QRgb bg = background(image);
    // 1.0 is the lowest possible ratio, so an empty or single-coloured image returns it.
    double best = 1.0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            best = std::max(best, ratio(image.pixel(x, y) | 0xff000000, bg));
    return best;
}
