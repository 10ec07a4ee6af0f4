/*
 * Publishes a record by writing it under a staged name, locking it and then moving it to its
 * visible name, and opens one for reading once its lock can be had. publish() and openUnheld()
 * both return the descriptor that carries the lock; the caller owns it and keeps it open for as
 * long as the lock is to hold. readAll() reads through such a descriptor without moving its
 * offset.
 */
#include "RecordFile.h"

#include "FileOps.h"
#include "ProcessLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

bool RecordFile::lock(int fd)
{
    return ProcessLock::tryLock(fd, ProcessLock::Mode::exclusive);
}

int RecordFile::syncFolder(const QByteArray& folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

int RecordFile::publish(const QByteArray& folder, const QByteArray& name, const QByteArray& text, const Options& options)
{
    // Staging in the target's own folder keeps both names on one filesystem, which rename() and
    // link() need.
    const QByteArray staged
        = folder + '/' + (options.stagedName.isEmpty() ? QByteArray(stagedPrefix) + FileOps::randomTag() : options.stagedName);
    const int fd = ::open(staged.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (options.created)
        options.created(staged);
    // The error comes in by value because unlink() and close() may overwrite errno.
    auto fail = [&](int error) {
        ::unlink(staged.constData());
        ::close(fd);
        errno = error;
        return -1;
    };
    // A failed lock gives the record up: without it, a reader could take it for a dead
    // process's.
    if (!lock(fd))
        return fail(errno);
    // A short write goes on where it stopped: of 10 bytes, a call that takes 4 leaves done at 4,
    // and the next writes 6 at offset 4.
    for (qsizetype done = 0; done < text.size();) {
        const ssize_t n = ::pwrite(fd, text.constData() + done, size_t(text.size() - done), done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(n < 0 ? errno : EIO);
        done += n;
    }
    if (options.durable && ::fdatasync(fd) != 0)
        return fail(errno);
    const QByteArray target = folder + '/' + name;
    int placed = 0;
    if (options.replacing) {
        placed = ::rename(staged.constData(), target.constData()) == 0 ? 0 : errno;
    } else if (::syscall(SYS_renameat2, AT_FDCWD, staged.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) != 0) {
        // link() also refuses a taken name, so the fallback keeps the EEXIST rule, and the lock
        // stays with the same inode.
        placed = errno;
        if (placed == EINVAL || placed == ENOSYS) // a data folder on a volume without it
            placed = ::link(staged.constData(), target.constData()) == 0 ? (::unlink(staged.constData()), 0) : errno;
    }
    if (placed != 0)
        return fail(placed);
    // The name itself lasts only once the folder is on the disk.
    if (options.durable)
        syncFolder(folder);
    return fd;
}

int RecordFile::openUnheld(const QByteArray& path, qint64 maxSize, struct stat* given)
{
    const int fd = ::open(path.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // The second fstat() runs under the lock, so the link count is read after an earlier holder
    // has finished.
    struct stat st {
    };
    struct stat named {
    };
    // Locked, and still the file of that name: one its reader has just done with is gone.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxSize || !lock(fd) || ::fstat(fd, &st) != 0
        || st.st_nlink == 0 || ::lstat(path.constData(), &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino) {
        ::close(fd);
        return -1;
    }
    if (given)
        *given = st;
    return fd;
}

// An empty result stands for an empty file, a failed fstat() or a size over maxSize; a file that
// shrinks meanwhile gives the bytes read so far.
QByteArray RecordFile::readAll(int fd, qint64 maxSize)
{
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || st.st_size > maxSize)
        return {};
    QByteArray text(qsizetype(st.st_size), '\0');
    qsizetype got = 0;
    while (got < text.size()) {
        const ssize_t n = ::pread(fd, text.data() + got, size_t(text.size() - got), got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    text.truncate(got);
    return text;
}
