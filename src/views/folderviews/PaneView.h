#pragma once

#include <QWidget>

struct ConfirmationRequest;
class FileBrowserModel;
class PaneHeader;
class TabState;
class WorkspaceModel;

// One pane of a tab: its header above the pane's file list.
class PaneView final : public QWidget
{
    Q_OBJECT
public:
    PaneView(WorkspaceModel* workspace, TabState* tab, int index, QWidget* parent = nullptr);

    static constexpr int narrowest = 150;

    FileBrowserModel* model() const;
    PaneHeader* header() const { return m_header; }
    QWidget* fileList() const { return m_list; }
    int index() const { return m_index; }
    // Makes this pane the active one of its tab.
    void activate();

private:
    void refreshActive();
    void confirm(const ConfirmationRequest& request);

    WorkspaceModel* m_workspace;
    TabState* m_tab;
    int m_index;
    PaneHeader* m_header;
    QWidget* m_list;
};
