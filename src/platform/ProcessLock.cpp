/*
 * Turns a lock mode and a byte range into one non-waiting fcntl() call on an open file
 * description; locking and unlocking share that path.
 */
#include "ProcessLock.h"

#include <cerrno>
#include <fcntl.h>

namespace
{
bool setLock(int fd, short type, qint64 offset, qint64 length)
{
    // The empty braces zero l_pid, which F_OFD_SETLK requires: with another value fcntl() fails
    // with EINVAL.
    struct flock lock {
    };
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = off_t(offset);
    lock.l_len = off_t(length);
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0)
        return true;
    if (errno == EACCES) // what some systems answer for a lock held by another
        errno = EAGAIN;
    return false;
}
} // namespace

bool ProcessLock::tryLock(int fd, Mode mode, qint64 offset, qint64 length)
{
    return setLock(fd, mode == Mode::exclusive ? F_WRLCK : F_RDLCK, offset, length);
}

void ProcessLock::unlock(int fd, qint64 offset, qint64 length)
{
    setLock(fd, F_UNLCK, offset, length);
}
