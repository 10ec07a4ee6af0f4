/*
 * Two threads work together here. A timer on the GUI thread counts the turns of its event loop and
 * stamps each one; the watcher thread wakes about every 5 ms and, while the mount is frozen,
 * checks where the GUI thread waits and how old the last stamp is. Its first finding is kept for
 * held(), and thawing the mount lets the GUI thread go on. The mount must outlive the watch.
 */
#include "GuiThreadWatch.h"

#include "FrozenMount.h"

#include <QFile>
#include <QTest>

#include <sys/syscall.h>
#include <unistd.h>

namespace
{
qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Where the thread waits in the kernel ("request_wait_answer" for an answer of FUSE).
QByteArray waitChannel(int thread)
{
    QFile file(QStringLiteral("/proc/self/task/%1/wchan").arg(thread));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}
} // namespace

GuiThreadWatch::GuiThreadWatch(FrozenMount& mount, std::chrono::milliseconds bound)
    : m_mount(mount)
    , m_bound(bound)
    , m_guiThread(int(::syscall(SYS_gettid)))
{
    m_lastBeatMs = nowMs();
    m_beat.setInterval(10);
    connect(&m_beat, &QTimer::timeout, this, [this] {
        ++m_ticks;
        m_lastBeatMs = nowMs();
    });
    m_beat.start();
    m_watcher = std::thread([this] { watch(); });
}

GuiThreadWatch::~GuiThreadWatch()
{
    // The watcher uses the mount and the members, so it has to end before they go.
    m_stop = true;
    m_watcher.join();
}

QString GuiThreadWatch::held() const
{
    QMutexLocker locker(&m_lock);
    return m_held;
}

bool GuiThreadWatch::turns(int rounds)
{
    // qWaitFor() runs the event loop while it waits, which is what lets the timer tick.
    const int start = ticks();
    (void)QTest::qWaitFor([&] { return !held().isEmpty() || ticks() >= start + rounds; }, 60000);
    return held().isEmpty() && ticks() >= start + rounds;
}

void GuiThreadWatch::watch()
{
    while (!m_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!m_mount.isFrozen()) {
            // Keeps the stamp fresh while nothing is frozen, so the bound counts from the freeze:
            // a loop that was busy for 15 s before it still has the whole bound.
            m_lastBeatMs = std::max(m_lastBeatMs.load(), nowMs() - 1);
            continue;
        }
        QString why;
        const QByteArray channel = waitChannel(m_guiThread);
        if (channel == "request_wait_answer" || channel.contains("fuse"))
            why = QStringLiteral("the GUI thread waited for the frozen mount (%1)").arg(QString::fromLatin1(channel));
        else if (nowMs() - m_lastBeatMs.load() > m_bound.count())
            why = QStringLiteral("the event loop did not turn for %1 ms while the mount was frozen (waiting in %2)")
                      .arg(m_bound.count())
                      .arg(QString::fromLatin1(channel));
        if (why.isEmpty())
            continue;
        {
            QMutexLocker locker(&m_lock);
            if (m_held.isEmpty())
                m_held = why;
        }
        m_mount.thaw();
    }
}
