#pragma once

#include "core/quickopen/QuickOpenModel.h"

#include <QDialog>
#include <QPointer>

class QLabel;
class QLineEdit;
class QListWidget;
class WorkspaceModel;

// The command palette: type to find places, layouts, tags, applications, presets and
// commands; arrows move, Return or a click runs, Escape closes. The chosen entry runs
// shortly after the sheet has closed, against the window as it is then.
class QuickOpenView final : public QDialog
{
    Q_OBJECT
public:
    explicit QuickOpenView(WorkspaceModel* workspace, QWidget* parent = nullptr);

    QuickOpenModel* model() const { return m_model; }
    QLineEdit* searchField() const { return m_field; }
    QListWidget* resultList() const { return m_list; }
    QLabel* emptyLabel() const { return m_empty; }

    // Closes the sheet, then runs the entry 0.3 s later.
    void run(const QuickOpenItem& item);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showResults();
    void showSelection();

    QPointer<WorkspaceModel> m_workspace;
    QuickOpenModel* m_model;
    QLineEdit* m_field;
    QListWidget* m_list;
    QLabel* m_empty;
};
