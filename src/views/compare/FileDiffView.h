#pragma once

#include "core/compare/FileDiffModel.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QStackedWidget;
class QTableView;
class QToolButton;
class DiffRowsModel;
class ImageCompare;

// The built-in compare window: a header with both files, the counts, the two options,
// the previous/next navigation and the external tools; below it the progress state, a
// message, two images side by side or the side-by-side text diff.
class FileDiffView final : public QWidget
{
    Q_OBJECT
public:
    FileDiffView(const QUrl& left, const QUrl& right, QWidget* parent = nullptr);

    FileDiffModel* model() const { return m_model; }
    int currentHunk() const { return m_currentHunk; }
    // The rows on screen (collapsed while only the differences are shown).
    const DiffRows& shownRows() const { return m_rows; }
    QTableView* table() const { return m_table; }
    // The counts of added, removed and changed lines, or the word that the two are the same.
    QWidget* counts() const { return m_counts; }
    // The line under the header that tells of a tool that failed to start, or of an
    // approximate diff.
    QLabel* notice() const { return m_notice; }
    // Goes one hunk up (-1) or down (+1), stopping at the first and the last.
    void step(int delta);

private:
    void showContent();
    void rebuildRows();
    void fillToolMenu(QMenu* menu);

    FileDiffModel* m_model;
    int m_currentHunk = -1;
    DiffRows m_rows;
    QList<int> m_hunks;
    QWidget* m_textBar;
    QWidget* m_counts;
    QLabel* m_identical;
    QLabel* m_added;
    QLabel* m_removed;
    QLabel* m_changed;
    QLabel* m_notice;
    // The notice tells of an approximate diff (not of a tool): the next exact one hides it.
    bool m_noticeIsApproximate = false;
    QCheckBox* m_ignore;
    QCheckBox* m_only;
    QStackedWidget* m_stack;
    QWidget* m_loading;
    QWidget* m_message;
    QLabel* m_messageTitle;
    QLabel* m_messageDetail;
    ImageCompare* m_images;
    QTableView* m_table;
    DiffRowsModel* m_rowsModel;
};
