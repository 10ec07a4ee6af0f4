#include "core/sftp/SshAgentClient.h"

#include "core/sftp/SshWire.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
// The agent's message numbers.
constexpr quint8 kFailure = 5;
constexpr quint8 kRequestIdentities = 11;
constexpr quint8 kIdentitiesAnswer = 12;
constexpr quint8 kSignRequest = 13;
constexpr quint8 kSignResponse = 14;

// How long one exchange may take (a key that asks for a confirmation waits for the user).
constexpr int kTimeoutMs = 30000;
// The largest answer read: far above any list of keys an agent holds.
constexpr quint32 kMaxMessage = 256 * 1024;
} // namespace

SshAgentClient::~SshAgentClient()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

bool SshAgentClient::connect()
{
    const QByteArray path = qgetenv("SSH_AUTH_SOCK");
    sockaddr_un address {};
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    m_socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0)
        return false;
    if (::connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(m_socket);
        m_socket = -1;
        return false;
    }
    return true;
}

bool SshAgentClient::sendAll(const QByteArray& data)
{
    qsizetype sent = 0;
    while (sent < data.size()) {
        pollfd pfd { m_socket, POLLOUT, 0 };
        if (::poll(&pfd, 1, kTimeoutMs) < 1)
            return false;
        const ssize_t n = ::send(m_socket, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

bool SshAgentClient::receive(char* buffer, qsizetype length)
{
    qsizetype got = 0;
    while (got < length) {
        pollfd pfd { m_socket, POLLIN, 0 };
        const int ready = ::poll(&pfd, 1, kTimeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 1)
            return false;
        const ssize_t n = ::recv(m_socket, buffer + got, size_t(length - got), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += n;
    }
    return true;
}

std::optional<QByteArray> SshAgentClient::exchange(const QByteArray& request)
{
    if (m_socket < 0)
        return std::nullopt;
    QByteArray framed;
    SshWire::putString(framed, request);
    if (!sendAll(framed))
        return std::nullopt;
    char lengthBytes[4];
    if (!receive(lengthBytes, 4))
        return std::nullopt;
    const quint32 length = qFromBigEndian<quint32>(lengthBytes);
    if (length < 1 || length > kMaxMessage)
        return std::nullopt;
    QByteArray answer(qsizetype(length), '\0');
    if (!receive(answer.data(), answer.size()))
        return std::nullopt;
    return answer;
}

std::optional<QList<SshAgentClient::Identity>> SshAgentClient::identities()
{
    const std::optional<QByteArray> answer = exchange(QByteArray(1, char(kRequestIdentities)));
    if (!answer)
        return std::nullopt;
    SshWire::Reader reader(*answer);
    const auto type = reader.byte();
    const auto count = reader.uint32();
    if (type != kIdentitiesAnswer || !count)
        return std::nullopt;
    QList<Identity> list;
    for (quint32 i = 0; i < *count; ++i) {
        const auto blob = reader.string();
        const auto comment = reader.string();
        if (!blob || !comment)
            return std::nullopt;
        list.append({ *blob, QString::fromUtf8(*comment) });
    }
    return list;
}

std::optional<SshAgentClient::Signature> SshAgentClient::sign(const QByteArray& blob, const QByteArray& data, quint32 flags)
{
    QByteArray request(1, char(kSignRequest));
    SshWire::putString(request, blob);
    SshWire::putString(request, data);
    SshWire::putUint32(request, flags);
    const std::optional<QByteArray> answer = exchange(request);
    if (!answer)
        return std::nullopt;
    SshWire::Reader reader(*answer);
    const auto type = reader.byte();
    if (type == kFailure || type != kSignResponse)
        return std::nullopt;
    const auto signature = reader.string();
    if (!signature)
        return std::nullopt;
    SshWire::Reader inner(*signature);
    const auto algorithm = inner.string();
    const auto bytes = inner.string();
    if (!algorithm || !bytes)
        return std::nullopt;
    return Signature { *algorithm, *bytes };
}
