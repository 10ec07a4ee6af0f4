#pragma once

#include <QDialog>
#include <QUrl>

class FolderSyncModel;
class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTableView;
class SyncRowsModel;

// The sheet that compares the two folders of a tab and synchronises them: the folders
// with a swap button, the mode and options, one row per difference with its action and
// a checkbox to leave it out, and the summary with "Sincronizza".
class FolderSyncView final : public QDialog
{
    Q_OBJECT
public:
    FolderSyncView(const QUrl& left, const QUrl& right, QWidget* parent = nullptr);

    FolderSyncModel* model() const { return m_model; }
    // The paths under "Sinistra" and "Destra".
    QLabel* leftFolder() const { return m_leftLabel; }
    QLabel* rightFolder() const { return m_rightLabel; }
    QTableView* list() const { return m_list; }
    QLabel* placeholder() const { return m_placeholder; }
    QLabel* summary() const { return m_summary; }
    QLabel* note() const { return m_note; }
    QPushButton* syncButton() const { return m_sync; }
    QProgressBar* busy() const { return m_busy; }

private:
    void refresh();

    FolderSyncModel* m_model;
    SyncRowsModel* m_rows;
    QLabel* m_leftLabel;
    QLabel* m_rightLabel;
    QComboBox* m_mode;
    QCheckBox* m_showIdentical;
    QCheckBox* m_content;
    QCheckBox* m_hidden;
    QProgressBar* m_busy;
    QStackedWidget* m_stack;
    QTableView* m_list;
    QLabel* m_placeholder;
    QLabel* m_summary;
    QLabel* m_note;
    QPushButton* m_sync;
};
