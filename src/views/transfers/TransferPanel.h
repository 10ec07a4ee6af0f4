#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QUrl>
#include <QUuid>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;
class TransferQueue;

// The strip below the panes that shows what runs in the background: one row per file
// edited through a local copy of a server file, then one row per job of the queue, in
// list order, with its title, state, progress and controls (reorder, start now, pause,
// resume, cancel, close) and, while the job waits for it, the answer to a name
// conflict. The panel keeps no list of jobs of its own: it follows the queue. The
// editing sessions are handed to it by whoever owns them (setEditingSessions), and a
// click on a session's stop button comes back as stopEditingRequested. With nothing to
// show it shows nothing at all; beyond 170 points of rows it scrolls.
class TransferPanel final : public QWidget
{
    Q_OBJECT
public:
    // One file being edited through a local copy, as its row shows it.
    struct EditingSession {
        enum class Status { watching, uploading, skipped, failed };
        QUuid id;
        QUrl remote; // the file on the server; its last path component is shown
        Status status = Status::watching;
        QString message; // the failure text of `failed`
        QDateTime lastSync; // the last upload, shown as a time of day while watching; invalid: none yet
        bool operator==(const EditingSession&) const = default;
    };

    explicit TransferPanel(QWidget* parent = nullptr);
    // A panel on another queue (tests).
    explicit TransferPanel(TransferQueue& queue, QWidget* parent = nullptr);

    static constexpr int maxRowsHeight = 170;

    // The buttons and boxes of the rows a keyboard user moves through, top to bottom and
    // left to right.
    QList<QWidget*> keyboardControls() const;

    // The editing sessions to list above the jobs, in their order.
    void setEditingSessions(const QList<EditingSession>& sessions);
    const QList<EditingSession>& editingSessions() const { return m_sessions; }

signals:
    // The user asked to stop following this edited file.
    void stopEditingRequested(const QUuid& id);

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
    QList<EditingSession> m_sessions;
    QList<QWidget*> m_sessionRows; // rebuilt with the sessions: they hold no state
};
