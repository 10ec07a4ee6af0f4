/*
 * Carries the store's current theme to the appearance manager: installation and each later change
 * of the store turn it into a ThemeLook, which is set only if it differs from the one in force.
 */
#include "views/settings/ThemeWiring.h"

#include "core/themes/ThemeStore.h"
#include "views/settings/SettingsWindow.h"
#include "views/settings/ThemeSettingsView.h"

#include <QCoreApplication>

namespace
{
std::optional<QColor> colour(const std::optional<ThemeColor>& c)
{
    // A colour the theme leaves out stays empty instead of turning into an invalid QColor.
    return c ? std::optional(c->color()) : std::nullopt;
}

void applyCurrentTheme()
{
    const ThemeLook look = ThemeWiring::lookOf(ThemeStore::shared().current());
    // Saving a theme that is not the current one, or a keystroke that changes nothing
    // drawn, repaints nothing.
    if (!(look == AppearanceManager::shared().themeLook()))
        AppearanceManager::shared().setThemeLook(look);
}
} // namespace

ThemeLook ThemeWiring::lookOf(const AppTheme& theme)
{
    ThemeLook look;
    look.appearance = theme.appearance;
    look.accent = colour(theme.accent);
    look.content = colour(theme.content);
    look.sidebar = colour(theme.sidebar);
    look.bars = colour(theme.bars);
    look.text = colour(theme.text);
    return look;
}

void ThemeWiring::install()
{
    QObject::connect(&ThemeStore::shared(), &ThemeStore::changed, &AppearanceManager::shared(), &applyCurrentTheme);
    // The signal reports later changes only, so the theme selected at the start is applied
    // directly.
    applyCurrentTheme();
    SettingsWindow::registerTab(2, QCoreApplication::translate("ThemeSettingsView", "Temi"),
        QStringLiteral("preferences-desktop-theme"), [] { return new ThemeSettingsView(ThemeStore::shared()); });
}
