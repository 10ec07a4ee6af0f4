/*
 * Computes text colours that keep a wanted contrast with what lies behind them, and holds widgets
 * to such a colour as palettes change. A colour starts as a fixed hue or a blend of text and
 * background, and readable() pushes it towards black or white as far as needed. Tone results are
 * remembered per thread. For a widget, follow() attaches a child object that reads the parent's
 * text colour and the surface found by backgroundOf(), then writes the tone into the widget's own
 * palette.
 */
#include "views/base/TextTone.h"

#include "views/base/TextStyle.h"
#include "views/shell/AppearanceManager.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QEvent>
#include <QHash>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QStyle>
#include <QStyleOption>
#include <QTabWidget>
#include <QWidget>

#include <array>

QColor TextTones::readable(const QColor& wanted, const QColor& background, double minimum)
{
    if (AppearanceManager::contrast(wanted, background) >= minimum)
        return wanted;
    // Black or white always reach 4.5:1 on one side: the hue is kept as far as it can be.
    const QColor extreme = AppearanceManager::textOn(background);
    // Stops at the first 5% step that passes, so step 3 is a blend 15% of the way to the extreme.
    // The extreme itself is returned below without being measured against the minimum.
    for (int step = 1; step < 20; ++step) {
        const QColor tried = TextStyles::blend(wanted, extreme, step / 20.0);
        if (AppearanceManager::contrast(tried, background) >= minimum)
            return tried;
    }
    return extreme;
}

namespace
{
QColor toneOf(TextTone tone, const QColor& text, const QColor& background)
{
    switch (tone) {
    case TextTone::secondary:
        // Black text on white starts here as grey 102 (40% of 255) before its contrast is checked.
        return TextTones::readable(TextStyles::blend(background, text, 0.6), background, TextTones::captionContrast);
    case TextTone::positive:
        return TextTones::readable(QColor(0x28, 0xa7, 0x45), background, TextTones::captionContrast);
    case TextTone::warning:
        return TextTones::readable(QColor(0xe0, 0x7b, 0x00), background, TextTones::captionContrast);
    case TextTone::negative:
        break;
    }
    return TextTones::readable(QColor(0xd7, 0x2c, 0x2c), background, TextTones::captionContrast);
}
} // namespace

QColor TextTones::colour(TextTone tone, const QColor& text, const QColor& background)
{
    // A list paints the same one or two pairs in every row; a look has only a handful.
    thread_local std::array<QHash<quint64, QColor>, 4> known;
    // The tone's value is the index, and at() throws past the fourth, so a further tone needs a
    // larger array.
    QHash<quint64, QColor>& ofTone = known.at(size_t(tone));
    const quint64 key = quint64(text.rgba()) << 32 | background.rgba();
    if (const auto it = ofTone.constFind(key); it != ofTone.cend())
        return *it;
    // Dropping the whole table bounds it at 64 pairs per tone; colours are returned by value, so
    // no caller refers into it.
    if (ofTone.size() >= 64)
        ofTone.clear();
    return *ofTone.insert(key, toneOf(tone, text, background));
}

QColor TextTones::faded(const QColor& text, const QColor& background, double opacity)
{
    // Full opacity returns the text colour as given, without measuring its contrast.
    if (opacity >= 1.0)
        return text;
    return readable(TextStyles::blend(background, text, opacity), background, fadedContrast);
}

QColor TextTones::secondaryText(const QPalette& palette)
{
    const QColor background = palette.color(QPalette::Active, QPalette::Base);
    return readable(
        TextStyles::blend(background, palette.color(QPalette::Active, QPalette::Text), 0.75), background, captionContrast);
}

namespace
{
// The face a tab widget draws under its pages, as its style paints it (often not the
// window's colour: a shade lighter on dark looks).
QColor tabPaneColour(const QTabWidget* tabs)
{
    QStyleOptionTabWidgetFrame option;
    option.initFrom(tabs);
    option.rect = QRect(0, 0, 32, 32);
    QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
    // Shows through where the style paints nothing or translucently; the pixel is read from the
    // middle, away from the frame's border.
    image.fill(tabs->palette().color(QPalette::Active, QPalette::Window));
    QPainter painter(&image);
    tabs->style()->drawPrimitive(QStyle::PE_FrameTabWidget, &option, &painter, tabs);
    painter.end();
    return image.pixelColor(16, 16);
}
} // namespace

QColor TextTones::backgroundOf(const QWidget* widget)
{
    // Buttons and fields draw their own face.
    if (qobject_cast<const QAbstractButton*>(widget) && !qobject_cast<const QCheckBox*>(widget))
        return widget->palette().color(QPalette::Active, QPalette::Button);
    if (qobject_cast<const QLineEdit*>(widget))
        return widget->palette().color(QPalette::Active, QPalette::Base);
    // The nearest surface wins: a page that fills its own background is met before the tab widget
    // around it, whose pane is then not rendered.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (w->isWindow() || (w->autoFillBackground() && w->backgroundRole() != QPalette::NoRole))
            return w->palette().color(QPalette::Active, w->backgroundRole());
        if (const auto* tabs = qobject_cast<const QTabWidget*>(w))
            return tabPaneColour(tabs);
    }
    return widget->palette().color(QPalette::Active, QPalette::Window);
}

namespace
{
constexpr const char* kName = "brivel-text-tone";

// Recolours its widget whenever the palette it inherits changes. Setting the widget's own
// text colour sends one more change, which finds the colour already right.
class ToneFollower final : public QObject
{
public:
    ToneFollower(QWidget* widget, std::optional<TextTone> tone)
        : QObject(widget)
        , m_widget(widget)
        , m_tone(tone)
    {
        setObjectName(QString::fromLatin1(kName));
        widget->installEventFilter(this);
        // The theme's text may change where the background doesn't: no palette change
        // reaches a widget whose own text colour hides it.
        connect(&AppearanceManager::shared(), &AppearanceManager::applied, this, &ToneFollower::recolour, Qt::QueuedConnection);
        recolour();
    }

    void setTone(std::optional<TextTone> tone)
    {
        if (tone == m_tone)
            return;
        m_tone = tone;
        // The tone is replaced before this call because setPalette() sends a palette change
        // straight back through eventFilter(), where recolour() must find no tone to reapply.
        if (!m_tone && m_widget)
            m_widget->setPalette(QPalette()); // back to the inherited colours
        recolour();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_widget
            && (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange
                || event->type() == QEvent::Polish))
            recolour();
        return false;
    }

private:
    void recolour()
    {
        if (!m_widget || !m_tone)
            return;
        // The widget's own palette holds the tone after the first pass; blending secondary text
        // from that result would fade it again, so the parent's text colour is the source.
        const QWidget* above = m_widget->parentWidget() ? m_widget->parentWidget() : m_widget.data();
        const QColor colour = TextTones::colour(
            *m_tone, above->palette().color(QPalette::Active, QPalette::WindowText), TextTones::backgroundOf(m_widget));
        const QPalette current = m_widget->palette();
        if (current.color(QPalette::Active, QPalette::WindowText) == colour
            && current.color(QPalette::Inactive, QPalette::WindowText) == colour
            && current.color(QPalette::Active, QPalette::Text) == colour
            && current.color(QPalette::Active, QPalette::ButtonText) == colour)
            return;
        // Only text roles are set: backgroundOf() may read Button, Base or Window from this same
        // widget, and those must go on following the inherited palette.
        QPalette own;
        for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive }) {
            own.setColor(group, QPalette::WindowText, colour);
            own.setColor(group, QPalette::Text, colour);
            own.setColor(group, QPalette::ButtonText, colour);
        }
        m_widget->setPalette(own);
    }

    QPointer<QWidget> m_widget;
    std::optional<TextTone> m_tone;
};
} // namespace

void TextTones::follow(QWidget* widget, std::optional<TextTone> tone)
{
    // The name is what makes the cast valid, so no other direct child may carry it. Searching
    // direct children only keeps a nested widget's follower from being taken for this one's.
    if (auto* found = widget->findChild<QObject*>(QString::fromLatin1(kName), Qt::FindDirectChildrenOnly))
        static_cast<ToneFollower*>(found)->setTone(tone);
    else if (tone)
        new ToneFollower(widget, tone);
}
