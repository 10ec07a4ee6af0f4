#include "core/remote/RemoteNameRegistry.h"

#include "core/base/FileNaming.h"
#include "core/remote/RemoteClient.h"
#include "core/remote/RemotePaths.h"
#include "platform/FileOps.h"

#include <QMutexLocker>

#include <utility>

RemoteNameRegistry::Reservation::Reservation(QString key, QString path)
    : m_key(std::move(key))
    , m_path(std::move(path))
{
}

RemoteNameRegistry::Reservation::Reservation(Reservation&& other) noexcept
    : m_key(std::exchange(other.m_key, QString()))
    , m_path(std::move(other.m_path))
{
}

RemoteNameRegistry::Reservation& RemoteNameRegistry::Reservation::operator=(Reservation&& other) noexcept
{
    if (this != &other) {
        release();
        m_key = std::exchange(other.m_key, QString());
        m_path = std::move(other.m_path);
    }
    return *this;
}

RemoteNameRegistry::Reservation::~Reservation()
{
    release();
}

void RemoteNameRegistry::Reservation::release() noexcept
{
    if (m_key.isEmpty())
        return;
    RemoteNameRegistry& registry = RemoteNameRegistry::shared();
    QMutexLocker locker(&registry.m_lock);
    registry.m_held.remove(m_key);
    m_key.clear();
}

RemoteNameRegistry& RemoteNameRegistry::shared()
{
    static RemoteNameRegistry registry;
    return registry;
}

QString RemoteNameRegistry::keyOf(const RemoteEndpoint& endpoint, const QString& path)
{
    const RemoteEndpoint server = endpoint.canonical();
    // NUL can be in none of the parts, so no two endpoints and paths give one key.
    const QChar separator(0);
    // S3 keys are text: two names that differ only in bytes that are not UTF-8 are one key
    // there (each such byte becomes U+FFFD), and so one name here.
    const QString where = server.scheme == QLatin1String("s3") ? FileOps::displayPath(path) : path;
    return server.scheme + separator + server.user + separator + server.host + separator + QString::number(server.port)
        + separator + RemotePaths::key(where);
}

std::optional<RemoteNameRegistry::Reservation> RemoteNameRegistry::tryReserve(const RemoteEndpoint& endpoint, const QString& path)
{
    QString key = keyOf(endpoint, path);
    QMutexLocker locker(&m_lock);
    if (m_held.contains(key))
        return std::nullopt;
    m_held.insert(key);
    return Reservation(std::move(key), path);
}

RemoteNameRegistry::Reservation RemoteNameRegistry::reserveFree(
    const RemoteEndpoint& endpoint, const QString& path, RemoteClient& client, const std::function<void()>& checkpoint)
{
    const QString folder = RemotePaths::parent(path);
    std::optional<Reservation> held;
    // The name is held before the server is asked: a job of ours that placed it between
    // the question and the hold is then seen on the server, one still writing it is seen
    // here.
    const QString name = FileNaming::unique(RemotePaths::lastComponent(path), [&](const QString& candidate) {
        if (checkpoint)
            checkpoint();
        const QString candidatePath = RemotePaths::join(folder, candidate);
        held.reset();
        held = tryReserve(endpoint, candidatePath);
        return !held || client.exists(candidatePath);
    });
    Q_ASSERT(held && held->path() == RemotePaths::join(folder, name));
    return std::move(*held);
}

QString RemoteNameRegistry::placeable(
    const RemoteEndpoint& endpoint, const QString& path, RemoteClient& client, std::optional<Reservation>& held)
{
    held.reset();
    if (!client.exists(path))
        return path;
    held.emplace(reserveFree(endpoint, path, client));
    return held->path();
}

bool RemoteNameRegistry::isReserved(const RemoteEndpoint& endpoint, const QString& path) const
{
    const QString key = keyOf(endpoint, path);
    QMutexLocker locker(&m_lock);
    return m_held.contains(key);
}
