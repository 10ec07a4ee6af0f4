#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <utility>

// Hands work back to the GUI thread. The call is queued on `context`'s thread and
// dropped if `context` is destroyed before it runs, so a finished background task can
// never touch a model that is gone.
namespace MainThread
{
inline bool isCurrent()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

template <typename F> void post(QObject* context, F&& f)
{
    QMetaObject::invokeMethod(context, std::forward<F>(f), Qt::QueuedConnection);
}

// Runs at once when already on the GUI thread, else queues.
template <typename F> void run(QObject* context, F&& f)
{
    if (isCurrent())
        f();
    else
        post(context, std::forward<F>(f));
}
} // namespace MainThread
