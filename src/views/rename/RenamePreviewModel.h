#pragma once

#include <QAbstractListModel>

class MultiRenameModel;

// The rows of the rename sheet's preview, one per item in listing order, read straight
// from the sheet's model; the delegate draws them. Rows cost nothing until shown.
class RenamePreviewModel final : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        NewNameRole = Qt::UserRole + 1,
        StatusRole, // int(RenameStatus::Kind)
        MessageRole,
        IconRole,
    };

    explicit RenamePreviewModel(MultiRenameModel* model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Whether any row carries a message: rows then make room for a second line.
    bool hasMessages() const { return m_hasMessages; }

private:
    MultiRenameModel* m_model;
    bool m_hasMessages = false;
};
