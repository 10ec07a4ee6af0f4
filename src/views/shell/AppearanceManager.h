#pragma once

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QString>

#include <optional>

// The light or dark look of the application: "appearance" chooses "system", "light" or
// "dark"; "system" follows the desktop's colour-scheme preference (the portal setting)
// when it states one, and otherwise keeps the desktop's own palette. Applied at once
// whenever the setting or the desktop's preference changes.
enum class AppAppearance { system, light, dark };

// What the selected colour theme asks of the look. The theme layer hands it over whenever
// the selected theme changes; each part left empty leaves that part to the appearance
// setting and the desktop.
struct ThemeLook {
    // "light" or "dark" fixes the appearance; any other text still disables the choice and
    // reads as the nearest of the two by the theme's colours (the setting decides when the
    // theme has none).
    std::optional<QString> appearance;
    std::optional<QColor> accent;
    std::optional<QColor> content; // list, icon grid and column backgrounds
    std::optional<QColor> sidebar;
    std::optional<QColor> bars; // the tab strip, the dock and the transfer panel
    std::optional<QColor> text;

    bool operator==(const ThemeLook&) const = default;
};

class AppearanceManager final : public QObject
{
    Q_OBJECT
public:
    static AppearanceManager& shared();

    static QString rawValue(AppAppearance a);
    // Unknown or missing texts read as system.
    static AppAppearance fromRawValue(const QString& raw);
    // "Automatico (come il sistema)", "Chiaro", "Scuro".
    static QString title(AppAppearance a);
    static AppAppearance storedAppearance();

    static QPalette lightPalette();
    static QPalette darkPalette();
    // Black or white, whichever stands out more on `background`.
    static QColor textOn(const QColor& background);
    // The contrast ratio of two colours as the accessibility guidelines define it (1 to 21).
    static double contrast(const QColor& a, const QColor& b);

    // Starts following the setting and the desktop (call once, after the style is set).
    void start();
    // Applies the current choice now.
    void apply();

    // What the desktop prefers: dark, light, or none stated (read by the application
    // from the desktop portal).
    std::optional<bool> desktopPrefersDark() const { return m_desktopDark; }
    void setDesktopPrefersDark(std::optional<bool> dark);
    // The palette in force is our dark one.
    bool isDark() const { return m_dark; }
    void setThemeLook(const ThemeLook& look);
    const ThemeLook& themeLook() const { return m_theme; }
    // The theme has an appearance of its own: the "Aspetto" choice is disabled then.
    bool themeFixesAppearance() const { return m_theme.appearance.has_value(); }

signals:
    void applied();

private:
    AppearanceManager() = default;

    QPalette m_desktopPalette;
    std::optional<bool> m_desktopDark;
    bool m_started = false;
    bool m_dark = false;
    ThemeLook m_theme;
};
