#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>

#include "LoopbackServer.h"

#include <functional>
#include <optional>

// A tiny HTTP/1.1 server of the tests' own, on a loopback address (127.0.0.1, or ::1 for
// IPv6) and a free port, for what a real server will not do: every request goes to the
// test's handler, which answers whatever the test needs (hostile S3 listings, failures on
// demand, replies framed wrongly). Bodies by Content-Length only; connections kept alive unless a reply carries
// "Connection: close"; one client connection at a time, in a thread of the test process; stop() (or the destructor) ends it. The
// handler runs on that thread.
class HttpFixtureServer final : public LoopbackServer
{
public:
    struct Request {
        QByteArray method;
        QByteArray target; // as sent: path and query, percent-encoding kept
        QHash<QByteArray, QByteArray> headers; // by lower-cased name
        QByteArray body;

        QByteArray path() const; // the target before "?", percent-decoded
        QByteArray query(const QByteArray& name) const; // a query parameter, percent-decoded; empty when absent
    };
    struct Reply {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers; // besides Content-Length
        int trickleMs = 0; // more than 0: the body goes one byte each trickleMs milliseconds
    };
    using Handler = std::function<Reply(const Request&)>;

    HttpFixtureServer() = default;
    ~HttpFixtureServer() override { stop(); }

    bool start(Handler handler, bool ipv6 = false);
    // Before start(): a request this answers with bytes gets them as its whole reply,
    // status line and headers as written (framing a real server would not use), and its
    // connection ends after them; one it answers with none goes to the handler.
    using RawHandler = std::function<std::optional<QByteArray>(const Request&)>;
    void setRawReplies(RawHandler raw) { m_raw = std::move(raw); }
    // "METHOD target" of every request so far, in order.
    QList<QByteArray> requests() const { return log(); }

private:
    void session(int fd) override;

    Handler m_handler;
    RawHandler m_raw;
};
