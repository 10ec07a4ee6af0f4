#pragma once

#include "core/files/FileBrowserModel.h"

#include <QModelIndex>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QWidget>

#include <optional>

#include <QDialog>
#include <QLineEdit>
class QAbstractItemView;
class QContextMenuEvent;
class QKeyEvent;
class QMenu;
#include <QMessageBox>
class QStackedWidget;
#include "core/workspace/TabState.h"
#include "core/workspace/WorkspaceModel.h"
class FileItemModel;
class FileTableView;
class IconGridView;
class ColumnBrowserView;
class BlankAreaMenu;

// One folder pane's view: the pane's items as a table, an icon grid or columns (chosen
// by the pane's view mode; search results never show as columns). It keeps the view and
// the pane's selection in step, makes its pane the active one when the user works in
// it, feeds the preview window, offers the file and blank-area menus, and shows the
// pane's error alert, the rename prompt and the Git discard confirmation.
class FileListView final : public QWidget
{
    Q_OBJECT
public:
    FileListView(WorkspaceModel* workspace, TabState* tab, int index, QWidget* parent = nullptr);
    ~FileListView() override;

    FileBrowserModel* model() const { return m_model; }
    TabState* tab() const { return m_tab; }
    int paneIndex() const { return m_index; }
    FileItemModel* itemModel() const { return m_items; }
    FileTableView* tableView() const { return m_table; }
    IconGridView* iconGrid() const { return m_grid; }
    // Exists only while the pane shows columns.
    ColumnBrowserView* columnBrowser() const { return m_columns; }
    QWidget* currentPresentation() const;

    // The items in display order.
    QList<FileItem> sortedItems() const;

    // The file menu for a subject (the folder menu for an empty one), and the menu of the
    // empty part of the table. Both are built from the state at this moment.
    QMenu* contextMenu(const QSet<QUrl>& subject);
    QMenu* blankAreaMenu();

    // The fixed keys of the folder views, pressed while one has the focus: Canc moves the
    // selection to the Trash, F2 renames the one selected item, Return opens the
    // selection, Backspace goes up to the parent folder, the Menu key and Maiusc+F10 open
    // the context menu of the current row. Returns false for any other key.
    bool handleFixedKey(const QKeyEvent& key);

    // Where a folder view's context menu applies and opens: for a click, the row under the
    // pointer and the pointer; asked for from the keyboard, the current row, beside it.
    struct MenuPlace {
        QModelIndex index;
        QPoint globalPos;
    };
    static MenuPlace menuPlace(const QAbstractItemView* view, const QContextMenuEvent& event);

    // Edit commands on the pane's selection.
    void copySelection();
    void cutSelection();
    void paste();
    void deleteSelection();
    void selectAll();

    // The rename prompt for one item; null while none is shown.
    void startRename(const QUrl& url);
    QDialog* renameDialog() const { return m_renameDialog; }
    QLineEdit* renameField() const { return m_renameField; }
    QMessageBox* errorAlert() const { return m_errorAlert; }
    QMessageBox* discardConfirmation() const { return m_discardBox; }
    void confirmDiscard(const QSet<QUrl>& urls);
    // The names the discard question lists: the first few, then how many more.
    static QString discardedNames(const QSet<QUrl>& urls);

    // Whether the accent frame of the active pane is drawn.
    bool showsActiveFrame() const;
    // The fill of selected items: the accent in the active pane (or the only one), the
    // inactive highlight in the other pane of a dual tab.
    QColor selectionColour() const;
    static QColor inactiveHighlight(const QPalette& palette);

    // Asks the folder-size service for the listed folders when the table shows sizes.
    void requestFolderSizes();

    // The pinch of the table and the grid (a touchpad pinch, or Ctrl with the wheel): the
    // icon size becomes `magnification` times the size the pinch started from, without
    // snapping to steps (48 to 192 in icon mode, 16 to 64 for list icons elsewhere).
    void pinchChanged(double magnification);
    void pinchEnded();
    std::optional<double> pinchBase() const { return m_pinchBase; }

    void setOpenWindowAction(OpenWindowAction action) { m_openWindow = std::move(action); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void choosePresentation();
    void applyPaneSelection();
    void viewSelectionChanged();
    void paneSelectionChanged();
    void activate();
    void showFileMenu(const QSet<QUrl>& subject, const QPoint& globalPos);
    void showMenuOfCurrentRow();
    void showError();
    void updateIconSizes();
    void updateFrame();
    bool isInactivePane() const;
    void applySelectionColours();
    QPalette listPalette() const;
    QColor accent() const;

    QPointer<WorkspaceModel> m_workspace;
    QPointer<TabState> m_tab;
    int m_index;
    QPointer<FileBrowserModel> m_model;
    FileItemModel* m_items;
    QStackedWidget* m_stack;
    FileTableView* m_table;
    IconGridView* m_grid;
    ColumnBrowserView* m_columns = nullptr;
    QWidget* m_frame;
    BlankAreaMenu* m_blankMenu;
    OpenWindowAction m_openWindow;

    QPointer<QDialog> m_renameDialog;
    QPointer<QLineEdit> m_renameField;
    QPointer<QMessageBox> m_errorAlert;
    QPointer<QMessageBox> m_discardBox;

    // The pane's selection as last put into the view; none when the view may differ.
    std::optional<QSet<QUrl>> m_appliedSelection;
    bool m_applyingSelection = false;
    bool m_publishingSelection = false;
    std::optional<double> m_pinchBase;
    double m_pinchMagnification = 1.0; // of the touchpad pinch in progress
};
