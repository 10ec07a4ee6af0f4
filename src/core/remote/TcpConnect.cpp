/*
 * Resolves a host name and walks the addresses in the resolver's order until one accepts a TCP
 * connection. Each socket is made non-blocking so that poll() can bound the wait, and gets its
 * former flags back before it is handed over. A socket that fails to connect is closed before the
 * next address is tried, and the address list is freed on both ways out of the loop.
 */
#include "core/remote/TcpConnect.h"

#include <QByteArray>

#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

TcpConnect::Outcome TcpConnect::open(const QString& host, int port, int timeoutMs)
{
    Outcome outcome;
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    const QByteArray hostBytes = host.toUtf8();
    const QByteArray portBytes = QByteArray::number(port);
    if (const int resolved = ::getaddrinfo(hostBytes.constData(), portBytes.constData(), &hints, &addresses)) {
        outcome.resolveError = resolved;
        outcome.systemError = errno;
        return outcome;
    }
    for (addrinfo* address = addresses; address; address = address->ai_next) {
        const int sock = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (sock < 0)
            continue;
        const int flags = ::fcntl(sock, F_GETFL, 0);
        ::fcntl(sock, F_SETFL, flags | O_NONBLOCK);
        // Cleared for each address: a timeout on the first and a refusal on the second end as
        // timedOut false with systemError ECONNREFUSED.
        outcome.timedOut = false;
        bool connected = ::connect(sock, address->ai_addr, address->ai_addrlen) == 0;
        if (!connected) {
            if (errno == EINPROGRESS) {
                pollfd pfd { sock, POLLOUT, 0 };
                int polled;
                do
                    polled = ::poll(&pfd, 1, timeoutMs);
                while (polled < 0 && errno == EINTR);
                if (polled < 1) {
                    outcome.timedOut = true;
                } else {
                    // POLLOUT tells only that the attempt has ended, and a refused connection
                    // wakes poll() too; SO_ERROR holds the result, 0 when connected.
                    int error = 0;
                    socklen_t length = sizeof error;
                    ::getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &length);
                    connected = error == 0;
                    outcome.systemError = error;
                }
            } else {
                outcome.systemError = errno;
            }
        }
        if (connected) {
            ::fcntl(sock, F_SETFL, flags);
            ::freeaddrinfo(addresses);
            outcome.socket = sock;
            outcome.systemError = 0;
            outcome.timedOut = false;
            return outcome;
        }
        ::close(sock);
    }
    ::freeaddrinfo(addresses);
    return outcome;
}
