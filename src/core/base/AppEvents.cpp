/*
 * Routes program-wide notifications from whichever thread posts them to one shared object, whose
 * signals then fire in the application's thread. Two posts go through MainThread::run; the other
 * two use a queued call, so their listeners run only after the poster has returned to the event
 * loop or carried on.
 */
#include "AppEvents.h"

#include "platform/MainThread.h"

AppEvents& AppEvents::shared()
{
    static AppEvents* instance = [] {
        auto* events = new AppEvents;
        // The first post may come from a worker thread; without the move, queued calls would wait
        // on that thread's event loop.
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

void AppEvents::postSftpConnectionsChanged()
{
    AppEvents& events = shared();
    // Always later, never inside the caller's own call: the pool posts this while it
    // still finishes its bookkeeping.
    QMetaObject::invokeMethod(
        &events, [&events] { emit events.sftpConnectionsChanged(); }, Qt::QueuedConnection);
}

void AppEvents::postVolumesChanged(const QStringList& roots, bool gone)
{
    AppEvents& events = shared();
    QMetaObject::invokeMethod(
        &events, [&events, roots, gone] { emit events.volumesChanged(roots, gone); }, Qt::QueuedConnection);
}

void AppEvents::postFreeSpaceRead(quint64 device, qint64 bytes)
{
    AppEvents& events = shared();
    MainThread::run(&events, [&events, device, bytes] { emit events.freeSpaceRead(device, bytes); });
}
