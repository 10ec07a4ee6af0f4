#pragma once

#include "core/git/GitState.h"

#include <QColor>
#include <QRect>
#include <QWidget>

#include <optional>

class QPainter;

// The coloured letter that marks a file's Git status. `paint` serves the folder views'
// delegates; the widget serves forms such as the commit sheet's list.
namespace GitBadgeView
{
constexpr int side = 14;
// False for no badge and for `ignored`, which take no room at all.
bool draws(std::optional<GitBadge> badge);
QColor color(GitBadge badge);
// Draws the badge centred in `rect` (a side by side square at its centre).
void paint(QPainter* painter, const QRect& rect, GitBadge badge);
// The square a badge takes at the trailing edge of a row, right-aligned and centred.
QRect trailingRect(const QRect& row);
} // namespace GitBadgeView

class GitBadgeWidget final : public QWidget
{
    Q_OBJECT
public:
    explicit GitBadgeWidget(std::optional<GitBadge> badge, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<GitBadge> m_badge;
};
