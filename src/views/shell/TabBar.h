#pragma once

#include <QWidget>

class QHBoxLayout;
class QToolButton;
class WorkspaceModel;

// The tab strip of a main window: one button per tab (titled after its active pane),
// a close button on each tab while there are several, and the new-tab button.
class TabBar final : public QWidget
{
    Q_OBJECT
public:
    explicit TabBar(WorkspaceModel* workspace, QWidget* parent = nullptr);

    QToolButton* newTabButton() const { return m_newTab; }
    // The tab buttons in tab order (tests look at their titles).
    QList<QWidget*> tabButtons() const;

private:
    void rebuild();
    void refreshTooltip();

    WorkspaceModel* m_workspace;
    QHBoxLayout* m_row;
    QToolButton* m_newTab;
    QList<QWidget*> m_buttons;
};
