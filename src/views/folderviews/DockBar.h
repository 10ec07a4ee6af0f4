#pragma once

#include "core/workspace/WorkspaceModel.h"

#include <QPointer>
#include <QToolButton>
#include <QUrl>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class DockStore;

// One dock folder: a click opens it in the active pane (Ctrl+click in a new tab), files
// dropped on it are moved into it (copied with Ctrl). Drawn faded when the folder no
// longer exists.
class DockChip final : public QToolButton
{
    Q_OBJECT
public:
    DockChip(WorkspaceModel* workspace, DockStore* dock, const QUrl& url, QWidget* parent = nullptr);
    QUrl url() const { return m_url; }
    bool exists() const { return m_exists; }
    bool isTargeted() const { return m_targeted; }
    void refresh();
    QMenu* buildMenu();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void open(Qt::KeyboardModifiers modifiers);
    // Tests whether the folder exists and words the help text after it.
    void checkExistence();

    QPointer<WorkspaceModel> m_workspace;
    DockStore* m_dock;
    QUrl m_url;
    bool m_exists = true;
    bool m_targeted = false;
};

// The strip of destination folders under the tab bar. Folders dropped on the bar (not
// on a chip) join the dock; its menu adds the active pane's folder.
class DockBar final : public QWidget
{
    Q_OBJECT
public:
    explicit DockBar(WorkspaceModel* workspace, QWidget* parent = nullptr);
    // A bar over another store (tests).
    DockBar(WorkspaceModel* workspace, DockStore* dock, QWidget* parent = nullptr);

    QList<DockChip*> chips() const { return m_chips; }
    QLabel* emptyText() const { return m_emptyText; }
    bool isAddTargeted() const { return m_addTargeted; }
    QMenu* buildMenu();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();

    QPointer<WorkspaceModel> m_workspace;
    DockStore* m_dock;
    QHBoxLayout* m_chipLayout;
    QLabel* m_emptyText;
    QList<DockChip*> m_chips;
    bool m_addTargeted = false;
};
