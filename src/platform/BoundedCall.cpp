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

namespace
{
    // Where late answers are posted: an object of the GUI thread that outlives every context.
    QObject* home()
    {
        static QObject* made = [] {
            auto* object = new QObject;
            if (QCoreApplication* app = QCoreApplication::instance())
                object->moveToThread(app->thread());
            return object;
        }();
        return made;
    }
} // namespace

bool waitForAnswers(int timeoutMs)
{
    if (!pool().waitForDone(timeoutMs))
        return false;
    QCoreApplication::sendPostedEvents(home(), QEvent::MetaCall);
    return true;
}

void deliver(const QPointer<QObject>& context, std::function<void()> f)
{
    QMetaObject::invokeMethod(
        home(),
        [context, f = std::move(f)] {
            if (context)
                f();
        },
        Qt::QueuedConnection);
}
} // namespace BoundedCall
