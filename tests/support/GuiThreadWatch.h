#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

class FrozenMount;

// Watches the GUI thread while a frozen mount holds every call made on it. The GUI thread
// found waiting for an answer of FUSE (its wait channel in the kernel), or its event loop
// not turning for `bound` while the mount is frozen, thaws the mount so that the test goes
// on, and is recorded: held() then says what held the window. Made on the GUI thread.
class GuiThreadWatch final : public QObject
{
    Q_OBJECT
public:
    explicit GuiThreadWatch(FrozenMount& mount, std::chrono::milliseconds bound = std::chrono::seconds(20));
    ~GuiThreadWatch() override;

    // The rounds of the event loop so far (ticks of a timer on the GUI thread).
    int ticks() const { return m_ticks.load(); }
    // What held the window; empty while nothing did.
    QString held() const;
    // Waits until the event loop has turned `rounds` more times; false when the window was
    // held first.
    bool turns(int rounds = 3);

private:
    void watch();

    FrozenMount& m_mount;
    const std::chrono::milliseconds m_bound;
    const int m_guiThread; // the kernel's id of the GUI thread
    QTimer m_beat;
    std::atomic<int> m_ticks { 0 };
    std::atomic<qint64> m_lastBeatMs { 0 };
    std::atomic<bool> m_stop { false };
    mutable QMutex m_lock;
    QString m_held;
    std::thread m_watcher;
};
