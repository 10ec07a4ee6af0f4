/*
 * Carries pause, cancel, notices and progress between a running job and whoever steers it. m_lock
 * guards the flags and notices, and m_changed wakes waitFor() when a flag is set. m_stopLock
 * guards the stop callback separately, because that callback runs while its lock is held.
 */
#include "JobControl.h"

#include <algorithm>

bool JobControl::paused() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_paused;
}

void JobControl::setPaused(bool paused)
{
    {
        std::lock_guard<std::mutex> locker(m_lock);
        m_paused = paused;
    }
    m_changed.notify_all();
}

bool JobControl::cancelled() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_cancelled;
}

void JobControl::setCancelled(bool cancelled)
{
    {
        std::lock_guard<std::mutex> locker(m_lock);
        m_cancelled = cancelled;
    }
    m_changed.notify_all();
    // m_lock is already released here; setOnCancel() takes it while holding m_stopLock, so nesting
    // them the other way round could deadlock.
    if (cancelled) {
        std::lock_guard<std::mutex> stopping(m_stopLock);
        if (m_stop)
            m_stop();
    }
}

void JobControl::setOnCancel(std::function<void()> stop)
{
    // Waits for a running callback to end before replacing it. The callback must not call back
    // into this method, and may run more than once.
    std::lock_guard<std::mutex> stopping(m_stopLock);
    m_stop = std::move(stop);
    // Covers a cancel that came before the callback was installed.
    if (m_stop && cancelled())
        m_stop();
}

void JobControl::waitFor(std::chrono::milliseconds duration) const
{
    std::unique_lock<std::mutex> locker(m_lock);
    if (m_cancelled)
        return;
    const bool wasPaused = m_paused;
    m_changed.wait_for(locker, duration, [&] { return m_cancelled || m_paused != wasPaused; });
}

void JobControl::addNotice(const QString& text)
{
    std::lock_guard<std::mutex> locker(m_lock);
    m_notices.append(text);
}

QStringList JobControl::notices() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_notices;
}

void JobControl::setProgressSink(std::function<void(double, const QString&)> sink)
{
    m_sink = std::move(sink);
}

void JobControl::reportProgress(double fraction, const QString& item)
{
    if (!m_sink)
        return;
    const auto now = std::chrono::steady_clock::now();
    // Reports at 0, 20 and 60 ms for one item deliver the first and third; a new item passes at
    // once.
    if (item == m_lastItem && now - m_lastReport < std::chrono::milliseconds(50))
        return;
    m_lastReport = now;
    m_lastItem = item;
    m_sink(std::clamp(fraction, 0.0, 1.0), item);
}
