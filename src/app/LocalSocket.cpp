#include "LocalSocket.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
// What one readable event takes in at most; the rest waits for the next one, so a peer
// that floods can't grow a buffer unseen before its reader looks at it.
constexpr qsizetype kReadPerEvent = 64 * 1024;
constexpr int kBacklog = 50;
// After running out of descriptors, how long the server leaves waiting connections alone.
constexpr int kRetryAcceptMs = 1000;

// The address of `path`; false when the name doesn't fit in one (or holds a NUL byte).
bool address(const QByteArray& path, sockaddr_un& out)
{
    std::memset(&out, 0, sizeof out);
    out.sun_family = AF_UNIX;
    if (path.isEmpty() || size_t(path.size()) >= sizeof out.sun_path || path.contains('\0')) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(out.sun_path, path.constData(), size_t(path.size()));
    return true;
}

// Waits for `events` on `fd` until the deadline; true when poll() reported anything.
bool waitFor(int fd, short events, const QDeadlineTimer& deadline)
{
    for (;;) {
        pollfd p { fd, events, 0 };
        const qint64 left = deadline.remainingTime();
        const int rc = ::poll(&p, 1, left < 0 ? -1 : int(qMin<qint64>(left, INT_MAX)));
        if (rc > 0)
            return true;
        if (rc == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}
} // namespace

LocalSocket::LocalSocket(QObject* parent)
    : QObject(parent)
{
}

LocalSocket::~LocalSocket()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void LocalSocket::adopt(int fd)
{
    m_fd = fd;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &LocalSocket::onReadable);
}

bool LocalSocket::connectToServer(const QByteArray& path, int timeoutMs)
{
    if (m_fd >= 0)
        return false;
    sockaddr_un addr;
    if (!address(path, addr))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A listener whose queue is full makes connect() wait: at most for the timeout.
    const QDeadlineTimer deadline(timeoutMs);
    const timeval limit { timeoutMs / 1000, (timeoutMs % 1000) * 1000 };
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR && !deadline.hasExpired());
    if (rc != 0 || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    m_fd = fd;
    m_closed = false;
    m_buffer.clear();
    return true;
}

bool LocalSocket::write(QByteArrayView data, int timeoutMs)
{
    if (m_fd < 0)
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    qsizetype done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL: a peer that went away is an error here, not a SIGPIPE for the program.
        const ssize_t n = ::send(m_fd, data.data() + done, size_t(data.size() - done), MSG_NOSIGNAL);
        if (n >= 0) {
            done += n;
            continue;
        }
        if (errno == EINTR)
            continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitFor(m_fd, POLLOUT, deadline))
            return false;
    }
    return true;
}

bool LocalSocket::fill()
{
    char chunk[4096];
    qsizetype taken = 0;
    while (taken < kReadPerEvent) {
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            m_buffer.append(chunk, n);
            taken += n;
            continue;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    return true;
}

bool LocalSocket::waitForLine(qsizetype maxBytes, int timeoutMs)
{
    if (m_fd < 0)
        return canReadLine();
    const QDeadlineTimer deadline(timeoutMs);
    while (!canReadLine()) {
        if (m_buffer.size() > maxBytes || !waitFor(m_fd, POLLIN, deadline))
            return false;
        if (!fill())
            return canReadLine();
    }
    return true;
}

QByteArray LocalSocket::readLine()
{
    const qsizetype end = m_buffer.indexOf('\n');
    const qsizetype length = end < 0 ? m_buffer.size() : end + 1;
    const QByteArray line = m_buffer.left(length);
    m_buffer.remove(0, length);
    return line;
}

void LocalSocket::onReadable()
{
    if (m_fd < 0)
        return;
    const qsizetype before = m_buffer.size();
    const bool open = fill();
    if (m_buffer.size() > before)
        emit readyRead();
    if (!open)
        close();
}

void LocalSocket::close()
{
    if (m_closed)
        return;
    m_closed = true;
    if (m_notifier)
        m_notifier->setEnabled(false);
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    QMetaObject::invokeMethod(
        this, [this] { emit disconnected(); }, Qt::QueuedConnection);
}

LocalServer::LocalServer(QObject* parent)
    : QObject(parent)
{
}

LocalServer::~LocalServer()
{
    close();
}

void LocalServer::close()
{
    if (m_fd < 0)
        return;
    delete m_notifier;
    m_notifier = nullptr;
    ::close(m_fd);
    m_fd = -1;
    struct stat st {
    };
    if (::lstat(m_path.constData(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == m_device && st.st_ino == m_inode)
        ::unlink(m_path.constData());
}

bool LocalServer::listen(const QByteArray& path)
{
    m_error = 0;
    m_addressInUse = false;
    if (m_fd >= 0) {
        m_error = EISCONN;
        return false;
    }
    sockaddr_un addr;
    if (!address(path, addr)) {
        m_error = errno;
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        m_error = errno;
        return false;
    }
    // The socket file takes the socket's own mode: only the user may connect, whatever the
    // umask. bind() never replaces an existing file, so a running instance keeps its name.
    ::fchmod(fd, 0600);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        m_error = errno;
        m_addressInUse = m_error == EADDRINUSE;
        ::close(fd);
        return false;
    }
    if (::listen(fd, kBacklog) != 0) {
        m_error = errno;
        ::unlink(path.constData());
        ::close(fd);
        return false;
    }
    struct stat st {
    };
    if (::lstat(path.constData(), &st) == 0) {
        m_device = st.st_dev;
        m_inode = st.st_ino;
    }
    m_fd = fd;
    m_path = path;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &LocalServer::onReadable);
    return true;
}

QString LocalServer::errorString() const
{
    return qt_error_string(m_error);
}

LocalSocket* LocalServer::nextPendingConnection()
{
    return m_pending.isEmpty() ? nullptr : m_pending.takeFirst();
}

void LocalServer::onReadable()
{
    for (;;) {
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            auto* socket = new LocalSocket(this);
            socket->adopt(fd);
            m_pending.append(socket);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            // Out of descriptors or memory: the waiting connection would wake the loop again
            // at once, so the server looks again a little later.
            m_notifier->setEnabled(false);
            QTimer::singleShot(kRetryAcceptMs, this, [this] {
                if (m_notifier)
                    m_notifier->setEnabled(true);
            });
        }
        break;
    }
    if (!m_pending.isEmpty())
        emit newConnection();
}
