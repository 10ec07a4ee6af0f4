#pragma once

#include <QPointer>
#include <QWidget>

class FileBrowserModel;
class QLabel;
class QLineEdit;
class QToolButton;
class WorkspaceModel;

// The search field at the end of the toolbar: edits the active pane's query text and
// search scope, shows its smart folder and tag filter as removable chips, and asks the
// window for a new smart folder made from the current search. It keeps no state: it
// always shows the pane it is given.
class ToolbarSearchField final : public QWidget
{
    Q_OBJECT
public:
    explicit ToolbarSearchField(WorkspaceModel* workspace, QWidget* parent = nullptr);

    void setPane(FileBrowserModel* pane);

    QLineEdit* textField() const { return m_text; }
    QToolButton* scopeButton() const { return m_scope; }
    QToolButton* clearButton() const { return m_clear; }
    QWidget* smartFolderChip() const { return m_smartChip; }
    QWidget* tagChip() const { return m_tagChip; }
    // The note that stands in the field while the pane's search is refused where it is
    // (a server folder): a mark beside the text, with the reason as its tip.
    QLabel* refusalNote() const { return m_refusal; }

    // Titles, placeholders and symbols of the scopes, in menu order.
    static QString scopeTitle(int scope);
    static QString scopePlaceholder(int scope);

signals:
    // Escape left the field: the keys go back to the list.
    void keysReleased();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void recolorChips();
    QWidget* chip(QLabel** label, QLabel** symbol, std::function<void()> remove);

    WorkspaceModel* m_workspace;
    QPointer<FileBrowserModel> m_pane;
    QList<QMetaObject::Connection> m_bound;
    QToolButton* m_scope;
    QWidget* m_smartChip;
    QLabel* m_smartName = nullptr;
    QLabel* m_smartSymbol = nullptr;
    QWidget* m_tagChip;
    QLabel* m_tagName = nullptr;
    QLabel* m_tagDot = nullptr;
    QLineEdit* m_text;
    QLabel* m_refusal = nullptr;
    QToolButton* m_clear;
    // The reason last shown, so that it pops up once when it starts, not at each key.
    QString m_shownRefusal;
};
