#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>

#include <atomic>
#include <thread>
#include <vector>

// What the tests' own small servers share: a listening socket on a loopback address
// (127.0.0.1, or ::1) and a free port, one thread of the test process that serves one
// client connection at a time, a log of what the client asked, and a stop that wakes the
// thread wherever it waits. A subclass answers a connection in session() and calls stop()
// in its own destructor.
class LoopbackServer
{
public:
    virtual ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    void stop();
    quint16 port() const { return m_port; }
    // Before the server starts: each client connection is served on a thread of its own,
    // so a client that keeps its connection (a session of the pool) does not hold back
    // the next one. session() must then be safe to run on several threads at once.
    void setConcurrent(bool concurrent) { m_concurrent = concurrent; }
    // Every line record() was given so far, in order.
    QList<QByteArray> log() const;

protected:
    LoopbackServer() = default;
    // Binds, listens and starts serving; false when the socket cannot be had.
    bool listen(bool ipv6);
    // Serves one client connection; returns when it is done with it.
    virtual void session(int fd) = 0;
    // Waits until `fd` can be read; false once the server stops (or on a failure).
    bool waitReadable(int fd) const;
    // Waits `ms` milliseconds (a server that answers slowly); false once the server stops.
    bool pause(int ms) const;
    void record(const QByteArray& line);

private:
    void serve();

    quint16 m_port = 0;
    int m_listen = -1;
    int m_wake[2] = { -1, -1 };
    std::thread m_thread;
    bool m_concurrent = false;
    std::vector<std::thread> m_sessions; // the connections' threads when concurrent
    std::atomic<bool> m_stopping { false };
    mutable QMutex m_lock;
    QList<QByteArray> m_log;
};
