#include "views/base/ThemedListBackground.h"

#include "views/shell/AppearanceManager.h"

#include <QWidget>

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

void ThemedListBackground::follow(QWidget* widget, Kind kind, QPalette::ColorRole role)
{
    const auto recolour = [widget, kind, role] {
        QPalette own;
        apply(own, kind, role);
        widget->setPalette(own);
    };
    QObject::connect(&AppearanceManager::shared(), &AppearanceManager::applied, widget, recolour);
    recolour();
}

void ThemedListBackground::followText(QWidget* widget)
{
    const auto recolour = [widget] {
        QPalette own;
        if (const std::optional<QColor>& text = AppearanceManager::shared().themeLook().text) {
            for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive }) {
                for (QPalette::ColorRole role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
                    own.setColor(group, role, *text);
            }
        }
        widget->setPalette(own);
    };
    QObject::connect(&AppearanceManager::shared(), &AppearanceManager::applied, widget, recolour);
    recolour();
}
