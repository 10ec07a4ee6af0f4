#pragma once

#include <chrono>
#include <condition_variable>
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

    // Sleeps up to `duration`, waking early when either flag changes. Returns at once
    // when the job is cancelled. For loops that wait in short slices.
    void waitFor(std::chrono::milliseconds duration) const;

    // Something the user should know about work that still succeeded (a temporary copy
    // left on a server, say): a task job that ends finished shows these as its notice.
    void addNotice(const QString& text);
    QStringList notices() const;

private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    bool m_paused = false;
    bool m_cancelled = false;
    QStringList m_notices;
};
