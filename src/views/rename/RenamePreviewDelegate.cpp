/*
 * Lays out and paints one row of the rename preview. sizeHint and parts reckon with the same
 * constants, the same fonts and the model's hasMessages, so the height asked for a row and the
 * rectangles inside it fit each other; a change to one needs the same change in the other. paint
 * takes its rectangles from parts and its contents from the model's roles, and keeps nothing from
 * one row to the next.
 */
#include "views/rename/RenamePreviewDelegate.h"

#include "core/rename/RenameResult.h"
#include "views/base/StatusSymbols.h"
#include "views/base/TextStyle.h"
#include "views/base/TextTone.h"
#include "views/rename/RenamePreviewModel.h"

#include <QIcon>
#include <QPainter>

namespace
{
constexpr int kSide = 12; // left and right of a row
constexpr int kVertical = 4; // above and below a row
constexpr int kSpacing = 8; // between the parts of a row
constexpr int kIcon = 16;
constexpr int kStatus = 18; // the column of the status mark
} // namespace

RenamePreviewDelegate::RenamePreviewDelegate(RenamePreviewModel* model, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_model(model)
{
}

QSize RenamePreviewDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // Every row has the same height (the list lays out thousands of them at once): two
    // lines while some row shows a problem, one otherwise.
    const QFontMetrics callout(TextStyles::font(TextStyle::Callout));
    int height = std::max(callout.height(), kIcon);
    // With messages the first line is the callout's height alone, here and in parts, without the
    // icon's 16 pixels as a floor. With a callout of 17 pixels and a caption of 13 a row takes 17
    // + 13 + 8 + 1 = 39; without messages, 17 + 8 + 1 = 26.
    if (m_model->hasMessages())
        height = callout.height() + QFontMetrics(TextStyles::font(TextStyle::Caption2)).height();
    // The last pixel is for the divider; parts leaves the same one out of its rectangles.
    return QSize(200, height + 2 * kVertical + 1);
}

RenamePreviewDelegate::Parts RenamePreviewDelegate::parts(const QRect& rect) const
{
    const QRect row = rect.adjusted(kSide, kVertical, -kSide, -kVertical - 1);
    const QFontMetrics metrics(TextStyles::font(TextStyle::Callout));
    const int lineHeight = std::max(metrics.height(), kIcon);
    const QRect firstLine(row.left(), row.top(), row.width(), m_model->hasMessages() ? metrics.height() : lineHeight);
    const int arrowWidth = metrics.horizontalAdvance(QStringLiteral("→"));
    // The four gaps stand between icon, name, arrow, new name and mark. A row 400 wide with an
    // arrow of 14 leaves 376 - 16 - 14 - 18 - 32 = 296, so 148 for each name; an odd pixel goes to
    // the new name, and a row too narrow gives both a width of 0 instead of a negative one.
    const int flexible = std::max(0, row.width() - kIcon - arrowWidth - kStatus - 4 * kSpacing);
    const int nameWidth = flexible / 2;
    const int newWidth = flexible - nameWidth;
    Parts p;
    p.icon = QRect(row.left(), firstLine.center().y() - kIcon / 2, kIcon, kIcon);
    int x = row.left() + kIcon + kSpacing;
    p.name = QRect(x, firstLine.top(), nameWidth, firstLine.height());
    x += nameWidth + kSpacing;
    p.arrow = QRect(x, firstLine.top(), arrowWidth, firstLine.height());
    x += arrowWidth + kSpacing;
    p.newName = QRect(x, firstLine.top(), newWidth, firstLine.height());
    p.message = QRect(x, firstLine.bottom() + 1, newWidth, QFontMetrics(TextStyles::font(TextStyle::Caption2)).height());
    // QRect::right() is the last pixel inside the rectangle, hence the + 1 that makes the mark end
    // flush with the row.
    p.mark = QRect(row.right() + 1 - kStatus, firstLine.top(), kStatus, firstLine.height());
    return p;
}

void RenamePreviewDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    const QPalette& palette = option.palette;
    const auto status = RenameStatus::Kind(index.data(RenamePreviewModel::StatusRole).toInt());
    const bool unchanged = status == RenameStatus::Kind::unchanged;
    const bool problem = status == RenameStatus::Kind::conflict || status == RenameStatus::Kind::invalid;
    const Parts p = parts(option.rect);

    // The colours of the row's texts, each readable on the row as drawn now.
    const QColor text = palette.color(QPalette::Active, QPalette::Text);
    // Nothing is filled with this colour here: it only tells TextTones what the texts stand on.
    const QColor background = palette.color(
        QPalette::Active, option.features & QStyleOptionViewItem::Alternate ? QPalette::AlternateBase : QPalette::Base);
    const QColor secondary = TextTones::colour(TextTone::secondary, text, background);
    const QColor negative = TextTones::colour(TextTone::negative, text, background);

    index.data(RenamePreviewModel::IconRole).value<QIcon>().paint(painter, p.icon);

    const QFont callout = TextStyles::font(TextStyle::Callout);
    const QFontMetrics metrics(callout);
    painter->setFont(callout);
    painter->setPen(unchanged ? secondary : text);
    TextStyles::drawLine(painter, metrics, p.name, index.data(Qt::DisplayRole).toString(), Qt::AlignLeft, Qt::ElideMiddle);
    painter->setPen(secondary);
    TextStyles::drawLine(painter, metrics, p.arrow, QStringLiteral("→"));

    QFont newFont = callout;
    if (!unchanged)
        newFont.setWeight(QFont::DemiBold);
    painter->setFont(newFont);
    painter->setPen(unchanged ? secondary : problem ? negative : TextTones::colour(TextTone::positive, text, background));
    // Measured with the font just set: a demibold name is wider than the callout's metrics say,
    // and would be elided too late.
    TextStyles::drawLine(painter, QFontMetrics(newFont), p.newName, index.data(RenamePreviewModel::NewNameRole).toString(),
        Qt::AlignLeft, Qt::ElideMiddle);
    if (problem) {
        const QFont caption = TextStyles::font(TextStyle::Caption2);
        painter->setFont(caption);
        painter->setPen(negative);
        TextStyles::drawLine(painter, QFontMetrics(caption), p.message, index.data(RenamePreviewModel::MessageRole).toString());
    }

    // An unchanged row gets no mark.
    if (problem)
        StatusSymbols::draw(painter, p.mark, StatusSymbols::Symbol::warning, palette);
    else if (status == RenameStatus::Kind::ok)
        StatusSymbols::draw(painter, p.mark, StatusSymbols::Symbol::check, palette);

    // The divider under the row.
    painter->setPen(palette.color(QPalette::Midlight));
    painter->drawLine(option.rect.left(), option.rect.bottom(), option.rect.right(), option.rect.bottom());
    painter->restore();
}
