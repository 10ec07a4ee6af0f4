#pragma once

#include <QProcess>
#include <QString>

#include <atomic>
#include <memory>

// A folder of the test's served through FUSE by `rclone mount` in the foreground, whose
// server can be stopped (SIGSTOP) and continued: while it is frozen every call on the
// mounted folder waits, as on a network mount whose server hangs, until it is thawed.
// The kernel keeps nothing of the folder in its caches (attribute and entry time-outs of
// zero), so a frozen server holds even a call on a name the test looked at just before.
// Ending thaws the server, unmounts the folder and stops rclone by its own pid; rclone
// dies with the test program whatever ends it.
class FrozenMount final
{
public:
    FrozenMount() = default;
    ~FrozenMount();
    FrozenMount(const FrozenMount&) = delete;
    FrozenMount& operator=(const FrozenMount&) = delete;

    // Mounts a fresh folder on `mountPoint` (made when missing), or on a fresh folder of the
    // test's when it is empty.
    bool start(const QString& mountPoint = QString());
    void stop();
    QString error() const { return m_error; }

    // The mounted folder, and the folder it shows (writing there never waits on rclone).
    QString mountPoint() const { return m_mountPoint; }
    QString backing() const { return m_backing; }

    // Safe from any thread.
    void freeze();
    void thaw();
    bool isFrozen() const { return m_frozen; }

private:
    std::unique_ptr<QProcess> m_rclone;
    std::atomic<qint64> m_pid { 0 };
    std::atomic<bool> m_frozen { false };
    QString m_mountPoint;
    QString m_backing;
    QString m_error;
};
