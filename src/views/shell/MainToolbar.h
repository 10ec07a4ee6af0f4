#pragma once

#include <QToolBar>

class FileBrowserModel;
class QAction;
class QActionGroup;
class QSlider;
class QToolButton;
class TabState;
class ToolbarSearchField;
class WorkspaceModel;

// The main window's toolbar. Every control acts on the current tab's active pane and is
// redrawn from it whenever the tab, the active pane or the pane's state changes:
// navigation, view mode and icon size, the layout group (favourite, synchronised
// browsing, dual pane, folder sync, saved workspaces, dock, inspector), the file
// actions, the view tools with the transfer buttons of dual mode, and the search field.
class MainToolbar final : public QToolBar
{
    Q_OBJECT
public:
    explicit MainToolbar(WorkspaceModel* workspace, QWidget* parent = nullptr);

    // The control named `name` (tests): "back", "forward", "up", "favorite", "syncBrowsing",
    // "dualPane", "syncFolders", "workspaces", "dock", "inspector", "reload", "copy",
    // "paste", "newFolder", "trash", "quickLook", "info", "hidden", "folderSizes",
    // "copyAcross", "moveAcross", "list", "icons", "columns".
    QAction* control(const QString& name) const;
    QSlider* iconSlider() const { return m_slider; }
    ToolbarSearchField* searchField() const { return m_search; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QAction* button(const QString& name, const QString& icon, std::function<void()> run, bool checkable = false);
    void rebind();
    void refresh();
    FileBrowserModel* pane() const;
    TabState* tab() const;

    WorkspaceModel* m_workspace;
    QHash<QString, QAction*> m_controls;
    QActionGroup* m_modes = nullptr;
    QSlider* m_slider = nullptr;
    ToolbarSearchField* m_search = nullptr;
    QList<QMetaObject::Connection> m_bound;
};
