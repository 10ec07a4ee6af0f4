/*
 * Draws the Git status badge, a letter on a rounded coloured square, either through a caller's
 * painter or as a small widget. Both ways ask draws() first, so a file with no badge, or an
 * ignored one, gets neither paint nor space.
 */
#include "GitBadgeView.h"

#include "views/shell/AppearanceManager.h"

#include <QPainter>
#include <QPainterPath>

namespace GitBadgeView
{

bool draws(std::optional<GitBadge> badge)
{
    return badge && *badge != GitBadge::ignored;
}

QColor color(GitBadge badge)
{
    switch (badge) {
    case GitBadge::untracked:
        return QColor(48, 176, 199); // teal
    case GitBadge::renamed:
        return QColor(0, 122, 255); // blue
    case GitBadge::added:
        return QColor(52, 199, 89); // green
    case GitBadge::deleted:
    case GitBadge::conflict:
        return QColor(255, 59, 48); // red
    case GitBadge::modified:
        return QColor(255, 149, 0); // orange
    case GitBadge::ignored:
        break;
    }
    // An invalid colour for `ignored`; paint never gets this far with it, because draws() turns it
    // away.
    return {};
}

void paint(QPainter* painter, const QRect& rect, GitBadge badge)
{
    if (!draws(badge))
        return;
    // QRect::center() is a whole pixel, so the added half aims at that pixel's middle: in a rect
    // 15 wide starting at 0 the centre is 7 and the square runs from 0.5 to 14.5.
    const QRectF square(rect.center().x() - side / 2.0 + 0.5, rect.center().y() - side / 2.0 + 0.5, side, side);
    painter->save();
    // Whatever opacity the caller had set, the badge is drawn solid; restore() brings the old
    // value back.
    painter->setOpacity(1.0);
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(square, 4, 4);
    painter->fillPath(path, color(badge));
    QFont font = painter->font();
    font.setPixelSize(10);
    font.setBold(true);
    painter->setFont(font);
    // Black or white, whichever reads on the badge's colour: white letters read at 2:1 to
    // 4:1 on the bright ones.
    painter->setPen(AppearanceManager::textOn(color(badge)));
    painter->drawText(square, Qt::AlignCenter, gitBadgeLetter(badge));
    painter->restore();
}

QRect trailingRect(const QRect& row)
{
    // right() is the last pixel of the row, so a row covering 0 to 99 puts the badge on 86 to 99.
    return QRect(row.right() - side + 1, row.center().y() - side / 2, side, side);
}

} // namespace GitBadgeView

GitBadgeWidget::GitBadgeWidget(std::optional<GitBadge> badge, QWidget* parent)
    : QWidget(parent)
    , m_badge(badge)
{
    // The check also guards the dereference, as the badge may be empty.
    if (GitBadgeView::draws(badge))
        setToolTip(gitBadgeTitle(*badge));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize GitBadgeWidget::sizeHint() const
{
    return GitBadgeView::draws(m_badge) ? QSize(GitBadgeView::side, GitBadgeView::side) : QSize(0, 0);
}

void GitBadgeWidget::paintEvent(QPaintEvent*)
{
    if (!GitBadgeView::draws(m_badge))
        return;
    QPainter painter(this);
    GitBadgeView::paint(&painter, rect(), *m_badge);
}
