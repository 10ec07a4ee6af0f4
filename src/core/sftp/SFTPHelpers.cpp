#include "core/sftp/SFTPHelpers.h"

#include "core/base/SideBySide.h"
#include "core/remote/TreeReport.h"
#include "core/sftp/SFTPClient.h"
#include "platform/FileOps.h"

#include <QScopeGuard>

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <algorithm>
#include <system_error>
#include <thread>

namespace
{
std::atomic<long long> g_helperWaitMs { 5000 };
} // namespace

int SFTPHelpers::RemoteHandle::reset()
{
    int rc = 0;
    if (handle)
        rc = libssh2_sftp_close_handle(handle);
    handle = nullptr;
    return rc;
}

// ---------------------------------------------------------------------------------------
// The ranges of one file

SFTPHelpers::Parallel::Parallel(QString name_, QString localPath_, int fd_, bool writing_, qint64 size)
    : name(std::move(name_))
    , localPath(std::move(localPath_))
    , fd(fd_)
    , writing(writing_)
    , ranges(split(size))
{
}

bool SFTPHelpers::Parallel::take(qint64* from, qint64* to)
{
    if (stop)
        return false;
    const size_t i = next.fetch_add(1);
    if (i >= ranges.size())
        return false;
    *from = ranges[i].first;
    *to = ranges[i].second;
    return true;
}

void SFTPHelpers::Parallel::check() const
{
    if (stop || owner->isCancelled())
        throw SFTPClient::Cancelled();
}

void SFTPHelpers::Parallel::stepped(const SFTPClient* stream, qint64 n) const
{
    for (qint64 left = n; left > 0; left -= SFTPClient::chunkSize) {
        owner->throttle(std::min(left, SFTPClient::chunkSize));
        check();
    }
    if (stream == owner && report)
        report();
}

void SFTPHelpers::Parallel::failWith(std::exception_ptr e)
{
    std::lock_guard guard(lock);
    if (!error)
        error = std::move(e);
    stop = true;
    wake.notify_all();
}

// The size was checked against maxFileSize; still, no step here can overflow.
std::vector<std::pair<qint64, qint64>> SFTPHelpers::Parallel::split(qint64 size)
{
    const qint64 count = 4 * SFTPClient::parallelStreams;
    const qint64 unit = SFTPClient::chunkSize;
    size = std::max<qint64>(size, 0);
    qint64 piece = std::max<qint64>(size / count + (size % count != 0 ? 1 : 0), 8 * 1024 * 1024);
    piece = piece / unit * unit + (piece % unit != 0 ? unit : 0);
    std::vector<std::pair<qint64, qint64>> ranges;
    for (qint64 from = 0; from < size;) {
        const qint64 to = piece > size - from ? size : from + piece;
        ranges.emplace_back(from, to);
        from = to;
    }
    if (ranges.empty())
        ranges.emplace_back(0, -1);
    ranges.back().second = -1;
    return ranges;
}

// ---------------------------------------------------------------------------------------
// The files of a folder

void SFTPHelpers::RelayFiles::push(Item item)
{
    std::lock_guard guard(lock);
    waiting.push_back(std::move(item));
    wake.notify_one();
}

std::optional<SFTPHelpers::RelayFiles::Item> SFTPHelpers::RelayFiles::take(bool wait)
{
    std::unique_lock guard(lock);
    while (wait && waiting.empty() && !walked && !stop)
        wake.wait_for(guard, std::chrono::milliseconds(100));
    if (stop || waiting.empty())
        return std::nullopt;
    Item item = std::move(waiting.front());
    waiting.pop_front();
    ++busy;
    return item;
}

void SFTPHelpers::RelayFiles::fail(const QString& from, const QString& message)
{
    std::lock_guard guard(lock);
    failed.emplace_back(from, message);
}

void SFTPHelpers::RelayFiles::done(const Item& item, const QString* failure)
{
    std::lock_guard guard(lock);
    --busy;
    if (failure)
        failed.emplace_back(item.from, *failure);
    wake.notify_all();
}

void SFTPHelpers::RelayFiles::leave(const Item& item)
{
    std::lock_guard guard(lock);
    --busy;
    left.append(item.from);
    wake.notify_all();
}

void SFTPHelpers::RelayFiles::endWalk()
{
    std::lock_guard guard(lock);
    walked = true;
    wake.notify_all();
}

ProgressHandler SFTPHelpers::RelayFiles::counter(qint64& last)
{
    return [this, &last](const TransferProgress& p) {
        if (p.done < last || p.done == 0)
            last = 0;
        moved += p.done - last;
        last = p.done;
    };
}

// ---------------------------------------------------------------------------------------
// The helpers

SFTPHelpers::SFTPHelpers(SFTPClient& owner)
    : m_owner(owner)
{
}

SFTPHelpers::~SFTPHelpers() = default;

void SFTPHelpers::closeAll() noexcept
{
    for (Helper& helper : m_helpers) {
        if (helper.client)
            helper.client->close();
    }
    m_helpers.clear();
}

size_t SFTPHelpers::prepare()
{
    if (m_helpers.empty())
        m_helpers.resize(size_t(SFTPClient::parallelStreams - 1));
    return m_helpers.size();
}

int SFTPHelpers::openCount() const
{
    return int(std::count_if(m_helpers.begin(), m_helpers.end(), [](const Helper& h) { return h.client && h.client->isOpen(); }));
}

SFTPClient* SFTPHelpers::client(Helper& helper)
{
    if (helper.client && helper.client->isOpen())
        return helper.client.get();
    helper.client.reset();
    if (helper.unusable)
        return nullptr;
    auto client = std::make_unique<SFTPClient>();
    // Only the very key the owner's check accepted: nothing is sent to another.
    const QByteArray accepted = m_owner.m_connection.acceptedHostKey();
    client->m_connection.verifyHostKey = [accepted](int, const QByteArray& key, const QString&) {
        if (key != accepted)
            throw SFTPClient::Failure(QStringLiteral("La chiave host del server è cambiata."));
    };
    // A server may accept a connection and then leave it unanswered: the transfer goes on
    // with the connections that are ready, a helper not ready within wait() is dropped,
    // and one still signing in when the work is done is stopped (stopSignIns()).
    client->m_connection.setTimeout(std::min(wait(), m_owner.m_connection.timeout()));
    SSH2Connection* signingIn = &client->m_connection;
    {
        std::lock_guard guard(m_signInLock);
        if (m_signInsStopped)
            return nullptr;
        m_signingIn.push_back(signingIn);
    }
    bool opened = true;
    try {
        client->open(m_owner.m_host, m_owner.m_port, m_owner.m_credentials, false);
    } catch (...) {
        opened = false;
    }
    bool stopped = false;
    {
        std::lock_guard guard(m_signInLock);
        m_signingIn.erase(std::find(m_signingIn.begin(), m_signingIn.end(), signingIn));
        stopped = m_signInsStopped;
    }
    if (!opened) {
        // A server that allows fewer connections, or a sign-in that fails now: the
        // transfer goes on without this stream. One stopped because nothing was left to
        // do may serve the next transfer.
        helper.unusable = !stopped;
        return nullptr;
    }
    client->m_connection.setTimeout(m_owner.m_connection.timeout());
    // A helper signs in once and opens no helpers of its own.
    client->m_credentials = {};
    client->m_host.clear();
    helper.client = std::move(client);
    return helper.client.get();
}

void SFTPHelpers::allowSignIns()
{
    std::lock_guard guard(m_signInLock);
    m_signInsStopped = false;
}

void SFTPHelpers::stopSignIns() noexcept
{
    std::lock_guard guard(m_signInLock);
    m_signInsStopped = true;
    for (SSH2Connection* connection : m_signingIn)
        connection->abort();
}

std::chrono::milliseconds SFTPHelpers::wait()
{
    return std::chrono::milliseconds(g_helperWaitMs.load());
}

void SFTPHelpers::setWait(std::chrono::milliseconds wait)
{
    g_helperWaitMs = std::max<long long>(1, wait.count());
}

std::pair<SFTPClient*, SFTPClient*> SFTPHelpers::pair(SFTPClient& destination, size_t index)
{
    if (&destination == &m_owner) {
        SFTPClient* helper = client(m_helpers[index]);
        return { helper, helper };
    }
    // Each sign-in is a few round trips and the server's own check of the credentials: the
    // two overlap, so a pair is ready in the time of one.
    SFTPClient* from = nullptr;
    SFTPClient* to = nullptr;
    runSideBySide(
        [this, &from, index] {
            try {
                from = client(m_helpers[index]);
            } catch (...) {
                from = nullptr;
            }
            return from != nullptr;
        },
        [&destination, &to, index] {
            try {
                SFTPHelpers& other = destination.m_helpers;
                to = other.client(other.m_helpers[index]);
            } catch (...) {
                to = nullptr; // out of memory: the pair is not used
            }
        });
    if (!from || !to)
        return { nullptr, nullptr };
    return { from, to };
}

void SFTPHelpers::runParallel(
    Parallel& job, const QString& path, LIBSSH2_SFTP_HANDLE* handle, const std::function<void(qint64)>& moved)
{
    job.owner = &m_owner;
    qint64 reported = 0;
    job.report = [&] {
        const qint64 now = job.moved.load();
        if (now > reported)
            moved(now - reported);
        reported = now;
    };
    // The path as the protocol carries it: a name that is not UTF-8 keeps its own bytes.
    const QByteArray p = FileOps::pathBytes(path);
    // The upload's file is the one this client created: the other streams only write into it.
    auto openHandle = [&p, writing = job.writing](SFTPClient& client) {
        if (writing)
            return client.openTimed(p, LIBSSH2_FXF_WRITE, 0);
        return libssh2_sftp_open_ex(client.m_sftp, p.constData(), unsigned(p.size()), LIBSSH2_FXF_READ, 0, LIBSSH2_SFTP_OPENFILE);
    };
    auto move = [&job](SFTPClient& client, LIBSSH2_SFTP_HANDLE* h, qint64 from, qint64 to) {
        if (job.writing)
            client.writeRange(job, h, from, to);
        else
            client.readRange(job, h, from, to);
    };
    prepare();
    allowSignIns();
    std::vector<std::thread> threads;
    auto joinAll = qScopeGuard([&] {
        job.stop = true;
        stopSignIns();
        for (std::thread& thread : threads)
            thread.join();
    });
    for (Helper& helper : m_helpers) {
        if (helper.unusable)
            continue;
        {
            std::lock_guard guard(job.lock);
            ++job.running;
        }
        auto work = [this, &job, &helper, &openHandle, &move] {
            try {
                SFTPClient* stream = job.workLeft() ? client(helper) : nullptr;
                if (stream && job.workLeft()) {
                    RemoteHandle own(openHandle(*stream));
                    if (!own.handle) {
                        // The connection no longer serves: the other streams do the work.
                        stream->close();
                        helper.unusable = true;
                    } else {
                        qint64 from = 0;
                        qint64 to = 0;
                        while (job.take(&from, &to))
                            move(*stream, own.handle, from, to);
                        if (own.reset() != 0 && job.writing)
                            stream->fail(QStringLiteral("Scrittura di %1 fallita").arg(job.name));
                    }
                }
            } catch (...) {
                job.failWith(std::current_exception());
            }
            std::lock_guard guard(job.lock);
            --job.running;
            job.wake.notify_all();
        };
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            std::lock_guard guard(job.lock);
            --job.running; // no thread to spare: this stream is left out
        }
    }

    try {
        qint64 from = 0;
        qint64 to = 0;
        while (job.take(&from, &to))
            move(m_owner, handle, from, to);
        // Every range is taken: a stream still signing in has nothing to do.
        stopSignIns();
        for (;;) {
            {
                std::unique_lock guard(job.lock);
                if (job.error || job.running == 0)
                    break;
                job.wake.wait_for(guard, std::chrono::milliseconds(50));
            }
            job.report();
        }
    } catch (...) {
        // A stream that stopped because another failed must not hide that failure.
        job.failWith(std::current_exception());
    }
    joinAll.dismiss();
    if (job.error) {
        job.stop = true;
        stopSignIns();
    }
    for (std::thread& thread : threads)
        thread.join();
    if (job.error)
        std::rethrow_exception(job.error);
    job.report();
}

// ---------------------------------------------------------------------------------------
// Folders of many files

SFTPHelpers::Spread SFTPHelpers::spreadFiles(RelayFiles& files, const std::function<void(const ProgressHandler&)>& walk,
    const FileCopy& copy, const QString& title, const QString& name, const ProgressHandler& progress, SFTPClient* destination)
{
    // Each file is a few round trips to the server (open, read or write, close, and for an
    // upload the rename), so a folder of small files waits on the server far more than it
    // moves bytes: several files at once, one per connection, keep every connection busy.
    SFTPClient& self = m_owner;
    SFTPClient& to = destination ? *destination : self;
    const bool same = &to == &self;
    SFTPHelpers& toHelpers = to.m_helpers;
    prepare();
    if (!same)
        toHelpers.prepare();
    m_spreading = true;
    auto spreadEnds = qScopeGuard([this] { m_spreading = false; });
    allowSignIns();
    toHelpers.allowSignIns();
    qint64 published = -1;
    auto publish = [&] {
        const qint64 moved = files.moved.load();
        if (progress && moved != published)
            progress(TransferProgress { title, name, moved, 0 });
        published = moved;
    };
    std::vector<SFTPClient*> opened(m_helpers.size() * 2, nullptr); // to cancel them when the transfer stops
    std::mutex openedLock;
    std::vector<std::thread> streams;
    auto joinStreams = [&] {
        stopSignIns();
        toHelpers.stopSignIns();
        for (std::thread& stream : streams)
            stream.join();
        streams.clear();
    };
    // A transfer that stops early (cancelled, or its own connection gone) stops every stream.
    auto stopStreams = [&] {
        files.stop = true;
        {
            std::lock_guard guard(files.lock);
            files.wake.notify_all();
        }
        {
            std::lock_guard guard(openedLock);
            for (SFTPClient* client : opened) {
                if (client)
                    client->cancel();
            }
        }
        joinStreams();
        // A cancelled client serves nothing more: the next transfer signs in afresh.
        for (size_t i = 0; i < m_helpers.size(); ++i) {
            if (opened[2 * i])
                m_helpers[i].client.reset();
            if (!same && opened[2 * i + 1])
                toHelpers.m_helpers[i].client.reset();
        }
    };
    auto stopEarly = qScopeGuard(stopStreams);
    for (size_t i = 0; i < m_helpers.size(); ++i) {
        auto work = [this, &to, same, &files, &copy, &opened, &openedLock, i] {
            SFTPClient* from = nullptr;
            SFTPClient* into = nullptr;
            try {
                if (same)
                    from = into = client(m_helpers[i]);
                else
                    std::tie(from, into) = pair(to, i);
            } catch (...) {
                from = nullptr; // out of memory: the others do the work
            }
            if (!from || !into)
                return;
            {
                std::lock_guard guard(openedLock);
                opened[2 * i] = from;
                opened[2 * i + 1] = into;
            }
            qint64 last = 0;
            const ProgressHandler count = files.counter(last);
            while (std::optional<RelayFiles::Item> item = files.take(true)) {
                try {
                    copy(*from, *into, *item, count);
                    files.done(*item, nullptr);
                } catch (const CancelledError&) {
                    files.leave(*item); // the transfer stopped under it: not copied
                    return;
                } catch (const AppError& error) {
                    files.done(*item, &error.message());
                    // A connection that no longer serves takes no more files: the others go on.
                    if (!from->isAlive() || !into->isAlive())
                        return;
                } catch (...) {
                    const QString message = QStringLiteral("Errore sconosciuto.");
                    files.done(*item, &message);
                    return;
                }
            }
        };
        try {
            streams.emplace_back(work);
        } catch (const std::system_error&) {
            break; // no thread to spare: the others do the work
        }
    }

    // This thread walks (listing, and making folders), then copies files too, and reports
    // the bytes all streams have moved.
    walk([&](const TransferProgress&) { publish(); });
    files.endWalk();
    qint64 last = 0;
    const ProgressHandler count = files.counter(last);
    const ProgressHandler mine = [&](const TransferProgress& p) {
        count(p);
        publish();
    };
    Spread result;
    for (;;) {
        self.checkCancel();
        to.checkCancel();
        if (std::optional<RelayFiles::Item> item = files.take(false)) {
            try {
                copy(self, to, *item, mine);
                files.done(*item, nullptr);
            } catch (const CancelledError&) {
                files.leave(*item);
                throw;
            } catch (const AppError& error) {
                files.done(*item, &error.message());
                if (!self.isAlive() || !to.isAlive()) {
                    // The connection is gone: what waits is left, and said so; each stream
                    // still serving finishes the file it holds (a stream cancelled now
                    // would leave it unfinished), and removes what a failed upload left.
                    std::unique_lock guard(files.lock);
                    files.stop = true;
                    files.wake.notify_all();
                    for (const RelayFiles::Item& waiting : files.waiting)
                        result.left.append(waiting.from);
                    files.waiting.clear();
                    while (files.busy > 0) {
                        files.wake.wait_for(guard, std::chrono::milliseconds(50));
                        guard.unlock();
                        publish();
                        self.checkCancel(); // a cancel stops the streams (stopEarly)
                        to.checkCancel();
                        guard.lock();
                    }
                    break;
                }
            }
            continue;
        }
        std::unique_lock guard(files.lock);
        if (files.waiting.empty() && files.busy == 0)
            break;
        files.wake.wait_for(guard, std::chrono::milliseconds(50));
        guard.unlock();
        publish();
    }
    // Nothing is left: the streams end by themselves, a sign-in still under way is stopped.
    stopEarly.dismiss();
    joinStreams();
    publish();
    result.failed = std::move(files.failed);
    result.left += files.left;
    result.stranded = removeStranded(to);
    return result;
}

void SFTPHelpers::tellFailures(const std::optional<RemotePartial>& walkFailures, const Spread& spread,
    const std::function<QString(const QString& path)>& shown)
{
    // The walk's failures and the files' are counted together, each item named once.
    TreeReport report;
    if (walkFailures)
        report.take(*walkFailures);
    for (const auto& [path, reason] : spread.failed)
        report.failed(shown(path), reason);
    for (const QString& path : spread.left)
        report.left(shown(path));
    if (!spread.stranded.isEmpty())
        report.tell(RemoteClient::strandedText(spread.stranded));
    report.throwIfAny();
}

QStringList SFTPHelpers::removeStranded(SFTPClient& writer)
{
    std::vector<SFTPClient*> clients { &writer };
    for (Helper& helper : writer.m_helpers.m_helpers) {
        if (helper.client)
            clients.push_back(helper.client.get());
    }
    QStringList stranded;
    for (SFTPClient* client : clients)
        stranded += client->takeStranded();
    QStringList stay;
    for (const QString& temp : std::as_const(stranded)) {
        if (std::none_of(clients.begin(), clients.end(), [&temp](SFTPClient* client) { return client->removeTemporary(temp); }))
            stay.append(temp);
    }
    return stay;
}
