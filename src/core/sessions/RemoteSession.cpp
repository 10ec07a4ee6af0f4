#include "RemoteSession.h"

#include "RemotePool.h"
#include "core/base/CancelToken.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <condition_variable>
#include <mutex>

// What a waiting caller and the queue share about one call.
struct RemoteSession::Call {
    std::mutex lock;
    std::condition_variable changed;
    bool finished = false;
    bool abandoned = false; // the caller stopped waiting: skip it, or stop it
    bool cancelRequested = false; // the running client was told to cancel
    RemoteClient* client = nullptr; // the client while the body runs on it
    std::exception_ptr error;

    // Called on the queue around each run of the body.
    void setClient(RemoteClient* running)
    {
        std::lock_guard<std::mutex> guard(lock);
        client = running;
        if (client && abandoned && !cancelRequested) {
            cancelRequested = true;
            client->cancel();
        }
    }
};

RemoteSession::RemoteSession(RemoteConfig config, std::unique_ptr<RemoteClient> client, QString home)
    : m_config(std::move(config))
    , m_home(std::move(home))
    , m_client(std::move(client))
    , m_queue(std::make_unique<SerialQueue>(QStringLiteral("org.brivel.Brivel.sftp.session")))
{
}

RemoteSession::~RemoteSession()
{
    dropClient();
    // The last owner may be a task on the queue itself, which cannot wait for its own
    // thread: another thread takes the queue down once that task has returned.
    if (m_queue && m_queue->isCurrent()) {
        SerialQueue* queue = m_queue.release();
        QThreadPool::globalInstance()->start([queue] { delete queue; });
    }
}

void RemoteSession::dropClient() noexcept
{
    if (m_client) {
        m_client->close();
        m_client.reset();
    }
}

QString RemoteSession::deadlineMessage(std::chrono::milliseconds deadline)
{
    const qint64 seconds = std::max<qint64>(1, deadline.count() / 1000);
    return QCoreApplication::translate("RemoteSession",
        "Il server non ha risposto entro %n secondi: operazione interrotta. Controlla la connessione e riprova.", nullptr,
        int(seconds));
}

void RemoteSession::perform(const std::function<void(RemoteClient&)>& body, Retry retry, std::chrono::milliseconds deadline,
    std::shared_ptr<CancelToken> token)
{
    if (!token)
        token = CancelToken::current();
    auto call = std::make_shared<Call>();
    std::shared_ptr<RemoteSession> self = shared_from_this();
    m_queue->async([self, call, body, retry] {
        {
            std::lock_guard<std::mutex> guard(call->lock);
            if (call->abandoned) {
                call->finished = true;
                return;
            }
        }
        try {
            self->run(body, retry, *call);
        } catch (...) {
            call->error = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> guard(call->lock);
            call->finished = true;
        }
        call->changed.notify_all();
    });

    const auto end = std::chrono::steady_clock::now() + deadline;
    std::unique_lock<std::mutex> lock(call->lock);
    while (!call->finished) {
        const bool cancelled = token && token->isCancelled();
        const auto now = std::chrono::steady_clock::now();
        if (cancelled || now >= end) {
            call->abandoned = true;
            if (call->client && !call->cancelRequested) {
                call->cancelRequested = true;
                call->client->cancel();
            }
            if (cancelled)
                throw CancelledError();
            throw RemoteError(deadlineMessage(deadline));
        }
        // Cancellation has no wake-up of its own: look at the token ten times a second.
        call->changed.wait_for(lock, std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(100), end - now));
    }
    if (call->error)
        std::rethrow_exception(call->error);
}

void RemoteSession::runOnce(const std::function<void(RemoteClient&)>& body, Call& call)
{
    if (!m_client)
        m_client = RemotePool::makeClient(m_config);
    call.setClient(m_client.get());
    try {
        body(*m_client);
    } catch (...) {
        call.setClient(nullptr);
        throw;
    }
    call.setClient(nullptr);
}

void RemoteSession::run(const std::function<void(RemoteClient&)>& body, Retry retry, Call& call)
{
    std::exception_ptr first;
    try {
        runOnce(body, call);
        return;
    } catch (const CancelledError&) {
        first = std::current_exception();
    } catch (const AppError&) {
        first = std::current_exception();
    }
    // A client told to cancel stays cancelled: the next call gets a new one.
    if (call.cancelRequested) {
        dropClient();
        std::rethrow_exception(first);
    }
    bool cancelledByClient = false;
    try {
        std::rethrow_exception(first);
    } catch (const CancelledError&) {
        cancelledByClient = true;
    } catch (...) {
    }
    if (cancelledByClient || !m_client || m_client->isAlive())
        std::rethrow_exception(first);
    // A dead connection is dropped either way: the next call starts on a new one.
    dropClient();
    if (retry == Retry::never)
        std::rethrow_exception(first);
    try {
        runOnce(body, call);
    } catch (...) {
        if (call.cancelRequested)
            dropClient();
        throw;
    }
}

void RemoteSession::closeLater()
{
    std::shared_ptr<RemoteSession> self = shared_from_this();
    m_queue->async([self] { self->dropClient(); });
}

void RemoteSession::close()
{
    m_queue->sync([this] { dropClient(); });
}
