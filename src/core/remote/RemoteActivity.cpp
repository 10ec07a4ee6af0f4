/*
 * Keeps one watcher pointer per thread: a Scope installs it, note() stamps it with the time, and
 * the destructor puts the previous one back, so scopes can nest.
 */
#include "core/remote/RemoteActivity.h"

#include <chrono>

namespace
{
thread_local std::atomic<qint64>* t_watcher = nullptr;
}

namespace RemoteActivity
{
qint64 nowMs() noexcept
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void note() noexcept
{
    if (t_watcher)
        t_watcher->store(nowMs(), std::memory_order_relaxed);
}

Scope::Scope(std::atomic<qint64>* lastMs) noexcept
    : m_previous(t_watcher)
{
    t_watcher = lastMs;
}

Scope::~Scope()
{
    t_watcher = m_previous;
}
} // namespace RemoteActivity
