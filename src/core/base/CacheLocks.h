#pragma once

#include "platform/ProcessLock.h"

#include <QByteArray>
#include <QString>

#include <mutex>

// The locks that keep a cache's entries with the processes using them, so that a purge of
// another process (another window's start, a second instance) never takes what is still in
// use. A cache has one lock file beside its folder, never removed; each entry is one byte of
// it, at a place drawn from the entry's name, locked with an open file description lock
// (fcntl F_OFD_SETLK): shared by those who use the entry, exclusive for the one that purges
// it (ProcessLock). Such a lock ends with the process, killed or not, stays with a stopped
// one, and is not handed to the programs the process starts. Each object is one open file
// description: two objects exclude each other as two processes do, while one object changes
// its own lock on an entry (shared to exclusive and back) in one step that keeps the old
// lock when it fails. Any thread.
class CacheLocks final
{
public:
    using Mode = ProcessLock::Mode;

    // The lock file `path` (made when missing, never followed through a link).
    explicit CacheLocks(const QString& path);
    ~CacheLocks();
    CacheLocks(const CacheLocks&) = delete;
    CacheLocks& operator=(const CacheLocks&) = delete;

    // Takes this object's lock on `entry` in `mode`, or changes the one it holds, without
    // waiting. False when another holds the entry in a way that excludes it, or when the lock
    // file can't be opened (`error()` then says why): nothing is taken for sure, so callers
    // that remove things take that as "in use".
    bool tryLock(const QString& entry, Mode mode);
    // Gives up this object's lock on `entry` (nothing when it holds none).
    void unlock(const QString& entry);

    int error() const { return m_error; }
    // The byte of the lock file that stands for `entry`.
    static qint64 offsetOf(const QString& entry);

private:
    bool open();

    std::mutex m_mutex;
    QByteArray m_path;
    int m_fd = -1;
    int m_error = 0;
};
