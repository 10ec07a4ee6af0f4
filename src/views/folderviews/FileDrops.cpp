#include "views/folderviews/FileDrops.h"

#include "core/files/FileBrowserModel.h"
#include "views/folderviews/FileItemModel.h"

#include <QAbstractItemView>

#include <QDrag>
#include <QDropEvent>
#include <QIcon>
#include <QMimeData>
#include <QWidget>

QList<QUrl> FileDrops::urls(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return {};
    return FileBrowserModel::transferable(data->urls());
}

namespace
{
// A drag this program started: its source never deletes anything, whatever the answer.
bool fromThisProgram(const QDropEvent* event)
{
    return event->source() != nullptr;
}

// Another application is answered "copy" at every step, so that it never deletes its file
// because of a drop: the pane moves the files itself where a move is wanted. A source that
// offers no copy at all can't be answered safely and is refused.
bool answerable(const QDropEvent* event)
{
    return fromThisProgram(event) || event->possibleActions().testFlag(Qt::CopyAction);
}

// Accepts `event` with the action the source is told, or refuses it.
void answer(QDropEvent* event)
{
    if (!answerable(event)) {
        event->ignore();
        return;
    }
    const bool move = fromThisProgram(event) && !FileDrops::copyRequested(event);
    event->setDropAction(move ? Qt::MoveAction : Qt::CopyAction);
    event->accept();
}
} // namespace

bool FileDrops::copyRequested(const QDropEvent* event)
{
    // A source that doesn't allow a move gets a copy, Ctrl or not.
    return event->modifiers().testFlag(Qt::ControlModifier) || !event->possibleActions().testFlag(Qt::MoveAction);
}

void FileDrops::acceptMove(QDragMoveEvent* event)
{
    answer(event);
}

bool FileDrops::drop(FileBrowserModel* pane, QDropEvent* event, const QUrl& destination)
{
    const QList<QUrl> dropped = urls(event->mimeData());
    if (!pane || dropped.isEmpty() || !destination.isValid() || !answerable(event)) {
        event->ignore();
        return false;
    }
    const bool accepted = pane->transfer(dropped, destination, copyRequested(event), FileBrowserModel::Asked::byDrop);
    if (accepted) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
    return accepted;
}

void FileDrops::enter(QDragEnterEvent* event)
{
    if (urls(event->mimeData()).isEmpty())
        event->ignore();
    else
        answer(event);
}

void FileDrops::moveOver(QDragMoveEvent* event, const QUrl& folder)
{
    if (!folder.isValid() || urls(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    acceptMove(event);
}

void FileDrops::startDrag(QWidget* source, const QList<QUrl>& dragged, const QIcon& icon, int side, Qt::DropActions actions)
{
    if (dragged.isEmpty())
        return;
    auto* data = new QMimeData;
    data->setUrls(dragged);
    auto* drag = new QDrag(source);
    drag->setMimeData(data);
    drag->setPixmap(icon.pixmap(side, side));
    drag->exec(actions, Qt::MoveAction);
}

void FileDrops::startDragOfSelection(QAbstractItemView* view, FileItemModel* model, int side, Qt::DropActions actions)
{
    if (!model)
        return;
    const QList<QUrl> urls = model->urlsOf(view->selectionModel()->selectedIndexes());
    if (urls.isEmpty())
        return;
    const QIcon icon = model->index(model->rowOf(urls.first()), 0).data(FileItemModel::IconRole).value<QIcon>();
    startDrag(view, urls, icon, side, actions);
}

void FileDrops::moveOverItem(QAbstractItemView* view, FileItemModel* model, QDragMoveEvent* event)
{
    moveOver(event, model ? model->folderAt(view->indexAt(event->position().toPoint())) : QUrl());
}

bool FileDrops::dropOnItem(QAbstractItemView* view, FileItemModel* model, QDropEvent* event)
{
    const QUrl folder = model ? model->folderAt(view->indexAt(event->position().toPoint())) : QUrl();
    return drop(model ? model->pane() : nullptr, event, folder);
}
