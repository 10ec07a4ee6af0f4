#include "RemoteSession.h"

#include "RemotePool.h"
#include "core/base/CancelToken.h"
#include "core/base/CountText.h"
#include "core/remote/CurlSession.h"
#include "core/remote/RemoteActivity.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <curl/curl.h>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
// How long a lane with nothing to do waits for work before it ends.
constexpr std::chrono::seconds kIdleLane { 10 };

// One call: what its caller and the lane that runs it share. Guarded by the core's lock,
// except `lastActivity`, which the running client's notes set.
struct Call {
    std::function<void(RemoteClient&)> body;
    RemoteSession::Retry retry = RemoteSession::Retry::never;
    bool started = false;
    bool finished = false;
    bool abandoned = false; // the caller stopped waiting: skip it, or stop it
    bool cancelRequested = false; // the running client was told to cancel
    RemoteClient* client = nullptr; // the client while the body runs on it
    std::exception_ptr error;
    std::atomic<qint64> lastActivity { 0 }; // ms: submitted, started, or data last noted
    std::condition_variable changed;
};

// One thread of the session with the client it runs calls on.
struct Lane {
    std::unique_ptr<RemoteClient> client; // used by the lane's thread only
    std::shared_ptr<Call> running;
    bool retired = false; // its call was given up: it ends once that call returns
};
} // namespace

struct RemoteSession::Core {
    RemoteConfig config;
    mutable std::mutex lock;
    std::condition_variable work; // lanes wait here for calls
    std::deque<std::shared_ptr<Call>> pending;
    std::vector<std::shared_ptr<Lane>> lanes;
    std::unique_ptr<RemoteClient> spare; // a client no lane holds, kept for the next lane
    bool closing = false;
    // A client of the session found its connection dead; cleared by the next client made.
    bool connectionDied = false;
    // The server is out of reach: no new connection could be made after one died, or a
    // libcurl client found nothing answering. Cleared by the next call that succeeds.
    bool unreachable = false;
    qint64 lastSuccessMs = 0; // when a call last succeeded (RemoteActivity::nowMs)
    std::function<void()> onReachabilityChanged;

    // Under the lock: wakes an idle lane for the pending calls, or starts one when every
    // lane is busy with a call that has been quiet for a while.
    void balance(const std::shared_ptr<Core>& self)
    {
        if (pending.empty())
            return;
        const qint64 now = RemoteActivity::nowMs();
        int active = 0;
        bool idle = false;
        bool allQuiet = true;
        for (const auto& lane : lanes) {
            if (lane->retired)
                continue;
            ++active;
            if (!lane->running)
                idle = true;
            else if (now - lane->running->lastActivity.load() < handoffAfter.count())
                allQuiet = false;
        }
        if (idle) {
            work.notify_all();
            return;
        }
        if (active == 0 || (allQuiet && active < maxLanes))
            startLane(self);
    }

    void startLane(const std::shared_ptr<Core>& self)
    {
        auto lane = std::make_shared<Lane>();
        lane->client = std::move(spare);
        lanes.push_back(lane);
        // The lane holds the core: a session dropped meanwhile never pulls it away.
        std::thread([self, lane] { self->runLane(lane); }).detach();
    }

    // Under the lock: the caller gives its call up.
    void abandon(const std::shared_ptr<Call>& call, const std::shared_ptr<Core>& self)
    {
        call->abandoned = true;
        if (!call->started) {
            pending.erase(std::remove(pending.begin(), pending.end(), call), pending.end());
            return;
        }
        for (const auto& lane : lanes) {
            if (lane->running == call)
                lane->retired = true;
        }
        if (call->client && !call->cancelRequested) {
            call->cancelRequested = true;
            call->client->cancel();
        }
        balance(self);
    }

    // Under the lock, from the lane: the body starts or stops running on `client`.
    void setClient(Call& call, RemoteClient* client)
    {
        call.client = client;
        if (client && call.abandoned && !call.cancelRequested) {
            call.cancelRequested = true;
            client->cancel();
        }
    }

    void dropClient(Lane& lane) noexcept
    {
        if (lane.client) {
            lane.client->close();
            lane.client.reset();
        }
    }

    // Under the lock: whether a call of the session other than `call` received data or
    // succeeded after `sinceMs`.
    bool answeredSince(qint64 sinceMs, const std::shared_ptr<Call>& call) const
    {
        if (lastSuccessMs > sinceMs)
            return true;
        return std::any_of(lanes.cbegin(), lanes.cend(), [&](const std::shared_ptr<Lane>& lane) {
            return !lane->retired && lane->running && lane->running != call && lane->running->lastActivity.load() > sinceMs;
        });
    }

    // When a request that stalls now began to stall.
    static qint64 stallStartMs()
    {
        return RemoteActivity::nowMs() - qint64(std::chrono::milliseconds(CurlSession::stallTime()).count());
    }

    // Not under the lock: whether a call of the session other than the one `lane` runs
    // received data or succeeded after `sinceMs`.
    bool heardFromSince(qint64 sinceMs, const Lane& lane) const
    {
        std::lock_guard<std::mutex> guard(lock);
        return answeredSince(sinceMs, lane.running);
    }

    // Not under the lock: tells the change, if any, once it is made.
    void setUnreachable(bool value)
    {
        std::function<void()> tell;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (unreachable == value)
                return;
            unreachable = value;
            tell = onReachabilityChanged;
        }
        if (tell)
            tell();
    }

    void runOnce(Lane& lane, Call& call)
    {
        // A connection its client knows to be gone is not tried: the call goes on a new one.
        if (lane.client && lane.client->connectionLost())
            dropClient(lane);
        if (!lane.client) {
            try {
                lane.client = RemotePool::makeClient(config);
            } catch (const CancelledError&) {
                throw;
            } catch (const AppError&) {
                // After a connection of the session died, a new one that can't be made means
                // the server is out of reach (stopped, or gone from the network); an extra
                // lane that can't connect while the others work says nothing of the kind.
                bool died = false;
                {
                    std::lock_guard<std::mutex> guard(lock);
                    died = connectionDied;
                }
                if (died)
                    setUnreachable(true);
                throw;
            }
            std::lock_guard<std::mutex> guard(lock);
            connectionDied = false;
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            setClient(call, lane.client.get());
        }
        const RemoteActivity::Scope watch(&call.lastActivity);
        try {
            call.body(*lane.client);
        } catch (...) {
            std::lock_guard<std::mutex> guard(lock);
            setClient(call, nullptr);
            throw;
        }
        std::lock_guard<std::mutex> guard(lock);
        setClient(call, nullptr);
    }

    bool wasCancelled(const Call& call) const
    {
        std::lock_guard<std::mutex> guard(lock);
        return call.cancelRequested;
    }

    // Runs the body, replacing a client whose connection died and retrying as allowed.
    void run(Lane& lane, Call& call)
    {
        std::exception_ptr first;
        try {
            runOnce(lane, call);
            succeeded();
            return;
        } catch (const CancelledError&) {
            first = std::current_exception();
        } catch (const AppError&) {
            first = std::current_exception();
        }
        // A client told to cancel stays cancelled: the next call gets a new one.
        if (wasCancelled(call)) {
            dropClient(lane);
            std::rethrow_exception(first);
        }
        bool cancelledByClient = false;
        try {
            std::rethrow_exception(first);
        } catch (const CancelledError&) {
            cancelledByClient = true;
        } catch (const CurlFailure& failure) {
            // A libcurl client connects for its requests: one the server refused, or that
            // found nothing answering at the address, means the server is out of reach. So
            // does a request that stalled for the whole stall time (a server that trickles
            // a few bytes a second, or none), unless another call heard from it meanwhile.
            if (failure.code() == CURLE_COULDNT_CONNECT)
                setUnreachable(true);
            else if (failure.code() == CURLE_OPERATION_TIMEDOUT && !heardFromSince(stallStartMs(), lane))
                setUnreachable(true);
        } catch (...) {
        }
        if (cancelledByClient || !lane.client || lane.client->isAlive())
            std::rethrow_exception(first);
        // A dead connection is dropped either way: the next call starts on a new one.
        {
            std::lock_guard<std::mutex> guard(lock);
            connectionDied = true;
        }
        dropClient(lane);
        if (call.retry == Retry::never)
            std::rethrow_exception(first);
        try {
            runOnce(lane, call);
        } catch (...) {
            if (wasCancelled(call))
                dropClient(lane);
            throw;
        }
        succeeded();
    }

    void succeeded()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            lastSuccessMs = RemoteActivity::nowMs();
        }
        setUnreachable(false);
    }

    void runLane(const std::shared_ptr<Lane>& lane)
    {
        std::unique_lock<std::mutex> guard(lock);
        while (!lane->retired) {
            if (pending.empty()) {
                if (closing)
                    break;
                const bool woken = work.wait_for(guard, kIdleLane, [&] { return lane->retired || closing || !pending.empty(); });
                if (!woken)
                    break; // idle: the lane ends, its client stays as the spare
                continue;
            }
            const std::shared_ptr<Call> call = pending.front();
            pending.pop_front();
            call->started = true;
            call->lastActivity.store(RemoteActivity::nowMs());
            lane->running = call;
            guard.unlock();
            try {
                run(*lane, *call);
            } catch (...) {
                call->error = std::current_exception();
            }
            guard.lock();
            lane->running.reset();
            call->finished = true;
            call->changed.notify_all();
        }
        // Still under the lock that saw no work: a call submitted from now on starts a lane.
        lanes.erase(std::remove(lanes.begin(), lanes.end(), lane), lanes.end());
        std::unique_ptr<RemoteClient> client = std::move(lane->client);
        if (client && !lane->retired && !closing && !spare)
            spare = std::move(client);
        guard.unlock();
        if (client)
            client->close();
    }
};

RemoteSession::RemoteSession(RemoteConfig config, std::unique_ptr<RemoteClient> client, QString home)
    : m_core(std::make_shared<Core>())
    , m_home(std::move(home))
{
    m_core->config = std::move(config);
    m_core->spare = std::move(client);
}

RemoteSession::~RemoteSession()
{
    closeLater();
}

void RemoteSession::setOnReachabilityChanged(std::function<void()> changed)
{
    std::lock_guard<std::mutex> guard(m_core->lock);
    m_core->onReachabilityChanged = std::move(changed);
}

bool RemoteSession::isReachable() const
{
    std::lock_guard<std::mutex> guard(m_core->lock);
    return !m_core->unreachable;
}

const RemoteConfig& RemoteSession::config() const
{
    return m_core->config;
}

QString RemoteSession::deadlineMessage(std::chrono::milliseconds stall)
{
    const qint64 seconds = std::max<qint64>(1, stall.count() / 1000);
    return CountText::of(seconds,
        QCoreApplication::translate("RemoteSession",
            "Il server non ha risposto entro %1 secondo: operazione interrotta. Controlla la connessione e riprova."),
        QCoreApplication::translate("RemoteSession",
            "Il server non ha risposto entro %1 secondi: operazione interrotta. Controlla la connessione e riprova."));
}

void RemoteSession::perform(const std::function<void(RemoteClient&)>& body, Retry retry, std::chrono::milliseconds stall,
    std::shared_ptr<CancelToken> token)
{
    if (!token)
        token = CancelToken::current();
    const std::shared_ptr<Core> core = m_core;
    auto call = std::make_shared<Call>();
    call->body = body;
    call->retry = retry;
    call->lastActivity.store(RemoteActivity::nowMs());

    std::unique_lock<std::mutex> guard(core->lock);
    core->pending.push_back(call);
    core->balance(core);
    while (!call->finished) {
        const qint64 now = RemoteActivity::nowMs();
        // A call still in line moves as long as the calls of the session move.
        if (!call->started) {
            for (const auto& lane : core->lanes) {
                if (!lane->retired && lane->running)
                    call->lastActivity.store(std::max(call->lastActivity.load(), lane->running->lastActivity.load()));
            }
        }
        const bool cancelled = token && token->isCancelled();
        const qint64 quiet = now - call->lastActivity.load();
        if (cancelled || quiet >= stall.count()) {
            core->abandon(call, core);
            if (cancelled)
                throw CancelledError();
            // Nothing of the session moved for the whole wait: the server stopped answering
            // (frozen, or cut off without a word), and is as out of reach as one that is
            // gone. A lane still moving, or a call that succeeded meanwhile, says otherwise.
            const bool answering = core->answeredSince(now - stall.count(), call);
            guard.unlock();
            if (!answering)
                core->setUnreachable(true);
            throw RemoteError(deadlineMessage(stall));
        }
        // A running call that went quiet hands the waiting ones a lane of their own.
        core->balance(core);
        // Cancellation and quiet have no wake-up of their own: look ten times a second.
        call->changed.wait_for(guard, std::chrono::milliseconds(std::clamp<qint64>(stall.count() - quiet, 1, 100)));
    }
    guard.unlock();
    if (call->error)
        std::rethrow_exception(call->error);
}

void RemoteSession::closeLater()
{
    std::unique_ptr<RemoteClient> spare;
    {
        std::lock_guard<std::mutex> guard(m_core->lock);
        m_core->closing = true;
        spare = std::move(m_core->spare);
        m_core->work.notify_all();
    }
    // Saying goodbye to a server that stopped answering may take a while: never here.
    if (spare)
        std::thread([client = std::shared_ptr<RemoteClient>(std::move(spare))] { client->close(); }).detach();
}
