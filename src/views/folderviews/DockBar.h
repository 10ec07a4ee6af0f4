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
// dropped on it are moved into it (copied with Ctrl). A folder that no longer exists is
// drawn with a dashed border, a faded symbol and its name in italics, still readable.
// Whether it exists is asked off the GUI thread (a hung network mount must not freeze the
// window): on creation, on refresh() and at most every few seconds while it is painted;
// the chip repaints when the answer changes.
class DockChip final : public QToolButton
{
    Q_OBJECT
public:
    DockChip(WorkspaceModel* workspace, DockStore* dock, const QUrl& url, QWidget* parent = nullptr);
    QUrl url() const { return m_url; }
    // The last answer of the existence check (true until the first answer).
    bool exists() const { return m_exists; }
    bool isTargeted() const { return m_targeted; }
    // Asks again whether the folder exists.
    void refresh();
    QMenu* buildMenu();
    // The folder's name as drawn at the chip's present width (elided with "…").
    QString shownLabel() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The existence check answered differently from before.
    void existenceChanged(bool exists);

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
    // Starts an existence check unless one is still out (a hung mount keeps its thread).
    void checkExistence();
    void setExists(bool exists);
    QRect labelRect() const;
    // The chip's font, in italics while the folder is gone.
    QFont labelFont() const;

    QPointer<WorkspaceModel> m_workspace;
    DockStore* m_dock;
    QUrl m_url;
    QString m_name;
    bool m_exists = true;
    bool m_checking = false;
    bool m_recheck = false;
    qint64 m_lastCheck = 0;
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
    void recolor();

    QPointer<WorkspaceModel> m_workspace;
    DockStore* m_dock;
    QLabel* m_symbol;
    QHBoxLayout* m_chipLayout;
    QLabel* m_emptyText;
    QList<DockChip*> m_chips;
    bool m_addTargeted = false;
};
