#include "FifoFixture.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest/QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool FifoFixture::make(const QByteArray& path)
{
    return ::mkfifo(path.constData(), 0644) == 0;
}

bool FifoFixture::make(const QString& path)
{
    return make(QFile::encodeName(path));
}

namespace
{
// What the kernel says the process waits in: a writer's open of a FIFO without a
// reader waits in "wait_for_partner".
QByteArray waitChannel(qint64 pid)
{
    QFile wchan(QStringLiteral("/proc/%1/wchan").arg(pid));
    return wchan.open(QIODevice::ReadOnly) ? wchan.readAll().trimmed() : QByteArray();
}
} // namespace

FifoFixture::Writer::~Writer()
{
    if (process && process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(5000);
    }
}

bool FifoFixture::Writer::stillWaiting() const
{
    return process && process->state() == QProcess::Running && waitChannel(process->processId()) == "wait_for_partner";
}

std::unique_ptr<FifoFixture::Writer> FifoFixture::startWriter(const QString& path)
{
    auto writer = std::make_unique<Writer>();
    writer->process = std::make_unique<QProcess>();
    // dd opens its output first: it waits there for a reader, then writes one block.
    writer->process->start(QStringLiteral("/usr/bin/dd"),
        { QStringLiteral("if=/dev/zero"), QStringLiteral("of=") + path, QStringLiteral("count=1"),
            QStringLiteral("status=none") });
    if (!writer->process->waitForStarted(10000))
        return nullptr;
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (writer->stillWaiting())
            return writer;
        QThread::msleep(10);
    }
    return nullptr;
}

bool FifoFixture::finishesWithin(const std::function<void()>& work, const QList<QByteArray>& fifos, int ms)
{
    QFuture<void> done = QtConcurrent::run(work);
    const QDeadlineTimer deadline(ms);
    while (!done.isFinished() && !deadline.hasExpired())
        QThread::msleep(5);
    if (done.isFinished())
        return true;
    // A reader waits in the FIFO: a writer that comes and goes frees it.
    const QDeadlineTimer freeing(10000);
    while (!done.isFinished() && !freeing.hasExpired()) {
        for (const QByteArray& fifo : fifos) {
            const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }
        QThread::msleep(5);
    }
    return false;
}

FifoFixture::Watchdog::Watchdog(const QList<QByteArray>& fifos, int ms)
    : m_stop(std::make_shared<std::atomic_bool>(false))
    , m_fired(std::make_shared<std::atomic_bool>(false))
{
    m_thread = std::thread([fifos, ms, stop = m_stop, fired = m_fired] {
        const QDeadlineTimer deadline(ms);
        while (!stop->load()) {
            if (deadline.hasExpired()) {
                // A non-blocking open for writing succeeds only while a reader has it open.
                for (const QByteArray& fifo : fifos) {
                    const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (fd >= 0) {
                        fired->store(true);
                        ::close(fd);
                    }
                }
            }
            QThread::msleep(10);
        }
    });
}

FifoFixture::Watchdog::~Watchdog()
{
    m_stop->store(true);
    m_thread.join();
}
