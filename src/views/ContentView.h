#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>

class DockBar;
class QVBoxLayout;
class TabBar;
class TabContent;
class WorkspaceModel;

// The content of a main window: it owns the window's workspace and stacks the tab
// strip, the dock bar, the current tab's panes and the transfer panel. It records its
// workspace as the last active one, takes over the inbox of external URLs when shown,
// and presents the sheets and alerts the workspace asks for.
class ContentView final : public QWidget
{
    Q_OBJECT
public:
    explicit ContentView(QWidget* parent = nullptr);
    ~ContentView() override;

    WorkspaceModel* workspace() const { return m_workspace; }
    TabBar* tabBar() const { return m_tabBar; }
    TabContent* tabContent() const { return m_tabContent; }
    DockBar* dockBar() const { return m_dock; }
    // The save-layout prompt while it is shown.
    QDialog* saveLayoutDialog() const { return m_saveLayout; }

    // Makes this window the receiver of URLs opened from outside and hands it the waiting ones.
    void takeOverInbox();
    void releaseInbox();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showCurrentTab();
    void updateDock();
    void presentRequests();
    void presentSaveLayout();
    void showConnectionError(const QString& message);

    WorkspaceModel* m_workspace;
    QVBoxLayout* m_column;
    TabBar* m_tabBar;
    DockBar* m_dock = nullptr;
    TabContent* m_tabContent = nullptr;
    QWidget* m_transfers = nullptr;
    QPointer<QDialog> m_saveLayout;
};
