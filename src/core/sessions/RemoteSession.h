#pragma once

#include "core/remote/RemoteClient.h"
#include "core/remote/RemoteConfig.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class CancelToken;

// One live connection to one server, shared by every pane that browses it. Its calls run
// one at a time on the session's own client, on a thread of the session (a lane), and
// the caller waits on its own (never the GUI) thread. A call that stops making progress
// never holds the others: once the running call has been quiet for a moment, a waiting
// call gets a lane and a connection of its own (at most a few at once), and a call the
// caller gave up leaves its lane and connection behind to end on their own. Extra lanes
// end when idle; the last client is kept for the next call. The configuration (secret
// included) stays for the session's life: every client of this server is made from it.
class RemoteSession final
{
public:
    RemoteSession(RemoteConfig config, std::unique_ptr<RemoteClient> client, QString home);
    ~RemoteSession();
    RemoteSession(const RemoteSession&) = delete;
    RemoteSession& operator=(const RemoteSession&) = delete;

    const RemoteConfig& config() const;
    const QString& home() const { return m_home; }

    // Whether an operation may run a second time after the connection died under it:
    // reading (list, info, download) may; changing (rename, delete, upload, new folder)
    // may not, since the first run may have done its work before the answer was lost.
    enum class Retry { idempotent, never };

    // Runs `body` on a client of the session and waits for it. A client whose connection
    // died is replaced, and an idempotent body runs once more. Cancelling `token` (by
    // default the calling thread's CancelToken::current()) ends the wait at once
    // (CancelledError) and stops the running call soon after; once the call has made no
    // progress for `stall` (no reply data noted, RemoteActivity) the wait ends with an
    // Italian RemoteError. Otherwise throws what the body throws, or the error of making
    // a client.
    void perform(const std::function<void(RemoteClient&)>& body, Retry retry, std::chrono::milliseconds stall,
        std::shared_ptr<CancelToken> token = {});

    // The same for a body with a result. Bodies may outlive a caller that stopped waiting:
    // they capture by value.
    template <typename R, typename F>
    R call(F body, Retry retry, std::chrono::milliseconds stall, std::shared_ptr<CancelToken> token = {})
    {
        auto result = std::make_shared<std::optional<R>>();
        perform([result, body](RemoteClient& client) { *result = body(client); }, retry, stall, std::move(token));
        return std::move(**result);
    }

    // Whether the server answers: false once a connection of the session died and no new
    // one could be made, a libcurl client found nothing answering at the server's
    // address, or a call was given up after `stall` while nothing else of the session
    // moved (a frozen server); true again after the next call that succeeds. The session and its
    // configuration stay meanwhile, so that work waiting for the server (an edit to send)
    // gets there once it is back.
    bool isReachable() const;
    // Called on a thread of the session each time isReachable() changes.
    void setOnReachabilityChanged(std::function<void()> changed);

    // Closes the clients once the calls already queued have run; does not wait.
    void closeLater();

    // The text of a call given up after `stall` without progress.
    static QString deadlineMessage(std::chrono::milliseconds stall);

    // How long the running call may be quiet before a waiting call gets a lane of its
    // own, and how many lanes may run at once.
    static constexpr std::chrono::milliseconds handoffAfter { 2000 };
    static constexpr int maxLanes = 4;

private:
    struct Core;
    std::shared_ptr<Core> m_core;
    QString m_home;
};
