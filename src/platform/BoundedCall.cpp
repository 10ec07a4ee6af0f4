#include "BoundedCall.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace BoundedCall
{
QThreadPool& pool()
{
    // Never destroyed: a thread held by a mount that hangs is not waited for at exit.
    static QThreadPool* shared = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(64);
        return made;
    }();
    return *shared;
}

void start(std::function<void()> work)
{
    pool().start(std::move(work));
}

void deliver(const QPointer<QObject>& context, std::function<void()> f)
{
    // A home of the GUI thread that outlives every context, made by the first late answer.
    static QObject* home = [] {
        auto* made = new QObject;
        if (QCoreApplication* app = QCoreApplication::instance())
            made->moveToThread(app->thread());
        return made;
    }();
    QMetaObject::invokeMethod(
        home,
        [context, f = std::move(f)] {
            if (context)
                f();
        },
        Qt::QueuedConnection);
}
} // namespace BoundedCall
