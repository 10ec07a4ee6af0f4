#pragma once

#include "core/files/FileItem.h"

#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QWidget>

#include <optional>

#include "core/files/FileBrowserModel.h"
#include "core/workspace/TabState.h"
#include "core/workspace/WorkspaceModel.h"
class QScrollArea;
class QHBoxLayout;
class QMenu;
class QLabel;
class ThumbnailView;
class ColumnBrowserView;

// The records of one folder column, listed through the pane's provider on a worker
// thread: a slow or remote folder never holds up the window. A listing overtaken by a
// newer one is dropped.
class FolderColumnModel final : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { ItemRole = Qt::UserRole + 1 };
    explicit FolderColumnModel(FileBrowserModel* pane, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;

    const QList<FileItem>& items() const { return m_items; }
    const FileItem* item(const QUrl& url) const;
    int rowOf(const QUrl& url) const;

    // Lists `folder` in the background; `filterText` keeps only names containing it.
    void load(const QUrl& folder, const QString& filterText);
    bool isLoading() const { return m_loading; }

signals:
    void loaded();

private:
    QPointer<FileBrowserModel> m_pane;
    QList<FileItem> m_items;
    quint64 m_generation = 0;
    bool m_loading = false;
};

// One column of the browser: a list of the folder's records with icon, name, tag dots
// and a chevron for folders.
class FolderColumn final : public QListView
{
    Q_OBJECT
public:
    FolderColumn(ColumnBrowserView* browser, int index, const QUrl& folder, QWidget* parent = nullptr);

    int columnIndex() const { return m_index; }
    QUrl folder() const { return m_folder; }
    FolderColumnModel* columnModel() const { return m_model; }
    void setFolder(const QUrl& folder);
    void setLast(bool last) { m_isLast = last; }
    bool isLast() const { return m_isLast; }
    void load();
    QSet<QUrl> selectedUrls() const;
    void setSelectedUrls(const QSet<QUrl>& urls);
    // The menu of one row; every item acts on that row's URL alone.
    QMenu* rowMenu(int row);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QUrl urlAt(const QPoint& pos) const;

    ColumnBrowserView* m_browser;
    int m_index;
    QUrl m_folder;
    bool m_isLast = true;
    bool m_applying = false;
    FolderColumnModel* m_model;
    QPoint m_pressPos;
};

// The preview of one picked file after the last folder column: thumbnail, name, kind and
// the labelled values "Dimensione", "Modificato" and "Percorso".
class FilePreviewColumn final : public QWidget
{
    Q_OBJECT
public:
    explicit FilePreviewColumn(QWidget* parent = nullptr);
    void setItem(const FileItem& item);
    QUrl url() const { return m_item.url; }
    QString valueText(const QString& label) const;
    ThumbnailView* thumbnail() const { return m_thumbnail; }

private:
    FileItem m_item;
    ThumbnailView* m_thumbnail;
    QLabel* m_name;
    QLabel* m_kind;
    QList<QPair<QLabel*, QLabel*>> m_rows;
};

// The pane's folder as Miller columns: the first column is the pane's folder; picking one
// folder opens it as the next column, picking one file shows its preview after the last
// column. A pick also becomes the pane's selection and makes the pane active.
class ColumnBrowserView final : public QWidget
{
    Q_OBJECT
public:
    ColumnBrowserView(
        FileBrowserModel* model, TabState* tab, int index, WorkspaceModel* workspace = nullptr, QWidget* parent = nullptr);

    FileBrowserModel* model() const { return m_model; }
    TabState* tab() const { return m_tab; }
    WorkspaceModel* workspace() const { return m_workspace; }
    int paneIndex() const { return m_index; }

    const QList<QUrl>& columns() const { return m_columns; }
    const QList<QSet<QUrl>>& picks() const { return m_picks; }
    std::optional<QUrl> previewFile() const;
    FolderColumn* column(int i) const { return m_columnViews.value(i); }
    FilePreviewColumn* previewColumn() const { return m_preview; }
    QScrollArea* scrollArea() const { return m_scroll; }

    void reset();
    void pick(int column, const QSet<QUrl>& selection);
    // The pick itself, without making the pane active: the columns after `column` go,
    // a single folder opens the next one, and the pane's selection becomes `selection`.
    void choose(int column, const QSet<QUrl>& selection);
    // The folder test: local folders by the file system, remote ones by their record.
    bool isFolder(const QUrl& url, int column) const;

signals:
    // The browser's columns changed (tests wait on it).
    void columnsChanged();

private:
    void rebuild();
    void scrollToEnd();
    void reloadAll();
    // Draws a selection made outside the columns (select all, quick select, a reveal).
    void showPaneSelection();

    QPointer<FileBrowserModel> m_model;
    QPointer<TabState> m_tab;
    QPointer<WorkspaceModel> m_workspace;
    int m_index;
    bool m_publishing = false;
    bool m_justReset = false;
    bool m_listingCovered = false;
    QList<QUrl> m_columns;
    QList<QSet<QUrl>> m_picks;
    QList<FolderColumn*> m_columnViews;
    QList<QWidget*> m_dividers;
    FilePreviewColumn* m_preview = nullptr;
    QScrollArea* m_scroll;
    QWidget* m_strip;
    QHBoxLayout* m_layout;
};
