/*
 * Speaks just enough FTP to run a scripted session: session() cuts the control stream into lines,
 * records each and answers it from m_options. Transfers share one path: EPSV or PASV opens a
 * listener, and the next LIST, RETR or STOR takes one connection from it through overData() and
 * closes it. A client must therefore ask for a new passive port before each transfer. A control
 * reply that can't be sent ends the session.
 */
#include "FtpFixtureServer.h"

#include <functional>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// Listens on loopback and returns the descriptor, which the caller must close, or -1. `chosen` is
// written only on success.
int listenOn(quint16 port, quint16* chosen)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    // With port 0 the kernel picked the port in bind(), so the real one is read back.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *chosen = ntohs(addr.sin_port);
    return fd;
}

// send() may take only part of the data, so the rest is sent in further turns. MSG_NOSIGNAL turns
// a client that has left into an error; a SIGPIPE would end the test program.
bool sendAll(int fd, const QByteArray& data)
{
    qsizetype sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        sent += n;
    }
    return true;
}

bool reply(int fd, const QByteArray& line)
{
    return sendAll(fd, line + "\r\n");
}

// Waits for a client on a passive listener (10 s at most).
int acceptData(int listener)
{
    // A time-out and an error both give -1, so a client that never connects gets a 425 and doesn't
    // hold the session in accept4().
    pollfd p { listener, POLLIN, 0 };
    if (::poll(&p, 1, 10000) <= 0)
        return -1;
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}
} // namespace

bool FtpFixtureServer::start(const Options& options)
{
    // session() reads m_options without a lock, so they are set before listen() lets a client in.
    // Only the trickling of listings may change later, hence its atomic copy.
    m_options = options;
    m_trickleListing = options.trickleListing;
    if (!listen(false)) {
        m_error = QStringLiteral("cannot listen");
        return false;
    }
    return true;
}

void FtpFixtureServer::session(int fd)
{
    if (!reply(fd, "220 Brivel test fixture"))
        return;
    QByteArray buffer;
    int passive = -1;
    auto closePassive = [&passive] {
        if (passive >= 0)
            ::close(passive);
        passive = -1;
    };
    // The announced size may differ from what is sent: with a file of 10 bytes and announcedSize
    // 1000, SIZE answers "213 1000" and RETR still sends 10 bytes.
    const qint64 announced = m_options.announcedSize >= 0 ? m_options.announcedSize : m_options.file.size();
    // One command over the passive data connection: the preliminary reply, the data, the end.
    auto overData = [&](const QByteArray& opening, const QByteArray& done, const std::function<void(int)>& work) {
        if (passive < 0)
            return reply(fd, "425 Use PASV first");
        // The preliminary reply goes out before the wait, as a client may hold back its data
        // connection until it has read it. A failed send is remembered in `sent`, and the session
        // ends after the transfer.
        bool sent = reply(fd, opening);
        const int data = acceptData(passive);
        // One listener serves one transfer; a second command without a new EPSV or PASV gets the
        // 425 above.
        closePassive();
        if (data < 0)
            return sent && reply(fd, "425 No data connection");
        work(data);
        ::close(data);
        return sent && reply(fd, done);
    };
    for (;;) {
        // One recv() may bring half a line or several, so what follows the first CRLF stays in the
        // buffer for the next turn.
        const int eol = buffer.indexOf("\r\n");
        if (eol < 0) {
            if (!waitReadable(fd))
                break;
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            buffer.append(chunk, n);
            continue;
        }
        const QByteArray line = buffer.left(eol);
        buffer.remove(0, eol + 2);
        record(line);
        const int space = line.indexOf(' ');
        // "retr /a.txt" gives RETR. Arguments are recorded with the line but don't change any
        // answer.
        const QByteArray verb = (space < 0 ? line : line.left(space)).toUpper();
        bool ok = true;
        if (verb == "USER") {
            ok = reply(fd, "331 Password please");
        } else if (verb == "PASS") {
            ok = reply(fd, "230 Logged in");
        } else if (verb == "PWD") {
            ok = reply(fd, m_options.pwdReply);
        } else if (verb == "CWD") {
            ok = reply(fd, "250 OK");
        } else if (verb == "TYPE") {
            ok = reply(fd, "200 OK");
        } else if (verb == "EPSV" || verb == "PASV") {
            // A repeated EPSV or PASV replaces the listener, whose descriptor would otherwise
            // leak.
            closePassive();
            quint16 port = 0;
            // The free port goes to the client in the form it asked for: 50000 is "|||50000|" for
            // EPSV and ends in "195,80" for PASV, since 195 * 256 + 80 = 50000.
            passive = listenOn(0, &port);
            if (passive < 0)
                ok = reply(fd, "425 Cannot open data connection");
            else if (verb == "EPSV")
                ok = reply(fd, "229 Entering Extended Passive Mode (|||" + QByteArray::number(port) + "|)");
            else
                ok = reply(fd,
                    "227 Entering Passive Mode (127,0,0,1," + QByteArray::number(port >> 8) + ","
                        + QByteArray::number(port & 0xff) + ")");
        } else if (verb == "LIST" || (verb == "MLSD" && m_options.acceptMlsd)) {
            ok = overData("150 Here comes the listing", "226 Done", [this](int data) {
                // The flag is read once for each listing, so a change made meanwhile counts from
                // the next one.
                if (m_options.trickleMs <= 0 || !m_trickleListing) {
                    sendAll(data, m_options.listing);
                    return;
                }
                for (qsizetype i = 0; i < m_options.listing.size(); ++i) {
                    if (!sendAll(data, m_options.listing.mid(i, 1)) || !pause(m_options.trickleMs))
                        return;
                }
            });
        } else if (verb == "SIZE" && m_options.sizeCommand) {
            ok = reply(fd, "213 " + QByteArray::number(announced));
        } else if (verb == "RETR") {
            ok = overData(m_options.sizeInRetrReply
                    ? "150 Opening BINARY mode data connection (" + QByteArray::number(announced) + " bytes)"
                    : QByteArray("150 Opening BINARY mode data connection"),
                "226 Transfer complete", [this](int data) {
                    if (m_options.trickleMs <= 0) {
                        sendAll(data, m_options.file);
                        return;
                    }
                    for (qsizetype i = 0; i < m_options.file.size(); ++i) {
                        if (!sendAll(data, m_options.file.mid(i, 1)) || !pause(m_options.trickleMs))
                            return;
                    }
                });
        } else if (verb == "STOR") {
            ok = overData("150 Ok to send data", "226 Transfer complete", [this](int data) {
                char chunk[65536];
                // Reading one byte at a time lets the rest pile up in the socket buffers, until
                // flow control makes the client wait.
                const size_t size = m_options.trickleMs > 0 ? 1 : sizeof chunk;
                while (::recv(data, chunk, size, 0) > 0) {
                    if (m_options.trickleMs <= 0)
                        continue;
                    // A client that gave up has closed its end: what it had sent stays unread.
                    pollfd gone { data, POLLRDHUP, 0 };
                    // recv() would go on handing out the buffered bytes at the slow pace long
                    // after the client closed, so its hang-up is looked for after each one.
                    if (!pause(m_options.trickleMs) || (::poll(&gone, 1, 0) > 0 && (gone.revents & POLLRDHUP)))
                        return;
                }
            });
        } else if (verb == "DELE") {
            ok = reply(fd, "250 Deleted");
        } else if (verb == "RNFR") {
            ok = reply(fd, "350 Ready for RNTO");
        } else if (verb == "RNTO") {
            ok = reply(fd, m_options.rntoReply);
        } else if (verb == "MLSD") {
            // The listener opened for the refused MLSD goes too, so a client that falls back to
            // LIST has to ask for a new one.
            closePassive();
            ok = reply(fd, "500 Unknown command");
        } else if (verb == "QUIT") {
            reply(fd, "221 Bye");
            break;
        } else {
            ok = reply(fd, "502 Not implemented");
        }
        if (!ok)
            break;
    }
    // Frees a listener that no transfer used, as when a client leaves right after PASV.
    closePassive();
}
