#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QThreadPool;

// A call on a path or a connection that may hang (a network or FUSE mount whose server
// stopped), made for the GUI thread. The call runs on a thread of its own and the caller
// waits for it a short while at most: answered in time, its result comes back as if the
// call had been made in place; otherwise the caller goes on, and the result reaches
// `late` on `context`'s thread once the call answers (never once `context` is gone). A
// call that hangs holds its own thread, never the window, and the program never waits
// for those threads when it ends. The call must not throw.
namespace BoundedCall
{
// Long enough for any file system that answers, short enough to go unnoticed.
constexpr std::chrono::milliseconds kWait { 300 };

// The threads of these calls (many: each call that hangs keeps one).
QThreadPool& pool();
void start(std::function<void()> work);
// Runs `f` on the GUI thread unless `context` is gone by then.
void deliver(const QPointer<QObject>& context, std::function<void()> f);
// For tests and tools, on the GUI thread: waits until every call started so far has
// answered, then hands the late answers to their receivers; false when `timeoutMs` passed
// first.
bool waitForAnswers(int timeoutMs);

template <typename T>
std::optional<T> run(
    std::function<T()> call, QObject* context, std::function<void(T)> late = {}, std::chrono::milliseconds wait = kWait)
{
    struct State {
        std::mutex lock;
        std::condition_variable answered;
        std::optional<T> result;
        bool gaveUp = false;
    };
    auto state = std::make_shared<State>();
    QPointer<QObject> receiver(context);
    start([state, call = std::move(call), receiver, late = std::move(late)] {
        T value = call();
        {
            std::lock_guard<std::mutex> guard(state->lock);
            if (!state->gaveUp) {
                state->result = std::move(value);
                state->answered.notify_all();
                return;
            }
        }
        if (late)
            deliver(receiver, [late, value = std::move(value)] { late(value); });
    });
    std::unique_lock<std::mutex> guard(state->lock);
    if (state->answered.wait_for(guard, wait, [&] { return state->result.has_value(); }))
        return std::move(state->result);
    state->gaveUp = true;
    return std::nullopt;
}
} // namespace BoundedCall
