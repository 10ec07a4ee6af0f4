#pragma once

#include <QFont>

// The named text styles of the interface, each a scale of the application font, so
// that every view follows the desktop's font and size.
enum class TextStyle { LargeTitle, Title, Title2, Title3, Headline, Body, Callout, Subheadline, Footnote, Caption, Caption2 };

namespace TextStyles {
QFont font(TextStyle style);
QFont monospaced(TextStyle style = TextStyle::Body);
}
