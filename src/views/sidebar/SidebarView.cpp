/*
 * Builds the sidebar as a two-column tree of five sections, filled from application-wide stores
 * and the tag palette. An item carries its kind and its value (a URL, an id, a colour index) in
 * data roles, and clicks, keys, menus, drags and bold marking all work from those two. Store
 * signals rebuild a section by deleting its items, so no item pointer may be kept across a store
 * change; what has to outlive a rebuild, such as the expanded folders and the volumes last shown,
 * sits in the view and is keyed or compared by value. Actions go to the workspace's active pane,
 * which the view follows by renewing its connections whenever the tab or pane changes.
 */
#include "views/sidebar/SidebarView.h"

#include "core/quickopen/QuickOpenSources.h"
#include "core/search/VolumeStore.h"

#include "core/files/FavoritesStore.h"
#include "core/files/FileBrowserModel.h"
#include "core/files/FolderNode.h"
#include "core/files/TagPalette.h"
#include "core/remote/RemoteKeychain.h"
#include "core/remote/SFTPKnownHosts.h"
#include "core/search/SearchRoots.h"
#include "core/search/SmartFolderStore.h"
#include "core/search/VolumeStore.h"
#include "core/shares/NetworkShareStore.h"
#include "core/workspace/WorkspaceModel.h"
#include "platform/BoundedCall.h"
#include "platform/VolumeEject.h"
#include "views/base/PlainText.h"
#include "views/base/TextStyle.h"
#include "views/base/TextTone.h"
#include "views/base/ThemedListBackground.h"
#include "views/folderviews/FileDrops.h"
#include "views/shell/ContentView.h"
#include "views/sidebar/SidebarIcons.h"
#include "views/sidebar/SmartFolderEditor.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace
{
// Marks a drag of one of the sidebar's own rows, as opposed to files. The payload is decimal text,
// the row's kind, a space and its index in the section: kind 3 at index 2 travels as "3 2".
// mouseMoveEvent() writes it, and dragMoveEvent() and dropEvent() parse it.
const char* const kRowMime = "application/x-brivel-sidebar-row";

// The last path component names the row: "/home/anna/Musica" gives "Musica". A path that ends in a
// slash, the root included, has no file name, so the whole path is shown instead of an empty
// title.
QString displayName(const QUrl& url)
{
    const QString name = QFileInfo(url.toLocalFile()).fileName();
    return name.isEmpty() ? url.toLocalFile() : name;
}

// SI units count in thousands, and the Italian locale writes a decimal comma: 1500000000 bytes
// become "1,5 GB".
QString freeSpaceText(qint64 bytes)
{
    return QLocale(QLocale::Italian).formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

// The switch has no default, so a compiler can warn when a protocol is added without a symbol. A
// value outside the enumeration falls through to the empty name.
QString symbolOf(NetworkShare::Proto proto)
{
    switch (proto) {
    case NetworkShare::Proto::smb:
        return QStringLiteral("externaldrive.connected.to.line.below");
    case NetworkShare::Proto::nfs:
        return QStringLiteral("server.rack");
    case NetworkShare::Proto::sftp:
        return QStringLiteral("lock.shield");
    case NetworkShare::Proto::ftp:
        return QStringLiteral("arrow.up.arrow.down.circle");
    case NetworkShare::Proto::webdav:
        return QStringLiteral("globe");
    case NetworkShare::Proto::s3:
        return QStringLiteral("cloud");
    }
    return {};
}

// No item reads as a section, the kind that activate() and the drag code do nothing with. Callers
// can therefore pass the result of itemAt() straight in, even for a point below the last row.
SidebarView::Row rowOf(const QTreeWidgetItem* item)
{
    return item ? SidebarView::Row(item->data(0, SidebarView::RowRole).toInt()) : SidebarView::Row::section;
}

// Looks the share up afresh from the id on the row, so the answer reflects the store as it is now
// and is empty once the share is gone. The item must not be null.
std::optional<NetworkShare> shareOf(const QTreeWidgetItem* item)
{
    return NetworkShareStore::shared().share(item->data(0, SidebarView::ValueRole).toUuid());
}

// The rows' sizes measured once: the tree asks again and again (each layout, the scroll
// bars, the column that fits its contents), and every answer of the stock delegate lays
// the text out anew. Forgotten whenever a row changes, comes or goes, and when the
// view's font or style changes.
class MeasuredOnceDelegate final : public QStyledItemDelegate
{
public:
    // QTreeWidget creates its model in its own constructor and keeps it for life, so connecting to
    // it once here is enough. The view has to be the parent: eventFilter() recognises it by that.
    explicit MeasuredOnceDelegate(QTreeWidget* view)
        : QStyledItemDelegate(view)
    {
        const QAbstractItemModel* model = view->model();
        // The whole cache goes, not just the row concerned: the keys hold item addresses, and a
        // new item may be allocated where a deleted one was and would inherit its size.
        const auto forget = [this] { m_sizes.clear(); };
        connect(model, &QAbstractItemModel::dataChanged, this, forget);
        connect(model, &QAbstractItemModel::layoutChanged, this, forget);
        connect(model, &QAbstractItemModel::modelReset, this, forget);
        connect(model, &QAbstractItemModel::rowsInserted, this, forget);
        connect(model, &QAbstractItemModel::rowsRemoved, this, forget);
        connect(model, &QAbstractItemModel::rowsMoved, this, forget);
        connect(model, &QAbstractItemModel::columnsInserted, this, forget);
        connect(model, &QAbstractItemModel::columnsRemoved, this, forget);
        view->installEventFilter(this);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The internal pointer stays with the item when rows above it come or go, unlike a row
        // number. The column is part of the key because both columns of a row share that pointer.
        const Key key { index.internalPointer(), index.column() };
        if (const auto found = m_sizes.constFind(key); found != m_sizes.constEnd())
            return *found;
        const QSize size = QStyledItemDelegate::sizeHint(option, index);
        m_sizes.insert(key, size);
        return size;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The view itself is no editor: its keys (Tab, Escape, Return) and its focus
        // going away are its own, never an editor's commit or close.
        if (watched != parent())
            return QStyledItemDelegate::eventFilter(watched, event);
        // These events change how text is measured without any signal from the model, so the cache
        // has to be dropped here too.
        switch (event->type()) {
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::LayoutDirectionChange:
        case QEvent::ScreenChangeInternal:
            m_sizes.clear();
            break;
        default:
            break;
        }
        // The filter just observes: returning false lets the view handle the event itself.
        return false;
    }

private:
    using Key = std::pair<const void*, int>;
    // Mutable because sizeHint() is const in the base class, yet fills the cache.
    mutable QHash<Key, QSize> m_sizes;
};

// Returns a copy, so the caller can keep it in a menu action or a pane after the store's list has
// changed. It is empty when the row's folder has been removed meanwhile.
std::optional<SmartFolder> smartFolderOf(const QTreeWidgetItem* item)
{
    const QUuid id = item->data(0, SidebarView::ValueRole).toUuid();
    for (const SmartFolder& f : SmartFolderStore::shared().folders()) {
        if (f.id == id)
            return f;
    }
    return std::nullopt;
}
} // namespace

// Registers factories and list functions and creates no sidebar itself. The lambdas read the
// stores when they are called, so nothing listed here is frozen at install time.
void SidebarView::install()
{
    // The palette lists the same volumes and smart folders as the sidebar.
    QuickOpenSources& sources = QuickOpenSources::shared();
    sources.volumes = [] {
        QList<QuickOpenSources::Volume> out;
        for (const VolumeInfo& volume : VolumeStore::shared().volumes())
            out.append({ volume.url, volume.name });
        return out;
    };
    sources.smartFolders = [] {
        QList<QuickOpenSources::SmartFolderEntry> out;
        // The folder is captured by value: the entry runs the folder as it was when listed, even
        // if the store's list has changed since.
        for (const SmartFolder& folder : SmartFolderStore::shared().folders())
            out.append({ folder.name, folder.summary(), [folder](FileBrowserModel* pane) { pane->runSmartFolder(folder); } });
        return out;
    };
    ContentView::registerColumn(
        ContentView::Column::sidebar, [](WorkspaceModel* workspace) -> QWidget* { return new SidebarView(workspace); });
    ContentView::registerSheet(ContentView::Sheet::smartFolder, [](QWidget* window, WorkspaceModel* workspace) -> QDialog* {
        // The request may have been withdrawn by the time the sheet is to be built; without a
        // draft there is nothing to edit.
        if (!workspace->smartFolderRequest())
            return nullptr;
        const SmartFolder draft = workspace->smartFolderRequest()->draft;
        // The second argument is true for a draft whose id the store does not hold, and false when
        // the menu's edit action passed a folder that is still stored.
        return new SmartFolderEditor(
            draft, !SmartFolderStore::shared().contains(draft.id),
            [](const SmartFolder& folder) { SmartFolderStore::shared().save(folder); }, window);
    });
}

SidebarView::SidebarView(WorkspaceModel* workspace, QWidget* parent)
    : QTreeWidget(parent)
    , m_workspace(workspace)
{
    setObjectName(QStringLiteral("sidebar"));
    setHeaderHidden(true);
    // Column 0 holds icon and title, column 1 the widgets at the right edge: free space, eject
    // button, connection marks.
    setColumnCount(2);
    header()->setStretchLastSection(false);
    // The title takes whatever width is left. The fixed trailing column gets its width from
    // fitTrailingColumn() alone, so every change to a widget there has to be followed by a call to
    // it.
    header()->setSectionResizeMode(0, QHeaderView::Stretch);
    header()->setSectionResizeMode(1, QHeaderView::Fixed);
    // Nothing is ever selected: the current item marks where the keyboard stands, and the bold
    // weight marks what the active pane shows.
    setSelectionMode(QAbstractItemView::NoSelection);
    setFrameShape(QFrame::NoFrame);
    setIndentation(14);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setUniformRowHeights(false);
    // The view does not take ownership through setItemDelegate(); the delegate is freed because
    // the view is its parent.
    setItemDelegate(new MeasuredOnceDelegate(this));
    ThemedListBackground::follow(this, ThemedListBackground::Kind::sidebar, QPalette::Base);

    // The sections are made whole before they enter the tree, and spanned and opened
    // together: the tree lays itself out once for them, not once per change.
    const QStringList titles = { tr("Preferiti"), tr("Dispositivi"), tr("Cartelle intelligenti"), tr("Tag"), tr("Connessioni") };
    QFont sectionFont = TextStyles::font(TextStyle::Subheadline);
    sectionFont.setWeight(QFont::DemiBold);
    QList<QTreeWidgetItem*> sections;
    // The order of the titles must match the values of Section, since sectionItem() uses the
    // enumerator as the top-level index. A title moved alone would put rows under the wrong
    // heading.
    for (int i = 0; i < titles.size(); ++i) {
        auto* section = new QTreeWidgetItem({ titles[i] });
        section->setData(0, RowRole, int(Row::section));
        section->setData(0, ValueRole, i);
        section->setFlags(Qt::ItemIsEnabled);
        section->setFont(0, sectionFont);
        sections.append(section);
    }
    addTopLevelItems(sections);
    // Spanning and expanding have no effect on an item outside a tree, so they have to come after
    // addTopLevelItems().
    for (QTreeWidgetItem* section : std::as_const(sections)) {
        section->setFirstColumnSpanned(true);
        section->setExpanded(true);
    }

    // A click in a volume's trailing column does not open the volume, so a click that just misses
    // the eject button does not navigate. Other kinds of row open from either column.
    connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int column) {
        if (column != 0 && rowOf(item) == Row::volume)
            return;
        open(item);
    });
    // Outlines are read on first opening. The URL is remembered so that a rebuilt row can be
    // opened again; sections are left out because their value is an index, not a URL.
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        const Row kind = rowOf(item);
        if (kind != Row::volume && kind != Row::folder)
            return;
        m_expanded.insert(item->data(0, ValueRole).toUrl());
        fillOutline(item);
    });
    // Just this folder's entry is dropped. Folders open beneath it keep theirs, so they open again
    // when a new row for this folder is filled.
    connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
        const Row kind = rowOf(item);
        if (kind == Row::volume || kind == Row::folder)
            m_expanded.remove(item->data(0, ValueRole).toUrl());
    });

    // Each store feeds one section: a change rebuilds that section alone, so the volumes'
    // first reading, which arrives while the window is still starting, leaves the other
    // rows, their icons and widgets in place.
    connect(&FavoritesStore::shared(), &FavoritesStore::urlsChanged, this, [this] { rebuild(Section::favorites); });
    // The tests run in order: an equal list changes nothing, a list that differs in free space
    // alone is handled inside updateFreeSpace(), and a rebuild follows if that returns false.
    connect(&VolumeStore::shared(), &VolumeStore::volumesChanged, this, [this] {
        if (VolumeStore::shared().volumes() != m_shownVolumes && !updateFreeSpace())
            rebuild(Section::devices);
    });
    connect(&SmartFolderStore::shared(), &SmartFolderStore::foldersChanged, this, [this] { rebuild(Section::smartFolders); });
    NetworkShareStore& shares = NetworkShareStore::shared();
    // The three signals share one signature, which is what lets a single loop variable hold them.
    // Each affects the icon, the mark or the list of connections.
    for (auto signal :
        { &NetworkShareStore::sharesChanged, &NetworkShareStore::mountPointsChanged, &NetworkShareStore::connectingChanged })
        connect(&shares, signal, this, [this] { rebuild(Section::connections); });
    connect(workspace, &WorkspaceModel::selectedIDChanged, this, &SidebarView::followPane);
    connect(workspace, &WorkspaceModel::tabsChanged, this, &SidebarView::followPane);
    // Rows filled while a layout is pending cost no row-height measure each: the tree
    // measures them all at once when it is first laid out.
    scheduleDelayedItemsLayout();
    followPane();
    // fill() is used rather than rebuild(), so that weights and column width are worked out once
    // after the five sections and not after each.
    for (Section s : { Section::favorites, Section::devices, Section::smartFolders, Section::tags, Section::connections })
        fill(s);
    updateWeights();
    fitTrailingColumn();
    // Put off until the event loop runs, after the constructor has returned. With the view as
    // context, the call is dropped if the view is destroyed first.
    QTimer::singleShot(0, this, &SidebarView::showStoreNotices);
}

FileBrowserModel* SidebarView::pane() const
{
    return m_workspace->activePane();
}

QTreeWidgetItem* SidebarView::sectionItem(Section section) const
{
    return topLevelItem(int(section));
}

// Runs at construction and again on each change of tab or pane. The old connections go first;
// otherwise they would pile up, and panes no longer in front would go on triggering
// updateWeights().
void SidebarView::followPane()
{
    for (const auto& c : std::as_const(m_paneConnections))
        disconnect(c);
    m_paneConnections.clear();
    // The watch on the tab is renewed as well, because it belongs to the tab that was current last
    // time.
    m_paneConnections.append(connect(m_workspace->currentTab(), &TabState::activePaneChanged, this, &SidebarView::followPane));
    m_pane = pane();
    // Without an active pane just the tab is watched, and updateWeights() then leaves no row bold.
    if (m_pane) {
        for (auto signal : { &FileBrowserModel::currentURLChanged, &FileBrowserModel::activeTagChanged,
                 &FileBrowserModel::activeSmartFolderChanged })
            m_paneConnections.append(connect(m_pane, signal, this, &SidebarView::updateWeights));
    }
    updateWeights();
}

// The item is appended as the parent's last child, so callers create rows in display order. It is
// enabled and nothing more: Qt's own selection and item dragging stay off, and reordering is
// started by mouseMoveEvent() instead.
QTreeWidgetItem* SidebarView::row(
    QTreeWidgetItem* parent, Row kind, const QString& title, const QIcon& icon, const QVariant& value)
{
    auto* item = new QTreeWidgetItem(parent, { title });
    item->setData(0, RowRole, int(kind));
    item->setData(0, ValueRole, value);
    item->setIcon(0, icon);
    item->setFlags(Qt::ItemIsEnabled);
    return item;
}

// Appends and clears nothing: the section must be empty, as it is in the constructor and after
// rebuild() has deleted its children.
void SidebarView::fill(Section s)
{
    QTreeWidgetItem* section = sectionItem(s);
    switch (s) {
    case Section::favorites:
        fillFavorites(section);
        break;
    case Section::devices:
        fillDevices(section);
        break;
    case Section::smartFolders:
        fillSmartFolders(section);
        break;
    case Section::tags:
        fillTags(section);
        break;
    case Section::connections:
        fillConnections(section);
        break;
    }
}

void SidebarView::rebuild(Section s)
{
    // The row the user last stood on in this section stays the current one: the keys come
    // back to it (a connection that starts connecting rebuilds its section under it).
    QTreeWidgetItem* section = sectionItem(s);
    // What identifies the row is read before the items are deleted. Only direct children of the
    // section count: a current row deeper in an outline is not restored.
    QTreeWidgetItem* current = currentItem();
    const bool wasHere = current && current->parent() == section;
    const int kind = wasHere ? current->data(0, RowRole).toInt() : -1;
    const QVariant value = wasHere ? current->data(0, ValueRole) : QVariant();
    const QString title = wasHere ? current->text(0) : QString();
    // takeChildren() detaches the rows and hands over their ownership, so they have to be deleted
    // here. From this point the old current item is gone and only the copied kind, value and title
    // may be used.
    qDeleteAll(section->takeChildren());
    scheduleDelayedItemsLayout();
    fill(s);
    for (int i = 0; wasHere && i < section->childCount(); ++i) {
        QTreeWidgetItem* item = section->child(i);
        // Kind and value identify a row, so a connection that was renamed is still found by its
        // id. The "new…" rows have no value and are matched by title instead.
        if (item->data(0, RowRole).toInt() == kind && item->data(0, ValueRole) == value
            && (value.isValid() || item->text(0) == title)) {
            // NoUpdate moves the current item without issuing any selection command.
            setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
            break;
        }
    }
    updateWeights();
    fitTrailingColumn();
}

void SidebarView::fitTrailingColumn()
{
    // The column of the volumes' free space and eject buttons and the connections' marks
    // is as wide as the widest of them: a mark that comes or goes (a connection's progress
    // while it connects) never narrows the free space.
    int widest = 0;
    for (QTreeWidgetItemIterator it(this); *it; ++it) {
        if (const QWidget* trailing = itemWidget(*it, 1)) {
            // Fonts and style have to be applied before the size hint is asked for, or a widget
            // not yet shown would be measured with the wrong ones.
            trailing->ensurePolished();
            // As wide as it may grow: a progress bar's hint is far wider than the bar.
            widest = std::max(widest, trailing->sizeHint().boundedTo(trailing->maximumSize()).width());
        }
    }
    // Resizing makes the tree lay itself out again, so an unchanged width is left alone. With no
    // trailing widgets the column shrinks to 0.
    if (header()->sectionSize(1) != widest)
        header()->resizeSection(1, widest);
}

void SidebarView::fillFavorites(QTreeWidgetItem* section)
{
    for (const QUrl& url : FavoritesStore::shared().urls()) {
        QTreeWidgetItem* item
            = row(section, Row::favorite, displayName(url), SidebarIcons::forSymbol(FavoritesStore::symbol(url)), url);
        item->setToolTip(0, PlainText::toolTip(url.toLocalFile()));
    }
}

void SidebarView::fillDevices(QTreeWidgetItem* section)
{
    // Records exactly what the rows will show, in the same order: updateFreeSpace() compares this
    // list with the store's index by index.
    m_shownVolumes = VolumeStore::shared().volumes();
    for (const VolumeInfo& volume : std::as_const(m_shownVolumes)) {
        QTreeWidgetItem* item = row(section, Row::volume, volume.name, SidebarIcons::forSymbol(volume.symbol), volume.url);
        item->setToolTip(0, PlainText::toolTip(volume.url.toLocalFile()));
        // The subfolders are not read yet, and a childless row would otherwise offer no triangle
        // to open it with. showOutline() takes the triangle away if none turn up.
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        auto* trailing = new QWidget;
        auto* layout = new QHBoxLayout(trailing);
        layout->setContentsMargins(0, 0, 4, 0);
        layout->setSpacing(4);
        if (volume.free) {
            auto* free = new QLabel(freeSpaceText(*volume.free));
            // updateFreeSpace() finds the label by this name.
            free->setObjectName(QStringLiteral("freeSpace"));
            free->setFont(TextStyles::font(TextStyle::Caption));
            free->setForegroundRole(QPalette::PlaceholderText);
            layout->addWidget(free);
        }
        // The root file system gets no eject button; menuFor() applies the same test to its menu.
        if (volume.url.toLocalFile() != QLatin1String("/")) {
            auto* eject = new QToolButton;
            eject->setObjectName(QStringLiteral("eject"));
            eject->setAutoRaise(true);
            eject->setIcon(SidebarIcons::forSymbol(QStringLiteral("eject.fill")));
            eject->setIconSize(QSize(12, 12));
            eject->setToolTip(tr("Espelli"));
            const QUrl url = volume.url;
            // The explicit this-> is needed because the local button hides the method of the same
            // name. The URL is copied since the loop's reference points into m_shownVolumes, which
            // is replaced later.
            connect(eject, &QToolButton::clicked, this, [this, url] { this->eject(url); });
            layout->addWidget(eject);
        }
        setItemWidget(item, 1, trailing);
        // A rebuilt volume comes back open. setExpanded() emits itemExpanded, whose handler calls
        // fillOutline() again; the filled mark turns that second call into a no-op.
        if (m_expanded.contains(volume.url)) {
            fillOutline(item);
            item->setExpanded(true);
        }
    }
}

// Returns true when new numbers were enough, and false when the section has to be rebuilt. Nothing
// is touched before a false: the first loop only checks and collects labels, the second writes
// them.
bool SidebarView::updateFreeSpace()
{
    // Free space moves with every copy: the rows (and the outlines open under them) stay,
    // only their numbers change. Anything else that changed builds the section again.
    const QList<VolumeInfo>& volumes = VolumeStore::shared().volumes();
    QTreeWidgetItem* section = sectionItem(Section::devices);
    if (volumes.size() != m_shownVolumes.size() || section->childCount() != volumes.size())
        return false;
    QList<QLabel*> labels;
    for (qsizetype i = 0; i < volumes.size(); ++i) {
        // The copy takes the new free space, so the comparison below sees only the other fields. A
        // volume "Dati" going from 10 to 8 GB compares equal and keeps its row; one renamed
        // "Archivio" differs and forces a rebuild.
        VolumeInfo shown = m_shownVolumes.at(i);
        shown.free = volumes.at(i).free;
        QWidget* trailing = itemWidget(section->child(int(i)), 1);
        QLabel* label = trailing ? trailing->findChild<QLabel*>(QStringLiteral("freeSpace")) : nullptr;
        // A figure that appears or vanishes needs a label added or removed, which is left to a
        // rebuild. A listed volume with no known figure therefore sends any change down that way
        // too.
        if (shown != volumes.at(i) || !label || !volumes.at(i).free)
            return false;
        labels.append(label);
    }
    for (qsizetype i = 0; i < volumes.size(); ++i)
        labels.at(i)->setText(freeSpaceText(*volumes.at(i).free));
    m_shownVolumes = volumes;
    // The new text may be wider than the old, as when "9,9 GB" becomes "10,1 GB".
    fitTrailingColumn();
    return true;
}

// Fills a volume or folder row at most once in its life: the mark is set before the reading
// starts, so opening the row again, or the signal from setExpanded(), starts no second reading.
// Fresh contents appear when the row itself is built anew.
void SidebarView::fillOutline(QTreeWidgetItem* item)
{
    if (item->data(0, FilledRole).toBool())
        return;
    item->setData(0, FilledRole, true);
    // Listed off the GUI thread: a volume whose server hangs never holds the window. An
    // outline that answers late is shown then, on the rows of its folder still waiting.
    const QUrl folder = item->data(0, ValueRole).toUrl();
    item->setData(0, OutlinePendingRole, true);
    // A late answer may arrive after the view is gone. The item is not captured for the same
    // reason: a rebuild may have deleted it, so the callback looks for rows by URL and pending
    // mark.
    const QPointer<SidebarView> self(this);
    const std::optional<Outline> outline = BoundedCall::run<Outline>([folder] { return readOutline(folder); }, this,
        [self, folder](const Outline& late) {
            if (!self)
                return;
            // Matching rows are collected first, because showOutline() adds children and the tree
            // must not change under the iterator. If one folder waits in two rows, the first late
            // answer fills both and clears their marks, and the second then finds none waiting.
            QList<QTreeWidgetItem*> waiting;
            for (QTreeWidgetItemIterator it(self); *it; ++it) {
                const Row kind = rowOf(*it);
                if ((kind == Row::volume || kind == Row::folder) && (*it)->data(0, OutlinePendingRole).toBool()
                    && (*it)->data(0, ValueRole).toUrl() == folder)
                    waiting.append(*it);
            }
            for (QTreeWidgetItem* row : std::as_const(waiting))
                self->showOutline(row, late);
        });
    if (outline)
        showOutline(item, *outline);
}

// Runs off the GUI thread, so it works on its argument alone and must not touch items, widgets or
// the view's members. Whether each subfolder has children is settled here as well, since that too
// may mean reading a slow volume.
SidebarView::Outline SidebarView::readOutline(const QUrl& folder)
{
    Outline outline;
    for (const QUrl& url : FolderNode::subfolders(folder, false))
        outline.append({ url, FolderNode { url }.children().has_value() });
    return outline;
}

void SidebarView::showOutline(QTreeWidgetItem* item, const Outline& outline)
{
    // Cleared first, so that a late answer for the same folder does not add the children twice.
    item->setData(0, OutlinePendingRole, false);
    if (outline.isEmpty())
        item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    for (const auto& [url, hasChildren] : outline) {
        QTreeWidgetItem* child = row(item, Row::folder, displayName(url), SidebarIcons::forSymbol(QStringLiteral("folder")), url);
        // A folder without visible subfolders is a leaf: no disclosure triangle.
        child->setChildIndicatorPolicy(hasChildren ? QTreeWidgetItem::ShowIndicator : QTreeWidgetItem::DontShowIndicator);
        // Reopens nested folders level by level. With /a and /a/b remembered, filling /a opens b,
        // whose own filling looks for remembered folders below it; the descent stops at the first
        // folder that is not in the set.
        if (m_expanded.contains(url)) {
            fillOutline(child);
            child->setExpanded(true);
        }
    }
    // New rows start in the regular weight, and one of them may be the folder the pane is showing.
    updateWeights();
}

void SidebarView::fillSmartFolders(QTreeWidgetItem* section)
{
    for (const SmartFolder& folder : SmartFolderStore::shared().folders()) {
        QTreeWidgetItem* item
            = row(section, Row::smartFolder, folder.name, SidebarIcons::forSymbol(QStringLiteral("gearshape.2")), folder.id);
        item->setToolTip(0, PlainText::toolTip(folder.summary()));
    }
    // Comes after the folders, so a folder's row index equals its index in the store, which
    // moveRow() relies on. The empty value makes rebuild() match this row by title.
    row(section, Row::newSmartFolder, tr("Nuova cartella intelligente…"), SidebarIcons::forSymbol(QStringLiteral("plus.circle")),
        {});
}

// No store signal leads here: the constructor fills this section once, and later only the weights
// and tooltips of its rows change.
void SidebarView::fillTags(QTreeWidgetItem* section)
{
    const qreal ratio = devicePixelRatioF();
    for (int color : TagPalette::colorIndexes()) {
        // The dot is drawn for the screen's pixel ratio, and the pixmap is then told that ratio so
        // its logical size stays the same: at ratio 2, a 24-pixel image counts as 12.
        QPixmap dot = QPixmap::fromImage(TagPalette::dot(color, false, ratio));
        dot.setDevicePixelRatio(ratio);
        row(section, Row::tag, TagPalette::names().value(color), QIcon(dot), color);
    }
}

// Lists the shares in store order, with the "new…" row last, so that moveRow() can use the row
// index as the index in the store.
void SidebarView::fillConnections(QTreeWidgetItem* section)
{
    NetworkShareStore& store = NetworkShareStore::shared();
    for (const NetworkShare& share : store.shares()) {
        const std::optional<QUrl> mount = store.mountPoint(share);
        QIcon icon = SidebarIcons::forSymbol(symbolOf(share.proto));
        // A share that is not mounted shows the greyed form of its icon.
        if (!mount)
            icon = QIcon(icon.pixmap(16, QIcon::Disabled));
        QTreeWidgetItem* item = row(section, Row::connection, share.displayName(), icon, share.id);
        const auto url = share.url();
        item->setToolTip(0, url ? PlainText::toolTip(url->toString()) : QString());
        QWidget* mark = nullptr;
        // Connecting is tested before mounted, so a mounted share that is connecting again shows
        // progress rather than the dot. A share that is neither has no mark.
        if (store.connecting().contains(share.id)) {
            auto* progress = new QProgressBar;
            progress->setObjectName(QStringLiteral("connecting"));
            // An empty range makes Qt show a busy indicator, as there is no measurable progress.
            progress->setRange(0, 0);
            progress->setTextVisible(false);
            // fitTrailingColumn() caps the bar's size hint with this maximum, so the bar claims at
            // most 36 pixels.
            progress->setMaximumSize(36, 8);
            mark = progress;
        } else if (mount) {
            auto* dot = new QLabel(QStringLiteral("●"));
            dot->setObjectName(QStringLiteral("connected"));
            QFont f = dot->font();
            f.setPointSizeF(6);
            dot->setFont(f);
            dot->setContentsMargins(0, 0, 6, 0);
            TextTones::follow(dot, TextTone::positive);
            mark = dot;
        }
        if (mark)
            setItemWidget(item, 1, mark);
    }
    QTreeWidgetItem* add = row(section, Row::newConnection, tr("Nuova connessione di rete…"),
        SidebarIcons::forSymbol(QStringLiteral("plus.circle")), {});
    add->setToolTip(0, tr("SMB, NFS, SFTP, FTP, WebDAV e Amazon S3"));
}

// Marks the rows that match what the pane shows and recolours the headings. It visits the whole
// tree, outlines included, and has to run after any rows are added, since row() sets neither
// weight nor colour.
void SidebarView::updateWeights()
{
    FileBrowserModel* p = m_pane;
    NetworkShareStore& store = NetworkShareStore::shared();
    QFont regular = font();
    QFont bold = font();
    bold.setWeight(QFont::DemiBold);
    // Taken from the palette in force: a theme or appearance change repaints them.
    const QBrush secondary(TextTones::secondaryText(palette()));
    for (QTreeWidgetItemIterator it(this); *it; ++it) {
        QTreeWidgetItem* item = *it;
        const QVariant value = item->data(0, ValueRole);
        bool strong = false;
        switch (rowOf(item)) {
        case Row::section:
            item->setForeground(0, secondary);
            // Skips the setFont() at the end of the loop, which would replace the heading's own
            // font.
            continue;
        case Row::newSmartFolder:
        case Row::newConnection:
            item->setForeground(0, secondary);
            break;
        // The folder must match exactly: with the pane in /home/anna/Foto, a favourite for
        // /home/anna stays regular. Volume rows have no case here and are never bold.
        case Row::favorite:
        case Row::folder:
            strong = p && p->currentURL() == value.toUrl();
            break;
        case Row::smartFolder:
            strong = p && p->activeSmartFolder() && p->activeSmartFolder()->id == value.toUuid();
            break;
        case Row::tag: {
            // A tag is its name and colour index together. activate() builds it the same way, so
            // both compare equal to the tag the pane holds.
            const FileTag tag { TagPalette::names().value(value.toInt()), value.toInt() };
            strong = p && p->activeTag() == tag;
            item->setToolTip(0,
                strong ? tr("Clicca di nuovo per togliere il filtro")
                       : PlainText::toolTip(tr("Mostra tutti i file con il tag «%1»").arg(tag.name)));
            break;
        }
        // Unlike a folder row, a connection is bold anywhere below its mount point: mounted at
        // /mnt/dati, it is marked while the pane shows /mnt/dati/foto. A share that is not mounted
        // never is.
        case Row::connection:
            if (const auto share = shareOf(item)) {
                const auto mount = store.mountPoint(*share);
                strong = p && mount && SearchRoots::isInside(p->currentURL(), *mount);
            }
            break;
        default:
            break;
        }
        item->setFont(0, strong ? bold : regular);
    }
}

void SidebarView::activate(QTreeWidgetItem* item)
{
    FileBrowserModel* p = pane();
    if (!item || !p)
        return;
    const QVariant value = item->data(0, ValueRole);
    switch (rowOf(item)) {
    case Row::section:
        break;
    case Row::favorite:
    case Row::volume:
    case Row::folder:
        p->navigate(value.toUrl(), true);
        break;
    case Row::smartFolder:
        // Opening the smart folder that is already active ends it. The tag rows below toggle in
        // the same way.
        if (p->activeSmartFolder() && p->activeSmartFolder()->id == value.toUuid()) {
            p->setActiveSmartFolder(std::nullopt);
        } else if (const auto folder = smartFolderOf(item)) {
            p->runSmartFolder(*folder);
        }
        break;
    case Row::newSmartFolder:
        // The request gets a fresh id, so asking twice with an equal draft still gives two
        // distinct requests.
        m_workspace->setSmartFolderRequest(SmartFolderRequest { QUuid::createUuid(), p->smartFolderDraft() });
        break;
    case Row::tag: {
        const FileTag tag { TagPalette::names().value(value.toInt()), value.toInt() };
        if (p->activeTag() == tag)
            p->setActiveTag(std::nullopt);
        else
            p->setActiveTag(tag);
        break;
    }
    case Row::connection:
        // The last two flags ask for a new tab and for another share to mount, as the menu's
        // actions use them. A plain click asks for neither.
        m_workspace->connectShare(value.toUuid(), QString(), false, false);
        break;
    case Row::newConnection:
        // A new record: SMB, port 22, password sign-in, explicit TLS, region us-east-1.
        m_workspace->setShareRequest(NetworkShareRequest { QUuid::createUuid(), NetworkShare {} });
        break;
    }
}

void SidebarView::open(QTreeWidgetItem* item)
{
    // Opening a row can rebuild its section and delete the item (a connection that starts
    // connecting, a store that changes while a sheet opens): what is needed afterwards is
    // read from it first.
    const Row kind = rowOf(item);
    // The view itself may be destroyed while activate() runs; after that no member may be used.
    const QPointer<SidebarView> self(this);
    activate(item);
    if (!self)
        return;
    // The keys go back to the pane the row acted on: type-to-jump and Return reach
    // the list. The rows that open a sheet leave the focus to it.
    if (kind == Row::section || kind == Row::newSmartFolder || kind == Row::newConnection)
        return;
    // Climbs to the enclosing ContentView, since the sidebar keeps no pointer to it. Outside one,
    // the focus stays where it is.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* content = qobject_cast<ContentView*>(w)) {
            content->focusActivePane();
            break;
        }
    }
}

// popup() returns at once, so the caller gets a menu that is still open, or null for a row without
// one. The menu deletes itself on closing, and the pointer must not be kept past that.
QMenu* SidebarView::showMenu(QTreeWidgetItem* item, const QPoint& globalPos)
{
    QMenu* menu = menuFor(item);
    if (menu) {
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(globalPos);
    }
    return menu;
}

QMenu* SidebarView::showMenuOfCurrentRow()
{
    QTreeWidgetItem* item = currentItem();
    if (!item)
        return nullptr;
    // Scrolling comes first: the rectangle below is that of the row's position on screen, which a
    // row out of view does not have.
    scrollToItem(item);
    const QRect row = visualItemRect(item);
    // The menu opens one row height in from the left edge, at mid-height. A row at left 14 and top
    // 100, 24 high, gives the viewport point (38, 111).
    return showMenu(item, viewport()->mapToGlobal(QPoint(row.left() + row.height(), row.center().y())));
}

// Builds the menu without showing it. The actions capture URLs, ids and copies, never the item,
// because the section may be rebuilt while the menu is open. Sections, outline folders, tags and
// the "new…" rows give null.
QMenu* SidebarView::menuFor(QTreeWidgetItem* item)
{
    if (!item)
        return nullptr;
    const Row kind = rowOf(item);
    const QVariant value = item->data(0, ValueRole);
    if (kind == Row::volume) {
        // The keyboard's way to the eject button.
        const QUrl volume = value.toUrl();
        if (volume.toLocalFile() == QLatin1String("/"))
            return nullptr;
        auto* menu = new QMenu(this);
        menu->addAction(tr("Espelli"), this, [this, volume] { eject(volume); });
        return menu;
    }
    if (kind == Row::favorite) {
        auto* menu = new QMenu(this);
        menu->addAction(tr("Rimuovi dai preferiti"), this, [url = value.toUrl()] { FavoritesStore::shared().remove(url); });
        return menu;
    }
    if (kind == Row::smartFolder) {
        const auto folder = smartFolderOf(item);
        if (!folder)
            return nullptr;
        auto* menu = new QMenu(this);
        menu->addAction(tr("Modifica…"), this, [this, f = *folder] {
            m_workspace->setSmartFolderRequest(SmartFolderRequest { QUuid::createUuid(), f });
        });
        menu->addAction(tr("Duplica"), this, [f = *folder] {
            // The duplicate needs an id of its own, since rows, menus and the active mark all find
            // a smart folder by its id.
            SmartFolder copy = f;
            copy.id = QUuid::createUuid();
            copy.name += tr(" copia");
            SmartFolderStore::shared().save(copy);
        });
        menu->addSeparator();
        menu->addAction(tr("Elimina"), this, [f = *folder] { SmartFolderStore::shared().remove(f); });
        return menu;
    }
    if (kind != Row::connection)
        return nullptr;
    const auto found = shareOf(item);
    if (!found)
        return nullptr;
    const NetworkShare share = *found;
    NetworkShareStore& store = NetworkShareStore::shared();
    const std::optional<QUrl> mount = store.mountPoint(share);
    // Decides the wording, disconnect or unmount, and whether the entry for forgetting credentials
    // is offered.
    const bool server = NetworkShare::isServer(share.proto);
    auto* menu = new QMenu(this);
    menu->addAction(tr("Connetti"), this, [this, id = share.id] { m_workspace->connectShare(id, QString(), false, false); });
    menu->addAction(tr("Connetti in una nuova scheda"), this,
        [this, id = share.id] { m_workspace->connectShare(id, QString(), true, false); });
    if (share.asksForShare()) {
        menu->addSeparator();
        menu->addAction(tr("Monta un'altra condivisione…"), this,
            [this, id = share.id] { m_workspace->connectShare(id, QString(), false, true); });
        const QList<QUrl> volumes = store.allMountPoints(share);
        // With a single mount, the general connect and unmount entries already cover it. From two
        // on, each volume gets its own pair.
        if (volumes.size() >= 2) {
            for (const QUrl& volume : volumes) {
                const QString name = volume.fileName();
                menu->addAction(tr("Apri «%1»").arg(name), this, [this, volume] {
                    // The pane is looked up when the action is triggered, as it may have changed
                    // since the menu was built.
                    if (FileBrowserModel* p = pane())
                        p->navigate(volume, true);
                });
                menu->addAction(
                    tr("Smonta «%1»").arg(name), this, [share, volume] { NetworkShareStore::shared().unmount(share, volume); });
            }
        }
        menu->addSeparator();
    }
    if (mount)
        menu->addAction(server ? tr("Disconnetti") : tr("Smonta"), this, [share] { NetworkShareStore::shared().unmount(share); });
    // A share's typed password is kept for its connection as a server's is, and forgotten
    // the same way.
    if (server || share.proto == NetworkShare::Proto::smb) {
        const bool sftp = share.proto == NetworkShare::Proto::sftp;
        // A sign-in through the SSH agent never stores a secret: there is only the host key.
        const bool agent = sftp && share.sftpAuth == AuthMethod::agent;
        auto forgetHostKey = [share] {
            // A damaged list of host keys is told, never thrown out of the menu.
            try {
                SFTPKnownHosts::forget(share.host, int(share.port));
            } catch (const AppError& e) {
                NetworkShareStore::shared().setLastError(tr("Impossibile dimenticare la chiave host: %1").arg(e.message()));
            }
        };
        if (agent) {
            menu->addAction(tr("Dimentica la chiave host"), this, forgetHostKey);
        } else {
            // The secret is named as the connection's prompt names it: an S3 service keeps a
            // secret key, a key file a passphrase.
            QString forgetText = tr("Dimentica la password salvata");
            if (sftp && share.sftpAuth == AuthMethod::privateKey)
                forgetText = tr("Dimentica la chiave host e la passphrase salvata");
            else if (sftp)
                forgetText = tr("Dimentica la chiave host e la password salvata");
            else if (share.proto == NetworkShare::Proto::s3)
                forgetText = tr("Dimentica la chiave segreta salvata");
            QAction* forget = menu->addAction(forgetText, this, [share, sftp, forgetHostKey] {
                // SFTP is the case with two things to forget: the host key goes at once, in this
                // thread, and the secret is removed in the background.
                if (sftp)
                    forgetHostKey();
                // The keyring answers over D-Bus: never on the GUI thread.
                RemoteKeychain::post([id = share.id] { RemoteKeychain::remove(id); });
            });
            // Whether a secret is stored is known once the keyring answers: without one
            // there is no password to forget.
            RemoteKeychain::read(share.id, forget, [forget, sftp](const std::optional<QString>& secret) {
                if (secret)
                    return;
                // Without a secret, SFTP still has a host key to forget, so the entry stays under
                // a shorter name. For the other protocols nothing is left to do, and it is hidden.
                if (sftp)
                    forget->setText(tr("Dimentica la chiave host"));
                else
                    forget->setVisible(false);
            });
        }
    }
    menu->addSeparator();
    menu->addAction(tr("Crea collegamento sulla Scrivania"), this, [this, share] {
        try {
            const QString path = NetworkShareStore::createDesktopShortcut(share, QString());
            const QUrl file = QUrl::fromLocalFile(path);
            m_workspace->newTab(file.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash));
            m_workspace->activePane()->reveal(file);
        } catch (const AppError& e) {
            NetworkShareStore::shared().setLastError(tr("Impossibile creare il collegamento: %1").arg(e.message()));
        }
    });
    menu->addAction(tr("Modifica…"), this, [this, share] {
        m_workspace->setShareRequest(NetworkShareRequest { QUuid::createUuid(), share });
    });
    menu->addAction(tr("Elimina"), this, [share] { NetworkShareStore::shared().remove(share); });
    return menu;
}

// Gives the folder that files dropped on a row go to. An invalid URL means the row takes no files,
// and a null item gives the same, so drop handlers need no check of their own.
QUrl SidebarView::folderOf(const QTreeWidgetItem* item)
{
    const Row kind = rowOf(item);
    if (kind == Row::favorite || kind == Row::volume || kind == Row::folder)
        return item->data(0, ValueRole).toUrl();
    return {};
}

bool SidebarView::dropFiles(QTreeWidgetItem* item, const QList<QUrl>& urls, bool copy)
{
    const QUrl folder = folderOf(item);
    FileBrowserModel* p = pane();
    if (!folder.isValid() || !p || urls.isEmpty())
        return false;
    return p->transfer(urls, folder, copy, FileBrowserModel::Asked::byDrop);
}

// Reorders within one section; both rows must be of the same kind and have the same parent. A
// change to the store may rebuild the section, so neither item may be used after the call.
bool SidebarView::moveRow(QTreeWidgetItem* source, QTreeWidgetItem* target, bool after)
{
    if (!source || !target || rowOf(source) != rowOf(target) || source->parent() != target->parent())
        return false;
    const int from = source->parent()->indexOfChild(source);
    // The insertion point is counted while the source is still in the list. Dropping row 0 after
    // row 2 gives 3, and dropping it before row 2 gives 2.
    const int to = target->parent()->indexOfChild(target) + (after ? 1 : 0);
    switch (rowOf(source)) {
    case Row::favorite:
        FavoritesStore::shared().move({ from }, to);
        return true;
    case Row::smartFolder:
        SmartFolderStore::shared().move({ from }, to);
        return true;
    case Row::connection: {
        QList<NetworkShare> shares = NetworkShareStore::shared().shares();
        // The rows may be out of step with the store; an index past its end moves nothing.
        if (from >= shares.size() || to > shares.size())
            return false;
        const NetworkShare moved = shares.takeAt(from);
        // Taking the share out shifts those after it down by one. Moving A after C in A B C D has
        // from 0 and to 3: the list becomes B C D, A goes in at 2, and the result is B C A D.
        shares.insert(to > from ? to - 1 : to, moved);
        NetworkShareStore::shared().setShares(shares);
        return true;
    }
    default:
        return false;
    }
}

void SidebarView::eject(const QUrl& volume)
{
    QPointer<SidebarView> self(this);
    // The outcome arrives through a callback, so the view may be gone by then. An error goes to
    // the pane active at that moment, and the volumes are read again whether or not the ejection
    // worked.
    VolumeEject::eject(volume.toLocalFile(), this, [self](const std::optional<QString>& error) {
        if (!self)
            return;
        if (error) {
            if (FileBrowserModel* p = self->pane())
                p->setErrorMessage(*error);
        }
        VolumeStore::shared().refresh();
    });
}

void SidebarView::showStoreNotices()
{
    if (const auto notice = SmartFolderStore::shared().takeNotice()) {
        if (FileBrowserModel* p = pane())
            p->setErrorMessage(*notice);
    }
}

void SidebarView::changeEvent(QEvent* event)
{
    QTreeWidget::changeEvent(event);
    // updateWeights() stores a finished brush in the items, which does not follow the palette by
    // itself.
    if (event->type() == QEvent::PaletteChange)
        updateWeights();
    // The trailing widgets' size hints depend on font and style, so the column has to be measured
    // again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitTrailingColumn();
}

void SidebarView::keyPressEvent(QKeyEvent* event)
{
    // The Enter key of the numeric keypad carries this modifier, and it should count as
    // unmodified.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // The current row opens as a click opens it.
        if (mods == Qt::NoModifier && currentItem()) {
            open(currentItem());
            return;
        }
        break;
    case Qt::Key_Menu:
        if (mods == Qt::NoModifier) {
            showMenuOfCurrentRow();
            return;
        }
        break;
    case Qt::Key_F10:
        if (mods == Qt::ShiftModifier) {
            showMenuOfCurrentRow();
            return;
        }
        break;
    default:
        break;
    }
    QTreeWidget::keyPressEvent(event);
}

void SidebarView::contextMenuEvent(QContextMenuEvent* event)
{
    // Asked for from the keyboard, the menu belongs to the current row, not to the row
    // under the pointer.
    if (event->reason() == QContextMenuEvent::Mouse)
        showMenu(itemAt(event->pos()), event->globalPos());
    else
        showMenuOfCurrentRow();
}

void SidebarView::mousePressEvent(QMouseEvent* event)
{
    // Kept because the pointer may have left the pressed row by the time it has moved far enough
    // to start a drag.
    m_pressAt = event->position().toPoint();
    QTreeWidget::mousePressEvent(event);
}

void SidebarView::mouseMoveEvent(QMouseEvent* event)
{
    QTreeWidgetItem* item = itemAt(m_pressAt);
    const Row kind = rowOf(item);
    const bool reorderable = kind == Row::favorite || kind == Row::smartFolder || kind == Row::connection;
    // A drag needs the left button, a row of a kind that can be reordered, and enough travel. With
    // a start distance of 10, moving 6 right and 4 down is just enough.
    if (!(event->buttons() & Qt::LeftButton) || !reorderable
        || (event->position().toPoint() - m_pressAt).manhattanLength() < QApplication::startDragDistance()) {
        QTreeWidget::mouseMoveEvent(event);
        return;
    }
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(kRowMime),
        QByteArray::number(int(kind)) + ' ' + QByteArray::number(item->parent()->indexOfChild(item)));
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(item->icon(0).pixmap(16));
    // exec() returns once the drag has ended. A drop may have rebuilt the section by then, so the
    // item must not be read after this line.
    drag->exec(Qt::MoveAction);
}

void SidebarView::dragEnterEvent(QDragEnterEvent* event)
{
    // On entry a row is accepted wherever it comes in; dragMoveEvent() then decides for the row
    // under the pointer.
    if (event->mimeData()->hasFormat(QString::fromLatin1(kRowMime)))
        event->acceptProposedAction();
    else
        FileDrops::enter(event);
}

void SidebarView::dragMoveEvent(QDragMoveEvent* event)
{
    QTreeWidgetItem* target = itemAt(event->position().toPoint());
    const QByteArray row = event->mimeData()->data(QString::fromLatin1(kRowMime));
    if (!row.isEmpty()) {
        // Each reorderable kind lives in one section, so an equal kind also means the same
        // section.
        if (target && int(rowOf(target)) == row.split(' ').value(0).toInt()) {
            event->setDropAction(Qt::MoveAction);
            event->accept();
        } else {
            event->ignore();
        }
        return;
    }
    FileDrops::moveOver(event, folderOf(target));
}

void SidebarView::dropEvent(QDropEvent* event)
{
    QTreeWidgetItem* target = itemAt(event->position().toPoint());
    const QByteArray row = event->mimeData()->data(QString::fromLatin1(kRowMime));
    if (!row.isEmpty()) {
        const QList<QByteArray> parts = row.split(' ');
        QTreeWidgetItem* section = target ? target->parent() : nullptr;
        // The index is resolved in the target's section, and the kind is compared again below. A
        // missing part reads as 0, and an index with no child gives null, which refuses the drop.
        QTreeWidgetItem* source = section ? section->child(parts.value(1).toInt()) : nullptr;
        // From the middle of the target downwards the row lands after it. With a top of 100 and a
        // height of 24 the middle is 111, so a drop at 111 goes after and one at 110 before.
        const bool after = target && event->position().y() >= visualItemRect(target).center().y();
        if (source && int(rowOf(source)) == parts.value(0).toInt() && moveRow(source, target, after))
            event->accept();
        else
            event->ignore();
        return;
    }
    if (FileBrowserModel* p = pane(); p && folderOf(target).isValid())
        FileDrops::drop(p, event, folderOf(target));
    else
        event->ignore();
}
