#include "views/rename/RenamePreviewDelegate.h"

#include "core/rename/RenameResult.h"
#include "views/base/StatusSymbols.h"
#include "views/base/TextStyle.h"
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
    if (m_model->hasMessages())
        height = callout.height() + QFontMetrics(TextStyles::font(TextStyle::Caption2)).height();
    return QSize(200, height + 2 * kVertical + 1);
}

void RenamePreviewDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    const QPalette& palette = option.palette;
    const QRect row = option.rect.adjusted(kSide, kVertical, -kSide, -kVertical - 1);
    const auto status = RenameStatus::Kind(index.data(RenamePreviewModel::StatusRole).toInt());
    const bool unchanged = status == RenameStatus::Kind::unchanged;
    const bool problem = status == RenameStatus::Kind::conflict || status == RenameStatus::Kind::invalid;

    const QFont callout = TextStyles::font(TextStyle::Callout);
    const QFontMetrics metrics(callout);
    const int lineTop = row.top();
    const int lineHeight = std::max(metrics.height(), kIcon);
    const QRect firstLine(row.left(), lineTop, row.width(), m_model->hasMessages() ? metrics.height() : lineHeight);

    const QIcon icon = index.data(RenamePreviewModel::IconRole).value<QIcon>();
    icon.paint(painter, QRect(row.left(), firstLine.center().y() - kIcon / 2, kIcon, kIcon));

    const QString arrow = QStringLiteral("→");
    const int arrowWidth = metrics.horizontalAdvance(arrow);
    const int flexible = std::max(0, row.width() - kIcon - arrowWidth - kStatus - 4 * kSpacing);
    const int nameWidth = flexible / 2;
    int x = row.left() + kIcon + kSpacing;

    painter->setFont(callout);
    painter->setPen(unchanged ? TextStyles::secondaryText(palette) : palette.color(QPalette::Text));
    TextStyles::drawLine(painter, metrics, QRect(x, firstLine.top(), nameWidth, firstLine.height()),
        index.data(Qt::DisplayRole).toString(), Qt::AlignLeft, Qt::ElideMiddle);
    x += nameWidth + kSpacing;
    painter->setPen(StatusSymbols::tertiary(palette));
    TextStyles::drawLine(painter, metrics, QRect(x, firstLine.top(), arrowWidth, firstLine.height()), arrow);
    x += arrowWidth + kSpacing;

    QFont newFont = callout;
    if (!unchanged)
        newFont.setWeight(QFont::DemiBold);
    const QFontMetrics newMetrics(newFont);
    painter->setFont(newFont);
    painter->setPen(unchanged ? TextStyles::secondaryText(palette) : problem ? StatusSymbols::red() : StatusSymbols::green());
    const int newWidth = flexible - nameWidth;
    TextStyles::drawLine(painter, newMetrics, QRect(x, firstLine.top(), newWidth, firstLine.height()),
        index.data(RenamePreviewModel::NewNameRole).toString(), Qt::AlignLeft, Qt::ElideMiddle);
    if (problem) {
        const QFont caption = TextStyles::font(TextStyle::Caption2);
        const QFontMetrics captionMetrics(caption);
        painter->setFont(caption);
        painter->setPen(StatusSymbols::red());
        TextStyles::drawLine(painter, captionMetrics, QRect(x, firstLine.bottom() + 1, newWidth, captionMetrics.height()),
            index.data(RenamePreviewModel::MessageRole).toString());
    }

    const QRect mark(row.right() + 1 - kStatus, firstLine.top(), kStatus, firstLine.height());
    if (problem)
        StatusSymbols::draw(painter, mark, StatusSymbols::Symbol::warning, palette);
    else if (status == RenameStatus::Kind::ok)
        StatusSymbols::draw(painter, mark, StatusSymbols::Symbol::check, palette);

    // The divider under the row.
    painter->setPen(palette.color(QPalette::Midlight));
    painter->drawLine(option.rect.left(), option.rect.bottom(), option.rect.right(), option.rect.bottom());
    painter->restore();
}
