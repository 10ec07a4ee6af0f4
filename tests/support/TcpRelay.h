#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// A TCP relay of the test's own on 127.0.0.1 and a free port, passing every connection on
// to a server's port on 127.0.0.1. A test cuts it to make the connections through it die
// at once, as when the network fails: cut() resets them, and every later connection is
// reset as soon as it comes, until restore(). One thread of the test process serves all
// connections; the relay stops when the object goes away.
class TcpRelay final
{
public:
    explicit TcpRelay(quint16 target);
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    // Binds, listens and starts relaying; false when no socket can be had.
    bool start();
    quint16 port() const { return m_port; }
    // Resets every open connection and refuses new ones; returns once they are reset.
    // Safe from any thread, also from inside a client's call.
    void cut();
    void restore();
    // Loses the next answer: once a client sends `after` (any bytes, when empty) over a
    // connection after this call, the next bytes the server sends on that connection are
    // dropped and both of its ends reset, as when the network fails right after a request
    // went out. Later connections are relayed as usual. Safe from any thread.
    void loseNextAnswer(const QByteArray& after = {});
    // Answers lost so far.
    int answersLost() const;

private:
    void serve();
    void wake();

    quint16 m_target;
    quint16 m_port = 0;
    int m_listen = -1;
    int m_wake[2] = { -1, -1 };
    std::thread m_thread;
    std::atomic<bool> m_stopping { false };
    std::atomic<bool> m_cut { false };
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    int m_cutsDone = 0; // cuts the relay thread has carried out
    int m_cutsAsked = 0;
    // Under m_lock: the request whose answer goes (an arming counts up `m_arming`; 0: none).
    int m_arming = 0;
    int m_armed = 0;
    QByteArray m_after;
    int m_lost = 0;
};
