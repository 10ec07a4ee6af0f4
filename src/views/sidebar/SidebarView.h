#pragma once

#include "core/search/VolumeStore.h"

#include <QPointer>
#include <QSet>
#include <QTreeWidget>
#include <QUrl>

class FileBrowserModel;
class QMenu;
class WorkspaceModel;

// The left column of a main window: favourites, devices with their folder outlines,
// smart folders, the seven tags and the saved connections. Every row acts on the active
// pane of the window's selected tab; the sidebar keeps no state of its own beyond which
// outlines are open, and follows the stores as they change. The row that matches the
// pane's folder, tag or smart folder is drawn in semibold.
class SidebarView final : public QTreeWidget
{
    Q_OBJECT
public:
    enum class Section { favorites, devices, smartFolders, tags, connections };
    enum class Row { section, favorite, volume, folder, smartFolder, newSmartFolder, tag, connection, newConnection };
    static constexpr int RowRole = Qt::UserRole + 1; // Row
    static constexpr int ValueRole = Qt::UserRole + 2; // URL, id or colour number
    static constexpr int FilledRole = Qt::UserRole + 3; // an outline row whose children are listed
    static constexpr int OutlinePendingRole = Qt::UserRole + 4; // an outline row whose listing has not answered

    explicit SidebarView(WorkspaceModel* workspace, QWidget* parent = nullptr);

    // Makes every new main window show the sidebar, and the smart folder sheet available.
    static void install();

    FileBrowserModel* pane() const;
    QTreeWidgetItem* sectionItem(Section section) const;
    // A row's click, context menu (null when it has none) and file drop.
    void activate(QTreeWidgetItem* item);
    QMenu* menuFor(QTreeWidgetItem* item);
    // What a click on a row does (Return and Space on the current row too): activates it
    // and hands the keys back to the pane.
    void open(QTreeWidgetItem* item);
    // The context menu of the current row, shown beside it (Menu key, Maiusc+F10); null
    // when the row has none.
    QMenu* showMenuOfCurrentRow();
    bool dropFiles(QTreeWidgetItem* item, const QList<QUrl>& urls, bool copy);
    // The folder a row stands for; invalid for rows that take no files.
    static QUrl folderOf(const QTreeWidgetItem* item);
    // Moves a reorderable row before `target` in its own section, or after it (drag to
    // reorder: a drop on the lower half of a row places after it).
    bool moveRow(QTreeWidgetItem* row, QTreeWidgetItem* target, bool after = false);

protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void followPane();
    void fill(Section section);
    void rebuild(Section section);
    void fitTrailingColumn();
    void updateWeights();
    void fillFavorites(QTreeWidgetItem* section);
    void fillDevices(QTreeWidgetItem* section);
    void fillSmartFolders(QTreeWidgetItem* section);
    void fillTags(QTreeWidgetItem* section);
    void fillConnections(QTreeWidgetItem* section);
    // Shows the volumes' new free space in their rows; false when more than that changed.
    bool updateFreeSpace();
    void fillOutline(QTreeWidgetItem* item);
    // The subfolders of a folder, each with whether it has subfolders of its own.
    using Outline = QList<std::pair<QUrl, bool>>;
    static Outline readOutline(const QUrl& folder);
    void showOutline(QTreeWidgetItem* item, const Outline& outline);
    QTreeWidgetItem* row(QTreeWidgetItem* parent, Row kind, const QString& title, const QIcon& icon, const QVariant& value);
    QMenu* showMenu(QTreeWidgetItem* item, const QPoint& globalPos);
    void eject(const QUrl& volume);
    void showStoreNotices();

    WorkspaceModel* m_workspace;
    QPointer<FileBrowserModel> m_pane;
    QList<QMetaObject::Connection> m_paneConnections;
    QSet<QUrl> m_expanded;
    QList<VolumeInfo> m_shownVolumes; // what the devices section was built from
    QPoint m_pressAt;
};
