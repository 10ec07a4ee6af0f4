#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>

// One worker thread that runs its tasks in order, one at a time: the home of a remote
// session's blocking client calls. `sync` posts a task and waits for its result (or
// rethrows its exception); it must never be called from the GUI thread, nor from the
// queue's own thread (it would wait for itself), and asserts so.
class SerialQueue final
{
public:
    explicit SerialQueue(QString label = {});
    ~SerialQueue(); // runs what is queued, then joins

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> task);

    template <typename F> auto sync(F&& f) -> std::invoke_result_t<F>
    {
        using R = std::invoke_result_t<F>;
        assertMayWait();
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
        std::future<R> future = task->get_future();
        async([task] { (*task)(); });
        return future.get();
    }

    bool isCurrent() const; // true on the queue's own thread
    QString label() const { return m_label; }

private:
    void assertMayWait() const;
    void loop();

    QString m_label;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    std::thread m_thread;
};
