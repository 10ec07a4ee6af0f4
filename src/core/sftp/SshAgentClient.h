#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// A client of the running ssh-agent (the socket SSH_AUTH_SOCK names), speaking the
// agent's own protocol: it lists the keys the agent holds and has the agent sign with
// one of them, asking RSA keys for a SHA-2 signature where the sign-in needs one. Every
// exchange is bounded in time. Blocking, used by one thread.
class SshAgentClient final
{
public:
    struct Identity {
        QByteArray blob; // the public key blob
        QString comment;
    };

    // Flags of a signature request: RSA keys sign with SHA-256 or SHA-512 instead of SHA-1.
    static constexpr quint32 rsaSha256 = 2;
    static constexpr quint32 rsaSha512 = 4;

    SshAgentClient() = default;
    ~SshAgentClient();
    SshAgentClient(const SshAgentClient&) = delete;
    SshAgentClient& operator=(const SshAgentClient&) = delete;

    // Connects to the agent; false when there is none or it can't be reached.
    bool connect();
    // The keys the agent holds; none when the agent does not answer as it should.
    std::optional<QList<Identity>> identities();
    // The agent's signature of `data` with the key of `blob`: the signature blob's
    // algorithm name and signature bytes; none when the agent refuses.
    struct Signature {
        QByteArray algorithm;
        QByteArray bytes;
    };
    std::optional<Signature> sign(const QByteArray& blob, const QByteArray& data, quint32 flags);

private:
    // One request and its answer (the message type and the payload after it).
    std::optional<QByteArray> exchange(const QByteArray& request);
    bool sendAll(const QByteArray& data);
    bool receive(char* buffer, qsizetype length);

    int m_socket = -1;
};
