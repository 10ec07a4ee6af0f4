#pragma once

#include <QList>
#include <QUrl>
#include <Qt>

class QAbstractItemView;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QIcon;
class QMimeData;
class QWidget;
class FileBrowserModel;
class FileItemModel;

// What every drop target of the folder views does with dropped files: Ctrl held at the
// moment of the drop copies, and so does a source that doesn't allow a move; otherwise the
// files are moved. The pane moves or copies the files itself: another application is
// answered "copy" at every step of its drag, so it never deletes its original. The drop
// counts as accepted exactly when the pane's transfer takes something on.
namespace FileDrops
{
// The URLs a drag carries (text/uri-list) that can be transferred: local files and the
// program's remote schemes (sftp, ftp, ftpes, ftps, dav, davs, s3). Anything else, such
// as a web link, is left out; a drag that carries nothing else is refused.
QList<QUrl> urls(const QMimeData* data);
bool copyRequested(const QDropEvent* event);
// Accepts the drag with the action its source is told: for the program's own drags the one
// it will get (copy with Ctrl, else move), for another application's always copy; a foreign
// drag that offers no copy is refused.
void acceptMove(QDragMoveEvent* event);
// A drag that carries file URLs is let in; where it may land is decided as it moves.
void enter(QDragEnterEvent* event);
// Over `folder` the drag is accepted with the action it will get; over anything else
// (an invalid URL: a file, the empty area) it is refused.
void moveOver(QDragMoveEvent* event, const QUrl& folder);
// Drags `urls` out of `source`, showing `icon` at `side` pixels. The receiver moves or
// copies the files itself: the source never removes anything.
void startDrag(QWidget* source, const QList<QUrl>& urls, const QIcon& icon, int side, Qt::DropActions actions);
// Transfers the dropped files into `destination` through `pane`. The event is answered
// with the copy action even for a move: the pane moves the files itself, so the source
// of the drag must never delete anything.
bool drop(FileBrowserModel* pane, QDropEvent* event, const QUrl& destination);

// The same for a view of a pane's items: the drag carries the selection, with the first
// selected item's icon; a drop lands only on a folder under the pointer (the empty area
// takes none).
void startDragOfSelection(QAbstractItemView* view, FileItemModel* model, int side, Qt::DropActions actions);
void moveOverItem(QAbstractItemView* view, FileItemModel* model, QDragMoveEvent* event);
bool dropOnItem(QAbstractItemView* view, FileItemModel* model, QDropEvent* event);
} // namespace FileDrops
