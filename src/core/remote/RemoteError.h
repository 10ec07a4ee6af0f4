#pragma once

#include "core/base/AppError.h"
#include "platform/FileOps.h"

// The remote clients' own failure: one complete Italian sentence for the user. A path or
// name in it may hold the bytes of a name that is not UTF-8 (FileOps::pathText()): they
// are shown as U+FFFD, as in a listing.
class RemoteError : public AppError
{
public:
    explicit RemoteError(const QString& message)
        : AppError(FileOps::displayPath(message))
    {
    }
};

// Marker of a remote operation the user cancelled. Catch it (or CancelledError) to tell a
// cancellation from a failure; it is never shown as a failure. The libcurl clients throw
// CurlCancelled, the SFTP client its own subclass.
class RemoteCancelError : public CancelledError
{
public:
    RemoteCancelError() = default;
    // `left`: a sentence naming what the cancelled operation could not take away from the
    // server (a temporary file of ours, by its path), for the job's result.
    explicit RemoteCancelError(QString left)
        : m_left(std::move(left))
    {
    }
    const QString& left() const noexcept { return m_left; }

private:
    QString m_left;
};

// The operation did what was asked, but something of ours stayed behind on the server and
// could not be removed (a temporary copy), or a name had to change on the way (a name that
// is not UTF-8 sent to a server of text names), or a file had to be written under its own
// name (a server that refuses renames): the message says that it succeeded and names what
// is left or what changed. Whoever counts results counts it as a success and
// shows the message.
class RemoteLeftover : public RemoteError
{
public:
    explicit RemoteLeftover(QString message)
        : RemoteError(std::move(message))
    {
    }
};
