#include "views/rename/RenamePreviewModel.h"

#include "core/files/FileItem.h"
#include "core/rename/MultiRenameModel.h"
#include "platform/FileOps.h"
#include "views/base/PlainText.h"
#include "views/base/ShellIcons.h"

#include <QIcon>

RenamePreviewModel::RenamePreviewModel(MultiRenameModel* model, QObject* parent)
    : QAbstractListModel(parent)
    , m_model(model)
{
    auto update = [this] {
        // Every recompute may change every row; the list is replaced as one.
        beginResetModel();
        m_hasMessages = m_model->problemCount() > 0;
        endResetModel();
    };
    connect(m_model, &MultiRenameModel::resultsChanged, this, update);
    m_hasMessages = m_model->problemCount() > 0;
}

int RenamePreviewModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_model->results().size());
}

QVariant RenamePreviewModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_model->results().size())
        return {};
    const RenameResult& r = m_model->results().at(index.row());
    switch (role) {
    // A byte of a name that is not UTF-8 is shown as U+FFFD.
    case Qt::DisplayRole:
        return FileOps::displayPath(r.source.name);
    case Qt::ToolTipRole: {
        const QString shown = FileOps::displayPath(r.newName);
        return PlainText::toolTip(r.status.message.isEmpty() ? shown : shown + QLatin1Char('\n') + r.status.message);
    }
    case NewNameRole:
        return FileOps::displayPath(r.newName);
    case StatusRole:
        return int(r.status.kind);
    case MessageRole:
        return r.status.message;
    case IconRole: {
        // The icon of the item's type, asked for only when its row is drawn.
        FileItem item;
        item.url = r.source.url;
        item.name = FileOps::displayPath(r.source.name);
        item.isDirectory = r.source.isDirectory;
        return ShellIcons::file(item);
    }
    default:
        return {};
    }
}
