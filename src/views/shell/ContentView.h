#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>

class DockBar;
class QSplitter;
class QVBoxLayout;
class TabBar;
class TabContent;
class TransferPanel;
class WorkspaceModel;

// The content of a main window: it owns the window's workspace and stacks the tab
// strip, the dock bar, the current tab's panes and the transfer panel. It records its
// workspace as the last active one, takes over the inbox of external URLs when shown,
// and presents the sheets and alerts the workspace asks for.
class ContentView final : public QWidget
{
    Q_OBJECT
public:
    // The sheets a workspace can ask for. Each subsystem registers the dialog of its own
    // sheet; a request whose sheet nobody registered shows nothing and waits.
    enum class Sheet { sync, gitCommit, smartFolder, networkShare, quickSelect, quickOpen, rename };
    // Builds the sheet's dialog for the request currently set on `workspace`.
    using SheetFactory = std::function<QDialog*(QWidget* window, WorkspaceModel* workspace)>;
    static void registerSheet(Sheet sheet, SheetFactory factory);
    static bool hasSheet(Sheet sheet);
    // The sheet shown right now (one at a time), or null.
    QDialog* currentSheet() const { return m_sheet; }

    // The columns beside the tabs: the sidebar on the leading side and the inspector on
    // the trailing side, shown while "showInspector" is on. Their subsystems register
    // them before the first window opens; a column nobody registered is not shown.
    enum class Column { sidebar, inspector };
    using ColumnFactory = std::function<QWidget*(WorkspaceModel* workspace)>;
    static void registerColumn(Column column, ColumnFactory factory);
    static bool hasColumn(Column column);
    QWidget* sidebar() const { return m_sidebar; }
    QWidget* inspector() const { return m_inspector; }

    explicit ContentView(QWidget* parent = nullptr, const QUrl& startFolder = {});
    ~ContentView() override;

    WorkspaceModel* workspace() const { return m_workspace; }
    TabBar* tabBar() const { return m_tabBar; }
    TabContent* tabContent() const { return m_tabContent; }
    DockBar* dockBar() const { return m_dock; }
    TransferPanel* transferPanel() const { return m_transfers; }
    // The save-layout prompt while it is shown.
    QDialog* saveLayoutDialog() const { return m_saveLayout; }
    // The alert "Connessione di rete" while it is shown.
    QMessageBox* connectionAlert() const { return m_connectionAlert; }

    // Gives the keyboard focus to the active pane's folder view (after a sidebar click).
    void focusActivePane();

    // Makes this window the receiver of URLs opened from outside and hands it the waiting ones.
    void takeOverInbox();
    void releaseInbox();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showCurrentTab();
    void updateDock();
    void updateInspector();
    void presentRequests();
    void presentSaveLayout();
    void followConnectionError();

    WorkspaceModel* m_workspace;
    QSplitter* m_split;
    QVBoxLayout* m_column;
    QPointer<QWidget> m_sidebar;
    QPointer<QWidget> m_inspector;
    TabBar* m_tabBar;
    DockBar* m_dock = nullptr;
    TabContent* m_tabContent = nullptr;
    TransferPanel* m_transfers = nullptr;
    QPointer<QDialog> m_saveLayout;
    QPointer<QMessageBox> m_connectionAlert;
    QPointer<QDialog> m_sheet;
    QString m_sheetKey;
    bool m_shownOnce = false;
};
