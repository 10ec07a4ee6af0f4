/*
 * Maps each entry name to one byte of a lock file and locks that byte through a descriptor opened
 * on first use. The mutex covers both the opening and the lock calls, so threads share one
 * descriptor.
 */
#include "CacheLocks.h"

#include "platform/FileOps.h"
#include "platform/ProcessLock.h"

#include <QCryptographicHash>
#include <QtEndian>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

CacheLocks::CacheLocks(const QString& path)
    : m_path(FileOps::pathBytes(path))
{
}

CacheLocks::~CacheLocks()
{
    // Closing the descriptor also drops every lock still held through it.
    if (m_fd >= 0)
        ::close(m_fd);
}

qint64 CacheLocks::offsetOf(const QString& entry)
{
    // 62 bits of the name's digest: far below the largest offset, and two names of one cache
    // meet on one byte about never.
    const QByteArray digest = QCryptographicHash::hash(entry.toUtf8(), QCryptographicHash::Sha256);
    // The shift clears the top two bits, so the value never turns negative as a qint64 offset.
    return qint64(qFromBigEndian<quint64>(digest.constData()) >> 2);
}

bool CacheLocks::open()
{
    // Callers hold m_mutex. After a failed open the descriptor stays negative, so the next tryLock
    // tries again.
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
    return ProcessLock::tryLock(m_fd, mode, offsetOf(entry), 1);
}

void CacheLocks::unlock(const QString& entry)
{
    const std::lock_guard guard(m_mutex);
    if (m_fd >= 0)
        ProcessLock::unlock(m_fd, offsetOf(entry), 1);
}
