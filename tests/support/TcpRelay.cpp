/*
 * Relays bytes between clients and one local server and breaks connections when a test asks for
 * it. A single thread runs serve(), which owns the connections and waits in poll() for traffic,
 * new clients and a byte on the wake-up pipe. cut() and the destructor set their request first and
 * then wake that thread; cut() also waits until it is carried out. A request to lose an answer
 * needs no waking, since it is looked at under m_lock when data arrives.
 */
#include "TcpRelay.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace
{
// Holds no more than this much of one direction before it stops reading that side.
constexpr qsizetype kMaxPending = 1 << 20;

// Closed with a reset, as a connection that broke.
void resetSocket(int fd)
{
    // Lingering for zero seconds makes close() drop unsent data and send a reset instead of the
    // usual end.
    linger abrupt { 1, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
    ::close(fd);
}

// One relayed connection, used by the relay thread alone. Data read from fd[i] waits in pending[1
// - i], the side it goes to; fd[0] below 0 marks a closed pair.
struct Pair {
    int fd[2] = { -1, -1 }; // client, server
    QByteArray pending[2]; // bytes on their way to fd[i]
    bool ended[2] = { false, false }; // fd[i] sent its end
    QByteArray sent; // what the client sent since the relay was armed to lose an answer
    int asked = 0; // the arming whose request went over this connection (0: none)
};
} // namespace

TcpRelay::TcpRelay(quint16 target)
    : m_target(target)
{
}

TcpRelay::~TcpRelay()
{
    if (m_thread.joinable()) {
        m_stopping = true;
        wake();
        m_thread.join();
    }
    if (m_listen >= 0)
        ::close(m_listen);
    for (int fd : m_wake) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool TcpRelay::start()
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0)
        return false;
    int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 lets the kernel choose, and getsockname() tells which it took. The wake-up pipe
    // doesn't block, so that serve() can read until it is empty.
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_listen, 16) != 0
        || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0
        || ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
    return true;
}

void TcpRelay::wake()
{
    const char b = 1;
    (void)::write(m_wake[1], &b, 1);
}

// Each call takes a number and waits until m_cutsDone reaches it, so callers in several threads
// may share one round: with 2 and 3 asked, the thread resets once and sets 3. Waiting releases
// m_lock, which the thread needs for that.
void TcpRelay::cut()
{
    std::unique_lock lock(m_lock);
    m_cut = true;
    const int asked = ++m_cutsAsked;
    wake();
    m_changed.wait(lock, [&] { return m_cutsDone >= asked || !m_thread.joinable(); });
}

void TcpRelay::restore()
{
    m_cut = false;
}

// The new number makes earlier marks on connections stale: a request seen for a former arming
// doesn't count for this one.
void TcpRelay::loseNextAnswer(const QByteArray& after)
{
    std::lock_guard lock(m_lock);
    m_after = after;
    m_armed = ++m_arming;
}

int TcpRelay::answersLost() const
{
    std::lock_guard lock(m_lock);
    return m_lost;
}

void TcpRelay::serve()
{
    // Whether `data`, read from side `from` of `pair`, is an answer to lose.
    auto loses = [this](Pair& pair, int from, QByteArrayView data) {
        std::lock_guard lock(m_lock);
        if (m_armed == 0)
            return false;
        if (from == 0) {
            if (pair.asked == m_armed)
                return false;
            pair.sent.append(data.data(), data.size());
            if (m_after.isEmpty() || pair.sent.contains(m_after)) {
                pair.asked = m_armed;
                pair.sent.clear();
            } else if (pair.sent.size() > m_after.size()) {
                // Keeps just enough for a marker split over two reads: with `after` "OPEN",
                // "abxxOP" is cut to "xxOP", and "EN" then completes it.
                pair.sent.remove(0, pair.sent.size() - m_after.size());
            }
            return false;
        }
        if (pair.asked != m_armed)
            return false;
        m_armed = 0;
        ++m_lost;
        return true;
    };
    std::vector<Pair> pairs;
    auto closePair = [](Pair& pair, bool abrupt) {
        for (int& fd : pair.fd) {
            if (fd >= 0)
                abrupt ? resetSocket(fd) : (void)::close(fd);
            fd = -1;
        }
    };
    while (!m_stopping) {
        // Rebuilt each round in a fixed order: the wake-up pipe, the listening socket, then two
        // entries for each pair, so the first pair has 2 and 3, the second 4 and 5.
        std::vector<pollfd> fds { { m_wake[0], POLLIN, 0 }, { m_listen, POLLIN, 0 } };
        for (const Pair& pair : pairs) {
            for (int i = 0; i < 2; ++i) {
                short events = 0;
                // A slow receiver stops the reading from its peer, and TCP then holds the sender
                // back. The last read may still carry the queue past the limit by up to 64 KiB.
                if (!pair.ended[i] && pair.pending[1 - i].size() < kMaxPending)
                    events |= POLLIN;
                if (!pair.pending[i].isEmpty())
                    events |= POLLOUT;
                fds.push_back({ pair.fd[i], events, 0 });
            }
        }
        if (::poll(fds.data(), nfds_t(fds.size()), -1) < 0 && errno != EINTR)
            break;
        if (fds[0].revents) {
            char drain[64];
            while (::read(m_wake[0], drain, sizeof drain) > 0) { }
            std::lock_guard lock(m_lock);
            if (m_cutsDone < m_cutsAsked) {
                for (Pair& pair : pairs)
                    closePair(pair, true);
                pairs.clear();
                m_cutsDone = m_cutsAsked;
                m_changed.notify_all();
            }
            continue; // the descriptors polled may be gone
        }
        if (fds[1].revents & POLLIN) {
            const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client >= 0 && m_cut) {
                resetSocket(client);
            } else if (client >= 0) {
                const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in address {};
                address.sin_family = AF_INET;
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                address.sin_port = htons(m_target);
                if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                    if (server >= 0)
                        ::close(server);
                    resetSocket(client);
                } else {
                    ::fcntl(server, F_SETFL, ::fcntl(server, F_GETFL) | O_NONBLOCK);
                    Pair pair;
                    pair.fd[0] = client;
                    pair.fd[1] = server;
                    pairs.push_back(std::move(pair));
                }
            }
        }
        size_t at = 2;
        for (Pair& pair : pairs) {
            bool broken = false;
            // A pair accepted in this round has no entries in `fds` yet; the bound on `at` leaves
            // it for the next one.
            for (int i = 0; i < 2 && at < fds.size(); ++i, ++at) {
                const short revents = fds[at].revents;
                if (pair.fd[0] < 0)
                    continue;
                if (revents & (POLLIN | POLLHUP | POLLERR)) {
                    char buffer[65536];
                    const ssize_t n = ::read(pair.fd[i], buffer, sizeof buffer);
                    if (n > 0 && loses(pair, i, QByteArrayView(buffer, n))) {
                        broken = true; // the answer goes, and so does the connection
                        continue;
                    }
                    if (n > 0)
                        pair.pending[1 - i].append(buffer, n);
                    else if (n == 0)
                        pair.ended[i] = true;
                    else if (errno != EAGAIN && errno != EINTR)
                        broken = true;
                }
                if ((revents & POLLOUT) && !pair.pending[i].isEmpty()) {
                    // send() may take a part, and the rest waits for the next POLLOUT.
                    // MSG_NOSIGNAL makes a write to a closed connection an error instead of a
                    // SIGPIPE, which by default ends the process.
                    const ssize_t n
                        = ::send(pair.fd[i], pair.pending[i].constData(), size_t(pair.pending[i].size()), MSG_NOSIGNAL);
                    if (n > 0)
                        pair.pending[i].remove(0, n);
                    else if (n < 0 && errno != EAGAIN && errno != EINTR)
                        broken = true;
                }
            }
            // One side ended and all it sent has gone on: the other side ends too.
            const bool drained = (pair.ended[0] && pair.pending[1].isEmpty()) || (pair.ended[1] && pair.pending[0].isEmpty());
            if (broken || drained)
                closePair(pair, broken);
        }
        // Removed after the loop, since `at` relies on the pairs standing as they did at the poll.
        std::erase_if(pairs, [](const Pair& pair) { return pair.fd[0] < 0; });
    }
    for (Pair& pair : pairs)
        closePair(pair, true);
    std::lock_guard lock(m_lock);
    // Lets a cut() that still waits return, as no later round will answer it.
    m_cutsDone = m_cutsAsked;
    m_changed.notify_all();
}
