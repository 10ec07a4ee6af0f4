#pragma once

#include <QPointer>
#include <QWidget>

#include "core/files/FileBrowserModel.h"
class QLabel;
class QMenu;
class QProgressBar;
class QToolButton;
class WorkspaceModel;
struct GitState;

// The Git line of a pane header: the branch with a menu to switch, the commits to push
// and to pull, the conflicts, a summary of the changes, the running operation and a menu
// of repository actions. Hidden while the pane's folder is in no repository.
class GitStatusLine final : public QWidget
{
    Q_OBJECT
public:
    GitStatusLine(FileBrowserModel* model, WorkspaceModel* workspace, QWidget* parent = nullptr);

    // "3 modifiche · 1 pronta per il commit", "nessuna modifica", "nessun commit".
    static QString summary(const GitState& state);

    QToolButton* branchButton() const { return m_branch; }
    QToolButton* actionsButton() const { return m_actions; }
    QLabel* summaryLabel() const { return m_summary; }
    QLabel* aheadLabel() const { return m_ahead; }
    QLabel* behindLabel() const { return m_behind; }
    QLabel* conflictLabel() const { return m_conflicts; }
    QLabel* busyLabel() const { return m_busyText; }

private:
    void refresh();
    void refreshBusy();
    void fillBranchMenu();
    void fillActionsMenu();

    QPointer<FileBrowserModel> m_model;
    QPointer<WorkspaceModel> m_workspace;
    QToolButton* m_branch;
    QLabel* m_ahead;
    QLabel* m_behind;
    QLabel* m_conflicts;
    QLabel* m_summary;
    QProgressBar* m_spinner;
    QLabel* m_busyText;
    QToolButton* m_actions;
};
