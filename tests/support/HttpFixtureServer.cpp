/*
 * Reads requests off a kept-alive connection, records them and sends back what the test's
 * callbacks return. In session() one buffer carries the bytes from one request to the next, so a
 * body or a following request that arrives early is not lost. A raw reply ends the connection;
 * otherwise the handler's reply is framed with its Content-Length and the loop goes on.
 */
#include "HttpFixtureServer.h"

#include <cerrno>
#include <sys/socket.h>

namespace
{
bool sendAll(int fd, const QByteArray& data)
{
    qsizetype sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 207:
        return "Multi-Status";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}
} // namespace

// The query is cut off before decoding, so an encoded "%3F" stays part of the path: "/a%3Fb?x=1"
// gives "/a?b".
QByteArray HttpFixtureServer::Request::path() const
{
    const qsizetype q = target.indexOf('?');
    return QByteArray::fromPercentEncoding(q < 0 ? target : target.left(q));
}

QByteArray HttpFixtureServer::Request::query(const QByteArray& name) const
{
    const qsizetype q = target.indexOf('?');
    if (q < 0)
        return {};
    // The first parameter of that name wins: "a=1&a=2" gives "1". A name without "=" gives an
    // empty value, just as an absent one does. A "+" stays a plus.
    for (const QByteArray& pair : target.mid(q + 1).split('&')) {
        const qsizetype eq = pair.indexOf('=');
        if (QByteArray::fromPercentEncoding(eq < 0 ? pair : pair.left(eq)) == name)
            return eq < 0 ? QByteArray() : QByteArray::fromPercentEncoding(pair.mid(eq + 1));
    }
    return {};
}

bool HttpFixtureServer::start(Handler handler, bool ipv6)
{
    // Set before listen(), since a session calls it as soon as a request is in.
    m_handler = std::move(handler);
    return listen(ipv6);
}

void HttpFixtureServer::session(int fd)
{
    QByteArray buffer;
    // Reads until `buffer` holds `size` bytes; false when the client left or the server stops.
    auto fill = [&](qsizetype size) {
        while (buffer.size() < size) {
            if (!waitReadable(fd))
                return false;
            char chunk[65536];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            buffer.append(chunk, n);
        }
        return true;
    };
    for (;;) {
        qsizetype end;
        // Asking for one byte more than the buffer holds makes fill() receive at least once,
        // however much arrives.
        while ((end = buffer.indexOf("\r\n\r\n")) < 0) {
            if (!fill(buffer.size() + 1))
                return;
        }
        Request request;
        // Splitting at the line feed leaves a carriage return on each line, which trimmed()
        // removes.
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        buffer.remove(0, end + 4);
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        // Without the header the length is 0, and fill() returns at once instead of waiting for a
        // body.
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        // Such a client holds its body back until it gets this interim reply, so it must go out
        // before the body is awaited.
        if (request.headers.value("expect").toLower() == "100-continue" && !sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
            return;
        if (!fill(length))
            return;
        request.body = buffer.left(length);
        buffer.remove(0, length);
        // Recorded before any final reply, so a client that has its answer is already in the log.
        record(request.method + ' ' + request.target);
        if (m_raw) {
            if (const std::optional<QByteArray> raw = m_raw(request)) {
                // Raw bytes may be framed in any way, so nothing more can follow them on this
                // connection.
                sendAll(fd, *raw);
                return;
            }
        }
        const Reply reply = m_handler(request);
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status) + "\r\n";
        for (const auto& header : reply.headers)
            head += header.first + ": " + header.second + "\r\n";
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n";
        // HEAD gets the size of the handler's body but never the body, which the client would take
        // for the start of the next reply.
        if (reply.trickleMs > 0 && request.method != "HEAD") {
            if (!sendAll(fd, head))
                return;
            for (qsizetype i = 0; i < reply.body.size(); ++i) {
                if (!sendAll(fd, reply.body.mid(i, 1)) || !pause(reply.trickleMs))
                    return;
            }
        } else if (!sendAll(fd, request.method == "HEAD" ? head : head + reply.body)) {
            return;
        }
        // A reply that says so ends its connection, so that another client may come next.
        for (const auto& header : reply.headers) {
            if (header.first.toLower() == "connection" && header.second.toLower() == "close")
                return;
        }
    }
}
