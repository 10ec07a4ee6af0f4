/*
 * Runs a small TCP server inside the test process: listen() opens the socket and a wake pipe and
 * starts a thread, where serve() accepts clients and hands them to session(). The pipe is the stop
 * signal: its one byte is not read back, so it stays readable and wakes all waits, on whichever
 * thread.
 */
#include "LoopbackServer.h"

#include <QMutexLocker>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

LoopbackServer::~LoopbackServer()
{
    stop();
}

bool LoopbackServer::listen(bool ipv6)
{
    m_listen = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0)
        return false;
    int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage storage {};
    socklen_t length = 0;
    if (ipv6) {
        auto* addr = reinterpret_cast<sockaddr_in6*>(&storage);
        addr->sin6_family = AF_INET6;
        addr->sin6_addr = in6addr_loopback;
        length = sizeof(sockaddr_in6);
    } else {
        auto* addr = reinterpret_cast<sockaddr_in*>(&storage);
        addr->sin_family = AF_INET;
        addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof(sockaddr_in);
    }
    // The port in the zeroed storage is 0, so the kernel picks a free one, and getsockname()
    // writes it back into the same storage.
    auto* address = reinterpret_cast<sockaddr*>(&storage);
    if (::bind(m_listen, address, length) != 0 || ::listen(m_listen, 8) != 0 || ::getsockname(m_listen, address, &length) != 0
        || ::pipe2(m_wake, O_CLOEXEC) != 0)
        return false;
    m_port
        = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    m_thread = std::thread([this] { serve(); });
    return true;
}

void LoopbackServer::stop()
{
    // No thread runs before a successful listen() or after an earlier stop(), so a second call,
    // from the base destructor after the subclass's, does nothing.
    if (!m_thread.joinable())
        return;
    m_stopping = true;
    const char b = 1;
    (void)::write(m_wake[1], &b, 1);
    // The descriptors are closed after the join because the threads poll them until then.
    m_thread.join();
    ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

QList<QByteArray> LoopbackServer::log() const
{
    QMutexLocker locker(&m_lock);
    return m_log;
}

void LoopbackServer::record(const QByteArray& line)
{
    QMutexLocker locker(&m_lock);
    m_log.append(line);
}

bool LoopbackServer::waitReadable(int fd) const
{
    for (;;) {
        pollfd fds[2] = { { fd, POLLIN, 0 }, { m_wake[0], POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // The stop wins when both are ready. A hang-up on `fd` counts as readable, so the
        // session's own read meets the end.
        return !fds[1].revents;
    }
}

bool LoopbackServer::pause(int ms) const
{
    pollfd wake { m_wake[0], POLLIN, 0 };
    // An interrupted wait ends early: an answer a little faster than asked is as good.
    return ::poll(&wake, 1, ms) <= 0 && !m_stopping;
}

void LoopbackServer::serve()
{
    while (!m_stopping) {
        if (!waitReadable(m_listen))
            break;
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        if (m_concurrent) {
            m_sessions.emplace_back([this, fd] {
                session(fd);
                ::close(fd);
            });
            continue;
        }
        session(fd);
        ::close(fd);
    }
    // Each session waits through waitReadable() or pause(), which the stop wakes.
    for (std::thread& thread : m_sessions)
        thread.join();
    m_sessions.clear();
}
