#include "JobControl.h"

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
