#pragma once

#include "core/themes/AppTheme.h"

#include <QWidget>

// A small mock window drawn in a theme's colours: a sidebar, three rows of a file list
// (one selected) and a tab bar. Where the theme leaves a colour out, the standard colour
// of that place in the theme's light or dark look stands in (the surroundings' look when
// the theme fixes none).
class ThemePreview final : public QWidget
{
    Q_OBJECT
public:
    explicit ThemePreview(QWidget* parent = nullptr);

    const AppTheme& theme() const { return m_theme; }
    void setTheme(const AppTheme& theme);

    QSize sizeHint() const override { return { 360, 150 }; }

    // The icon's shape in one colour: the mock is drawn in the previewed theme, not in the
    // palette the icon engine would use.
    static QPixmap tinted(const QIcon& icon, int size, qreal ratio, const QColor& colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The palette the standard colours are taken from.
    QPalette scheme() const;

    AppTheme m_theme;
};
