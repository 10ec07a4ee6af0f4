#include "views/base/TextStyle.h"

#include <QCache>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QStaticText>
#include <QThread>

namespace
{
struct Spec {
    double scale;
    bool bold;
};

Spec specOf(TextStyle style)
{
    // Relative to a 13-point body text.
    switch (style) {
    case TextStyle::LargeTitle:
        return { 26.0 / 13, false };
    case TextStyle::Title:
        return { 22.0 / 13, false };
    case TextStyle::Title2:
        return { 17.0 / 13, false };
    case TextStyle::Title3:
        return { 15.0 / 13, false };
    case TextStyle::Headline:
        return { 1.0, true };
    case TextStyle::Body:
        return { 1.0, false };
    case TextStyle::Callout:
        return { 12.0 / 13, false };
    case TextStyle::Subheadline:
        return { 11.0 / 13, false };
    case TextStyle::Footnote:
        return { 10.0 / 13, false };
    case TextStyle::Caption:
        return { 10.0 / 13, false };
    case TextStyle::Caption2:
        return { 9.0 / 13, false };
    }
    return { 1.0, false };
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
} // namespace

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

namespace
{
// A line of text laid out once: its glyphs and its width in the metrics it was measured in.
struct ShapedLine {
    QStaticText glyphs;
    int width = 0;
};

// Lines drawn again and again in the same font (a list's kinds, sizes and dates, repainted
// at every scroll) are laid out once: shaping the text is most of the cost of drawing it.
// One table per font; GUI thread only, where the views paint.
class ShapedLines
{
public:
    explicit ShapedLines(const QFont& font)
        : m_font(font)
    {
    }

    const ShapedLine* find(const QString& text) { return m_lines.object(text); }

    const ShapedLine* insert(const QString& text, int width)
    {
        auto* line = new ShapedLine { QStaticText(text), width };
        // Names are text, never markup.
        line->glyphs.setTextFormat(Qt::PlainText);
        line->glyphs.prepare(QTransform(), m_font);
        m_lines.insert(text, line);
        return m_lines.object(text);
    }

private:
    QFont m_font;
    QCache<QString, ShapedLine> m_lines { 1000 };
};

// The table of `font`'s lines, or none away from the GUI thread.
ShapedLines* shapedLines(const QFont& font)
{
    const QCoreApplication* app = QCoreApplication::instance(); // a GUI one need not be a QApplication
    if (!app || QThread::currentThread() != app->thread())
        return nullptr;
    static QCache<QString, ShapedLines>* byFont = [] {
        auto* made = new QCache<QString, ShapedLines>(8);
        // Let go while the application (and its fonts) still exist.
        qAddPostRoutine([] {
            delete byFont;
            byFont = nullptr;
        });
        return made;
    }();
    if (!byFont)
        return nullptr;
    const QString key = font.key();
    if (ShapedLines* lines = byFont->object(key))
        return lines;
    auto* lines = new ShapedLines(font);
    byFont->insert(key, lines);
    return byFont->object(key);
}
} // namespace

void TextStyles::drawLine(QPainter* painter, const QFontMetrics& metrics, const QRect& rect, const QString& text,
    Qt::Alignment horizontal, Qt::TextElideMode elide)
{
    if (text.isEmpty() || rect.width() <= 0)
        return;
    const QFont font = painter->font();
    ShapedLines* cache = painter->transform().isIdentity() ? shapedLines(font) : nullptr;
    const ShapedLine* line = cache ? cache->find(text) : nullptr;
    QString shown = text;
    int width = line ? line->width : metrics.horizontalAdvance(shown);
    if (width > rect.width()) {
        shown = metrics.elidedText(text, elide, rect.width());
        line = cache ? cache->find(shown) : nullptr;
        width = line ? line->width : metrics.horizontalAdvance(shown);
    }
    int x = rect.left();
    if (horizontal & Qt::AlignRight)
        x = rect.right() + 1 - width;
    else if (horizontal & Qt::AlignHCenter)
        x = rect.left() + (rect.width() - width) / 2;
    const int baseline = rect.top() + (rect.height() - metrics.height()) / 2 + metrics.ascent();
    if (cache && !line)
        line = cache->insert(shown, width);
    if (!line) {
        painter->drawText(QPoint(x, baseline), shown);
        return;
    }
    // The laid-out line is placed by its top; its first baseline lies one ascent below.
    painter->drawStaticText(QPointF(x, baseline - QFontMetricsF(font).ascent()), line->glyphs);
}

QColor TextStyles::blend(const QColor& from, const QColor& to, double t)
{
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
        float(from.greenF() + (to.greenF() - from.greenF()) * t), float(from.blueF() + (to.blueF() - from.blueF()) * t));
}
