#include "views/base/TextStyle.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>

namespace {
struct Spec {
    double scale;
    bool bold;
};

Spec specOf(TextStyle style)
{
    // Relative to a 13-point body text.
    switch (style) {
    case TextStyle::LargeTitle: return {26.0 / 13, false};
    case TextStyle::Title: return {22.0 / 13, false};
    case TextStyle::Title2: return {17.0 / 13, false};
    case TextStyle::Title3: return {15.0 / 13, false};
    case TextStyle::Headline: return {1.0, true};
    case TextStyle::Body: return {1.0, false};
    case TextStyle::Callout: return {12.0 / 13, false};
    case TextStyle::Subheadline: return {11.0 / 13, false};
    case TextStyle::Footnote: return {10.0 / 13, false};
    case TextStyle::Caption: return {10.0 / 13, false};
    case TextStyle::Caption2: return {9.0 / 13, false};
    }
    return {1.0, false};
}

QFont scaled(QFont font, TextStyle style)
{
    const Spec spec = specOf(style);
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * spec.scale);
    else if (font.pixelSize() > 0)
        font.setPixelSize(qMax(1, int(font.pixelSize() * spec.scale + 0.5)));
    if (spec.bold)
        font.setWeight(QFont::DemiBold);
    return font;
}
}

QFont TextStyles::font(TextStyle style)
{
    return scaled(QGuiApplication::font(), style);
}

QFont TextStyles::monospaced(TextStyle style)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(QGuiApplication::font().pointSizeF() > 0 ? QGuiApplication::font().pointSizeF() : 10);
    return scaled(font, style);
}

void TextStyles::drawLine(QPainter* painter, const QFontMetrics& metrics, const QRect& rect, const QString& text,
    Qt::Alignment horizontal, Qt::TextElideMode elide)
{
    if (text.isEmpty() || rect.width() <= 0)
        return;
    QString shown = text;
    int width = metrics.horizontalAdvance(shown);
    if (width > rect.width()) {
        shown = metrics.elidedText(text, elide, rect.width());
        width = metrics.horizontalAdvance(shown);
    }
    int x = rect.left();
    if (horizontal & Qt::AlignRight)
        x = rect.right() + 1 - width;
    else if (horizontal & Qt::AlignHCenter)
        x = rect.left() + (rect.width() - width) / 2;
    const int baseline = rect.top() + (rect.height() - metrics.height()) / 2 + metrics.ascent();
    painter->drawText(QPoint(x, baseline), shown);
}

QColor TextStyles::blend(const QColor& from, const QColor& to, double t)
{
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
        float(from.greenF() + (to.greenF() - from.greenF()) * t), float(from.blueF() + (to.blueF() - from.blueF()) * t));
}

QColor TextStyles::secondaryText(const QPalette& palette)
{
    // Three quarters of the way from the background to the text keep at least the contrast
    // of body text (4.5:1) on every built-in theme, light or dark.
    return blend(palette.color(QPalette::Active, QPalette::Base), palette.color(QPalette::Active, QPalette::Text), 0.75);
}
