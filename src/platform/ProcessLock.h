#pragma once

#include <QtGlobal>

// "A live process holds this": a lock on bytes of a file, held by one open file
// description (fcntl F_OFD_SETLK) until that description is closed or its process ends,
// killed or not. It stays with a stopped process, is not handed to the programs the
// process starts (their descriptors are opened with O_CLOEXEC), is honoured over NFS, and
// excludes the other open file descriptions of the same process as it excludes other
// processes. A shared lock admits other shared ones; an exclusive one excludes every
// other. A description changes its own lock (shared to exclusive and back) in one step
// that keeps the old lock when it fails. Nothing here waits.
namespace ProcessLock
{
enum class Mode { shared, exclusive };

// Takes the lock of the description open as `fd` on `length` bytes from `offset` (a length
// of 0: every byte from `offset` on, however long the file grows), or changes the one it
// holds there to `mode`. False, errno set, when it can't: EAGAIN when another holds them in
// a way that excludes it.
bool tryLock(int fd, Mode mode, qint64 offset = 0, qint64 length = 0);
// Gives up the description's lock on those bytes (nothing when it holds none).
void unlock(int fd, qint64 offset = 0, qint64 length = 0);
} // namespace ProcessLock
