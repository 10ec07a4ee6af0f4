#pragma once

class QToolButton;

namespace MenuButtons
{
// Draws `button`, a tool button that opens its menu, without the menu arrow the style puts
// beside it (its own arrow, if it has one, must not point down). All such buttons share
// one style, so none of them pays for a style sheet of its own.
void hideIndicator(QToolButton* button);
} // namespace MenuButtons
