#include "views/shell/AppearanceManager.h"

#include "platform/UserDefaults.h"
#include "views/base/TextTone.h"

#include <QApplication>
#include <QStyle>

#include <cmath>

namespace
{
// Relative luminance (WCAG) of an sRGB colour: 0 for black, 1 for white.
double luminance(const QColor& c)
{
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// Whether the theme makes the window dark, light, or leaves it to the setting. An appearance
// text this version doesn't know (one a newer version wrote, say) is read as the nearest one
// it knows, judged by the theme's own backgrounds, else by its text; a theme with no colour
// to judge by leaves it to the setting.
std::optional<bool> themeWantsDark(const ThemeLook& look)
{
    if (!look.appearance)
        return std::nullopt;
    if (*look.appearance == QLatin1String("light") || *look.appearance == QLatin1String("dark"))
        return *look.appearance == QLatin1String("dark");
    for (const std::optional<QColor>& background : { look.content, look.sidebar, look.bars }) {
        if (background)
            return luminance(*background) < 0.18;
    }
    if (look.text)
        return luminance(*look.text) > 0.18;
    return std::nullopt;
}
} // namespace

double AppearanceManager::contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor AppearanceManager::textOn(const QColor& background)
{
    return contrast(Qt::black, background) >= contrast(Qt::white, background) ? QColor(Qt::black) : QColor(Qt::white);
}

AppearanceManager& AppearanceManager::shared()
{
    static AppearanceManager* instance = new AppearanceManager();
    return *instance;
}

QString AppearanceManager::rawValue(AppAppearance a)
{
    switch (a) {
    case AppAppearance::light:
        return QStringLiteral("light");
    case AppAppearance::dark:
        return QStringLiteral("dark");
    case AppAppearance::system:
        break;
    }
    return QStringLiteral("system");
}

AppAppearance AppearanceManager::fromRawValue(const QString& raw)
{
    if (raw == QLatin1String("light"))
        return AppAppearance::light;
    if (raw == QLatin1String("dark"))
        return AppAppearance::dark;
    return AppAppearance::system;
}

QString AppearanceManager::title(AppAppearance a)
{
    switch (a) {
    case AppAppearance::light:
        return tr("Chiaro");
    case AppAppearance::dark:
        return tr("Scuro");
    case AppAppearance::system:
        break;
    }
    return tr("Automatico (come il sistema)");
}

AppAppearance AppearanceManager::storedAppearance()
{
    return fromRawValue(UserDefaults::shared().stringValue(QStringLiteral("appearance"), QStringLiteral("system")));
}

QPalette AppearanceManager::lightPalette()
{
    QPalette p = QApplication::style()->standardPalette();
    // A blue deep enough for white text at 4.5:1 and more.
    p.setColor(QPalette::Highlight, QColor(0, 100, 224));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

QPalette AppearanceManager::darkPalette()
{
    QPalette p;
    const QColor window(45, 45, 48), base(30, 30, 32), text(232, 232, 232), disabled(130, 130, 134);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(38, 38, 41));
    p.setColor(QPalette::ToolTipBase, QColor(60, 60, 64));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(150, 150, 155));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(58, 58, 62));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, QColor(75, 75, 80));
    p.setColor(QPalette::Midlight, QColor(65, 65, 70));
    p.setColor(QPalette::Mid, QColor(80, 80, 85));
    p.setColor(QPalette::Dark, QColor(20, 20, 22));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, QColor(0, 100, 224));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(64, 156, 255));
    for (QPalette::ColorRole role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

void AppearanceManager::start()
{
    if (m_started)
        return;
    m_started = true;
    m_desktopPalette = QApplication::palette();
    connect(&UserDefaults::shared(), &UserDefaults::changed, this, [this](const QString& key) {
        if (key == QLatin1String("appearance"))
            apply();
    });
    apply();
}

void AppearanceManager::setDesktopPrefersDark(std::optional<bool> dark)
{
    m_desktopDark = dark;
    if (m_started)
        apply();
}

void AppearanceManager::setThemeLook(const ThemeLook& look)
{
    m_theme = look;
    if (m_started)
        apply();
}

void AppearanceManager::apply()
{
    std::optional<bool> dark;
    switch (storedAppearance()) {
    case AppAppearance::light:
        dark = false;
        break;
    case AppAppearance::dark:
        dark = true;
        break;
    case AppAppearance::system:
        dark = m_desktopDark;
        break;
    }
    // A theme that fixes light or dark wins over the setting.
    if (const std::optional<bool> themeDark = themeWantsDark(m_theme))
        dark = themeDark;
    m_dark = dark.value_or(false);
    QPalette palette = !dark ? m_desktopPalette : *dark ? darkPalette() : lightPalette();
    // The theme's text colour is not set here: menus, the toolbar and other windows keep the
    // palette's own text; the main window's content takes it (ThemedListBackground::followText).
    for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive }) {
        if (m_theme.accent) {
            palette.setColor(group, QPalette::Highlight, *m_theme.accent);
            palette.setColor(group, QPalette::Link, *m_theme.accent);
        }
        // A selected row's text stays readable on any accent: black or white, whichever
        // stands out more.
        palette.setColor(group, QPalette::HighlightedText, textOn(palette.color(group, QPalette::Highlight)));
        // Hints and secondary captions take this colour: readable on the windows, the lists
        // and the panes of tabs and buttons alike (a desktop's own is often a half-transparent
        // text that isn't).
        QColor hint
            = TextTones::colour(TextTone::secondary, palette.color(group, QPalette::Text), palette.color(group, QPalette::Base));
        for (QPalette::ColorRole ground : { QPalette::Window, QPalette::Button })
            hint = TextTones::readable(hint, palette.color(group, ground), TextTones::captionContrast);
        palette.setColor(group, QPalette::PlaceholderText, hint);
    }
    QApplication::setPalette(palette);
    emit applied();
}
