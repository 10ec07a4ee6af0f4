#pragma once

#include "core/git/GitState.h"

#include <QDialog>
#include <QPointer>

#include "core/files/FileBrowserModel.h"
class OutsideText;
class QCheckBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

// The commit sheet of one pane's repository: what is staged, the choice to stage every
// other change first, the message, and the commit, run without blocking the window.
// It closes itself when the commit succeeds and shows the failure in place otherwise; a
// failure that arrives after it was closed is shown by the pane.
class GitCommitView final : public QDialog
{
    Q_OBJECT
public:
    explicit GitCommitView(FileBrowserModel* model, QWidget* parent = nullptr);

    struct StagedEntry {
        QString path;
        GitBadge badge;
    };
    // Entries whose staged letter is set, in code-point order of their paths.
    static QList<StagedEntry> staged(const GitState* state);
    // Changes only in the working tree, and untracked files.
    static int pending(const GitState* state);

    bool canCommit() const;
    QPlainTextEdit* messageEditor() const { return m_message; }
    QCheckBox* stageAllBox() const { return m_stageAll; }
    QPushButton* commitButton() const { return m_commit; }
    // A failed commit: the Italian line that leads in, and what git wrote.
    QLabel* errorLead() const { return m_errorLead; }
    OutsideText* errorText() const { return m_error; }
    QGroupBox* stagedBox() const { return m_box; }

    void commit();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void updateButton();
    void fitHeight();

    QPointer<FileBrowserModel> m_model;
    QLabel* m_branch;
    QGroupBox* m_box;
    QVBoxLayout* m_boxLayout;
    QWidget* m_list = nullptr;
    QCheckBox* m_stageAll;
    QPlainTextEdit* m_message;
    QLabel* m_errorLead;
    OutsideText* m_error;
    QProgressBar* m_spinner;
    QPushButton* m_commit;
    bool m_working = false;
    bool m_defaultSet = false;
};
