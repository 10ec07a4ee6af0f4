#pragma once

#include "core/remote/RemoteClient.h"
#include "core/remote/RemoteConfig.h"
#include "platform/SerialQueue.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class CancelToken;

// One live connection to one server, shared by every pane that browses it. Every call of
// its own client runs on its serial queue, one at a time; callers wait for the result on
// their own (never the GUI) thread. The configuration (secret included) stays for the
// session's life: replacement clients and the clients of transfers and remote editing
// are all made from it.
class RemoteSession final : public std::enable_shared_from_this<RemoteSession>
{
public:
    RemoteSession(RemoteConfig config, std::unique_ptr<RemoteClient> client, QString home);
    ~RemoteSession();
    RemoteSession(const RemoteSession&) = delete;
    RemoteSession& operator=(const RemoteSession&) = delete;

    const RemoteConfig& config() const { return m_config; }
    const QString& home() const { return m_home; }

    // Whether an operation may run a second time after the connection died under it:
    // reading (list, info, download) may; changing (rename, delete, upload, new folder)
    // may not, since the first run may have done its work before the answer was lost.
    enum class Retry { idempotent, never };

    // Runs `body` on the session's client, on the session's queue, and waits for it. A
    // client whose connection died is replaced, and an idempotent body runs once more.
    // Cancelling `token` (by default the calling thread's CancelToken::current()) ends
    // the wait at once (CancelledError) and stops the running call soon after; past
    // `deadline` the wait ends with an Italian RemoteError. Otherwise throws what the
    // body throws, or the error of making a client.
    void perform(const std::function<void(RemoteClient&)>& body, Retry retry, std::chrono::milliseconds deadline,
        std::shared_ptr<CancelToken> token = {});

    // The same for a body with a result. Bodies may outlive a caller that stopped waiting:
    // they capture by value.
    template <typename R, typename F>
    R call(F body, Retry retry, std::chrono::milliseconds deadline, std::shared_ptr<CancelToken> token = {})
    {
        auto result = std::make_shared<std::optional<R>>();
        perform([result, body](RemoteClient& client) { *result = body(client); }, retry, deadline, std::move(token));
        return std::move(**result);
    }

    // Closes the client once the calls already queued have run; does not wait.
    void closeLater();
    // Closes the client and waits for it (never on the GUI thread).
    void close();

    // The text of a call given up at its deadline.
    static QString deadlineMessage(std::chrono::milliseconds deadline);

private:
    struct Call;
    // On the queue: makes a client when there is none, runs the body, retries as allowed.
    void run(const std::function<void(RemoteClient&)>& body, Retry retry, Call& call);
    void runOnce(const std::function<void(RemoteClient&)>& body, Call& call);
    void dropClient() noexcept;

    RemoteConfig m_config;
    QString m_home;
    std::unique_ptr<RemoteClient> m_client; // used on the queue only
    std::unique_ptr<SerialQueue> m_queue;
};
