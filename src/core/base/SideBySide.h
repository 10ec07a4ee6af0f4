#pragma once

#include <system_error>
#include <thread>

// Runs `beside` on a thread of its own while `here` runs on the calling thread, and returns
// once both have ended: two waits on different servers (sign-ins) overlap instead of adding
// up. Without a thread to spare, `beside` runs after `here`, and only when `here` returned
// true (what `beside` makes is still wanted). `here` may throw: the other thread is joined
// first. `beside` must not throw.
template <typename Here, typename Beside> void runSideBySide(Here&& here, Beside&& beside)
{
    std::thread other;
    try {
        other = std::thread([&beside] { beside(); });
    } catch (const std::system_error&) {
        // No thread: one after the other.
    }
    struct Join {
        std::thread& thread;
        ~Join()
        {
            if (thread.joinable())
                thread.join();
        }
    } join { other };
    const bool wanted = here();
    if (!other.joinable() && wanted)
        beside();
}
