#pragma once

#include "core/files/FileItem.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QPointer>

#include <vector>

#include "core/files/FileBrowserModel.h"

// The rows a pane shows in its table and its icon grid: the pane's visible items (the
// search results, or the folder filtered by the pane's filter text) in display order:
// sorted by the chosen column, folders always first. It reads only what the listing
// already holds: no call here touches the disk. Thumbnails and folder sizes arrive later
// from worker threads and repaint only their own rows. A new listing is one reset.
class FileItemModel final : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { NameColumn, ModifiedColumn, KindColumn, SizeColumn, ColumnCount };
    enum Role {
        UrlRole = Qt::UserRole + 1,
        IsDirectoryRole,
        TagsRole, // QList<FileTag>
        OpacityRole, // double: dimmed for cut and Git-ignored items
        ParentPathRole, // the parent folder's path, only while a search is shown
        ThumbnailRole, // QImage at thumbnailSize(), null until it has arrived
        IconRole, // QIcon: the item's small icon
        GitBadgeRole, // int: the item's Git badge; invalid when it has none
    };

    explicit FileItemModel(FileBrowserModel* pane, QObject* parent = nullptr);

    FileBrowserModel* pane() const { return m_pane; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order) override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;

    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }

    // The items in display order (what the views show, what Select All selects).
    const FileItem& itemAt(int row) const { return m_items.at(m_order[size_t(row)]); }
    QList<FileItem> sortedItems() const;
    QUrl urlAt(int row) const;
    // The folder of the row of `index`; an invalid URL when it is not a folder.
    QUrl folderAt(const QModelIndex& index) const;
    // The URLs of the rows `indexes` touch, each once, in display order.
    QList<QUrl> urlsOf(const QModelIndexList& indexes) const;
    // The display row of a URL, or -1.
    int rowOf(const QUrl& url) const;

    // The side, in points, at which ThumbnailRole asks for pictures; 0 asks for none.
    int thumbnailSize() const { return m_thumbnailSize; }
    void setThumbnailSize(int size);

    // Folder sizes are shown (and asked for by the list view) while this is on.
    void setShowFolderSizes(bool show);
    bool showFolderSizes() const { return m_showFolderSizes; }

    // Reads the pane's visible items again (a new listing, filter or search results).
    void reload();
    // Search results are listed: each row shows its folder under its name.
    bool searchMode() const { return m_searchMode; }

signals:
    // After every reset: the views put the pane's selection back.
    void rowsReloaded();

private:
    void computeOrder();
    void thumbnailArrived(const QString& path, int size);
    void folderSizeArrived(const QUrl& folder);
    void ensureIndexes() const;

    QPointer<FileBrowserModel> m_pane;
    QList<FileItem> m_items;
    std::vector<int> m_order; // display row → index in m_items
    std::vector<int> m_rowOf; // index in m_items → display row
    mutable QHash<QUrl, int> m_urlIndex; // URL → index in m_items, built on first use
    mutable QHash<QString, int> m_pathIndex;
    mutable bool m_indexesBuilt = false;
    bool m_searchMode = false;
    int m_sortColumn = NameColumn;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    int m_thumbnailSize = 0;
    bool m_showFolderSizes = false;
};
