#pragma once

#include "TransferJob.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>

class JobControl;

// The one queue of background jobs. It lives on the GUI thread and every operation is
// called there. Waiting jobs start in list order while fewer than
// `transferMaxConcurrent` jobs are running or paused; each started job runs on its own
// background thread. When a job ends the queue posts "files changed", writes one
// activity-log entry, starts further jobs, and removes a finished job after 3 s (one
// that finished with a notice stays until the user closes it).
//
//   TransferQueue::shared().enqueue(TransferJob::make(TransferJob::Kind::copy, urls, folder));
//   TransferQueue::shared().enqueueTask(title, [](JobControl& control) {
//       ... long work; if (control.cancelled()) throw CancelledError(); ...
//   }, [](bool ok) { ... });
class TransferQueue final : public QObject
{
    Q_OBJECT
public:
    // The work of a task job: runs on the job's background thread; returns when done,
    // throws CancelledError (or a type derived from it) when it stopped because of
    // `control.cancelled()`, or any other error (AppError: its message is shown).
    using Work = std::function<void(JobControl& control)>;
    // Called on the GUI thread with true exactly when the task ended finished.
    using OnFinish = std::function<void(bool finished)>;

    static TransferQueue& shared();

    explicit TransferQueue(QObject* parent = nullptr);
    ~TransferQueue() override; // cancels what still runs and waits for it

    // Every job not yet removed, in display and start order.
    const QList<std::shared_ptr<TransferJob>>& jobs() const { return m_jobs; }
    std::shared_ptr<TransferJob> job(const QUuid& id) const;

    // A copy or move job; a job without pairs is ignored. Its runner becomes the local
    // transfer worker; it is appended and the queue starts what the limit allows.
    void enqueue(const std::shared_ptr<TransferJob>& job);
    // A task job titled `title`, preset from `transferConflictRule`, indeterminate unless
    // `reportsProgress`: then its bar and item follow JobControl::reportProgress (a task
    // job still never pauses).
    void enqueueTask(const QString& title, Work work, OnFinish onFinish = {}, bool reportsProgress = false);

    // Starts waiting jobs while the limit allows.
    void pump();
    // Starts a waiting job that has a runner now, whatever the limit.
    void start(TransferJob* job);
    // A waiting job ends cancelled at once (its work never runs; a task's onFinish gets
    // false); a started job is asked to stop.
    void cancel(TransferJob* job);
    // Removes the job from the list whatever its state. A job that waits on a conflict
    // question gets cancel as its answer first, and so does any question it asks later,
    // so no worker stays blocked on a row that is gone.
    void dismiss(TransferJob* job);
    // Swaps a waiting job with the nearest waiting job `step` places away (-1 up, +1 down).
    void move(TransferJob* job, int step);

    // GUI thread; called once when a started job's runner has returned.
    void finished(const std::shared_ptr<TransferJob>& job);

    void start(const std::shared_ptr<TransferJob>& job) { start(job.get()); }
    void cancel(const std::shared_ptr<TransferJob>& job) { cancel(job.get()); }
    void dismiss(const std::shared_ptr<TransferJob>& job) { dismiss(job.get()); }
    void move(const std::shared_ptr<TransferJob>& job, int step) { move(job.get(), step); }

    // Jobs that have not ended: waiting, running or paused.
    int unfinishedCount() const;
    // Quitting: ends every job that has not ended, each with its activity-log entry
    // (cancelled). Waiting ones end at once and never start; started ones are asked to
    // stop, waited for, and their ends delivered before this returns. A job held by a
    // volume or server that hangs is waited for `endWaitMs` at most: the program does not
    // stay for it. GUI thread.
    void endAll();
    static constexpr int endWaitMs = 3000;

    // For tests: waits (processing GUI events) until no started job's thread runs.
    bool waitForIdle(int timeoutMs = 30000);

signals:
    // The list changed: a job added, removed or moved.
    void jobsChanged();

private:
    void startJob(const std::shared_ptr<TransferJob>& job);
    qsizetype indexOf(const TransferJob* job) const;
    void dismissLater(const std::shared_ptr<TransferJob>& job, int ms);

    void cancelStarted();
    void cancelWaiting(TransferJob* job, const QString& detail);

    QList<std::shared_ptr<TransferJob>> m_jobs;
    QList<std::shared_ptr<TransferJob>> m_started; // started and not yet through finished(), listed or not
    QThreadPool m_pool;
    bool m_ending = false; // endAll() runs: nothing starts, ends are logged as ended by quitting
};
