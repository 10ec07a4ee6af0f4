#include "AppEvents.h"

#include "platform/MainThread.h"

AppEvents& AppEvents::shared()
{
    static AppEvents* instance = [] {
        auto* events = new AppEvents;
        if (QCoreApplication::instance())
            events->moveToThread(QCoreApplication::instance()->thread());
        return events;
    }();
    return *instance;
}

void AppEvents::postFilesChanged()
{
    AppEvents& events = shared();
    MainThread::run(&events, [&events] { emit events.filesChanged(); });
}
