#include "CacheLocks.h"

#include "platform/FileOps.h"

#include <QCryptographicHash>
#include <QtEndian>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace
{
bool setLock(int fd, short type, qint64 offset)
{
    struct flock lock {
    };
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = off_t(offset);
    lock.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}
} // namespace

CacheLocks::CacheLocks(const QString& path)
    : m_path(FileOps::pathBytes(path))
{
}

CacheLocks::~CacheLocks()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

qint64 CacheLocks::offsetOf(const QString& entry)
{
    // 62 bits of the name's digest: far below the largest offset, and two names of one cache
    // meet on one byte about never.
    const QByteArray digest = QCryptographicHash::hash(entry.toUtf8(), QCryptographicHash::Sha256);
    return qint64(qFromBigEndian<quint64>(digest.constData()) >> 2);
}

bool CacheLocks::open()
{
    if (m_fd >= 0)
        return true;
    m_fd = ::open(m_path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    m_error = m_fd < 0 ? errno : 0;
    return m_fd >= 0;
}

bool CacheLocks::tryLock(const QString& entry, Mode mode)
{
    const std::lock_guard guard(m_mutex);
    if (!open())
        return false;
    return setLock(m_fd, mode == Mode::exclusive ? F_WRLCK : F_RDLCK, offsetOf(entry));
}

void CacheLocks::unlock(const QString& entry)
{
    const std::lock_guard guard(m_mutex);
    if (m_fd >= 0)
        setLock(m_fd, F_UNLCK, offsetOf(entry));
}
