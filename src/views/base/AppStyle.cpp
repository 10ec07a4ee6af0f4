#include "views/base/AppStyle.h"

#include "views/base/TextStyle.h"
#include "views/base/TextTone.h"
#include "views/shell/AppearanceManager.h"

#include <QApplication>
#include <QHash>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

namespace
{
// The colour around `widget`: that of the nearest widget above it that fills its
// background; the palette's window without a widget.
QColor groundOf(const QStyleOption* option, const QWidget* widget)
{
    if (widget && widget->parentWidget())
        return TextTones::backgroundOf(widget->parentWidget());
    return option->palette.color(QPalette::Active, QPalette::Window);
}

// A control that the user can use now and that shows no focus (whose outline is the
// accent's): its outline is ours.
bool outlined(const QStyleOption* option)
{
    return (option->state & QStyle::State_Enabled) && !(option->state & QStyle::State_HasFocus);
}

void strokeOutline(QPainter* painter, const QRectF& rect, const QColor& colour, qreal radius, bool round = false)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(colour, 1));
    const QRectF edge = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    if (round)
        painter->drawEllipse(edge);
    else
        painter->drawRoundedRect(edge, radius, radius);
    painter->restore();
}
} // namespace

AppStyle::AppStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

void AppStyle::install()
{
    QApplication::setStyle(new AppStyle);
}

QColor AppStyle::outline(const QColor& face, const QColor& ground)
{
    // A window paints the same few controls over and over: each look has a handful of pairs.
    thread_local QHash<QString, QColor> known;
    const QString key = face.name(QColor::HexArgb) + ground.name(QColor::HexArgb);
    if (const auto it = known.constFind(key); it != known.cend())
        return *it;
    if (known.size() >= 64)
        known.clear();
    // Towards black on a light face, towards white on a dark one, whatever colour a text
    // of the control takes (a red one for a button that removes).
    const QColor extreme = AppearanceManager::textOn(face);
    QColor best = extreme;
    double bestLeast = 0;
    for (int step = 0; step <= 20; ++step) {
        const QColor tried = TextStyles::blend(face, extreme, 0.3 + 0.7 * step / 20.0);
        const double least = std::min(AppearanceManager::contrast(tried, face), AppearanceManager::contrast(tried, ground));
        if (least >= outlineContrast) {
            best = tried;
            break;
        }
        // Where no shade reaches it on both (a light field on a dark card), the one that
        // comes nearest.
        if (least > bestLeast) {
            bestLeast = least;
            best = tried;
        }
    }
    return *known.insert(key, best);
}

QColor AppStyle::buttonFace(const QStyleOption* option) const
{
    // Fusion paints a button a shade lighter than the palette's colour, in a gradient: its
    // face is read from a small one painted alike. A look has a handful of them.
    thread_local QHash<QString, QColor> known;
    const QColor button = option->palette.color(QPalette::Button);
    const int states = int(option->state & (State_Enabled | State_Sunken | State_On | State_MouseOver | State_HasFocus));
    const auto* asked = qstyleoption_cast<const QStyleOptionButton*>(option);
    const int features = asked ? int(asked->features) : 0;
    const QString key = button.name(QColor::HexArgb) + option->palette.color(QPalette::Highlight).name(QColor::HexArgb)
        + QLatin1Char(' ') + QString::number(states) + QLatin1Char(' ') + QString::number(features);
    if (const auto it = known.constFind(key); it != known.cend())
        return *it;
    if (known.size() >= 64)
        known.clear();
    QStyleOptionButton face;
    face.QStyleOption::operator=(*option);
    face.state = State(states);
    face.features = QStyleOptionButton::ButtonFeatures(features);
    face.rect = QRect(0, 0, 48, 24);
    QImage image(face.rect.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(option->palette.color(QPalette::Window));
    QPainter painter(&image);
    baseStyle()->drawPrimitive(PE_PanelButtonCommand, &face, &painter, nullptr);
    painter.end();
    return *known.insert(key, image.pixelColor(face.rect.center()));
}

void AppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const
{
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (!outlined(option))
        return;
    const QPalette& p = option->palette;
    switch (element) {
    case PE_FrameLineEdit:
        strokeOutline(painter, option->rect, outline(p.color(QPalette::Base), groundOf(option, widget)), 2);
        break;
    case PE_IndicatorCheckBox:
        strokeOutline(
            painter, option->rect.adjusted(0, 0, -1, -1), outline(p.color(QPalette::Base), groundOf(option, widget)), 1);
        break;
    case PE_IndicatorItemViewItemCheck:
        // On a row of a list.
        strokeOutline(painter, option->rect.adjusted(0, 0, -1, -1), outline(p.color(QPalette::Base), p.color(QPalette::Base)), 1);
        break;
    case PE_IndicatorRadioButton:
        strokeOutline(
            painter, option->rect.adjusted(1, 1, -1, -1), outline(p.color(QPalette::Base), groundOf(option, widget)), 0, true);
        break;
    case PE_PanelButtonCommand: {
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        // The default button shows its own outline, of the accent.
        if (button && (button->features & (QStyleOptionButton::DefaultButton | QStyleOptionButton::Flat)))
            break;
        strokeOutline(painter, option->rect.adjusted(0, 0, -1, -1), outline(buttonFace(option), groundOf(option, widget)), 2);
        break;
    }
    default:
        break;
    }
}

void AppStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const
{
    // A button's label reads on its face as painted: a lighter shade of the palette's colour,
    // and on the default button one tinted with the accent.
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (element == CE_PushButtonLabel && button && (option->state & State_Enabled)
        && !(button->features & QStyleOptionButton::Flat)) {
        const QColor text = button->palette.color(QPalette::ButtonText);
        const QColor readable = TextTones::readable(text, buttonFace(button), TextTones::captionContrast);
        if (readable != text) {
            QStyleOptionButton label = *button;
            label.palette.setColor(QPalette::ButtonText, readable);
            QProxyStyle::drawControl(element, &label, painter, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void AppStyle::drawComplexControl(
    ComplexControl control, const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const
{
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    if (control != CC_SpinBox || !outlined(option))
        return;
    const auto* spin = qstyleoption_cast<const QStyleOptionSpinBox*>(option);
    if (!spin || !spin->frame)
        return;
    const QPalette& p = option->palette;
    strokeOutline(painter, option->rect, outline(p.color(QPalette::Base), groundOf(option, widget)), 2);
}
