/*
 * Paints the cells of the file table from the roles of FileItemModel and answers tool tips for the
 * marks it draws. In the name cell, space is shared out from both ends: the icon at the left, the
 * Git badge and then the tag dots at the right, and the text in what remains. helpEvent() works
 * out the places of badge and dots again from the same margins, so a change to the layout in
 * paint() must be made there too. Row height depends on whether the model gives a parent path, the
 * same test that makes paint() draw two lines.
 */
#include "views/folderviews/FileListDelegate.h"

#include "views/base/PlainText.h"
#include "views/base/TextStyle.h"
#include "views/base/TextTone.h"
#include "views/folderviews/FileItemModel.h"
#include "views/folderviews/TagDots.h"
#include "views/folderviews/ThumbnailView.h"
#include "views/git/GitBadgeView.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

namespace
{
std::optional<GitBadge> gitBadgeOf(const QModelIndex& index)
{
    const QVariant raw = index.data(FileItemModel::GitBadgeRole);
    // The validity test comes first because toInt() on an invalid variant gives 0, which would
    // pass for a badge value.
    return raw.isValid() ? gitBadgeFromRaw(raw.toInt()) : std::nullopt;
}
} // namespace

FileListDelegate::FileListDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

int FileListDelegate::rowHeight(const QFont& font, bool twoLines) const
{
    const QFontMetrics fm(font);
    int text = fm.height();
    // Two lines keep a little air between them and the row's edges, so the folder's
    // descenders are not cut by the next row.
    if (twoLines)
        text += QFontMetrics(TextStyles::font(TextStyle::Caption2)).height() + 4;
    return qMax(m_iconSize, text) + 4;
}

QSize FileListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The model gives the parent path for every column, so all cells of a row ask for the same
    // height. The width of 120 is a fixed hint that does not depend on the text.
    const bool twoLines = !index.data(FileItemModel::ParentPathRole).toString().isEmpty();
    return QSize(120, rowHeight(option.font, twoLines));
}

void FileListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Background and selection as the style draws them. The cell's text and icon are
    // drawn below, so the style is not asked to gather them (a date formatted and an icon
    // looked up twice per cell would cost more than the drawing).
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, painter, widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    const QColor primary = option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    // What the row's texts lie on: each colour is made readable on it, in whatever look.
    const QColor ground = option.palette.color(group,
        selected                                                ? QPalette::Highlight
            : option.features & QStyleOptionViewItem::Alternate ? QPalette::AlternateBase
                                                                : QPalette::Base);
    // On the highlight, secondary text takes the primary colour instead of a softened one.
    const QColor secondary = selected ? primary : TextTones::colour(TextTone::secondary, primary, ground);
    // The side margin of 4 is repeated in helpEvent() to find the badge and the dots.
    const QRect r = option.rect.adjusted(4, 0, -4, 0);
    const double opacity = index.data(FileItemModel::OpacityRole).toDouble();

    // Pen, font, opacity and render hint change below, and the painter goes on to other cells:
    // each way out must restore it.
    painter->save();
    if (index.column() != FileItemModel::NameColumn) {
        painter->setPen(secondary);
        painter->setFont(option.font);
        const auto align = Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt());
        TextStyles::drawLine(painter, option.fontMetrics, r, index.data(Qt::DisplayRole).toString(), align);
        painter->restore();
        return;
    }

    // Icon or thumbnail.
    const QRect iconRect(r.left(), r.top() + (r.height() - m_iconSize) / 2, m_iconSize, m_iconSize);
    // Asking for the thumbnail also starts its loading when it is not cached; until then the image
    // is null and the icon is drawn.
    const QImage thumb = index.data(FileItemModel::ThumbnailRole).value<QImage>();
    painter->setOpacity(opacity);
    if (!thumb.isNull()) {
        // The size is taken without the pixel ratio: 400 × 200 pixels at ratio 2 count as 200 ×
        // 100, which in a 32-point square becomes 32 × 16, with 8 points free above and below.
        // Smaller pictures are enlarged to fit.
        const QSizeF logical = thumb.deviceIndependentSize();
        const QSizeF fitted = logical.scaled(QSizeF(iconRect.size()), Qt::KeepAspectRatio);
        const QRectF target(iconRect.left() + (iconRect.width() - fitted.width()) / 2,
            iconRect.top() + (iconRect.height() - fitted.height()) / 2, fitted.width(), fitted.height());
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(target, thumb);
    } else {
        const QIcon icon = index.data(FileItemModel::IconRole).value<QIcon>();
        ThumbnailView::paintIcon(painter, icon, iconRect);
    }

    // Git badge and tag dots at the trailing edge.
    const std::optional<GitBadge> badge = gitBadgeOf(index);
    const int badgeWidth = GitBadgeView::draws(badge) ? GitBadgeView::side + 4 : 0;
    // Only the picture is drawn translucent. Badge and dots stay at full strength, and the name is
    // faded through its colour instead.
    painter->setOpacity(1.0);
    if (badgeWidth > 0)
        GitBadgeView::paint(painter, GitBadgeView::trailingRect(r), *badge);
    const QList<FileTag> tags = index.data(FileItemModel::TagsRole).value<QList<FileTag>>();
    // QRect::right() is the last pixel inside, hence the + 1 below: with right 199, badge width 20
    // and dots 30 wide, the dots start at 150 and end at 179, just before the badge's strip.
    const int dotsWidth = TagDots::width(tags);
    if (dotsWidth > 0)
        TagDots::paint(
            painter, r.right() - badgeWidth - dotsWidth + 1, r.center().y(), tags, option.palette.color(QPalette::Base));

    // Name, and the parent folder under it while a search is shown.
    const int textLeft = iconRect.right() + 1 + 6;
    const int textRight = r.right() - badgeWidth - (dotsWidth > 0 ? dotsWidth + 4 : 0);
    // In a very narrow column the marks may leave no room; the width then stops at 0 and does not
    // turn negative.
    const int textWidth = qMax(0, textRight - textLeft);
    const QString parentPath = index.data(FileItemModel::ParentPathRole).toString();
    const QString name = index.data(Qt::DisplayRole).toString();
    // A cut or Git-ignored item's name is faded as its icon is, yet still stands out.
    painter->setPen(TextTones::faded(primary, ground, opacity));
    painter->setFont(option.font);
    if (parentPath.isEmpty()) {
        TextStyles::drawLine(painter, option.fontMetrics, QRect(textLeft, r.top(), textWidth, r.height()), name);
    } else {
        const QFont small = TextStyles::font(TextStyle::Caption2);
        const QFontMetrics sfm(small);
        const int total = option.fontMetrics.height() + sfm.height();
        // Centres both lines as one block: heights 15 and 12 in a row of 35 leave 8, so the first
        // line starts 4 below the top.
        const int top = r.top() + (r.height() - total) / 2;
        TextStyles::drawLine(painter, option.fontMetrics, QRect(textLeft, top, textWidth, option.fontMetrics.height()), name);
        painter->setFont(small);
        painter->setPen(TextTones::faded(secondary, ground, opacity));
        // The path is cut at its start, so the nearest folder's name stays readable.
        TextStyles::drawLine(painter, sfm, QRect(textLeft, top + option.fontMetrics.height(), textWidth, sfm.height()),
            parentPath, Qt::AlignLeft, Qt::ElideLeft);
    }
    painter->restore();
}

bool FileListDelegate::helpEvent(
    QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (event->type() == QEvent::ToolTip && index.column() == FileItemModel::NameColumn) {
        const std::optional<GitBadge> badge = gitBadgeOf(index);
        const QRect row = option.rect.adjusted(4, 0, -4, 0);
        // The badge's area is widened by 2 on each side to be easier to hit. It is tested before
        // the dots, so it wins where the widened areas overlap.
        if (GitBadgeView::draws(badge) && GitBadgeView::trailingRect(row).adjusted(-2, -2, 2, 2).contains(event->pos())) {
            QToolTip::showText(event->globalPos(), gitBadgeTitle(*badge), view);
            return true;
        }
        const QList<FileTag> tags = index.data(FileItemModel::TagsRole).value<QList<FileTag>>();
        const int badgeWidth = GitBadgeView::draws(badge) ? GitBadgeView::side + 4 : 0;
        // The right margin grows by the badge's width, as in paint(), so the area follows the dots
        // when a badge pushes them left.
        const QRect dots = TagDots::rect(option.rect.adjusted(4, 0, -4 - badgeWidth, 0), tags);
        if (!tags.isEmpty() && dots.adjusted(-2, -4, 2, 4).contains(event->pos())) {
            QToolTip::showText(event->globalPos(), PlainText::toolTip(TagDots::names(tags)), view);
            return true;
        }
    }
    // Anywhere else in the cell the base class shows the model's tool tip, which is the full name
    // in the name column.
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}
