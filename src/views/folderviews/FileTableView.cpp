#include "views/folderviews/FileTableView.h"

#include "views/folderviews/FileDrops.h"
#include "views/folderviews/FileItemModel.h"
#include "views/folderviews/FileListDelegate.h"

#include <QContextMenuEvent>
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
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDropIndicatorShown(false);
    setDefaultDropAction(Qt::MoveAction);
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
        static constexpr int minimum[FileItemModel::ColumnCount] = { 180, 110, 100, 70 };
        if (section >= 0 && section < FileItemModel::ColumnCount && size < minimum[section]
            && header->sectionResizeMode(section) == QHeaderView::Interactive)
            header->resizeSection(section, minimum[section]);
    });
    setIconSide(m_delegate->iconSize());
}

void FileTableView::setIconSide(int side)
{
    m_delegate->setIconSize(side);
    verticalHeader()->setDefaultSectionSize(m_delegate->rowHeight(font(), false));
    viewport()->update();
}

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
    emit activated();
    QTableView::mousePressEvent(event);
}

void FileTableView::contextMenuEvent(QContextMenuEvent* event)
{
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
        if (!urls.isEmpty())
            emit openRequested(urls);
        return;
    }
    // Home and End go to the first and last row: columns are never a place to go to.
    if ((event->key() == Qt::Key_Home || event->key() == Qt::Key_End) && event->modifiers() == Qt::NoModifier && m_model
        && m_model->rowCount() > 0) {
        const QModelIndex target = m_model->index(event->key() == Qt::Key_Home ? 0 : m_model->rowCount() - 1,
            currentIndex().column() < 0 ? 0 : currentIndex().column());
        selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        scrollTo(target);
        return;
    }
    QTableView::keyPressEvent(event);
}

void FileTableView::startDrag(Qt::DropActions supportedActions)
{
    if (!m_model)
        return;
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    const QList<QUrl> urls = m_model->urlsOf(selected);
    if (urls.isEmpty())
        return;
    const QIcon icon = m_model->index(m_model->rowOf(urls.first()), 0).data(FileItemModel::IconRole).value<QIcon>();
    FileDrops::startDrag(this, urls, icon, 32, supportedActions);
}

void FileTableView::dragEnterEvent(QDragEnterEvent* event)
{
    FileDrops::enter(event);
}

void FileTableView::dragMoveEvent(QDragMoveEvent* event)
{
    FileDrops::moveOver(event, m_model ? m_model->folderAt(indexAt(event->position().toPoint())) : QUrl());
}

void FileTableView::dragLeaveEvent(QDragLeaveEvent* event)
{
    event->accept();
}

void FileTableView::dropEvent(QDropEvent* event)
{
    const QUrl folder = m_model ? m_model->folderAt(indexAt(event->position().toPoint())) : QUrl();
    FileDrops::drop(m_model ? m_model->pane() : nullptr, event, folder);
}
