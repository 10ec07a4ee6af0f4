#pragma once

#include <QString>

// The TCP connection under every protocol, opened within a time bound: SSH opens its own
// socket with it, and the connect flow takes the step alone to learn that a server
// answers before it asks the user for a password.
namespace TcpConnect
{
struct Outcome {
    int socket = -1; // connected and blocking, owned by the caller; -1 when none
    int resolveError = 0; // getaddrinfo()'s code when the name could not be resolved
    int systemError = 0; // with resolveError: errno for EAI_SYSTEM; else the last connect()'s errno
    bool timedOut = false; // the last address tried did not answer within the bound
};

// Tries the host's addresses in turn, each for at most `timeoutMs`.
Outcome open(const QString& host, int port, int timeoutMs);
} // namespace TcpConnect
