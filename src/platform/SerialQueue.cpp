/*
 * Runs posted tasks one after another on a thread that starts with the queue object. async()
 * appends under m_mutex and wakes loop(), which takes from the front, so tasks run in the order of
 * posting. The destructor sets m_stopping, and the loop returns only once the deque is empty too.
 */
#include "SerialQueue.h"

#include <QCoreApplication>
#include <QThread>

SerialQueue::SerialQueue(QString label)
    : m_label(std::move(label))
    , m_thread([this] { loop(); })
{
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        if (std::this_thread::get_id() == m_thread.get_id())
            m_thread.detach(); // destroyed by its own last task: let the loop end by itself
        else
            m_thread.join();
    }
}

void SerialQueue::async(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

bool SerialQueue::isCurrent() const
{
    return std::this_thread::get_id() == m_thread.get_id();
}

void SerialQueue::assertMayWait() const
{
    Q_ASSERT_X(!isCurrent(), "SerialQueue::sync", "called on the queue's own thread");
    Q_ASSERT_X(!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread(),
        "SerialQueue::sync", "called on the GUI thread");
}

void SerialQueue::loop()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            // The predicate is tested before sleeping, so a task posted earlier isn't missed, and
            // again after a spurious wake-up.
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            if (m_tasks.empty())
                return; // stopping and drained
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // The task runs with m_mutex released, so it may itself call async().
        try {
            task();
        } catch (...) {
            // A task posted with async owns its errors; nothing may escape the thread.
        }
    }
}
