/*
 * A table of files that turns mouse and keyboard input into signals for opening, menus and
 * activation, and leaves the work to its receivers. Rows become URLs through the file model, so
 * setFileModel() comes before any use. Drags carry the selected rows out; drops are taken only on
 * folder rows and passed through FileDrops to the model's pane.
 */
#include "FileTableView.h"

#include "FileDrops.h"
#include "FileItemModel.h"
#include "FileListDelegate.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QHeaderView>
#include <QMimeData>

FileTableView::FileTableView(QWidget* parent)
    : QTableView(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setShowGrid(false);
    setWordWrap(false);
    setAlternatingRowColors(false);
    setSortingEnabled(true);
    // No click or key starts editing in place, which leaves double click and Return free for
    // opening.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    // The drag handlers below do not call the base class, which would position the indicator.
    setDropIndicatorShown(false);
    setDefaultDropAction(Qt::MoveAction);
    // Tab moves the focus out of the table instead of going from cell to cell.
    setTabKeyNavigation(false);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    setFrameShape(QFrame::NoFrame);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsMovable(false);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setMinimumSectionSize(70);
    m_delegate = new FileListDelegate(this);
    setItemDelegate(m_delegate);
}

// The model must not be null: its sort state is read at once to set the header's arrow.
void FileTableView::setFileModel(FileItemModel* model)
{
    m_model = model;
    setModel(model);
    QHeaderView* header = horizontalHeader();
    header->setSortIndicator(model->sortColumn(), model->sortOrder());
    // Ideal widths; the name column takes what is left over.
    header->setSectionResizeMode(FileItemModel::NameColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(FileItemModel::ModifiedColumn, QHeaderView::Interactive);
    header->setSectionResizeMode(FileItemModel::KindColumn, QHeaderView::Interactive);
    header->setSectionResizeMode(FileItemModel::SizeColumn, QHeaderView::Interactive);
    header->resizeSection(FileItemModel::ModifiedColumn, 140);
    header->resizeSection(FileItemModel::KindColumn, 150);
    header->resizeSection(FileItemModel::SizeColumn, 90);
    // Each column keeps its own minimum width when the user drags its edge.
    connect(header, &QHeaderView::sectionResized, this, [header](int section, int, int size) {
        // Indexed by section number, so the figures must follow the model's column order. If
        // section 1 is interactive and dragged to 80, it goes back to 110; that resize signals
        // again, but 110 is no longer below the minimum, so it stops there. A stretched column is
        // skipped, as the header sets its width.
        static constexpr int minimum[FileItemModel::ColumnCount] = { 180, 110, 100, 70 };
        if (section >= 0 && section < FileItemModel::ColumnCount && size < minimum[section]
            && header->sectionResizeMode(section) == QHeaderView::Interactive)
            header->resizeSection(section, minimum[section]);
    });
    // Applies the delegate's present size again, so that the row height is set from the start.
    setIconSide(m_delegate->iconSize());
}

void FileTableView::setIconSide(int side)
{
    m_delegate->setIconSize(side);
    // Row sections are fixed, so this default is what gives rows their height; it has to follow
    // each change of icon size.
    verticalHeader()->setDefaultSectionSize(m_delegate->rowHeight(font(), false));
    viewport()->update();
}

// The selection has one index per cell, so a row turns up several times; the set keeps its URL
// once. Empty before a model is set.
QSet<QUrl> FileTableView::selectedUrls() const
{
    QSet<QUrl> urls;
    if (!m_model || !selectionModel())
        return urls;
    for (const QModelIndex& i : selectionModel()->selectedIndexes())
        urls.insert(m_model->urlAt(i.row()));
    return urls;
}

void FileTableView::mousePressEvent(QMouseEvent* event)
{
    // Sent before the base class handles the press, so directly connected receivers run while the
    // old selection still stands.
    emit activated();
    QTableView::mousePressEvent(event);
}

void FileTableView::contextMenuEvent(QContextMenuEvent* event)
{
    // A menu opened from the keyboard concerns the current row, wherever the pointer is, so the
    // centre of its cell stands in for the click.
    const QPoint pos = event->reason() == QContextMenuEvent::Mouse ? event->pos() : visualRect(currentIndex()).center();
    const QModelIndex index = indexAt(pos);
    if (!index.isValid()) {
        emit blankMenuRequested(event->globalPos());
        return;
    }
    const QUrl url = m_model->urlAt(index.row());
    // A right click on a selected row concerns the selection; on another row that row alone.
    const QSet<QUrl> selected = selectedUrls();
    emit fileMenuRequested(selected.contains(url) ? selected : QSet<QUrl> { url }, event->globalPos());
}

void FileTableView::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && event->button() == Qt::LeftButton) {
        // Opens the whole selection, not just the row clicked; that row is used alone only when
        // nothing is selected.
        const QSet<QUrl> urls = selectedUrls();
        emit openRequested(urls.isEmpty() ? QSet<QUrl> { m_model->urlAt(index.row()) } : urls);
        return;
    }
    QTableView::mouseDoubleClickEvent(event);
}

void FileTableView::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        const QSet<QUrl> urls = selectedUrls();
        // With nothing selected the key is still used up here and does not reach the base class.
        if (!urls.isEmpty())
            emit openRequested(urls);
        return;
    }
    // Home and End go to the first and last row: columns are never a place to go to.
    if ((event->key() == Qt::Key_Home || event->key() == Qt::Key_End) && event->modifiers() == Qt::NoModifier && m_model
        && m_model->rowCount() > 0) {
        // Keeps the current column; with no current index the column is -1, and 0 is used instead.
        const QModelIndex target = m_model->index(event->key() == Qt::Key_Home ? 0 : m_model->rowCount() - 1,
            currentIndex().column() < 0 ? 0 : currentIndex().column());
        // The selection model does not apply the view's row behaviour by itself, so the Rows flag
        // is needed to select more than one cell.
        selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        scrollTo(target);
        return;
    }
    QTableView::keyPressEvent(event);
}

void FileTableView::startDrag(Qt::DropActions supportedActions)
{
    QModelIndexList rows;
    // Reduces the selected cells to one index per row, so each file enters the drag data once.
    QSet<int> seen;
    for (const QModelIndex& i : selectionModel()->selectedIndexes())
        if (!seen.contains(i.row())) {
            seen.insert(i.row());
            rows.append(m_model->index(i.row(), FileItemModel::NameColumn));
        }
    if (rows.isEmpty() || !m_model)
        return;
    // Qt deletes the drag object itself when the drag is over.
    auto* drag = new QDrag(this);
    drag->setMimeData(m_model->mimeData(rows));
    // The first row's icon stands for the whole drag, however many files it carries.
    const QIcon icon = rows.first().data(FileItemModel::IconRole).value<QIcon>();
    drag->setPixmap(icon.pixmap(32, 32));
    // The receiving pane moves or copies the files itself: nothing is removed here.
    drag->exec(supportedActions, Qt::MoveAction);
}

// Returns an invalid URL for blank space and for rows that are not folders; the drag handlers take
// that as "no drop here".
QUrl FileTableView::folderAt(const QPoint& pos) const
{
    const QModelIndex index = indexAt(pos);
    if (!index.isValid() || !m_model || !index.data(FileItemModel::IsDirectoryRole).toBool())
        return {};
    return m_model->urlAt(index.row());
}

void FileTableView::dragEnterEvent(QDragEnterEvent* event)
{
    if (FileDrops::urls(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    // Files are accepted anywhere on entry, because Qt sends move events only to a widget that
    // accepted the entry. The row is judged on each move.
    event->accept();
}

void FileTableView::dragMoveEvent(QDragMoveEvent* event)
{
    if (FileDrops::urls(event->mimeData()).isEmpty() || !folderAt(event->position().toPoint()).isValid()) {
        event->ignore();
        return;
    }
    FileDrops::acceptMove(event);
}

void FileTableView::dragLeaveEvent(QDragLeaveEvent* event)
{
    event->accept();
}

void FileTableView::dropEvent(QDropEvent* event)
{
    // Looked up again at the drop itself, so the destination is the row under the pointer at that
    // moment.
    const QUrl folder = folderAt(event->position().toPoint());
    if (!folder.isValid() || !m_model) {
        event->ignore();
        return;
    }
    // The result is not needed here, since FileDrops has already accepted or ignored the event.
    FileDrops::drop(m_model->pane(), event, folder);
}
