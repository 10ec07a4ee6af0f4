#pragma once

#include <QtGlobal>

#include <atomic>

// How a remote call shows that it is still moving: a client notes every piece of a reply
// it receives (listing entries, body bytes), and whoever waits for the call watches the
// time of the last note to tell a slow answer from a server that stopped answering.
namespace RemoteActivity
{
// The steady clock in milliseconds.
qint64 nowMs() noexcept;
// Records that data moved, for the watcher of the calling thread's call (if any).
void note() noexcept;

// Makes `lastMs` the calling thread's watcher for the length of the scope.
class Scope final
{
public:
    explicit Scope(std::atomic<qint64>* lastMs) noexcept;
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    std::atomic<qint64>* m_previous;
};
} // namespace RemoteActivity
