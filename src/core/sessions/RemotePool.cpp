/*
 * Makes a client for a server's scheme, tries it out and keeps the session built on it in a hash
 * keyed by canonical endpoint. The hash is touched only under m_lock; closing sessions and telling
 * listeners happen after the lock is released. Every change of the hash ends in notify(), as does
 * a change in a session's reachability.
 */
#include "RemotePool.h"

#include "core/base/AppEvents.h"
#include "core/remote/FTPClient.h"
#include "core/remote/S3Client.h"
#include "core/remote/SFTPKnownHosts.h"
#include "core/remote/WebDAVClient.h"
#include "core/sftp/SFTPClient.h"
#include "platform/FileOps.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUrl>

namespace
{
// Only "~" alone or before a slash is expanded. With the home /home/a, "~/k" becomes "/home/a/k",
// since mid(1) keeps the slash; "~bob/k" comes back unchanged.
QString expandHome(const QString& path)
{
    if (path == QLatin1String("~"))
        return QDir::homePath();
    if (path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

// The callbacks must be set before open(), which connects and signs in. If any step throws, the
// unique_ptr destroys the half-made client.
std::unique_ptr<SFTPClient> makeSFTPClient(const RemoteConfig& config)
{
    auto client = std::make_unique<SFTPClient>();
    SSH2Connection::Credentials credentials;
    credentials.user = config.endpoint.user;
    credentials.auth = config.auth;
    switch (config.auth) {
    case AuthMethod::password:
    case AuthMethod::keyboardInteractive:
        credentials.password = config.secret;
        break;
    case AuthMethod::privateKey: {
        // A key file is small and regular: a FIFO or a device under its name is not read.
        QByteArray key;
        // Any non-zero result ends the attempt before a connection is opened. The message shows
        // the path as configured, not the expanded one.
        if (FileOps::readRegularFile(expandHome(config.keyPath), 1 << 20, &key) != 0)
            throw SSH2Connection::Failure(
                QCoreApplication::translate("RemotePool", "Non riesco a leggere la chiave privata «%1».").arg(config.keyPath));
        credentials.privateKey = QString::fromUtf8(key);
        // The one stored secret has two roles: here it unlocks the key file, while for the
        // password methods it is the password itself.
        credentials.passphrase = config.secret;
        break;
    }
    case AuthMethod::agent:
        break;
    }
    SSH2Connection& connection = client->connection();
    const QString host = config.endpoint.host;
    const int port = config.endpoint.port;
    // Host and port are captured by value because the callback stays with the connection after
    // this function returns. verify() refuses a key by throwing.
    connection.verifyHostKey
        = [host, port](int type, const QByteArray& key, const QString&) { SFTPKnownHosts::verify(host, port, type, key); };
    const QString user = config.endpoint.user;
    const QString secret = config.secret;
    connection.answerPrompts = [user, secret](const QString&, const QString&,
                                   const QList<SSH2Connection::PromptField>& fields) -> std::optional<QStringList> {
        QStringList answers;
        // One answer per prompt, in the order asked: a visible field gets the user name, a hidden
        // one the secret. A visible and then a hidden prompt give [user, secret].
        for (const SSH2Connection::PromptField& field : fields)
            answers.append(field.echo ? user : secret);
        return answers;
    };
    // Asking the user belongs to the connect flow, never to the SSH layer.
    connection.askPassphrase = []() -> std::optional<QString> { return std::nullopt; };
    client->open(host, port, credentials);
    return client;
}
} // namespace

RemotePool::RemotePool() = default;

// Uses a connection of its own that ends with the call, so the pool's sessions are untouched. The
// canonical endpoint makes the host looked up here the same one connect() uses.
void RemotePool::checkHostKey(const RemoteConfig& config)
{
    const RemoteEndpoint endpoint = config.endpoint.canonical();
    SSH2Connection connection;
    connection.verifyHostKey = [endpoint](int type, const QByteArray& key, const QString&) {
        SFTPKnownHosts::verify(endpoint.host, endpoint.port, type, key);
    };
    connection.checkHostKeyOnly(endpoint.host, endpoint.port);
}

RemotePool& RemotePool::shared()
{
    // The initialiser of a local static runs once, even when several threads get here together.
    static RemotePool* pool = [] {
        auto* made = new RemotePool; // lives for the whole run
        // Made on first use, possibly by a listing thread: its signal belongs to the GUI thread.
        if (QCoreApplication::instance())
            made->moveToThread(QCoreApplication::instance()->thread());
        return made;
    }();
    return *pool;
}

RemoteEndpoint RemotePool::canonical(RemoteEndpoint endpoint)
{
    return endpoint.canonical();
}

// The shared_ptr is copied under the lock, so a session that disconnect() removes right afterwards
// stays alive for the caller. An unknown endpoint gives null.
std::shared_ptr<RemoteSession> RemotePool::session(const RemoteEndpoint& endpoint) const
{
    const RemoteEndpoint key = canonical(endpoint);
    QMutexLocker locker(&m_lock);
    return m_sessions.value(key);
}

bool RemotePool::isConnected(const RemoteEndpoint& endpoint) const
{
    const std::shared_ptr<RemoteSession> live = session(endpoint);
    return live && live->isReachable();
}

// Not the opposite of isConnected(): without a session both return false.
bool RemotePool::isDown(const RemoteEndpoint& endpoint) const
{
    const std::shared_ptr<RemoteSession> live = session(endpoint);
    return live && !live->isReachable();
}

QList<RemoteEndpoint> RemotePool::endpoints() const
{
    QMutexLocker locker(&m_lock);
    return m_sessions.keys();
}

// The result is never null, because an unknown scheme throws.
std::unique_ptr<RemoteClient> RemotePool::makeClient(const RemoteConfig& config)
{
    const QString& scheme = config.endpoint.scheme;
    if (scheme == QLatin1String("sftp"))
        return makeSFTPClient(config);
    if (scheme == QLatin1String("ftp") || scheme == QLatin1String("ftpes") || scheme == QLatin1String("ftps"))
        return std::make_unique<FTPClient>(config);
    if (scheme == QLatin1String("dav") || scheme == QLatin1String("davs"))
        return std::make_unique<WebDAVClient>(config);
    if (scheme == QLatin1String("s3"))
        return std::make_unique<S3Client>(config);
    throw RemoteError(QCoreApplication::translate("RemotePool", "Protocollo non supportato: %1").arg(scheme));
}

// The pool changes only once the client has proved itself: a failed attempt leaves an existing
// session in place and notifies nobody.
QString RemotePool::connect(RemoteConfig config, const QString& probe)
{
    config.endpoint = canonical(config.endpoint);
    std::unique_ptr<RemoteClient> client = makeClient(config);
    QString home;
    try {
        home = client->realpath(QStringLiteral("."));
        // The first request of a libcurl client: a wrong password, host or bucket fails here.
        if (config.endpoint.scheme != QLatin1String("sftp"))
            (void)client->list(probe.isEmpty() ? home : probe);
    } catch (...) {
        client->close();
        throw;
    }
    auto session = std::make_shared<RemoteSession>(config, std::move(client), home);
    // A server that stops answering shows as not connected (and again as connected once
    // it answers), while panes on it keep what they show.
    session->setOnReachabilityChanged([this] { notify(); });
    // The replaced session is held here so that it is closed outside the lock. If two threads
    // connect to the same server at once, the later insert wins and the earlier session is closed.
    std::shared_ptr<RemoteSession> old;
    {
        QMutexLocker locker(&m_lock);
        old = m_sessions.value(config.endpoint);
        m_sessions.insert(config.endpoint, session);
    }
    if (old)
        old->closeLater();
    notify();
    return home;
}

void RemotePool::disconnect(const RemoteEndpoint& endpoint)
{
    std::shared_ptr<RemoteSession> old;
    {
        QMutexLocker locker(&m_lock);
        // take() gives null for an endpoint without a session; listeners are told even then.
        old = m_sessions.take(canonical(endpoint));
    }
    if (old)
        old->closeLater();
    notify();
}

void RemotePool::disconnectAll()
{
    QHash<RemoteEndpoint, std::shared_ptr<RemoteSession>> all;
    {
        QMutexLocker locker(&m_lock);
        // The swap empties the hash in one step, so a session connected during the loop below is
        // kept rather than closed.
        all.swap(m_sessions);
    }
    for (const auto& session : std::as_const(all))
        session->closeLater();
    notify();
}

void RemotePool::notify()
{
    // Queued because connect() and reachability changes call this from background threads: the
    // emission waits for the event loop of the pool's thread.
    QMetaObject::invokeMethod(this, &RemotePool::changed, Qt::QueuedConnection);
    // Panes on a server that is gone leave it; they don't know the pool.
    AppEvents::postSftpConnectionsChanged();
}
