#pragma once

#include "views/shell/AppearanceManager.h"

struct AppTheme;

// Installs the colour themes in the program: the selected theme drives the look of every
// window (appearance, accent, text and the backgrounds of bars, lists and sidebar) from
// the start and after every change, and the settings window gets its "Temi" tab.
namespace ThemeWiring
{
void install();
// What a theme asks of the look.
ThemeLook lookOf(const AppTheme& theme);
} // namespace ThemeWiring
