/*
 * Spaces out byte transfers by booking each block on one shared time line, whose end is
 * m_nextFree. Both waits read the limit afresh, book through delay() under the lock, then sleep
 * with the lock released, so other threads can book meanwhile.
 */
#include "TransferThrottle.h"

#include "JobControl.h"
#include "TransferSettings.h"

#include <algorithm>
#include <thread>

using Clock = std::chrono::steady_clock;

TransferThrottle& TransferThrottle::shared()
{
    static TransferThrottle instance;
    return instance;
}

TransferThrottle::TransferThrottle()
    : m_nextFree(Clock::now())
{
}

double TransferThrottle::delay(qint64 forBytes, qint64 kbps)
{
    if (forBytes <= 0 || kbps <= 0)
        return 0; // callers check; nothing to reserve either way
    std::lock_guard<std::mutex> locker(m_lock);
    const Clock::time_point now = Clock::now();
    const Clock::time_point start = std::max(m_nextFree, now);
    const double seconds = double(forBytes) / (double(kbps) * 1024.0);
    // At 1024 KiB/s a 1 MiB block takes 1 s: three threads booking at once on an idle line wait 0,
    // 1 and 2 s.
    m_nextFree = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const double wait = std::chrono::duration<double>(start - now).count();
    return wait > 0 ? wait : 0;
}

void TransferThrottle::waitAsync(qint64 bytes)
{
    const qint64 kbps = TransferSettings::maxKBps();
    if (kbps <= 0 || bytes <= 0)
        return;
    const double wait = delay(bytes, kbps);
    if (wait > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(wait));
}

bool TransferThrottle::waitAsync(qint64 bytes, const JobControl& control)
{
    const qint64 kbps = TransferSettings::maxKBps();
    if (kbps <= 0 || bytes <= 0)
        return true;
    const double wait = delay(bytes, kbps);
    if (wait <= 0)
        return true;
    // Fixed once, so early wake-ups of waitFor neither shorten nor stretch the total wait.
    const Clock::time_point until
        = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
    // Slices of at most 0.1 s: a pause or cancel is seen within one slice, and the wake-up
    // of JobControl::waitFor makes it immediate in practice.
    for (;;) {
        // The booking stays on the line after an early return; later blocks still queue behind it.
        if (control.cancelled() || control.paused())
            return false;
        const Clock::time_point now = Clock::now();
        if (now >= until)
            return true;
        const auto slice = std::min<Clock::duration>(until - now, std::chrono::milliseconds(100));
        // The cast cuts fractions: with 0.4 ms left it gives 0, and the extra millisecond keeps
        // the loop from spinning.
        control.waitFor(std::chrono::duration_cast<std::chrono::milliseconds>(slice) + std::chrono::milliseconds(1));
    }
}

std::chrono::steady_clock::time_point TransferThrottle::nextFree() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_nextFree;
}
