#pragma once

#include <QWidget>

class PaneView;
class QSplitter;
class TabState;
class WorkspaceModel;

// The panes of one tab: the left pane, and the right one beside it in dual mode, with a
// draggable divider between them.
class TabContent final : public QWidget
{
    Q_OBJECT
public:
    TabContent(WorkspaceModel* workspace, TabState* tab, QWidget* parent = nullptr);

    TabState* tab() const { return m_tab; }
    PaneView* paneView(int index) const;
    // Gives the keyboard focus to the active pane's folder view, so that typing jumps to
    // an item and Return opens it.
    void focusActivePane(Qt::FocusReason reason);

private:
    void refresh();

    WorkspaceModel* m_workspace;
    TabState* m_tab;
    QSplitter* m_split;
    PaneView* m_panes[2] = { nullptr, nullptr };
};
