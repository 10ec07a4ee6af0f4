#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class QProcess;

// FIFOs for the tests that check that a reader never opens one. A reader that wrongly
// opens a FIFO blocks until a writer comes, so every check here has a bounded wait and
// frees such a reader at its end, and a test fails instead of hanging.
namespace FifoFixture
{
// Makes a FIFO at `path` (the bytes of the name); fails the test on error.
bool make(const QByteArray& path);
bool make(const QString& path);

// A child process that opens the FIFO for writing and so waits for a reader. Returns
// once the child waits in that open (up to 10 s), or null. Killed when released.
struct Writer {
    std::unique_ptr<QProcess> process;
    ~Writer();
    // True while the child still waits for a reader: nothing opened the FIFO for reading.
    bool stillWaiting() const;
};
std::unique_ptr<Writer> startWriter(const QString& path);

// Runs `work` on another thread and waits for it at most `ms` milliseconds. When it has
// not ended by then (a read blocked in a FIFO), writers are opened and closed on the
// FIFOs to free it, and false is returned.
bool finishesWithin(const std::function<void()>& work, const QList<QByteArray>& fifos, int ms = 5000);

// For readers that must run on the GUI thread: while it lives, a thread frees any reader
// that waits on one of the FIFOs for more than `ms` milliseconds (by opening and closing
// a writer), so a test that wrongly opens one fails instead of hanging.
class Watchdog
{
public:
    Watchdog(const QList<QByteArray>& fifos, int ms = 5000);
    ~Watchdog();
    // True when it had to free a reader.
    bool fired() const { return m_fired->load(); }

private:
    std::shared_ptr<std::atomic_bool> m_stop;
    std::shared_ptr<std::atomic_bool> m_fired;
    std::thread m_thread;
};
} // namespace FifoFixture
