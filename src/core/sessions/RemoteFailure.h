#pragma once

#include "core/files/RoutingFileSystemProvider.h"
#include "core/remote/RemoteError.h"

// The error of every operation that needs the live session of a server and finds none.
class RemoteFailure final : public RemoteError
{
public:
    static RemoteFailure notConnected() { return RemoteFailure(RoutingFileSystemProvider::notConnectedMessage()); }

private:
    explicit RemoteFailure(QString message)
        : RemoteError(std::move(message))
    {
    }
};
