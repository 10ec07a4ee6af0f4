/*
 * Shared drop handling for the folder views: the dragged URLs are filtered, Ctrl chooses between
 * copy and move, and the pane does the transfer. The pane's answer decides whether the event is
 * accepted.
 */
#include "FileDrops.h"

#include "core/files/FileBrowserModel.h"

#include <QDropEvent>
#include <QMimeData>

QList<QUrl> FileDrops::urls(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return {};
    QList<QUrl> out;
    // A relative URL has no base here to resolve it against, so it is left out.
    for (const QUrl& url : data->urls())
        if (url.isValid() && !url.isRelative())
            out.append(url);
    return out;
}

bool FileDrops::copyRequested(const QDropEvent* event)
{
    return event->modifiers().testFlag(Qt::ControlModifier);
}

void FileDrops::acceptMove(QDragMoveEvent* event)
{
    event->setDropAction(copyRequested(event) ? Qt::CopyAction : Qt::MoveAction);
    // A source that does not offer the wanted action is shown a copy instead.
    if (!(event->possibleActions() & event->dropAction()))
        event->setDropAction(Qt::CopyAction);
    event->accept();
}

bool FileDrops::drop(FileBrowserModel* pane, QDropEvent* event, const QUrl& destination)
{
    const QList<QUrl> dropped = urls(event->mimeData());
    if (!pane || dropped.isEmpty() || !destination.isValid()) {
        event->ignore();
        return false;
    }
    const bool accepted = pane->transfer(dropped, destination, copyRequested(event));
    if (accepted) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
    return accepted;
}
