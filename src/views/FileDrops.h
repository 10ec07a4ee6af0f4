#pragma once

#include <QList>
#include <QUrl>

class QDropEvent;
class QDragMoveEvent;
class QMimeData;
class FileBrowserModel;

// What every drop target of the folder views does with dropped files: Ctrl held at the
// moment of the drop copies, otherwise the files are moved, and the drop counts as
// accepted exactly when the pane's transfer takes something on.
namespace FileDrops
{
// The file URLs a drag carries (text/uri-list); empty for anything else.
QList<QUrl> urls(const QMimeData* data);
bool copyRequested(const QDropEvent* event);
// Offers the drag the action it will get (copy with Ctrl, else move) and accepts it.
void acceptMove(QDragMoveEvent* event);
// Transfers the dropped files into `destination` through `pane`. The event is answered
// with the copy action even for a move: the pane moves the files itself, so the source
// of the drag must never delete anything.
bool drop(FileBrowserModel* pane, QDropEvent* event, const QUrl& destination);
} // namespace FileDrops
