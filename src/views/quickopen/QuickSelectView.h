#pragma once

#include "core/files/FileBrowserModel.h"
#include "core/workspace/WorkspaceRequests.h"

#include <QDialog>
#include <QPointer>
#include <QSet>
#include <QUrl>

class QButtonGroup;
class QLabel;
class QLineEdit;

// Selects items of one pane by pattern, live: every change of the query or the mode
// recomputes the selection from the one the pane had when the sheet opened. "Annulla"
// puts that selection back; "Fine" keeps what was applied.
class QuickSelectView final : public QDialog
{
    Q_OBJECT
public:
    QuickSelectView(FileBrowserModel* model, QuickSelectMode mode, QWidget* parent = nullptr);

    QLineEdit* queryField() const { return m_query; }
    QLabel* statusLabel() const { return m_status; }
    QuickSelectMode mode() const { return m_mode; }
    void setMode(QuickSelectMode mode);

    void reject() override;

private:
    void apply();
    void updateStatus();

    QPointer<FileBrowserModel> m_model;
    QuickSelectMode m_mode;
    QSet<QUrl> m_base;
    QLineEdit* m_query;
    QButtonGroup* m_modes;
    QLabel* m_status;
};
