/*
 * Measures and paints the rows of a list whose entries come in one or two lines. sizeHint() and
 * paint() work out the text height separately from the same margins, icon size and fonts, so a
 * change to the layout has to be made in both or the text no longer fits its row. A missing or
 * empty subtitle role is what makes a row one line high.
 */
#include "QuickOpenRowDelegate.h"

#include "views/base/TextStyle.h"
#include "views/base/TextTone.h"

#include <QPainter>

namespace
{
constexpr int kSideMargin = 14;
constexpr int kVerticalMargin = 6;
constexpr int kIconSize = 22;
constexpr int kSpacing = 10;

QColor secondary(const QPalette& palette, bool highlighted)
{
    if (!highlighted)
        return palette.color(QPalette::PlaceholderText);
    // Muted on the selection too, only as far as it still reads on the accent.
    return TextTones::colour(TextTone::secondary, palette.color(QPalette::HighlightedText), palette.color(QPalette::Highlight));
}

bool hasSubtitle(const QModelIndex& index)
{
    return !index.data(QuickOpenRowDelegate::SubtitleRole).toString().isEmpty();
}
} // namespace

QString QuickOpenRowDelegate::shownSubtitle(const QString& subtitle, int width)
{
    // Same font and same cut as the subtitle in paint(); the two have to change together.
    return QFontMetrics(TextStyles::font(TextStyle::Caption)).elidedText(subtitle, Qt::ElideLeft, width);
}

QSize QuickOpenRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // With a 17-pixel title and a 13-pixel caption the text is 30 high and the row 30 + 12 = 42.
    // Without a subtitle the icon's 22 exceeds the 17 of the title, and the row is 34.
    const int text = QFontMetrics(option.font).height()
        + (hasSubtitle(index) ? QFontMetrics(TextStyles::font(TextStyle::Caption)).height() : 0);
    return QSize(option.rect.width() > 0 ? option.rect.width() : 200, qMax(kIconSize, text) + 2 * kVerticalMargin);
}

void QuickOpenRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const bool highlighted = option.state & QStyle::State_Selected;
    const QPalette& palette = option.palette;
    // The view uses one painter for its rows, so the font and pen set below must not carry over to
    // the next.
    painter->save();
    if (highlighted)
        painter->fillRect(option.rect, palette.color(QPalette::Highlight));
    const QRect content = option.rect.adjusted(kSideMargin, kVerticalMargin, -kSideMargin, -kVerticalMargin);

    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    const QRect iconRect(content.left(), content.top() + (content.height() - kIconSize) / 2, kIconSize, kIconSize);
    if (!icon.isNull())
        icon.paint(painter, iconRect, Qt::AlignCenter, highlighted ? QIcon::Selected : QIcon::Normal);

    const QFont caption = TextStyles::font(TextStyle::Caption);
    const QFontMetrics titleMetrics(option.font), captionMetrics(caption);
    const QString category = index.data(CategoryRole).toString();
    const int categoryWidth = category.isEmpty() ? 0 : captionMetrics.horizontalAdvance(category);
    // QRect::right() is left + width - 1, hence the + 1 here and below: with the content at 14 the
    // icon's right() is 35 and the text starts at 46.
    const int textLeft = iconRect.right() + 1 + kSpacing;
    const int textRight = content.right() + 1 - (categoryWidth > 0 ? categoryWidth + kSpacing : 0);
    // The category keeps its full width and the title and subtitle give way to it; in a very
    // narrow row that would leave them a negative width.
    const int textWidth = qMax(0, textRight - textLeft);
    const QString subtitle = index.data(SubtitleRole).toString();
    const int textHeight = titleMetrics.height() + (subtitle.isEmpty() ? 0 : captionMetrics.height());
    const int top = content.top() + (content.height() - textHeight) / 2;

    painter->setFont(option.font);
    painter->setPen(palette.color(highlighted ? QPalette::HighlightedText : QPalette::Text));
    TextStyles::drawLine(
        painter, titleMetrics, QRect(textLeft, top, textWidth, titleMetrics.height()), index.data(Qt::DisplayRole).toString());
    painter->setFont(caption);
    painter->setPen(secondary(palette, highlighted));
    if (!subtitle.isEmpty()) {
        TextStyles::drawLine(painter, captionMetrics,
            QRect(textLeft, top + titleMetrics.height(), textWidth, captionMetrics.height()), subtitle, Qt::AlignLeft,
            Qt::ElideLeft);
    }
    if (categoryWidth > 0) {
        TextStyles::drawLine(painter, captionMetrics,
            QRect(content.right() + 1 - categoryWidth, content.top(), categoryWidth, content.height()), category, Qt::AlignRight);
    }
    painter->restore();
}
