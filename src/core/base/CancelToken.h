#pragma once

#include <atomic>
#include <memory>

// A flag that one thread raises and another reads, to stop work that is no longer
// wanted (a pane left the folder it was listing). Work that cannot take a token as an
// argument (it runs behind an interface that has none) finds the token of its thread
// through CancelToken::current(), set for the length of a Scope.
class CancelToken final
{
public:
    void cancel() noexcept { m_cancelled.store(true, std::memory_order_release); }
    bool isCancelled() const noexcept { return m_cancelled.load(std::memory_order_acquire); }

    // The token of the calling thread's innermost Scope; null outside any.
    static std::shared_ptr<CancelToken> current();

    class Scope final
    {
    public:
        explicit Scope(std::shared_ptr<CancelToken> token);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::shared_ptr<CancelToken> m_previous;
    };

private:
    std::atomic<bool> m_cancelled { false };
};
