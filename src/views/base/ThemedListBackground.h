#pragma once

#include <QColor>
#include <QPalette>

#include <optional>

class QWidget;

// The backgrounds that follow the selected colour theme: lists (content), the sidebar and
// the bars (tab strip, dock, transfer panel). Where the theme has no colour for a place,
// the view keeps its standard background.
namespace ThemedListBackground
{
enum class Kind { content, sidebar, bars };

// The theme's colour for that place, or none.
std::optional<QColor> colour(Kind kind);
// Sets `role` of `palette` to the theme's colour; leaves it alone when the theme has none.
void apply(QPalette& palette, Kind kind, QPalette::ColorRole role);
// Gives `widget` the theme's colour in `role` now and after every change of the look. The
// widget's own palette holds that role only: everything else follows the application.
void follow(QWidget* widget, Kind kind, QPalette::ColorRole role);
// Gives `widget` and everything inside it the theme's text colour, now and after every
// change of the look (the main window's content: the places the theme paints). Menus, the
// toolbar and other windows keep the palette's own text, which suits their background.
void followText(QWidget* widget);
} // namespace ThemedListBackground
