/*
 * Turns the pane's list of visible items into table rows in display order, without moving the
 * items themselves. The pane's signals lead to reload(), which takes the list and has
 * computeOrder() build two inverse maps inside a model reset: display row to item index, and item
 * index to display row. Lookups by URL or path yield an item index first and go through the second
 * map to reach a row. Thumbnails and folder sizes that arrive late change no order; they only emit
 * dataChanged, and data() then fetches the value from the shared services.
 */
#include "views/folderviews/FileItemModel.h"

#include "core/base/ByteCountFormatter.h"
#include "core/base/NaturalOrder.h"
#include "core/files/FileBrowserModel.h"
#include "core/files/FolderSizes.h"
#include "core/files/Formatters.h"
#include "core/git/PaneGit.h"
#include "core/remote/RemoteScheme.h"
#include "core/thumbnails/ThumbnailService.h"
#include "platform/FileOps.h"
#include "views/base/PlainText.h"
#include "views/base/ShellIcons.h"

#include <QMimeData>

#include <algorithm>
#include <numeric>

namespace
{
const QString kDash = QStringLiteral("—");
}

FileItemModel::FileItemModel(FileBrowserModel* pane, QObject* parent)
    : QAbstractTableModel(parent)
    , m_pane(pane)
{
    // One change in the pane may raise several of these signals; reload() compares lists first, so
    // the repeated calls cost no extra reset.
    connect(pane, &FileBrowserModel::itemsChanged, this, &FileItemModel::reload);
    connect(pane, &FileBrowserModel::filterChanged, this, &FileItemModel::reload);
    connect(pane, &FileBrowserModel::searchResultsChanged, this, &FileItemModel::reload);
    connect(pane, &FileBrowserModel::activeTagChanged, this, &FileItemModel::reload);
    connect(pane, &FileBrowserModel::activeSmartFolderChanged, this, &FileItemModel::reload);
    connect(pane, &FileBrowserModel::searchScopeChanged, this, &FileItemModel::reload);
    // Dimming follows the cut set and the Git badges: only opacity changes.
    auto repaintAll = [this] {
        // With no rows, index(0, 0) would be invalid and there is nothing to repaint.
        if (!m_order.empty())
            emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1), { OpacityRole, GitBadgeRole });
    };
    connect(pane, &FileBrowserModel::cutURLsChanged, this, repaintAll);
    connect(pane, &FileBrowserModel::gitBadgesChanged, this, repaintAll);
    // The image in the signal is ignored: the repaint makes data() read it from the service's
    // cache.
    connect(&ThumbnailService::shared(), &ThumbnailService::thumbnailReady, this,
        [this](const QString& path, int size, const QImage&) { thumbnailArrived(path, size); });
    connect(&FolderSizes::shared(), &FolderSizes::cacheChanged, this, &FileItemModel::folderSizeArrived);
    // The set of folders being measured decides which cells show "…", and the signal does not name
    // the folders, so the whole size column is repainted.
    connect(&FolderSizes::shared(), &FolderSizes::computingChanged, this, [this] {
        if (m_showFolderSizes && !m_order.empty())
            emit dataChanged(index(0, SizeColumn), index(rowCount() - 1, SizeColumn), { Qt::DisplayRole });
    });
    // Nobody can be connected to rowsReloaded yet, so the owner has to apply the pane's selection
    // itself after construction, as FileListView does.
    reload();
}

void FileItemModel::reload()
{
    // The pane is held by a QPointer: once it is destroyed the model falls back to an empty list.
    QList<FileItem> items = m_pane ? m_pane->visibleItems() : QList<FileItem>();
    const bool searchMode = m_pane && m_pane->isSearchActive();
    // A key that leaves the shown items as they were (the pane hands out the list it
    // holds, shared, until they change), or the empty search results the filter
    // publishes at each key, leaves the rows and their selection alone.
    if (searchMode == m_searchMode && items.size() == m_items.size()
        && (items.isEmpty() || items.constData() == m_items.constData()))
        return;
    // The items, the mode and the order change together between begin and end, since itemAt()
    // needs m_order to match m_items.
    beginResetModel();
    m_items = std::move(items);
    m_searchMode = searchMode;
    // Both lookup tables hold indexes into the old list. The path table has no flag of its own:
    // being empty is what makes thumbnailArrived() build it again.
    m_urlIndex.clear();
    m_pathIndex.clear();
    m_indexesBuilt = false;
    computeOrder();
    endResetModel();
    // Sent after the reset has ended, so that listeners who select rows again already see the new
    // ones.
    emit rowsReloaded();
}

// Fills m_order and m_rowOf from m_items and the current sort column. It emits nothing itself, so
// it must run inside a model reset. The sorts are stable: items with equal keys keep the order of
// the listing, in both directions.
void FileItemModel::computeOrder()
{
    const int n = int(m_items.size());
    std::vector<int> order(static_cast<size_t>(n));
    // Starts as 0, 1, 2…, the listing's own order, which is also the result when the name case
    // finds nothing to do.
    std::iota(order.begin(), order.end(), 0);
    const bool ascending = m_sortOrder == Qt::AscendingOrder;

    switch (m_sortColumn) {
    case NameColumn: {
        // A local folder's listing arrives folders first, each group in name order (the
        // provider's promise), so ascending name order is the listing's own order and
        // nothing is compared. Other lists (remote folders, search results) are checked
        // pair by pair, and sorted with keys computed once only when they are not in order.
        const bool localListing = !m_searchMode && m_pane && m_pane->currentURL().isLocalFile();
        // A descending order is never taken as already sorted: the check is skipped and the sort
        // below runs.
        bool sorted = ascending;
        for (int i = 1; sorted && !localListing && i < n; ++i) {
            const FileItem& a = m_items.at(i - 1);
            const FileItem& b = m_items.at(i);
            if (a.isDirectory != b.isDirectory) {
                if (!a.isDirectory)
                    sorted = false; // a file before a folder
                // A folder followed by a file is in order whatever their names, so only neighbours
                // of the same sort are compared.
                continue;
            }
            sorted = NaturalOrder::compare(a.name, b.name) <= 0;
        }
        if (sorted)
            break;
        std::vector<QCollatorSortKey> keys;
        keys.reserve(size_t(n));
        for (const FileItem& item : std::as_const(m_items))
            keys.push_back(NaturalOrder::sortKey(item.name));
        // Folders and files are mixed here; the partition after the switch separates them and
        // keeps this order within each group.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            const int c = keys[size_t(a)].compare(keys[size_t(b)]);
            return ascending ? c < 0 : c > 0;
        });
        break;
    }
    case ModifiedColumn: {
        std::vector<qint64> keys(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            const auto& m = m_items.at(i).modified;
            // Items without a date get the smallest key: first in their group when ascending, last
            // when descending.
            keys[size_t(i)] = m ? m->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
        }
        std::stable_sort(order.begin(), order.end(),
            [&](int a, int b) { return ascending ? keys[size_t(a)] < keys[size_t(b)] : keys[size_t(a)] > keys[size_t(b)]; });
        break;
    }
    case KindColumn: {
        // Few distinct kinds: rank them once, then sort by rank.
        QHash<QString, int> rank;
        // For items of kinds Image, Document, Image the sorted kinds give Document 0 and Image 1,
        // so the keys become 1, 0, 1 and the sort compares plain integers.
        for (const FileItem& item : std::as_const(m_items))
            rank.insert(item.kind, 0);
        QStringList kinds = rank.keys();
        std::stable_sort(kinds.begin(), kinds.end(), NaturalOrder::lessThan);
        for (int i = 0; i < kinds.size(); ++i)
            rank[kinds.at(i)] = i;
        std::vector<int> keys(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            keys[size_t(i)] = rank.value(m_items.at(i).kind);
        std::stable_sort(order.begin(), order.end(),
            [&](int a, int b) { return ascending ? keys[size_t(a)] < keys[size_t(b)] : keys[size_t(a)] > keys[size_t(b)]; });
        break;
    }
    case SizeColumn: {
        // This settles the order of the files; folders are sorted again below, by their measured
        // sizes.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            const qint64 x = m_items.at(a).sortSize(), y = m_items.at(b).sortSize();
            return ascending ? x < y : x > y;
        });
        break;
    }
    }

    // Folders first, in every order and direction.
    std::stable_partition(order.begin(), order.end(), [&](int i) { return m_items.at(i).isDirectory; });
    if (m_sortColumn == SizeColumn) {
        // Folders by their measured size; unmeasured ones count as -1.
        const auto folderEnd = std::find_if(order.begin(), order.end(), [&](int i) { return !m_items.at(i).isDirectory; });
        const FolderSizes& sizes = FolderSizes::shared();
        // The partition has put the folders in front, so the range ends at the first file, or at
        // the end when there is none. With -1 for unknown, unmeasured folders come before an empty
        // one (0) when ascending and after it when descending.
        std::stable_sort(order.begin(), folderEnd, [&](int a, int b) {
            const qint64 x = sizes.size(m_items.at(a).url).value_or(-1);
            const qint64 y = sizes.size(m_items.at(b).url).value_or(-1);
            return ascending ? x < y : x > y;
        });
    }

    m_order = std::move(order);
    m_rowOf.assign(size_t(n), 0);
    // Inverts the order: for m_order {2, 0, 1}, item 2 is on row 0, so m_rowOf becomes {1, 2, 0}.
    for (int row = 0; row < n; ++row)
        m_rowOf[size_t(m_order[size_t(row)])] = row;
}

void FileItemModel::sort(int column, Qt::SortOrder order)
{
    // An out-of-range column, such as -1, leaves the current order alone; computeOrder() can thus
    // rely on m_sortColumn being one of its cases.
    if (column < 0 || column >= ColumnCount)
        return;
    // The reset makes views drop their selection, which rowsReloaded lets them put back. The URL
    // and path tables stay valid, because they hold item indexes and not rows.
    beginResetModel();
    m_sortColumn = column;
    m_sortOrder = order;
    computeOrder();
    endResetModel();
    emit rowsReloaded();
}

int FileItemModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a row of this flat table, and rows have no children.
    return parent.isValid() ? 0 : int(m_order.size());
}

int FileItemModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QList<FileItem> FileItemModel::sortedItems() const
{
    QList<FileItem> out;
    out.reserve(qsizetype(m_order.size()));
    for (int i : m_order)
        out.append(m_items.at(i));
    return out;
}

QUrl FileItemModel::urlAt(int row) const
{
    if (row < 0 || row >= rowCount())
        return {};
    return itemAt(row).url;
}

// Builds the URL table at the first lookup after a reload, so a listing nobody searches by URL
// never pays for it. Should a URL occur twice, the later item wins.
void FileItemModel::ensureIndexes() const
{
    if (m_indexesBuilt)
        return;
    m_urlIndex.reserve(m_items.size());
    for (int i = 0; i < m_items.size(); ++i)
        m_urlIndex.insert(m_items.at(i).url, i);
    m_indexesBuilt = true;
}

int FileItemModel::rowOf(const QUrl& url) const
{
    ensureIndexes();
    const auto it = m_urlIndex.constFind(url);
    // The table gives the item's index; m_rowOf turns it into the row under the current sort.
    return it == m_urlIndex.cend() ? -1 : m_rowOf[size_t(it.value())];
}

void FileItemModel::setThumbnailSize(int size)
{
    if (size == m_thumbnailSize)
        return;
    m_thumbnailSize = size;
    // Views ask for ThumbnailRole again, and data() then requests pictures at the new size, or
    // none when it is 0.
    if (!m_order.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, 0), { ThumbnailRole });
}

void FileItemModel::setShowFolderSizes(bool show)
{
    if (show == m_showFolderSizes)
        return;
    m_showFolderSizes = show;
    if (!m_order.empty())
        emit dataChanged(index(0, SizeColumn), index(rowCount() - 1, SizeColumn), { Qt::DisplayRole });
}

void FileItemModel::thumbnailArrived(const QString& path, int size)
{
    // A picture requested before the size changed is of no use now: data() looks in the cache only
    // for the current size.
    if (size != m_thumbnailSize)
        return;
    // Maps local paths to item indexes at the first arrival after a reload, since the service
    // reports paths and not URLs.
    if (m_pathIndex.isEmpty()) {
        m_pathIndex.reserve(m_items.size());
        for (int i = 0; i < m_items.size(); ++i)
            if (m_items.at(i).url.isLocalFile())
                m_pathIndex.insert(FileOps::localPath(m_items.at(i).url), i);
    }
    const auto it = m_pathIndex.constFind(path);
    // The service is shared, so the picture may belong to another pane or to a folder already
    // left.
    if (it == m_pathIndex.cend())
        return;
    const QModelIndex i = index(m_rowOf[size_t(it.value())], NameColumn);
    emit dataChanged(i, i, { ThumbnailRole });
}

void FileItemModel::folderSizeArrived(const QUrl& folder)
{
    if (!m_showFolderSizes)
        return;
    const int row = rowOf(folder);
    if (row < 0)
        return;
    const QModelIndex i = index(row, SizeColumn);
    // Only the cell is repainted. Even when sorted by size the row keeps its place until the next
    // reload or sort, so rows do not jump while sizes come in.
    emit dataChanged(i, i, { Qt::DisplayRole });
}

QVariant FileItemModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const FileItem& item = itemAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case NameColumn:
            return item.name;
        case ModifiedColumn:
            return item.modified ? Formatters::date(*item.modified) : kDash;
        case KindColumn:
            return item.kind;
        case SizeColumn:
            // An item's own size comes first; a folder without one shows its measured size, then
            // "…" while it is being measured, and otherwise stays blank.
            if (item.size)
                return ByteCountFormatter::file(*item.size);
            if (item.isDirectory && m_showFolderSizes) {
                if (const auto measured = FolderSizes::shared().size(item.url))
                    return ByteCountFormatter::file(*measured);
                if (FolderSizes::shared().computing().contains(item.url))
                    return QStringLiteral("…");
            }
            return QString();
        }
        break;
    case Qt::ToolTipRole:
        // Qt reads a tool tip that looks like markup as rich text, so the name goes through
        // PlainText.
        if (index.column() == NameColumn)
            return PlainText::toolTip(item.name);
        break;
    case Qt::TextAlignmentRole:
        // Passed as a plain int, which the delegate reads with toInt() and turns back into an
        // alignment.
        if (index.column() == SizeColumn)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::DecorationRole:
        if (index.column() == NameColumn)
            return ShellIcons::file(item);
        break;
    case IconRole:
        return ShellIcons::file(item);
    case UrlRole:
        return item.url;
    case IsDirectoryRole:
        return item.isDirectory;
    case TagsRole:
        return QVariant::fromValue(item.tags);
    case OpacityRole:
        return m_pane ? PaneGit::nameOpacity(*m_pane, item.url) : 1.0;
    case GitBadgeRole: {
        // An invalid QVariant means no badge, and the delegate tests for just that, so a number
        // must not stand in for it.
        if (!m_pane)
            return {};
        const auto it = m_pane->gitBadges().constFind(item.url);
        return it == m_pane->gitBadges().cend() ? QVariant() : QVariant(int(*it));
    }
    case ParentPathRole:
        // For /a/b/c.txt this gives /a/b; an item at the root keeps "/". An empty string tells the
        // delegate to draw a single line.
        if (m_searchMode)
            return item.url.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash).path();
        return QString();
    case ThumbnailRole: {
        if (m_thumbnailSize <= 0 || RemoteScheme::isRemote(item.url) || !item.url.isLocalFile())
            return QImage();
        const QString path = FileOps::localPath(item.url);
        auto& service = ThumbnailService::shared();
        const QImage image = service.cached(path, m_thumbnailSize);
        // Reading this role has a side effect: a missing picture is requested and a null image
        // returned, so the delegate draws the icon until thumbnailArrived() repaints the cell.
        if (image.isNull())
            service.request(
                path, m_thumbnailSize, ThumbnailService::version(item.modified, item.size)); // arrives later, repainting this row
        return image;
    }
    default:
        break;
    }
    return {};
}

QVariant FileItemModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers get nothing, not even the row numbers the base class would supply.
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole) {
        switch (section) {
        case NameColumn:
            return tr("Nome");
        case ModifiedColumn:
            return tr("Data modifica");
        case KindColumn:
            return tr("Tipo");
        case SizeColumn:
            return tr("Dimensione");
        }
    }
    if (role == Qt::TextAlignmentRole)
        return int((section == SizeColumn ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags FileItemModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Every row can be dragged, but only folders accept a drop.
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
    if (itemAt(index.row()).isDirectory)
        f |= Qt::ItemIsDropEnabled;
    return f;
}

QStringList FileItemModel::mimeTypes() const
{
    return { QStringLiteral("text/uri-list") };
}

QList<QUrl> FileItemModel::urlsOf(const QModelIndexList& indexes) const
{
    std::vector<int> rows;
    rows.reserve(size_t(indexes.size()));
    for (const QModelIndex& i : indexes)
        if (i.isValid() && i.row() < rowCount())
            rows.push_back(i.row());
    // A selected row arrives as one index per column, so rows repeat: 5, 5, 2, 2 becomes 2, 5,
    // each row once and in display order.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QList<QUrl> urls;
    urls.reserve(qsizetype(rows.size()));
    for (int row : rows)
        urls.append(itemAt(row).url);
    return urls;
}

QUrl FileItemModel::folderAt(const QModelIndex& index) const
{
    // Returning an invalid URL for files and blank space lets callers test one value to know
    // whether there is a target folder.
    if (!index.isValid() || index.row() >= rowCount() || !itemAt(index.row()).isDirectory)
        return {};
    return itemAt(index.row()).url;
}

QMimeData* FileItemModel::mimeData(const QModelIndexList& indexes) const
{
    // The caller takes ownership. setUrls() stores the list as text/uri-list, the one type
    // mimeTypes() announces.
    auto* data = new QMimeData;
    data->setUrls(urlsOf(indexes));
    return data;
}

Qt::DropActions FileItemModel::supportedDropActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

Qt::DropActions FileItemModel::supportedDragActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}
