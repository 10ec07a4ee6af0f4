#pragma once

#include <QStyledItemDelegate>

class RenamePreviewModel;

// Draws one preview row: the item's icon, its current name, an arrow, the new name in the
// colour of its status with the problem below it, and the status mark.
class RenamePreviewDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit RenamePreviewDelegate(RenamePreviewModel* model, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where a row in `rect` draws each of its parts.
    struct Parts {
        QRect icon, name, arrow, newName, message, mark;
    };
    Parts parts(const QRect& rect) const;

private:
    RenamePreviewModel* m_model;
};
