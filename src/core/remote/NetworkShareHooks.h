#pragma once

#include "core/remote/NetworkShare.h"
#include "core/remote/NetworkShareError.h"
#include "core/remote/RemoteEndpoint.h"

#include <QUrl>

#include <functional>
#include <optional>

// What the store of saved connections needs of the remote sessions, installed once at
// start-up on the GUI thread by the layer that owns the session pool and its connect
// flow. Left empty, server connections can't be opened and none is ever live.
struct NetworkShareHooks {
    // The outcome of a connect: the folder to open, or the error (`canceled` when the user
    // closed a prompt).
    struct Outcome {
        std::optional<QUrl> url;
        std::optional<NetworkShareError> error;
    };
    using Done = std::function<void(const Outcome&)>;

    // Opens a saved server connection (SFTP, FTP, WebDAV, S3) with its stored secret,
    // asking the user when needed; calls `done` once, on the GUI thread.
    std::function<void(const NetworkShare& share, Done done)> connectRemote;
    // Whether the session pool holds a live session for exactly this endpoint, with a
    // server that answers.
    std::function<bool(const RemoteEndpoint& endpoint)> hasSession;
    // Closes the live session of this endpoint, if any.
    std::function<void(const RemoteEndpoint& endpoint)> disconnect;

    static NetworkShareHooks& shared();
};
