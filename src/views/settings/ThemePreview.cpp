/*
 * Paints the mock from one stored theme and keeps nothing else between paints. setTheme stores a
 * theme and asks for a repaint; paintEvent then resolves each colour through themed, which takes
 * the theme's own value or the one from the palette scheme returns. The parts are drawn inside a
 * rounded clip, each background before its text, and the outline comes last, once the clip is
 * gone. tinted depends on no theme, so the settings view also uses it for its warning symbol.
 */
#include "views/settings/ThemePreview.h"

#include "views/base/ShellIcons.h"
#include "views/base/TextStyle.h"
#include "views/base/TextTone.h"
#include "views/shell/AppearanceManager.h"

#include <QPainter>
#include <QPainterPath>

namespace
{
QColor themed(const std::optional<ThemeColor>& colour, const QColor& fallback)
{
    return colour ? colour->color() : fallback;
}
} // namespace

QPixmap ThemePreview::tinted(const QIcon& icon, int size, qreal ratio, const QColor& colour)
{
    QPixmap pixmap = icon.pixmap(QSize(size, size), ratio);
    QPainter p(&pixmap);
    // SourceIn keeps the icon's alpha and replaces its colour, so soft edges and transparent areas
    // survive.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // The rect is in device pixels but the painter works in logical units: a 32-pixel image at
    // ratio 2 is 16 units wide, so the fill overshoots and is cut off at the edge.
    p.fillRect(pixmap.rect(), colour);
    return pixmap;
}

ThemePreview::ThemePreview(QWidget* parent)
    : QWidget(parent)
    , m_theme(AppTheme::systemTheme())
{
    setObjectName(QStringLiteral("themePreview"));
    setFixedHeight(150);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ThemePreview::setTheme(const AppTheme& theme)
{
    if (theme == m_theme)
        return;
    m_theme = theme;
    update();
}

QPalette ThemePreview::scheme() const
{
    if (m_theme.appearance == QLatin1String("light"))
        return AppearanceManager::lightPalette();
    if (m_theme.appearance == QLatin1String("dark"))
        return AppearanceManager::darkPalette();
    // Reached with no appearance, or with one that is neither "light" nor "dark".
    return palette();
}

void ThemePreview::paintEvent(QPaintEvent*)
{
    const QPalette pal = scheme();
    const QColor accent = themed(m_theme.accent, pal.color(QPalette::Active, QPalette::Highlight));
    const QColor text = themed(m_theme.text, pal.color(QPalette::Active, QPalette::WindowText));
    const QFont caption = TextStyles::font(TextStyle::Caption);
    const QFontMetrics metrics(caption);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the one-pixel outline on pixel centres, so it is not smeared over
    // two pixels.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(frame, 8, 8);
    painter.save();
    painter.setClipPath(shape);
    painter.setFont(caption);

    const int barHeight = metrics.height() + 12;
    const QRect top(0, 0, width(), height() - barHeight);
    const QRect side(top.left(), top.top(), 120, top.height());
    // QRect::right() is left + width - 1, hence the + 1: the sidebar covers x 0 to 119, and in a
    // widget 360 wide the list starts at 120 and is 240 wide.
    const QRect list(side.right() + 1, top.top(), width() - side.width(), top.height());
    const QRect bar(0, top.bottom() + 1, width(), barHeight);

    // The sidebar: three places, the first one in the accent colour.
    const QColor sidebar = themed(m_theme.sidebar, pal.color(QPalette::Active, QPalette::Window));
    painter.fillRect(side, sidebar);
    // The accent as a text colour, where it has to read on the sidebar.
    const QColor accentText = TextTones::readable(accent, sidebar, TextTones::captionContrast);
    struct Place {
        QString title;
        const char* icon;
        const char* fallback;
    };
    const Place places[] = { { tr("Preferiti"), "starred", "emblem-favorite" }, { tr("Scrivania"), "user-desktop", "folder" },
        { tr("Download"), "folder-download", "folder" } };
    int y = side.top() + 8;
    const int iconSize = metrics.height();
    for (const Place& place : places) {
        const bool first = &place == &places[0];
        const QIcon icon = ShellIcons::named(QLatin1String(place.icon), QLatin1String(place.fallback));
        painter.drawPixmap(QRect(side.left() + 8, y, iconSize, iconSize),
            tinted(icon, iconSize, devicePixelRatioF(), first ? accentText : text));
        painter.setPen(first ? accentText : text);
        // With an icon of 16 the text starts at 28 and is 84 wide, ending at 112: 8 short of the
        // sidebar's edge.
        TextStyles::drawLine(
            &painter, metrics, QRect(side.left() + 8 + iconSize + 4, y, side.width() - 20 - iconSize, iconSize), place.title);
        y += iconSize + 6;
    }

    // The file list with its selected row.
    painter.fillRect(list, themed(m_theme.content, pal.color(QPalette::Active, QPalette::Base)));
    const QString rows[] = { tr("Documenti"), QStringLiteral("Fattura.pdf"), tr("Foto") };
    const int rowHeight = metrics.height() + 8;
    for (int i = 0; i < 3; ++i) {
        const QRect row(list.left(), list.top() + i * rowHeight, list.width(), rowHeight);
        const bool selected = i == 1;
        if (selected)
            painter.fillRect(row, accent);
        // The selected row's text as the lists draw it on the accent: black or white.
        painter.setPen(selected ? AppearanceManager::textOn(accent) : text);
        TextStyles::drawLine(&painter, metrics, row.adjusted(8, 4, -8, -4), rows[i]);
    }

    // The tab bar.
    QColor barColour = themed(m_theme.bars, pal.color(QPalette::Active, QPalette::Window));
    // Only the standard colour is shifted, since it is the same Window role the sidebar falls back
    // to; a bar colour set by the theme is shown exactly.
    if (!m_theme.bars)
        barColour = barColour.lightness() > 128 ? barColour.darker(104) : barColour.lighter(118);
    painter.fillRect(bar, barColour);
    painter.setPen(text);
    TextStyles::drawLine(&painter, metrics, bar.adjusted(6, 6, -6, -6), tr("Scheda 1"));
    painter.restore();

    // restore() has removed the clip, which would otherwise cut off the outer half of the line.
    painter.setPen(QPen(pal.color(QPalette::Active, QPalette::Mid), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}
