#pragma once

#include <QtGlobal>

#include <chrono>
#include <mutex>

class JobControl;

// The program-wide speed limiter: every transfer that honours `transferMaxKBps`
// (local copies across volumes, libcurl and SFTP transfers) reserves time on this one
// line, so together they move at most the limit whatever the number of jobs.
//
// Usage from a byte-moving loop (any thread):
//   const qint64 kbps = TransferSettings::maxKBps();
//   if (kbps > 0 && blockBytes > 0) {
//       double wait = TransferThrottle::shared().delay(blockBytes, kbps);
//       ... sleep `wait` seconds in slices of at most 0.1 s, checking your cancel flag ...
//   }
class TransferThrottle final
{
public:
    static TransferThrottle& shared();

    TransferThrottle();
    TransferThrottle(const TransferThrottle&) = delete;
    TransferThrottle& operator=(const TransferThrottle&) = delete;

    // Reserves the slot for `bytes` at `kbps` KiB/s (both > 0; callers check) and
    // returns the seconds to wait before moving them, never negative. The slot starts at
    // the later of now and the end of the previous reservation; an idle line gives no
    // credit. Never sleeps; holds the lock only while computing.
    double delay(qint64 forBytes, qint64 kbps);

    // Reads `transferMaxKBps`; when it and `bytes` are positive, reserves a slot and
    // sleeps until it starts. Otherwise returns at once without touching the line.
    void waitAsync(qint64 bytes);

    // As waitAsync, but sleeps in slices of at most 0.1 s and stops waiting as soon as
    // the job is cancelled or paused (its checkpoint then takes over). Returns false
    // when it stopped early.
    bool waitAsync(qint64 bytes, const JobControl& control);

    // For tests: the end of the last reservation, on the steady clock.
    std::chrono::steady_clock::time_point nextFree() const;

private:
    mutable std::mutex m_lock;
    std::chrono::steady_clock::time_point m_nextFree;
};
