#pragma once

#include <QHash>
#include <QUuid>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;
class TransferQueue;

// The strip below the panes that shows the background jobs: one row per job of the
// queue, in list order, with its title, state, progress and controls (reorder, start
// now, pause, resume, cancel, close) and, while the job waits for it, the answer to a
// name conflict. The panel keeps no list of its own: it follows the queue. With no job
// it shows nothing at all; beyond 170 points of rows it scrolls.
class TransferPanel final : public QWidget
{
    Q_OBJECT
public:
    explicit TransferPanel(QWidget* parent = nullptr);
    // A panel on another queue (tests).
    explicit TransferPanel(TransferQueue& queue, QWidget* parent = nullptr);

    static constexpr int maxRowsHeight = 170;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void updateHeight();

    TransferQueue& m_queue;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_rows = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QHash<QUuid, QWidget*> m_rowOf; // a row and its separator live in one container
};
