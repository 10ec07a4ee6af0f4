#pragma once

#include <QColor>
#include <QPalette>

#include <optional>

class QWidget;

// The colours a text takes beside the palette's own: secondary (hints, waiting states) and
// the three signal colours. Each is made readable (4.5:1 at least) on what it is drawn on,
// so the same hue serves a light, a dark and a themed background.
enum class TextTone { secondary, positive, warning, negative };

namespace TextTones
{
// What the tones reach: well above the bar of 4.5:1, since small captions lose much of
// theirs to smoothing once drawn (a short one in a thin font, a third and more).
inline constexpr double captionContrast = 7.0;
// What a faded text keeps (a cut item, a Git-ignored one): a state meant to recede, yet
// it stands out from its background as any graphic must (3:1), with enough to spare for
// the smoothing of a small caption (an icon's name loses a fifth of it).
inline constexpr double fadedContrast = 4.0;

// `wanted`, moved towards black or white only as far as it takes to read at `minimum`:1 on
// `background`.
QColor readable(const QColor& wanted, const QColor& background, double minimum = 4.5);
// The tone for text normally drawn in `text` on `background`. Lists ask it at every cell
// they paint: each pair is worked out once per thread.
QColor colour(TextTone tone, const QColor& text, const QColor& background);
// `text` as drawn at `opacity` on `background`, deepened where that would no longer stand
// out at fadedContrast.
QColor faded(const QColor& text, const QColor& background, double opacity);
// Secondary text on a list's or a page's base (section headers, summaries, rows that invite
// an action): three quarters of the way from the base to the palette's text, deepened where
// that reads below captionContrast (a theme's text may stand only a little above the bar
// on its own background). Views take it again when their palette changes.
QColor secondaryText(const QPalette& palette);
// The colour `widget` is drawn on: that of the nearest widget that fills its background.
QColor backgroundOf(const QWidget* widget);
// Gives `widget`'s text the tone now and again whenever its palette or the look changes
// (rows made under one theme stay readable under the next). Called again, it changes the
// tone; with none, the widget's text follows the palette again.
void follow(QWidget* widget, std::optional<TextTone> tone);
} // namespace TextTones
