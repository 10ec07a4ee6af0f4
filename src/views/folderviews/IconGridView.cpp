/*
 * Shows a folder as a wrapping grid of cells, each with a picture, an optional badge, tag dots and
 * up to two lines of name. The view turns icon side and viewport width into a grid size, and the
 * delegate works out its rectangles from the same constants, so the sums in both have to change
 * together. Mouse handling replaces the base class's: a press records where it landed, a move
 * turns it into a drag or a rubber band, and the release settles what is left. Clicks write the
 * selection to the model's pane as URLs, while the band writes to the view's selection model. Band
 * points are kept in content coordinates and shifted by the scroll offsets for hit tests and
 * painting.
 */
#include "views/folderviews/IconGridView.h"

#include "views/base/PlainText.h"
#include "views/base/TextStyle.h"
#include "views/base/TextTone.h"
#include "views/folderviews/FileDrops.h"
#include "views/folderviews/FileItemModel.h"
#include "views/folderviews/FileListView.h"
#include "views/folderviews/TagDots.h"
#include "views/folderviews/ThumbnailView.h"
#include "views/git/GitBadgeView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QToolTip>

namespace
{
constexpr int kPadding = 12;
// Both spacings are part of the grid cell itself: half the column spacing is cut from each side of
// a cell, and the whole row spacing from its bottom.
constexpr int kColumnSpacing = 8;
constexpr int kRowSpacing = 10;
constexpr int kCellInset = 6;
// In pixels of Manhattan distance; a shorter move on the blank area still counts as a click.
constexpr int kBandThreshold = 4;

// Up to two lines of the name, centred, the second elided in the middle.
QStringList nameLines(const QString& name, const QFont& font, int width)
{
    QTextLayout layout(name, font);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    int consumed = 0;
    while (lines.size() < 2) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width has to be set before the line's start and length are read, since it decides
        // where the text breaks.
        line.setLineWidth(width);
        // The second layout line merely proves that text is left over. Its own break is ignored:
        // the whole remainder is elided to one line, so the end of a long name, such as its
        // extension, stays visible.
        if (lines.size() == 1) {
            const QString rest = name.mid(consumed);
            lines << QFontMetrics(font).elidedText(rest, Qt::ElideMiddle, width);
            break;
        }
        lines << name.mid(line.textStart(), line.textLength()).trimmed();
        consumed = line.textStart() + line.textLength();
    }
    layout.endLayout();
    return lines;
}

// Paints a cell and answers its tooltips. paint() computes the picture rectangle itself, while
// helpEvent() gets it from pictureRectOf(); the two must agree, or tooltips would show beside the
// badge they belong to.
class IconCellDelegate final : public QStyledItemDelegate
{
public:
    IconCellDelegate(IconGridView* view)
        : QStyledItemDelegate(view)
        , m_view(view)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return m_view->gridSize(); }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const bool selected = option.state & QStyle::State_Selected;
        // The dynamic property yields an invalid colour when it is not set, and the palette's
        // highlight then stands in.
        QColor accent = m_view->property("accentColor").value<QColor>();
        if (!accent.isValid())
            accent = option.palette.color(QPalette::Highlight);
        // Takes the spacing off the grid cell: 4 px left and right, 10 px at the bottom.
        // pictureRectOf() and dotsRect() repeat this step.
        const QRect cell = option.rect.adjusted(kColumnSpacing / 2, 0, -kColumnSpacing / 2, -kRowSpacing);
        const int side = m_view->iconSide();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Applies to all that follows until the name, which carries its fading in its colour
        // instead. A missing value would read as 0 and hide the picture.
        painter->setOpacity(index.data(FileItemModel::OpacityRole).toDouble());
        if (selected) {
            QColor fill = accent;
            fill.setAlphaF(0.18);
            QPainterPath path;
            path.addRoundedRect(QRectF(cell), 8, 8);
            painter->fillPath(path, fill);
        }
        const QRect content = cell.adjusted(kCellInset, kCellInset, -kCellInset, -kCellInset);
        // Picture.
        const QRect pictureRect(content.center().x() - side / 2, content.top(), side, side);
        const QImage thumb = index.data(FileItemModel::ThumbnailRole).value<QImage>();
        if (!thumb.isNull()) {
            // The device-independent size keeps a high-density thumbnail from counting as larger
            // than it is. With a side of 64, a 200x100 thumbnail becomes 64x32 and is placed 16 px
            // down; smaller ones are enlarged to fit.
            const QSizeF fitted = thumb.deviceIndependentSize().scaled(QSizeF(pictureRect.size()), Qt::KeepAspectRatio);
            const QRectF target(pictureRect.left() + (side - fitted.width()) / 2,
                pictureRect.top() + (side - fitted.height()) / 2, fitted.width(), fitted.height());
            painter->setRenderHint(QPainter::SmoothPixmapTransform);
            // A real thumbnail gets a soft shadow; an icon none.
            painter->fillRect(target.translated(0, 1).adjusted(-1, -1, 1, 1), QColor(0, 0, 0, 40));
            painter->drawImage(target, thumb);
        } else {
            ThumbnailView::paintIcon(painter, index.data(FileItemModel::IconRole).value<QIcon>(), pictureRect);
        }
        // An invalid variant would convert to 0, so validity is checked first to tell "no badge"
        // from a raw value of 0.
        const QVariant badgeRaw = index.data(FileItemModel::GitBadgeRole);
        if (const auto badge = badgeRaw.isValid() ? gitBadgeFromRaw(badgeRaw.toInt()) : std::nullopt; GitBadgeView::draws(badge))
            GitBadgeView::paint(painter, badgeRect(pictureRect), *badge);
        // QRect::bottom() is the last row inside the rectangle, hence the 1; the 4 is the gap that
        // dotsRect() uses too.
        int y = pictureRect.bottom() + 1 + 4;
        // Tag dots, only when the item has tags.
        const QList<FileTag> tags = index.data(FileItemModel::TagsRole).value<QList<FileTag>>();
        if (!tags.isEmpty()) {
            const QRect dots = dotsRect(option.rect, tags);
            TagDots::paint(painter, dots.left(), dots.center().y(), tags, option.palette.color(QPalette::Base));
        }
        // The dots' height is reserved even without tags, so names line up across a row of cells.
        y += TagDots::dotSize + 4;
        // Name: caption font, at most two lines, on an accent plate when selected.
        const QFont font = TextStyles::font(TextStyle::Caption);
        const QFontMetrics fm(font);
        // The reference points into the cache and holds until the next linesOf() call, which may
        // clear or grow it. The 8 px held back are the plate's 4 px margin on each side.
        const Lines& lines = linesOf(index.data(Qt::DisplayRole).toString(), font, content.width() - 8);
        const QRect plate(
            content.center().x() - lines.widest / 2 - 4, y, lines.widest + 8, int(lines.text.size()) * fm.height() + 2);
        if (selected) {
            QPainterPath path;
            path.addRoundedRect(QRectF(plate), 4, 4);
            painter->fillPath(path, accent);
        }
        painter->setFont(font);
        // On the accent, white; on the grey of an inactive pane's selection, the text colour.
        // A cut or Git-ignored item's name is faded as the rest of its cell is, yet still
        // stands out from what it lies on (its plate drawn faded too, when selected).
        const double opacity = painter->opacity();
        // Rebuilds the colour that lies behind the name: the base, then the cell's 18% accent
        // fill, then the plate, both weakened by the opacity. At opacity 0.5 the two blends use
        // 0.09 and 0.5.
        QColor ground = option.palette.color(QPalette::Base);
        if (selected)
            ground = TextStyles::blend(TextStyles::blend(ground, accent, 0.18 * opacity), accent, opacity);
        const QColor text = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
        // The text colour below is already faded against its ground; leaving the painter's opacity
        // on would fade it twice.
        painter->setOpacity(1.0);
        painter->setPen(TextTones::faded(text, ground, opacity));
        for (int i = 0; i < lines.text.size(); ++i) {
            // Each line is centred by its own cached width. drawText() takes the baseline, so the
            // ascent is added to the line's top.
            const int x = content.left() + (content.width() - lines.widths.at(i)) / 2;
            painter->drawText(QPoint(x, y + 1 + i * fm.height() + fm.ascent()), lines.text.at(i));
        }
        painter->restore();
    }

    bool helpEvent(
        QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option, const QModelIndex& index) override
    {
        // Over the dots the tooltip names every tag, the sixth and later included.
        if (event->type() == QEvent::ToolTip) {
            const QVariant badgeRaw = index.data(FileItemModel::GitBadgeRole);
            const auto badge = badgeRaw.isValid() ? gitBadgeFromRaw(badgeRaw.toInt()) : std::nullopt;
            // The badge is tested before the dots, with 2 px of slack around it to make the small
            // target easier to hit. Dereferencing the badge below relies on draws() being false
            // for an empty one.
            if (GitBadgeView::draws(badge)
                && badgeRect(pictureRectOf(option.rect)).adjusted(-2, -2, 2, 2).contains(event->pos())) {
                QToolTip::showText(event->globalPos(), gitBadgeTitle(*badge), view);
                return true;
            }
            const QList<FileTag> tags = index.data(FileItemModel::TagsRole).value<QList<FileTag>>();
            if (!tags.isEmpty() && dotsRect(option.rect, tags).adjusted(-2, -4, 2, 4).contains(event->pos())) {
                QToolTip::showText(event->globalPos(), PlainText::toolTip(TagDots::names(tags)), view);
                return true;
            }
        }
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }

    // The picture of a cell, and the Git badge on its top trailing corner.
    QRect pictureRectOf(const QRect& cellRect) const
    {
        const QRect cell = cellRect.adjusted(kColumnSpacing / 2, 0, -kColumnSpacing / 2, -kRowSpacing);
        const QRect content = cell.adjusted(kCellInset, kCellInset, -kCellInset, -kCellInset);
        const int side = m_view->iconSide();
        return QRect(content.center().x() - side / 2, content.top(), side, side);
    }
    static QRect badgeRect(const QRect& picture)
    {
        // The badge overhangs the picture by 2 px at the top and at the right: its right edge is
        // picture.right() - side + 3 + side - 1, which is picture.right() + 2.
        return QRect(picture.right() - GitBadgeView::side + 3, picture.top() - 2, GitBadgeView::side, GitBadgeView::side);
    }

    // Where a cell's tag dots stand: centred under the picture.
    QRect dotsRect(const QRect& cellRect, const QList<FileTag>& tags) const
    {
        const QRect cell = cellRect.adjusted(kColumnSpacing / 2, 0, -kColumnSpacing / 2, -kRowSpacing);
        const QRect content = cell.adjusted(kCellInset, kCellInset, -kCellInset, -kCellInset);
        const int w = TagDots::width(tags);
        // The top equals the y that paint() reaches after the picture, as content.top() + side +
        // 4.
        return QRect(content.center().x() - w / 2, content.top() + m_view->iconSide() + 4, w, TagDots::dotSize);
    }

private:
    // A broken name ready to draw: widths runs parallel to text, and widest sizes the plate behind
    // the name.
    struct Lines {
        QStringList text;
        QList<int> widths;
        int widest = 0;
    };

    // Breaking a name into lines is the dearest part of a cell, so each name is broken
    // once for the current width and font, not on every paint while scrolling.
    const Lines& linesOf(const QString& name, const QFont& font, int width) const
    {
        // Entries are valid for one width and one font, so a change of either empties the cache.
        // The size limit keeps it from growing without end as folders are browsed.
        if (width != m_linesWidth || font != m_linesFont || m_lines.size() > 20000) {
            m_lines.clear();
            m_linesWidth = width;
            m_linesFont = font;
        }
        // The name alone is the key, so items with equal names share one entry.
        auto it = m_lines.find(name);
        if (it == m_lines.end()) {
            Lines lines;
            const QFontMetrics fm(font);
            lines.text = nameLines(name, font, width);
            for (const QString& line : std::as_const(lines.text)) {
                lines.widths.append(fm.horizontalAdvance(line));
                lines.widest = qMax(lines.widest, lines.widths.last());
            }
            it = m_lines.insert(name, lines);
        }
        return it.value();
    }

    // The view is also the delegate's parent, so it owns the object that points back to it.
    IconGridView* m_view;
    mutable QHash<QString, Lines> m_lines;
    mutable int m_linesWidth = -1;
    mutable QFont m_linesFont;
};
} // namespace

// List mode with a left-to-right flow and wrapping gives the grid, filled line by line in row
// order. The band search in mouseMoveEvent() depends on that order.
IconGridView::IconGridView(QWidget* parent)
    : QListView(parent)
{
    setViewMode(QListView::ListMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    // Spares the view from asking for each item's size; it holds because sizeHint() returns the
    // grid size for all of them.
    setUniformItemSizes(true);
    setLayoutMode(QListView::SinglePass);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Static movement, set above, switches dragging and dropping off in QListView, so these calls
    // must come after it.
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDropIndicatorShown(false);
    setFrameShape(QFrame::NoFrame);
    setViewportMargins(kPadding, kPadding, kPadding, kPadding);
    // The padding around the cells is part of the content's background.
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    // setItemDelegate() does not take ownership; the parent passed here is what frees the
    // delegate.
    setItemDelegate(new IconCellDelegate(this));
    setMouseTracking(false);
    relayout();
}

// Keeps the typed pointer beside the base class's own, for the URL and pane lookups. setModel()
// also gives the view a new selection model, so connections to the old one do not carry over.
void IconGridView::setFileModel(FileItemModel* model)
{
    m_model = model;
    setModel(model);
}

void IconGridView::setIconSide(int side)
{
    m_iconSide = side;
    relayout();
}

void IconGridView::relayout()
{
    // Adaptive columns: as many as fit at the minimum width, sharing the spare room up to
    // the maximum width.
    const int minWidth = m_iconSide + 32;
    // For a side of 64 the bounds are 96 and 120. With 400 px available, (400 + 8) / (96 + 8)
    // gives 3 columns; each could have (400 - 16) / 3 = 128, which is cut to 120.
    const int maxWidth = m_iconSide + 56;
    // A viewport narrower than one cell, as before the first layout, is treated as one cell wide,
    // so the count below does not drop to nothing.
    const int available = qMax(minWidth, viewport()->width());
    const int columns = qMax(1, (available + kColumnSpacing) / (minWidth + kColumnSpacing));
    m_columnWidth = qBound(minWidth, (available - (columns - 1) * kColumnSpacing) / columns, maxWidth);
    const QFontMetrics fm(TextStyles::font(TextStyle::Caption));
    // Adds up what paint() stacks: inset, picture, gap, dots, gap, two name lines with the plate's
    // extra 2 px, inset. Two lines are reserved even for short names.
    const int height = kCellInset * 2 + m_iconSide + 4 + TagDots::dotSize + 4 + 2 * fm.height() + 2;
    const QSize grid(m_columnWidth + kColumnSpacing, height + kRowSpacing);
    // Setting the grid triggers a new layout of the items, which is needless when a resize leaves
    // the cell size as it was.
    if (grid != gridSize())
        setGridSize(grid);
    verticalScrollBar()->setSingleStep(grid.height() / 3);
}

void IconGridView::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    relayout();
}

// Reads the view's selection model, not the pane. A row selected across several columns yields one
// index per column, and the set folds them into one URL.
QSet<QUrl> IconGridView::selectedUrls() const
{
    QSet<QUrl> urls;
    if (!m_model || !selectionModel())
        return urls;
    for (const QModelIndex& i : selectionModel()->selectedIndexes())
        urls.insert(m_model->urlAt(i.row()));
    return urls;
}

// Clicks change the selection through here, by URL and on the pane, rather than on the selection
// model. Without a model or pane nothing happens.
void IconGridView::setPaneSelection(const QSet<QUrl>& urls)
{
    if (m_model && m_model->pane())
        m_model->pane()->setSelection(urls);
}

// Applies a click to the pane's selection. Shift selects from the anchor to the row, Ctrl toggles
// the row, both together add the range to what is selected, and a plain click leaves the row alone
// selected. Rows out of range are ignored.
void IconGridView::clickRow(int row, Qt::KeyboardModifiers modifiers)
{
    if (!m_model || row < 0 || row >= m_model->rowCount())
        return;
    emit activated();
    const QUrl clicked = m_model->urlAt(row);
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
    if (shift && m_anchor) {
        // The anchor is a URL, so it survives a change of sort order. If it is no longer in the
        // model, the click is handled as if Shift were not held.
        const int anchorRow = m_model->rowOf(*m_anchor);
        if (anchorRow >= 0) {
            QSet<QUrl> range = ctrl ? m_model->pane()->selection() : QSet<QUrl>();
            // The anchor stays put after a Shift click: from anchor row 5, a click on row 2
            // selects 2 to 5, and a following one on row 8 selects 5 to 8.
            for (int r = qMin(anchorRow, row); r <= qMax(anchorRow, row); ++r)
                range.insert(m_model->urlAt(r));
            setPaneSelection(range);
            // NoUpdate moves the current index, where the arrow keys go on from, without touching
            // the selection just set.
            selectionModel()->setCurrentIndex(m_model->index(row, 0), QItemSelectionModel::NoUpdate);
            return;
        }
    }
    if (ctrl) {
        QSet<QUrl> selection = m_model->pane()->selection();
        if (selection.contains(clicked))
            selection.remove(clicked);
        else
            selection.insert(clicked);
        setPaneSelection(selection);
    } else {
        setPaneSelection({ clicked });
    }
    // A Ctrl click that deselects an item also makes it the anchor.
    m_anchor = clicked;
    selectionModel()->setCurrentIndex(m_model->index(row, 0), QItemSelectionModel::NoUpdate);
}

// The base class is not called, so its own selecting and dragging stay out of the way. All the
// state of the previous gesture is reset here, before the button is looked at.
void IconGridView::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    emit activated();
    m_pressPos = event->position().toPoint();
    // In content coordinates, so the band's starting corner stays with the items if the view
    // scrolls meanwhile.
    m_pressContents = m_pressPos + QPoint(horizontalOffset(), verticalOffset());
    m_dragStarted = false;
    m_band.reset();
    m_bandBase.reset();
    const QModelIndex index = indexAt(m_pressPos);
    m_pressRow = index.isValid() ? index.row() : -1;
    m_pressOnBlank = !index.isValid();
    if (event->button() != Qt::LeftButton)
        return;
    if (index.isValid()) {
        // A press on a selected item without modifiers may start a drag of the selection.
        const bool plainOnSelected = event->modifiers() == Qt::NoModifier && selectionModel()->isSelected(index);
        // Other presses select at once. A plain press on a selected item waits for the release,
        // because selecting it now would reduce a multiple selection before it could be dragged.
        if (!plainOnSelected)
            clickRow(index.row(), event->modifiers());
    }
}

void IconGridView::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPoint pos = event->position().toPoint();
    if (m_pressRow >= 0) {
        if (!m_dragStarted && (pos - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
            // Set before the drag begins, so that later moves do not start a second one and the
            // release is not taken for a click.
            m_dragStarted = true;
            startDrag(model()->supportedDragActions());
        }
        return;
    }
    if (!m_pressOnBlank)
        return;
    const QPoint contents = pos + QPoint(horizontalOffset(), verticalOffset());
    // The threshold applies until a band exists; after that the band may shrink to any size
    // without vanishing.
    if (!m_band && (contents - m_pressContents).manhattanLength() < kBandThreshold)
        return;
    // The base is fixed once per gesture. With Ctrl or Shift held at that moment it is the
    // existing selection, otherwise nothing.
    if (!m_bandBase) {
        const bool keep = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
        m_bandBase = keep ? selectionModel()->selection() : QItemSelection();
    }
    m_band = QRect(m_pressContents, contents).normalized();
    // The base plus what the band touches: cells that leave the band drop out again.
    QItemSelection selection = *m_bandBase;
    // visualRect() answers in viewport coordinates, so the band is brought back to them for
    // comparison.
    const QRect inViewport = m_band->translated(-horizontalOffset(), -verticalOffset());
    const int rows = m_model ? m_model->rowCount() : 0;
    const int lastColumn = m_model ? m_model->columnCount() - 1 : 0;
    // Cells run left to right, line by line, so their tops never decrease with the row:
    // only the lines the band crosses are looked at, however large the folder.
    int first = 0;
    // Binary search for the first row that does not end above the band; the rows before first are
    // known to lie above it. With 10 rows of which 0 to 3 lie above, it tests rows 5, 2, 4 and 3
    // and ends with first at 4.
    for (int count = rows; count > 0;) {
        const int half = count / 2;
        if (visualRect(m_model->index(first + half, 0)).bottom() < inViewport.top()) {
            first += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    // Consecutive hits are merged as one range instead of one per cell. In a grid of five columns,
    // a band over the second and third cells of two lines gives the runs 1 to 2 and 6 to 7.
    auto addRun = [&](int from, int to) {
        selection.merge(QItemSelection(m_model->index(from, 0), m_model->index(to, lastColumn)), QItemSelectionModel::Select);
    };
    int runStart = -1;
    int row = first;
    for (; row < rows; ++row) {
        const QRect cell = visualRect(m_model->index(row, 0));
        if (cell.top() > inViewport.bottom())
            break; // every later cell lies below the band
        const bool hit = cell.intersects(inViewport);
        if (hit && runStart < 0)
            runStart = row;
        if (!hit && runStart >= 0) {
            addRun(runStart, row - 1);
            runStart = -1;
        }
    }
    // Closes a run still open when the loop ended, whether by the break or at the last row; row is
    // then one past the run.
    if (runStart >= 0)
        addRun(runStart, row - 1);
    // Replaces the whole selection, which is why the base was merged in first.
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    viewport()->update();
}

void IconGridView::mouseReleaseEvent(QMouseEvent* event)
{
    // Finishes what the press left open. The checks for a band and a started drag keep the end of
    // either gesture from also counting as a click.
    if (event->button() == Qt::LeftButton) {
        if (m_pressOnBlank && !m_band)
            setPaneSelection({}); // a click beside the cells clears the selection
        else if (m_pressRow >= 0 && !m_dragStarted && event->modifiers() == Qt::NoModifier
            && selectionModel()->isSelected(m_model->index(m_pressRow, 0)))
            clickRow(m_pressRow, Qt::NoModifier); // a plain click on a selected item keeps it alone
    }
    m_band.reset();
    m_bandBase.reset();
    // A double click arrives in place of a second press, so the release after it finds no row and
    // no blank press and changes nothing.
    m_pressRow = -1;
    m_pressOnBlank = false;
    viewport()->update();
}

// Opens the item under the pointer alone, even when several are selected.
void IconGridView::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && event->button() == Qt::LeftButton && m_model)
        emit openRequested({ m_model->urlAt(index.row()) });
}

void IconGridView::contextMenuEvent(QContextMenuEvent* event)
{
    emit activated();
    const auto [index, globalPos] = FileListView::menuPlace(this, *event);
    if (!index.isValid() || !m_model) {
        // An empty set is the request for the blank-area menu.
        emit fileMenuRequested({}, globalPos);
        return;
    }
    const QUrl url = m_model->urlAt(index.row());
    const QSet<QUrl> selected = m_model->pane()->selection();
    // A right click inside the selection concerns all of it; one outside concerns that item alone
    // and leaves the selection unchanged. With A and B selected, a right click on C asks for a
    // menu on C.
    emit fileMenuRequested(selected.contains(url) ? selected : QSet<QUrl> { url }, globalPos);
}

void IconGridView::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        const QSet<QUrl> urls = selectedUrls();
        if (!urls.isEmpty())
            emit openRequested(urls);
        // The key is consumed even when nothing is selected.
        return;
    }
    // Handled by the pane rather than the base class, which would select in the view's selection
    // model.
    if (event->matches(QKeySequence::SelectAll) && m_model) {
        if (m_model->pane())
            m_model->pane()->selectAllShown();
        return;
    }
    QListView::keyPressEvent(event);
    const QModelIndex current = currentIndex();
    // After an unmodified key the anchor follows the current item, so a later Shift click extends
    // from there. With a modifier held it stays where it was.
    if (current.isValid() && m_model && event->modifiers() == Qt::NoModifier)
        m_anchor = m_model->urlAt(current.row());
}

// The band is drawn after the base class has painted, so it lies over the cells.
void IconGridView::paintEvent(QPaintEvent* event)
{
    QListView::paintEvent(event);
    if (!m_band)
        return;
    QPainter painter(viewport());
    QColor accent = property("accentColor").value<QColor>();
    if (!accent.isValid())
        accent = palette().color(QPalette::Highlight);
    QColor fill = accent;
    fill.setAlphaF(0.15);
    QColor stroke = accent;
    stroke.setAlphaF(0.8);
    const QRect r = m_band->translated(-horizontalOffset(), -verticalOffset());
    painter.fillRect(r, fill);
    painter.setPen(stroke);
    // drawRect() with a one-pixel pen covers one pixel more than the rectangle's width and height,
    // so it is shrunk to keep the outline within the fill.
    painter.drawRect(r.adjusted(0, 0, -1, -1));
}

// Called from mouseMoveEvent(), since the base class's own drag detection is bypassed.
void IconGridView::startDrag(Qt::DropActions supportedActions)
{
    FileDrops::startDragOfSelection(this, m_model, 48, supportedActions);
}

// This and the next two handlers do not call the base class, so QListView's own drop handling
// takes no part.
void IconGridView::dragEnterEvent(QDragEnterEvent* event)
{
    FileDrops::enter(event);
}

void IconGridView::dragMoveEvent(QDragMoveEvent* event)
{
    FileDrops::moveOverItem(this, m_model, event);
}

void IconGridView::dropEvent(QDropEvent* event)
{
    FileDrops::dropOnItem(this, m_model, event);
}
