#pragma once

#include "core/base/AppError.h"

// The remote clients' own failure: one complete Italian sentence for the user.
class RemoteError : public AppError
{
public:
    explicit RemoteError(QString message)
        : AppError(std::move(message))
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
};
