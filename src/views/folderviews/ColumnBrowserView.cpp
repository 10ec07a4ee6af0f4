/*
 * Shows a pane's folder as columns side by side: picking a single folder opens its contents in the
 * next column, picking a single file opens a preview at the end. The browser keeps two lists in
 * step, the folder of each column and what is picked in it. A pick in a column or a new pane
 * selection goes through choose(), which cuts off what lies to the right and has rebuild() match
 * the widgets to the lists; a change of folder starts over in reset(). Each column lists its
 * folder on a worker thread, takes the records on the GUI thread, then puts its earlier picks
 * back. Selections travel both ways between columns and pane, so flags on each side stop a change
 * from echoing.
 */
#include "views/folderviews/ColumnBrowserView.h"

#include "core/archives/ArchiveTool.h"
#include "core/archives/PaneArchives.h"
#include "core/base/AppEvents.h"
#include "core/base/ByteCountFormatter.h"
#include "core/files/FileBrowserModel.h"
#include "core/files/Formatters.h"
#include "core/files/IsFolder.h"
#include "core/git/PaneGit.h"
#include "core/remote/RemoteScheme.h"
#include "core/thumbnails/ThumbnailService.h"
#include "core/workspace/TabState.h"
#include "core/workspace/WorkspaceModel.h"
#include "platform/BoundedCall.h"
#include "views/archives/ArchiveWiring.h"
#include "views/base/KeyFocus.h"
#include "views/base/PlainText.h"
#include "views/base/ShellIcons.h"
#include "views/base/TextStyle.h"
#include "views/base/TextTone.h"
#include "views/folderviews/FileContextMenu.h"
#include "views/folderviews/FileDrops.h"
#include "views/folderviews/FileListView.h"
#include "views/folderviews/QuickLookController.h"
#include "views/folderviews/TagDots.h"
#include "views/folderviews/TagMenu.h"
#include "views/folderviews/ThumbnailView.h"
#include "views/git/GitBadgeView.h"
#include "views/info/OpenWithMenu.h"
#include "views/remote/NetworkShortcutButton.h"
#include "views/shell/WindowRouter.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace
{
constexpr int kColumnWidth = 230;
constexpr int kPreviewWidth = 280;

// Draws a row straight from its FileItem: icon and name from the left, and at the trailing edge
// the tag dots, the Git badge and a folder's chevron, in that order. The pane is held weakly, so
// each use checks that it is still there.
class ColumnRowDelegate final : public QStyledItemDelegate
{
public:
    ColumnRowDelegate(FileBrowserModel* pane, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_pane(pane)
    {
    }

    // Never below 16, also when the pane is gone. Both the row height and the icon drawn in
    // paint() come from here, so they agree at each icon size.
    int iconSide() const { return qMax(16, m_pane ? int(m_pane->listIconSize()) : 16); }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        // The taller of icon and text line, plus 4: an icon of 24 beside a font 17 high gives 28.
        // The height must not depend on the index, since the column turns on uniform item sizes.
        return { kColumnWidth, qMax(iconSide(), option.fontMetrics.height()) + 4 };
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The style draws the background and selection; the row's own parts are drawn
        // from its record, read in place.
        // The selection is filled here: the style would only fill the text's own rect,
        // which an option without text makes empty, and the pick would go unseen.
        const QWidget* widget = option.widget;
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette::ColorGroup group = option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
        if (selected)
            painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
        else
            widget->style()->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, painter, widget);
        // The cast holds only while the view shows a FolderColumnModel directly; a proxy model put
        // between them would break it here and in helpEvent().
        const auto* model = static_cast<const FolderColumnModel*>(index.model());
        const FileItem& item = model->items().at(index.row());
        const QColor text = option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
        // What the row lies on: the chevron and a faded name are made to stand out from it.
        const QColor ground = option.palette.color(group, selected ? QPalette::Highlight : QPalette::Base);
        // Trailing parts are laid out from the right: each one drawn moves `right` inwards, and
        // the name gets what is left. A folder row from 0 to 229 with a 16 pixel icon has r from 6
        // to 223; the chevron brings `right` to 209, the name starts at 28 and has 181 pixels when
        // there is no badge or dot.
        const QRect r = option.rect.adjusted(6, 0, -6, 0);
        const int side = iconSide();
        painter->save();
        const double opacity = m_pane ? PaneGit::nameOpacity(*m_pane, item.url) : 1.0;
        painter->setOpacity(opacity);
        ThumbnailView::paintIcon(painter, ShellIcons::file(item), QRect(r.left(), r.center().y() - side / 2, side, side));
        int right = r.right();
        // Only the icon is drawn see-through. Chevron, badge and dots stay at full strength, and
        // the name is faded through its pen colour further down.
        painter->setOpacity(1.0);
        if (item.isDirectory) {
            // Drawn rather than taken from the icon theme, whose chevron is a dark grey made
            // for light rows only: in the secondary tone of the row's text, on any row.
            const QColor secondary = selected ? text : TextTones::colour(TextTone::secondary, text, ground);
            const QPointF tip(right - 2.5, r.center().y() + 0.5);
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(QPen(secondary, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter->drawPolyline(QList<QPointF> { tip + QPointF(-3.5, -4), tip, tip + QPointF(-3.5, 4) });
            painter->setRenderHint(QPainter::Antialiasing, false);
            right -= 14;
        }
        // A file without an entry in the badge map reads as ignored, and without a pane there is
        // no badge at all. helpEvent() uses the same default, so both reach the same answer about
        // the room a badge takes.
        const auto badge
            = m_pane ? std::optional<GitBadge>(m_pane->gitBadges().value(item.url, GitBadge::ignored)) : std::nullopt;
        if (GitBadgeView::draws(badge)) {
            // QRect::right() is left plus width minus 1, hence the + 1: from 6 to 209 the width is
            // 204.
            GitBadgeView::paint(
                painter, GitBadgeView::trailingRect(QRect(r.left(), r.top(), right - r.left() + 1, r.height())), *badge);
            right -= GitBadgeView::side + 4;
        }
        const int dots = TagDots::width(item.tags);
        if (dots > 0) {
            // The place comes from dotsRect() and not from `right`, so that the dots drawn here
            // and the tooltip area in helpEvent() are the same rectangle.
            const QRect at = dotsRect(option.rect, item, GitBadgeView::draws(badge));
            TagDots::paint(painter, at.left(), at.center().y(), item.tags, option.palette.color(QPalette::Base));
            right -= dots + 4;
        }
        const int left = r.left() + side + 6;
        // A cut or Git-ignored item's name is faded as its icon is, yet still stands out.
        painter->setPen(TextTones::faded(text, ground, opacity));
        // qMax() keeps the width from going negative when the icon and the trailing parts use up
        // the whole row.
        TextStyles::drawLine(painter, option.fontMetrics, QRect(left, r.top(), qMax(0, right - left), r.height()), item.name);
        painter->restore();
    }

    bool helpEvent(
        QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option, const QModelIndex& index) override
    {
        // Over the dots the tooltip names every tag, the sixth and later included.
        if (event->type() == QEvent::ToolTip && index.isValid()) {
            const FileItem& item = static_cast<const FolderColumnModel*>(index.model())->items().at(index.row());
            const bool badged = m_pane && GitBadgeView::draws(m_pane->gitBadges().value(item.url, GitBadge::ignored));
            // The area that answers is 2 pixels wider on each side and 4 taller above and below
            // than the dots, which are small to point at. Anywhere else the base class shows the
            // row's name from ToolTipRole.
            if (!item.tags.isEmpty() && dotsRect(option.rect, item, badged).adjusted(-2, -4, 2, 4).contains(event->pos())) {
                QToolTip::showText(event->globalPos(), PlainText::toolTip(TagDots::names(item.tags)), view);
                return true;
            }
        }
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }

    // The dots stand at the trailing edge, before the chevron of a folder.
    static QRect dotsRect(const QRect& rowRect, const FileItem& item, bool badged)
    {
        // These steps repeat the widths paint() takes off: a margin of 6, 14 for the chevron, the
        // badge's side plus 4. A width changed in one place must change in the other, or the dots
        // run into the badge or the name.
        QRect r = rowRect.adjusted(6, 0, -6, 0);
        if (item.isDirectory)
            r.setRight(r.right() - 14);
        if (badged)
            r.setRight(r.right() - GitBadgeView::side - 4);
        return TagDots::rect(r, item.tags);
    }

private:
    QPointer<FileBrowserModel> m_pane;
};
} // namespace

// ---- FolderColumnModel ----------------------------------------------------------------

FolderColumnModel::FolderColumnModel(FileBrowserModel* pane, QObject* parent)
    : QAbstractListModel(parent)
    , m_pane(pane)
{
}

int FolderColumnModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: only the invisible root has rows. Answering with a count for a valid parent
    // would make each row look like a parent of the whole list.
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant FolderColumnModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const FileItem& item = m_items.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return item.name;
    case Qt::ToolTipRole:
        return PlainText::toolTip(item.name);
    case ItemRole:
        return QVariant::fromValue(item);
    default:
        return {};
    }
}

Qt::ItemFlags FolderColumnModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Each row can be dragged, but only a folder is marked as a drop target. The column's own drag
    // handlers test isDirectory again on the record.
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
    if (m_items.at(index.row()).isDirectory)
        f |= Qt::ItemIsDropEnabled;
    return f;
}

QStringList FolderColumnModel::mimeTypes() const
{
    return { QStringLiteral("text/uri-list") };
}

QMimeData* FolderColumnModel::mimeData(const QModelIndexList& indexes) const
{
    QList<QUrl> urls;
    for (const QModelIndex& i : indexes)
        if (i.isValid())
            urls.append(m_items.at(i.row()).url);
    // The caller takes ownership of the new object, as Qt's item models have it.
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

// The pointer leads into the current records and is void once the next listing replaces them: use
// it at once, and copy the record to keep it. Null when the URL is not listed.
const FileItem* FolderColumnModel::item(const QUrl& url) const
{
    const int row = rowOf(url);
    return row < 0 ? nullptr : &m_items.at(row);
}

// A linear search by exact URL, so a trailing slash makes a difference. Returns -1 when nothing
// matches, which callers use to tell that an item is gone or filtered out.
int FolderColumnModel::rowOf(const QUrl& url) const
{
    for (int i = 0; i < m_items.size(); ++i)
        if (m_items.at(i).url == url)
            return i;
    return -1;
}

// Lists the folder on a worker thread; the old rows stay in place until the new ones arrive. What
// is needed from the pane is read here first, so the worker never touches the pane itself.
void FolderColumnModel::load(const QUrl& folder, const QString& filterText)
{
    if (!m_pane)
        return;
    // Each call gets its own number and only the latest may deliver. If load 5 is slow and load 6
    // ends first, the result of 5 is dropped on arrival, so an old folder or filter can't
    // overwrite the newer rows.
    const quint64 generation = ++m_generation;
    m_loading = true;
    const auto provider = m_pane->provider();
    const bool showHidden = m_pane->showHidden();
    // The model may be deleted while the worker is still listing. The worker only carries this
    // pointer along; it is tested on the GUI thread, where the model lives.
    QPointer<FolderColumnModel> self(this);
    (void)QtConcurrent::run([self, provider, folder, showHidden, filterText, generation] {
        QList<FileItem> items;
        try {
            items = provider->list(folder, showHidden);
        } catch (...) {
            items.clear(); // a folder that can't be listed shows empty, without a message
        }
        // Still on the worker, so a long listing is filtered without holding up the window. The
        // text may stand anywhere in the name, and both are folded first: "port" keeps "Report".
        if (!filterText.isEmpty()) {
            const QString needle = PlainText::folded(filterText);
            QList<FileItem> kept;
            for (const FileItem& item : std::as_const(items))
                if (PlainText::folded(item.name).contains(needle))
                    kept.append(item);
            items = kept;
        }
        // Posted to qApp and not to the model, which may be gone by now; the application object is
        // there to receive the call, and the lambda then checks the model.
        QMetaObject::invokeMethod(
            qApp,
            [self, items = std::move(items), generation] {
                // A dropped result leaves m_loading set, because the newer load that replaced it
                // is still under way.
                if (!self || self->m_generation != generation)
                    return;
                // A model reset clears the view's selection without emitting selectionChanged, so
                // the browser's picks are untouched. loaded() must come after endResetModel(), as
                // its handler looks up rows in the new records.
                self->beginResetModel();
                self->m_items = items;
                self->m_loading = false;
                self->endResetModel();
                emit self->loaded();
            },
            Qt::QueuedConnection);
    });
}

// ---- FolderColumn ---------------------------------------------------------------------

FolderColumn::FolderColumn(ColumnBrowserView* browser, int index, const QUrl& folder, QWidget* parent)
    : QListView(parent)
    , m_browser(browser)
    , m_index(index)
    , m_folder(folder)
    , m_model(new FolderColumnModel(browser->model(), this))
{
    setFixedWidth(kColumnWidth);
    // The view measures one row and takes that height for all of them, which keeps long folders
    // quick to lay out.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDropIndicatorShown(false);
    setFrameShape(QFrame::NoFrame);
    setItemDelegate(new ColumnRowDelegate(browser->model(), this));
    setModel(m_model);
    // Has to come after setModel(), which installs the selection model connected here. m_applying
    // mutes selections made by code, so only the user's own count as a pick.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!m_applying)
            m_browser->pick(m_index, selectedUrls());
    });
    connect(m_model, &FolderColumnModel::loaded, this, [this] {
        // Keep what this column had picked when its records come back; what they no
        // longer hold (gone, or hidden by the filter) leaves the pick and the selection.
        if (m_index >= m_browser->picks().size() || m_browser->column(m_index) != this)
            return;
        // A copy, since choose() below replaces the browser's lists.
        const QSet<QUrl> picked = m_browser->picks().at(m_index);
        QSet<QUrl> kept;
        for (const QUrl& url : picked)
            if (m_model->rowOf(url) >= 0)
                kept.insert(url);
        setSelectedUrls(kept);
        // Called only when something was lost, because choose() closes the columns to the right.
        // With a and b picked and b deleted, the pick becomes a alone, and if a is a folder its
        // column opens; a reload that loses nothing leaves the deeper columns as they are.
        if (kept.size() != picked.size())
            m_browser->choose(m_index, kept);
    });
}

void FolderColumn::setFolder(const QUrl& folder)
{
    // rebuild() calls this for each column that stays. One whose folder is unchanged keeps its
    // rows and its scroll position and is not listed again.
    if (folder == m_folder)
        return;
    m_folder = folder;
    load();
}

void FolderColumn::load()
{
    FileBrowserModel* pane = m_browser->model();
    // The pane's filter narrows only the last column; the folders leading to it list everything.
    // This reads m_isLast at the time of the call, so rebuild() has to call setLast() before a
    // column is loaded.
    const QString filterText = pane && m_isLast ? pane->filter().trimmed() : QString();
    m_model->load(m_folder, filterText);
}

QSet<QUrl> FolderColumn::selectedUrls() const
{
    QSet<QUrl> urls;
    for (const QModelIndex& i : selectionModel()->selectedRows())
        urls.insert(m_model->items().at(i.row()).url);
    return urls;
}

void FolderColumn::setSelectedUrls(const QSet<QUrl>& urls)
{
    // Without this the selection set here would come back as a user's pick, which makes the pane
    // active and cuts off the columns to the right.
    m_applying = true;
    QItemSelection selection;
    for (const QUrl& url : urls) {
        // URLs that are not listed are passed over. When a listing brings them later, the loaded()
        // handler calls this again with the browser's picks. An empty set simply clears the
        // selection.
        const int row = m_model->rowOf(url);
        if (row >= 0)
            selection.select(m_model->index(row), m_model->index(row));
    }
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    // The arrows go on from the row shown selected.
    if (!selection.isEmpty() && !selectionModel()->isSelected(currentIndex()))
        selectionModel()->setCurrentIndex(selection.first().topLeft(), QItemSelectionModel::NoUpdate);
    m_applying = false;
}

QUrl FolderColumn::urlAt(const QPoint& pos) const
{
    const QModelIndex index = indexAt(pos);
    return index.isValid() ? m_model->items().at(index.row()).url : QUrl();
}

void FolderColumn::mousePressEvent(QMouseEvent* event)
{
    // Kept for startDrag(), which begins only after the pointer has moved and may by then be over
    // another row.
    m_pressPos = event->position().toPoint();
    // Done on the press itself, so a click that changes no selection, such as one on empty space
    // or on a row already selected, makes the pane active too.
    if (TabState* tab = m_browser->tab())
        tab->setActivePane(m_browser->paneIndex());
    QListView::mousePressEvent(event);
}

void FolderColumn::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QUrl url = urlAt(event->position().toPoint());
    if (url.isValid() && event->button() == Qt::LeftButton) {
        if (FileBrowserModel* pane = m_browser->model())
            pane->open({ url });
        return;
    }
    QListView::mouseDoubleClickEvent(event);
}

void FolderColumn::contextMenuEvent(QContextMenuEvent* event)
{
    const auto [index, globalPos] = FileListView::menuPlace(this, *event);
    if (!index.isValid())
        return;
    if (QMenu* menu = rowMenu(index.row()))
        menu->popup(globalPos);
}

// Builds the menu of one row and leaves showing it to the caller; null when the row is out of
// range or the pane is gone. The actions work on this row alone, even when others are selected.
QMenu* FolderColumn::rowMenu(int row)
{
    QPointer<FileBrowserModel> pane = m_browser->model();
    if (row < 0 || row >= m_model->items().size() || !pane)
        return nullptr;
    // A copy: a listing may replace the records while the menu is open. For the same reason the
    // actions capture the URL by value and the pane through a weak pointer.
    const FileItem item = m_model->items().at(row);
    const QUrl url = item.url;
    const QSet<QUrl> one { url };
    auto* menu = new QMenu(this);
    // The menu deletes itself when closed. One that is never shown goes with the column, its
    // parent.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto add = [menu](const QString& title, std::function<void()> action) {
        QObject::connect(menu->addAction(title), &QAction::triggered, menu, std::move(action));
    };
    add(tr("Apri"), [pane, one] {
        if (pane)
            pane->open(one);
    });
    OpenWithMenu::addTo(menu, { url });
    if (item.isDirectory) {
        add(tr("Apri nel Terminale"), [pane, one] {
            if (pane)
                pane->openInTerminal(one);
        });
        NetworkShortcutButton::addTo(menu, url, m_browser->workspace());
    }
    add(tr("Anteprima rapida"), [url] { QuickLookController::shared().toggle({ url }); });
    menu->addSeparator();
    if (TagMenu::appliesTo(one))
        menu->addMenu(TagMenu::build(pane, one, menu));
    ArchiveWiring::addCompressMenu(menu, pane, one);
    if (!item.isDirectory && ArchiveTool::hasArchiveName(url)) {
        add(tr("Estrai qui"), [pane, one] {
            if (pane)
                PaneArchives::extract(*pane, one);
        });
    }
    add(tr("Copia"), [pane, one] {
        if (pane)
            pane->copy(one);
    });
    add(tr("Taglia"), [pane, one] {
        if (pane)
            pane->cut(one);
    });
    add(FileContextMenu::deleteTitle(one), [pane, one] {
        if (pane)
            pane->moveToTrash(one);
    });
    QPointer<WorkspaceModel> workspace = m_browser->workspace();
    const bool info = WindowRouter::shared().hasScene(QStringLiteral("info"));
    // Needs a workspace to open the tab in and a local file. The separator is added only if at
    // least one of the two entries follows, so the menu never ends in a bare line.
    const bool reveal = workspace && url.isLocalFile();
    if (info || reveal)
        menu->addSeparator();
    if (info) {
        add(tr("Ottieni info"), [pane, one] {
            if (pane)
                pane->showInfo(WindowRouter::shared().openAction(), one);
        });
    }
    if (reveal) {
        add(tr("Mostra nella cartella"), [workspace, url] {
            if (!workspace)
                return;
            // Opens the item's parent: /home/a/b.txt gives /home/a. The selection then goes to
            // whichever tab is current after the call.
            workspace->newTab(url.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash));
            if (TabState* tab = workspace->currentTab())
                tab->activeModel()->setSelection({ url });
        });
    }
    return menu;
}

void FolderColumn::startDrag(Qt::DropActions supportedActions)
{
    // The row under the press, whatever else is selected.
    const QModelIndex index = indexAt(m_pressPos);
    if (!index.isValid())
        return;
    const FileItem& item = m_model->items().at(index.row());
    FileDrops::startDrag(this, { item.url }, ShellIcons::file(item), 32, supportedActions);
}

void FolderColumn::dragEnterEvent(QDragEnterEvent* event)
{
    // The row under the pointer plays no part yet; dragMoveEvent() checks it at each step.
    FileDrops::enter(event);
}

void FolderColumn::dragMoveEvent(QDragMoveEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    // Only a folder row takes files. Empty space refuses them, so nothing can be dropped into the
    // column's own folder this way.
    if (!index.isValid() || !m_model->items().at(index.row()).isDirectory || FileDrops::urls(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    FileDrops::acceptMove(event);
}

void FolderColumn::dropEvent(QDropEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    // Checked again, since a new listing may have changed the rows after the last move.
    if (!index.isValid() || !m_model->items().at(index.row()).isDirectory) {
        event->ignore();
        return;
    }
    FileDrops::drop(m_browser->model(), event, m_model->items().at(index.row()).url);
}

// ---- FilePreviewColumn ----------------------------------------------------------------

FilePreviewColumn::FilePreviewColumn(QWidget* parent)
    : QWidget(parent)
{
    setFixedWidth(kPreviewWidth);
    // With the height ignored, a long name or path can't make the strip taller than the view,
    // which has no vertical scroll bar to reach the rest.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 20, 0, 0);
    layout->setSpacing(10);
    m_thumbnail = new ThumbnailView(this);
    layout->addWidget(m_thumbnail, 0, Qt::AlignHCenter);
    m_name = new QLabel(this);
    // Plain text, as in the labels below: a QLabel left to itself would read a file name such as
    // "<b>x</b>" as markup.
    m_name->setTextFormat(Qt::PlainText);
    m_name->setFont(TextStyles::font(TextStyle::Headline));
    m_name->setAlignment(Qt::AlignHCenter);
    m_name->setWordWrap(true);
    m_name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_name);
    m_kind = new QLabel(this);
    m_kind->setTextFormat(Qt::PlainText);
    m_kind->setFont(TextStyles::font(TextStyle::Caption));
    m_kind->setAlignment(Qt::AlignHCenter);
    m_kind->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(m_kind);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    auto* grid = new QGridLayout;
    grid->setContentsMargins(14, 0, 14, 0);
    grid->setVerticalSpacing(4);
    // setItem() fills these rows by position: 0 size, 1 modified, 2 path. A row added or moved
    // here needs the same change there.
    for (const QString& label : { tr("Dimensione"), tr("Modificato"), tr("Percorso") }) {
        auto* key = new QLabel(label, this);
        key->setTextFormat(Qt::PlainText);
        key->setFont(TextStyles::font(TextStyle::Caption));
        key->setForegroundRole(QPalette::PlaceholderText);
        key->setFixedWidth(78);
        key->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        auto* value = new QLabel(this);
        value->setTextFormat(Qt::PlainText);
        value->setFont(TextStyles::font(TextStyle::Caption));
        value->setWordWrap(true);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        const int row = int(m_rows.size());
        grid->addWidget(key, row, 0);
        grid->addWidget(value, row, 1);
        m_rows.append(qMakePair(key, value));
    }
    layout->addLayout(grid);
    layout->addStretch(1);
}

void FilePreviewColumn::setItem(const FileItem& item)
{
    m_item = item;
    m_thumbnail->setFile(item.url, 200, ShellIcons::file(item), ThumbnailService::version(item.modified, item.size));
    m_name->setText(item.name);
    m_kind->setText(item.kind);
    const QString dash = QStringLiteral("—");
    // The test is whether a size is known, not whether it is zero: an empty file shows its size,
    // and the dash is for a record that carries none.
    m_rows[0].second->setText(item.size ? ByteCountFormatter::file(*item.size) : dash);
    m_rows[1].second->setText(item.modified ? Formatters::date(*item.modified) : dash);
    QString parent = item.url.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash).path();
    m_rows[2].second->setText(parent.isEmpty() ? QStringLiteral("/") : parent);
}

// Looks a value up by its label as shown, so `label` must be the translated text. Empty when no
// row has it.
QString FilePreviewColumn::valueText(const QString& label) const
{
    for (const auto& row : m_rows)
        if (row.first->text() == label)
            return row.second->text();
    return {};
}

// ---- ColumnBrowserView ----------------------------------------------------------------

ColumnBrowserView::ColumnBrowserView(
    FileBrowserModel* model, TabState* tab, int index, WorkspaceModel* workspace, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_tab(tab)
    , m_workspace(workspace)
    , m_index(index)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Each column scrolls its own rows; the strip as a whole moves only sideways.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_strip = new QWidget(m_scroll);
    m_strip->setBackgroundRole(QPalette::Base);
    m_strip->setAutoFillBackground(true);
    m_layout = new QHBoxLayout(m_strip);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // Takes up the spare width on the right and must stay the last item: rebuild() inserts
    // everything at count() - 1, just before it. With two columns and their dividers the count is
    // 5, and the next column goes in at 4.
    m_layout->addStretch(1);
    m_scroll->setWidget(m_strip);
    outer->addWidget(m_scroll);

    // Another folder, or a change of the hidden files setting, starts over with a single column
    // and closes the deeper ones.
    connect(model, &FileBrowserModel::currentURLChanged, this, &ColumnBrowserView::reset);
    connect(model, &FileBrowserModel::showHiddenChanged, this, &ColumnBrowserView::reset);
    connect(model, &FileBrowserModel::selectionChanged, this, &ColumnBrowserView::showPaneSelection);
    connect(&AppEvents::shared(), &AppEvents::filesChanged, this, &ColumnBrowserView::reloadAll);
    // Rows are dimmed by the cut set and the Git badges, read as they are drawn: a change
    // of either draws them again, so a cut that is over (pasted or forgotten) leaves no
    // row dimmed.
    for (auto signal : { &FileBrowserModel::cutURLsChanged, &FileBrowserModel::gitBadgesChanged }) {
        connect(model, signal, this, [this] {
            for (FolderColumn* column : std::as_const(m_columnViews)) {
                if (column)
                    column->viewport()->update();
            }
        });
    }
    // A new listing of the pane (a reload, a refresh) lists every open column again; each
    // keeps what it had picked that is still there. The listing that follows a change of
    // folder finds the columns just listed: they are not listed twice.
    connect(model, &FileBrowserModel::isLoadingChanged, this, [this] {
        if (!m_model)
            return;
        if (m_model->isLoading()) {
            // When reset() ran in this same turn of the event loop, this listing is marked as
            // covered and its end is passed over. A later refresh finds m_justReset false, so its
            // end reloads the columns.
            m_listingCovered = std::exchange(m_justReset, false);
            return;
        }
        // Reading the mark also clears it, so it excuses one listing only.
        if (!std::exchange(m_listingCovered, false))
            reloadAll();
    });
    reset();
}

std::optional<QUrl> ColumnBrowserView::previewFile() const
{
    // After a single folder is picked, choose() adds an empty pick for its column, so the last
    // pick has one entry only for a file or for something not known to be a folder.
    if (m_picks.isEmpty() || m_picks.last().size() != 1)
        return std::nullopt;
    const QUrl url = *m_picks.last().begin();
    if (isFolder(url, int(m_picks.size()) - 1))
        return std::nullopt;
    return url;
}

bool ColumnBrowserView::isFolder(const QUrl& url, int column) const
{
    // The column's record says what it is: a remote folder has nothing to read locally,
    // and a local one may lie on a volume that hangs.
    if (FolderColumn* c = m_columnViews.value(column))
        if (const FileItem* item = c->columnModel()->item(url))
            return item->isDirectory;
    // A remote item missing from the listing counts as a file and is not asked about over the
    // network. A local one that gives no answer in time counts as a file too, so it gets a preview
    // and not a column.
    if (RemoteScheme::isRemote(url))
        return false;
    // Not listed: looked at off the GUI thread, for a moment at most.
    return BoundedCall::run<bool>([url] { return ::isFolder(url); }, nullptr).value_or(false);
}

void ColumnBrowserView::reset()
{
    if (!m_model)
        return;
    // Asked before the columns are hidden, because hiding a widget takes the keyboard focus away
    // from it.
    const bool hadKeys = KeyFocus::within(m_strip);
    // A listing of the pane started now (the folder changed) reads what the columns read.
    m_listingCovered = m_model->isLoading();
    // The pane may start its listing before or after it announces the new folder. The line above
    // covers the first order, this flag the second; the timer ends it with this turn, so a later
    // refresh is not mistaken for that listing.
    m_justReset = true;
    QTimer::singleShot(0, this, [this] { m_justReset = false; });
    // m_columns and m_picks must keep the same length: entry i of one is the folder of column i,
    // entry i of the other what is picked there.
    m_columns = { m_model->currentURL() };
    m_picks = { QSet<QUrl>() };
    for (FolderColumn* c : std::as_const(m_columnViews)) {
        c->hide();
        // Deleted later and not at once: a double click in one of these columns can lead here, and
        // its handler is then still running.
        c->deleteLater();
    }
    m_columnViews.clear();
    // Each column has its divider: they go together.
    for (QWidget* divider : std::as_const(m_dividers)) {
        divider->hide();
        divider->deleteLater();
    }
    m_dividers.clear();
    rebuild();
    if (hadKeys)
        m_columnViews.last()->setFocus(Qt::OtherFocusReason);
    // A selection made before (in another view, before switching here) is drawn at once.
    showPaneSelection();
}

// The user's way in, which also makes this pane the active one. Changes that come from the pane or
// from a listing call choose() directly and leave the active pane alone.
void ColumnBrowserView::pick(int column, const QSet<QUrl>& selection)
{
    if (m_tab)
        m_tab->setActivePane(m_index);
    choose(column, selection);
}

void ColumnBrowserView::choose(int column, const QSet<QUrl>& selection)
{
    if (column < 0 || column >= m_columns.size() || column >= m_picks.size())
        return;
    // Everything right of the column depended on its old pick and goes. With /a, /a/b and /a/b/c
    // open, picking /a/x in column 0 leaves only /a, and /a/x is added below if it is a folder.
    m_columns = m_columns.mid(0, column + 1);
    m_picks = m_picks.mid(0, column + 1);
    m_picks[column] = selection;
    if (m_model && m_model->selection() != selection) {
        // setSelection() makes the pane announce the change, which calls showPaneSelection(). The
        // flag turns that echo away before it can call choose() again halfway through this one.
        m_publishing = true;
        m_model->setSelection(selection);
        m_publishing = false;
    }
    // Only a single folder opens a column; two picked folders open none. The new column starts
    // with an empty pick, which keeps both lists the same length.
    if (selection.size() == 1 && isFolder(*selection.begin(), column)) {
        m_columns.append(*selection.begin());
        m_picks.append(QSet<QUrl>());
    }
    rebuild();
}

void ColumnBrowserView::showPaneSelection()
{
    if (m_publishing || !m_model)
        return;
    const QSet<QUrl> selection = m_model->selection();
    int column = -1;
    if (selection.isEmpty()) {
        // Nothing selected: the last column's pick goes; the folders that lead to it stay
        // open, as the path to where the user is.
        column = int(m_picks.size()) - 1;
        if (column < 0 || m_picks.at(column).isEmpty())
            return;
    } else {
        // The column whose folder holds every selected item draws them, also when its
        // listing has not brought them yet (a new folder, a rename).
        auto folderOf = [](const QUrl& url) { return url.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash); };
        // Items from different folders can't be shown in one column, so such a selection leaves
        // the columns as they are.
        const QUrl folder = folderOf(*selection.cbegin());
        for (const QUrl& url : selection)
            if (folderOf(url) != folder)
                return;
        // Searched from the deepest column back. Trailing slashes are stripped on both sides, as
        // "/a/" and "/a" would otherwise count as different folders.
        for (int i = int(m_columns.size()) - 1; i >= 0 && column < 0; --i)
            if (m_columns.at(i).adjusted(QUrl::StripTrailingSlash) == folder)
                column = i;
        if (column < 0)
            return;
    }
    // Finds the deepest column that has a pick. With /a and /a/b open and only b picked, that is
    // column 0; a selection of b then changes nothing and the open /a/b stays. Had something been
    // picked inside /a/b, column 1 would differ and choose() would go back to b.
    int deepest = int(m_picks.size()) - 1;
    while (deepest > 0 && m_picks.at(deepest).isEmpty())
        --deepest;
    if (deepest == column && m_picks.at(column) == selection)
        return;
    choose(column, selection);
    if (FolderColumn* c = m_columnViews.value(column))
        c->setSelectedUrls(selection);
}

void ColumnBrowserView::rebuild()
{
    // Columns that keep their position keep their view; the rest go or come. A column
    // that goes with the keys hands them to the last one left.
    bool keysGo = false;
    // Found out before any column is hidden, since hiding one moves the focus.
    for (int i = int(m_columns.size()); i < m_columnViews.size(); ++i)
        keysGo = keysGo || KeyFocus::within(m_columnViews.at(i));
    while (m_columnViews.size() > m_columns.size()) {
        FolderColumn* c = m_columnViews.takeLast();
        c->hide();
        c->deleteLater();
        QWidget* divider = m_dividers.takeLast();
        divider->hide();
        divider->deleteLater();
    }
    // Needed before the loop: with a preview open, no column counts as last, and so none of them
    // is told to apply the pane's filter.
    const std::optional<QUrl> preview = previewFile();
    for (int i = 0; i < m_columns.size(); ++i) {
        const bool last = i == m_columns.size() - 1 && !preview;
        if (i < m_columnViews.size()) {
            FolderColumn* c = m_columnViews.at(i);
            // Before setFolder(), which may start a listing at once and reads this flag for the
            // filter.
            c->setLast(last);
            c->setFolder(m_columns.at(i));
            continue;
        }
        auto* c = new FolderColumn(this, i, m_columns.at(i), m_strip);
        c->setLast(last);
        auto* divider = new QFrame(m_strip);
        divider->setFrameShape(QFrame::VLine);
        divider->setFrameShadow(QFrame::Sunken);
        // Column first, then its divider, each just before the closing stretch. The two lists grow
        // together, so the loop above can take one from each.
        m_layout->insertWidget(m_layout->count() - 1, c);
        m_layout->insertWidget(m_layout->count() - 1, divider);
        m_columnViews.append(c);
        m_dividers.append(divider);
        // The constructor only stores the folder; the listing starts here, once setLast() has been
        // called.
        c->load();
    }
    if (preview) {
        if (!m_preview) {
            m_preview = new FilePreviewColumn(m_strip);
        }
        // Taken out and put back each time, because columns added since it was last shown were
        // inserted behind it.
        m_layout->removeWidget(m_preview);
        m_layout->insertWidget(m_layout->count() - 1, m_preview);
        const FolderColumn* lastColumn = m_columnViews.value(int(m_columns.size()) - 1);
        const FileItem* record = lastColumn ? lastColumn->columnModel()->item(*preview) : nullptr;
        // The column's record has size, date and kind. Without one, as when the file is selected
        // before its listing arrives, a record made from the URL alone stands in.
        m_preview->setItem(record ? *record : FileItem(*preview));
        m_preview->show();
    } else if (m_preview) {
        m_preview->hide();
    }
    // The keys given to the browser go to its last column.
    setFocusProxy(m_columnViews.isEmpty() ? nullptr : m_columnViews.last());
    if (keysGo && !m_columnViews.isEmpty())
        m_columnViews.last()->setFocus(Qt::OtherFocusReason);
    emit columnsChanged();
    // Left to the next turn of the event loop, when the new widgets are in the layout and the
    // scroll range can include them.
    QTimer::singleShot(0, this, &ColumnBrowserView::scrollToEnd);
}

void ColumnBrowserView::scrollToEnd()
{
    // The last column (or the preview) stands at the trailing edge; nothing scrolls vertically.
    m_strip->adjustSize();
    m_scroll->horizontalScrollBar()->setValue(m_scroll->horizontalScrollBar()->maximum());
    m_scroll->verticalScrollBar()->setValue(0);
}

void ColumnBrowserView::reloadAll()
{
    // The old rows stay until each listing arrives, and the loaded() handler then restores the
    // picks, so the open columns survive a refresh as long as their folders are still listed.
    for (FolderColumn* c : std::as_const(m_columnViews))
        c->load();
}
