/*
 * Shows a folder's items as a table whose columns fit themselves to the viewport. Changes in the
 * model lead to scheduleMeasure(), which measures sampled texts on a later turn of the event loop;
 * fitColumns() then shares out the width, the name column taking what the others leave. Dragged
 * widths take the place of measured ones, and m_fitting tells the view's own resizing from the
 * user's. Presses, menus and opening leave as signals carrying sets of URLs, while drags and drops
 * go to FileDrops. setFileModel() has to run before there is anything to measure or fit.
 */
#include "views/folderviews/FileTableView.h"

#include "views/folderviews/FileDrops.h"
#include "views/folderviews/FileItemModel.h"
#include "views/folderviews/FileListDelegate.h"
#include "views/folderviews/FileListView.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QScrollBar>
#include <QTimer>

namespace
{
// Narrowest and widest of each column; the name has no widest (it takes the rest).
constexpr int kMinimum[FileItemModel::ColumnCount] = { 180, 110, 100, 70 };
// The 0 stands for no widest and never reaches qBound(), because measure() starts after the name
// column.
constexpr int kMaximum[FileItemModel::ColumnCount] = { 0, 240, 320, 160 };
// The delegate's inset on each side of a cell's text, and a pixel of slack.
constexpr int kCellPadding = 2 * 4 + 1;
// Rows looked at when measuring: evenly spread over large folders. Dates and sizes are
// written in one pattern, their widths vary little: fewer of them are looked at.
constexpr int kSampledRows = 300, kSampledPatternRows = 60;
// Shrinks first the columns that gave the name its width back last: kind, date, size.
constexpr int kShrinkOrder[] = { FileItemModel::KindColumn, FileItemModel::ModifiedColumn, FileItemModel::SizeColumn };
} // namespace

FileTableView::FileTableView(QWidget* parent)
    : QTableView(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setShowGrid(false);
    setWordWrap(false);
    setAlternatingRowColors(false);
    setSortingEnabled(true);
    // Nothing is edited in the cells; renaming has its own prompt in FileListView.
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
    // Every row takes the default section size that setIconSide() sets, so no row is measured by
    // its contents.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsMovable(false);
    // Stretching the last column would compete with fitColumns(), which gives spare width to the
    // name.
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setSortIndicatorShown(true);
    // The header has one floor for all its columns; each column's own minimum is applied in the
    // handler below and in fitColumns().
    horizontalHeader()->setMinimumSectionSize(kMinimum[FileItemModel::SizeColumn]);
    // The parent owns the delegate, since setItemDelegate() does not take ownership.
    m_delegate = new FileListDelegate(this);
    setItemDelegate(m_delegate);
    // A column the user drags keeps that width (never under its minimum); the name is
    // fitted again around it.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        if (m_fitting || section <= FileItemModel::NameColumn || section >= FileItemModel::ColumnCount)
            return;
        m_dragged[section] = qMax(size, kMinimum[section]);
        fitColumns();
    });
}

int FileTableView::minimumWidth(int column)
{
    return column >= 0 && column < FileItemModel::ColumnCount ? kMinimum[column] : 0;
}

// The width a column wants when it was not dragged. Before the first measurement, and for the
// name, that is its minimum.
int FileTableView::contentWidth(int column) const
{
    if (column <= FileItemModel::NameColumn || column >= FileItemModel::ColumnCount)
        return minimumWidth(column);
    return m_measured[column] > 0 ? m_measured[column] : kMinimum[column];
}

// Folds a burst of model signals into one measurement: while one is pending, further calls do
// nothing.
void FileTableView::scheduleMeasure()
{
    if (m_measureScheduled)
        return;
    m_measureScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before measuring, so that a change signalled during measure() can schedule
        // another.
        m_measureScheduled = false;
        measure();
    });
}

void FileTableView::measure()
{
    if (!m_model)
        return;
    const QFontMetrics fm(font());
    const int rows = m_model->rowCount();
    for (int column = FileItemModel::ModifiedColumn; column < FileItemModel::ColumnCount; ++column) {
        // Whole division, so the samples can exceed the constant: 1000 rows give a step of 3 for
        // the kind (334 rows looked at) and 16 for the others (63 rows). Under 600 rows every kind
        // is looked at.
        const int step = qMax(1, rows / (column == FileItemModel::KindColumn ? kSampledRows : kSampledPatternRows));
        // The header's own text counts too, and alone decides the width in an empty folder.
        int widest = horizontalHeader()->sectionSizeHint(column);
        QHash<QString, int> seen;
        for (int row = 0; row < rows; row += step) {
            const QString text = m_model->index(row, column).data(Qt::DisplayRole).toString();
            // A text met before cannot widen the column, so it is not measured again; kinds repeat
            // often.
            if (text.isEmpty() || seen.contains(text))
                continue;
            const int width = fm.horizontalAdvance(text) + kCellPadding;
            seen.insert(text, width);
            widest = qMax(widest, width);
        }
        m_measured[column] = qBound(kMinimum[column], widest, kMaximum[column]);
    }
    fitColumns();
}

// Sets all widths in one pass. In a viewport of 500 with the others wanting 400, the name gets its
// minimum of 180 instead of 100, leaving an excess of 80. The kind gives up to that much, then the
// date, then the size, none going below its minimum. If all reach theirs, the columns stay wider
// than the viewport.
void FileTableView::fitColumns()
{
    if (!m_model || m_fitting)
        return;
    QHeaderView* header = horizontalHeader();
    int widths[FileItemModel::ColumnCount] = {};
    int others = 0;
    for (int column = FileItemModel::ModifiedColumn; column < FileItemModel::ColumnCount; ++column) {
        // The wish is read afresh each time, so a column that shrank in a narrow window grows back
        // when there is room.
        widths[column] = m_dragged[column] > 0 ? m_dragged[column] : contentWidth(column);
        others += widths[column];
    }
    const int available = viewport()->width();
    widths[FileItemModel::NameColumn] = qMax(kMinimum[FileItemModel::NameColumn], available - others);
    // The name gave back all it could: the others shrink towards their minimums.
    int excess = widths[FileItemModel::NameColumn] + others - available;
    for (int column : kShrinkOrder) {
        if (excess <= 0)
            break;
        const int give = qMin(excess, widths[column] - kMinimum[column]);
        widths[column] -= give;
        excess -= give;
    }
    // resizeSection() emits sectionResized at once; without the flag these widths would be stored
    // as dragged ones.
    m_fitting = true;
    for (int column = 0; column < FileItemModel::ColumnCount; ++column) {
        if (header->sectionSize(column) != widths[column])
            header->resizeSection(column, widths[column]);
    }
    m_fitting = false;
}

void FileTableView::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    fitColumns();
}

bool FileTableView::viewportEvent(QEvent* event)
{
    // The vertical scroll bar coming or going changes the viewport's width, not the view's.
    if (event->type() == QEvent::Resize) {
        const bool handled = QTableView::viewportEvent(event);
        fitColumns();
        return handled;
    }
    if (event->type() == QEvent::FontChange)
        scheduleMeasure();
    return QTableView::viewportEvent(event);
}

void FileTableView::setFileModel(FileItemModel* model)
{
    m_model = model;
    setModel(model);
    QHeaderView* header = horizontalHeader();
    // With sorting enabled, a changed indicator sorts the model, so it is given the order the
    // model already has. This and the resize modes come after setModel(), because the header has
    // no sections before it.
    header->setSortIndicator(model->sortColumn(), model->sortOrder());
    // The name is always fitted to what the others leave; they may be dragged.
    header->setSectionResizeMode(FileItemModel::NameColumn, QHeaderView::Fixed);
    header->setSectionResizeMode(FileItemModel::ModifiedColumn, QHeaderView::Interactive);
    header->setSectionResizeMode(FileItemModel::KindColumn, QHeaderView::Interactive);
    header->setSectionResizeMode(FileItemModel::SizeColumn, QHeaderView::Interactive);
    // Without this, setting a model again would run each handler twice, and a replaced model would
    // still trigger measuring.
    for (const auto& c : std::as_const(m_modelConnections))
        disconnect(c);
    m_modelConnections.clear();
    if (model) {
        m_modelConnections << connect(model, &QAbstractItemModel::modelReset, this, &FileTableView::scheduleMeasure);
        // Search results have a second line, their folder: the rows grow to hold it.
        m_modelConnections << connect(
            model, &QAbstractItemModel::modelReset, this, [this] { setIconSide(m_delegate->iconSize()); });
        m_modelConnections << connect(model, &QAbstractItemModel::layoutChanged, this, &FileTableView::scheduleMeasure);
        m_modelConnections << connect(model, &QAbstractItemModel::rowsInserted, this, &FileTableView::scheduleMeasure);
        m_modelConnections << connect(model, &QAbstractItemModel::rowsRemoved, this, &FileTableView::scheduleMeasure);
        // Thumbnails change the name column only; folder sizes and dates the others.
        m_modelConnections << connect(
            model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex&, const QModelIndex& bottomRight) {
                if (bottomRight.column() >= FileItemModel::ModifiedColumn)
                    scheduleMeasure();
            });
    }
    measure();
    setIconSide(m_delegate->iconSize());
}

void FileTableView::setIconSide(int side)
{
    m_delegate->setIconSize(side);
    verticalHeader()->setDefaultSectionSize(m_delegate->rowHeight(font(), m_model && m_model->searchMode()));
    viewport()->update();
}

QSet<QUrl> FileTableView::selectedUrls() const
{
    QSet<QUrl> urls;
    if (!m_model || !selectionModel())
        return urls;
    // A selected row yields an index for each of its columns; the set reduces them to one URL.
    for (const QModelIndex& i : selectionModel()->selectedIndexes())
        urls.insert(m_model->urlAt(i.row()));
    return urls;
}

void FileTableView::mousePressEvent(QMouseEvent* event)
{
    // Emitted before the base class handles the press, so directly connected listeners run before
    // the press changes the selection.
    emit activated();
    QTableView::mousePressEvent(event);
}

void FileTableView::contextMenuEvent(QContextMenuEvent* event)
{
    const auto [index, globalPos] = FileListView::menuPlace(this, *event);
    if (!index.isValid()) {
        emit blankMenuRequested(globalPos);
        return;
    }
    const QUrl url = m_model->urlAt(index.row());
    // A right click on a selected row concerns the selection; on another row that row alone.
    const QSet<QUrl> selected = selectedUrls();
    // With three rows selected, a right click on one of them passes all three URLs.
    emit fileMenuRequested(selected.contains(url) ? selected : QSet<QUrl> { url }, globalPos);
}

void FileTableView::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && event->button() == Qt::LeftButton) {
        const QSet<QUrl> urls = selectedUrls();
        // The selection can be empty here, as when a Ctrl click has just deselected the only row;
        // the row under the pointer is opened then.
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
        // The key ends here even with nothing selected.
        return;
    }
    // Home and End go to the first and last row: columns are never a place to go to.
    if ((event->key() == Qt::Key_Home || event->key() == Qt::Key_End) && event->modifiers() == Qt::NoModifier && m_model
        && m_model->rowCount() > 0) {
        const QModelIndex target = m_model->index(event->key() == Qt::Key_Home ? 0 : m_model->rowCount() - 1,
            currentIndex().column() < 0 ? 0 : currentIndex().column());
        // The Rows flag selects the whole row; without it only the target's cell would be
        // selected.
        selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        scrollTo(target);
        return;
    }
    QTableView::keyPressEvent(event);
}

void FileTableView::startDrag(Qt::DropActions supportedActions)
{
    // The base class's startDrag() is not used: after a move it would itself remove the dragged
    // rows from the model.
    FileDrops::startDragOfSelection(this, m_model, 32, supportedActions);
}

void FileTableView::dragEnterEvent(QDragEnterEvent* event)
{
    FileDrops::enter(event);
}

void FileTableView::dragMoveEvent(QDragMoveEvent* event)
{
    FileDrops::moveOverItem(this, m_model, event);
}

void FileTableView::dragLeaveEvent(QDragLeaveEvent* event)
{
    // The base class is left out, as in the other drag handlers here.
    event->accept();
}

void FileTableView::dropEvent(QDropEvent* event)
{
    FileDrops::dropOnItem(this, m_model, event);
}
