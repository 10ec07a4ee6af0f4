/*
 * Turns the current look's colours into widget palettes. The look is read afresh from
 * AppearanceManager at each call and nothing is cached here. Both follow functions hand followLook
 * a small filler, which runs at once and again at each applied signal.
 */
#include "views/base/ThemedListBackground.h"

#include "views/shell/AppearanceManager.h"

#include <QWidget>

#include <functional>

std::optional<QColor> ThemedListBackground::colour(Kind kind)
{
    const ThemeLook& look = AppearanceManager::shared().themeLook();
    switch (kind) {
    case Kind::content:
        return look.content;
    case Kind::sidebar:
        return look.sidebar;
    case Kind::bars:
        break;
    }
    return look.bars;
}

void ThemedListBackground::apply(QPalette& palette, Kind kind, QPalette::ColorRole role)
{
    if (const auto c = colour(kind))
        palette.setColor(role, *c);
}

namespace
{
// Gives `widget` a palette of its own made by `fill`, now and after every change of the look;
// the roles `fill` leaves unset follow the application.
void followLook(QWidget* widget, std::function<void(QPalette&)> fill)
{
    const auto recolour = [widget, fill = std::move(fill)] {
        // Starts from an empty palette each time: reusing the widget's present one would keep the
        // previous theme's colour when the new theme has none for that role.
        QPalette own;
        fill(own);
        widget->setPalette(own);
    };
    QObject::connect(&AppearanceManager::shared(), &AppearanceManager::applied, widget, recolour);
    recolour();
}
} // namespace

void ThemedListBackground::follow(QWidget* widget, Kind kind, QPalette::ColorRole role)
{
    followLook(widget, [kind, role](QPalette& own) { apply(own, kind, role); });
}

void ThemedListBackground::followText(QWidget* widget)
{
    followLook(widget, [](QPalette& own) {
        const std::optional<QColor>& text = AppearanceManager::shared().themeLook().text;
        if (!text)
            return;
        // The Disabled group is left out, so disabled text keeps the application's colour.
        for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive }) {
            for (QPalette::ColorRole role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
                own.setColor(group, role, *text);
        }
    });
}
