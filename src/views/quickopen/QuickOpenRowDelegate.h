#pragma once

#include <QStyledItemDelegate>

// One row of the command palette: the entry's icon in a 22-point frame, its title with
// its subtitle below (cut at its head, so that the end of a long path stays visible), and
// the title of its kind at the side. The highlighted row is drawn in the accent colour
// with white text. Rows without a subtitle are one line high.
class QuickOpenRowDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
public:
    // The item data the row reads besides its text (the title) and its icon.
    enum Role { SubtitleRole = Qt::UserRole + 10, CategoryRole };

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The subtitle as it is drawn in `width` pixels of the caption font: whole, or with its
    // beginning replaced by an ellipsis.
    static QString shownSubtitle(const QString& subtitle, int width);
};
