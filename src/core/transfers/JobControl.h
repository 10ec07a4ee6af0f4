#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include <QStringList>

// The pause and cancel token of one transfer job. The GUI thread writes the two flags,
// the job's work reads them on its own thread. Each access takes the lock for that
// access alone, so no lock is ever held across a wait.
//
// Work that runs as a task job of the queue reads `cancelled()` at its own checkpoints
// and then throws CancelledError; `paused()` may be ignored by work that cannot pause.
class JobControl final
{
public:
    JobControl() = default;
    JobControl(const JobControl&) = delete;
    JobControl& operator=(const JobControl&) = delete;

    bool paused() const;
    void setPaused(bool paused);
    bool cancelled() const;
    void setCancelled(bool cancelled);

    // Work that waits inside calls that can't look at the flag (a server's answer) is
    // stopped from here: `stop` is called on the cancelling thread as the job is
    // cancelled, at once when it is already. Setting another (or none) waits for a call
    // under way to end, so what `stop` reaches may go right after.
    void setOnCancel(std::function<void()> stop);

    // Sleeps up to `duration`, waking early when either flag changes. Returns at once
    // when the job is cancelled. For loops that wait in short slices.
    void waitFor(std::chrono::milliseconds duration) const;

    // Something the user should know about work that still succeeded (a temporary copy
    // left on a server, say): a task job that ends finished shows these as its notice, one
    // that fails after its failure.
    void addNotice(const QString& text);
    QStringList notices() const;

    // Task work that can tell how far it is reports it here: the fraction done (0…1) and
    // the item in work. The job hears of it at most every 50 ms, and at once when the item
    // changes. Called by the work's thread only.
    void reportProgress(double fraction, const QString& item);
    // Set by the queue before the work starts: where reports go.
    void setProgressSink(std::function<void(double fraction, const QString& item)> sink);

private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    bool m_paused = false;
    bool m_cancelled = false;
    QStringList m_notices;
    std::function<void(double, const QString&)> m_sink;
    std::mutex m_stopLock; // held while m_stop runs or changes
    std::function<void()> m_stop;
    std::chrono::steady_clock::time_point m_lastReport {};
    QString m_lastItem;
};
