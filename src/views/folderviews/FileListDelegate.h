#pragma once

#include <QStyledItemDelegate>

// Draws the cells of the table: the name cell as icon (or thumbnail), the name at the
// item's opacity, under it the parent folder while a search is shown, and the tag dots
// at the trailing edge; the other columns as one line of secondary text. Everything
// drawn comes from the row model; names are always plain text.
class FileListDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit FileListDelegate(QObject* parent = nullptr);

    // The side of row icons, never below 16.
    void setIconSize(int size) { m_iconSize = qMax(16, size); }
    int iconSize() const { return m_iconSize; }
    int rowHeight(const QFont& font, bool twoLines) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(
        QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option, const QModelIndex& index) override;

private:
    int m_iconSize = 16;
};
