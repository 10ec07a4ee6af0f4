/*
 * Carries out file operations on remote URLs: each finds the live session of the URL's server,
 * turns the URL into a server path and hands the session a function to run on a client, blocking
 * until it ends or is given up. Reads may run again after a dead connection; changes never do.
 * Operations that take a new name reserve it first.
 */
#include "RemoteProvider.h"

#include "RemoteFailure.h"
#include "RemotePool.h"
#include "core/files/RoutingFileSystemProvider.h"
#include "core/remote/RemoteEndpoint.h"
#include "core/remote/RemoteNameRegistry.h"
#include "core/remote/RemotePaths.h"

#include <QCoreApplication>

#include <atomic>

namespace
{
std::atomic<qint64> g_deadlineMs { 30000 };

// Never returns null: a URL that names no endpoint and a server without a session end in the same
// error. The returned pointer keeps the session alive for the whole call, even if the pool drops
// it meanwhile.
std::shared_ptr<RemoteSession> sessionOf(const QUrl& url)
{
    const auto endpoint = RemoteEndpoint::fromUrl(url);
    if (!endpoint)
        throw RemoteFailure::notConnected();
    std::shared_ptr<RemoteSession> session = RemotePool::shared().session(*endpoint);
    if (!session)
        throw RemoteFailure::notConnected();
    return session;
}

QString serverPath(const QUrl& url)
{
    return RemoteEndpoint::path(url);
}

// Holds the name `url` is about to take for the caller: a job of ours that found it free
// holds it until its item is placed there, and a pane must not take it meanwhile.
RemoteNameRegistry::Reservation holdName(const QUrl& url)
{
    // The endpoint is dereferenced unchecked, so callers must first have made sure that `url`
    // names one, through sessionOf() or a test of their own.
    std::optional<RemoteNameRegistry::Reservation> held
        = RemoteNameRegistry::shared().tryReserve(*RemoteEndpoint::fromUrl(url), serverPath(url));
    if (!held)
        throw RemoteError(RemoteClient::nameTakenText());
    return std::move(*held);
}
} // namespace

std::chrono::milliseconds RemoteProvider::deadline()
{
    return std::chrono::milliseconds(g_deadlineMs.load());
}

void RemoteProvider::setDeadline(std::chrono::milliseconds deadline)
{
    g_deadlineMs.store(deadline.count());
}

void RemoteProvider::install()
{
    RoutingFileSystemProvider::setRemoteProvider(std::make_shared<RemoteProvider>());
}

QList<FileItem> RemoteProvider::list(const QUrl& folder, bool showHidden) const
{
    const std::shared_ptr<RemoteSession> session = sessionOf(folder);
    const QString path = serverPath(folder);
    // The path is captured by value: when the deadline passes, this thread leaves while the
    // function may still be running on the session's thread.
    const QList<RemoteEntry> entries = session->call<QList<RemoteEntry>>(
        [path](RemoteClient& client) { return client.list(path); }, RemoteSession::Retry::idempotent, deadline());
    QList<FileItem> items;
    items.reserve(entries.size());
    for (const RemoteEntry& entry : entries) {
        if (!showHidden && entry.name.startsWith(QLatin1Char('.')))
            continue;
        // Entries that give no item are left out, so the result can be shorter than the server's
        // list.
        if (std::optional<FileItem> item = FileItem::fromRemote(entry, folder))
            items.append(std::move(*item));
    }
    return items;
}

bool RemoteProvider::exists(const QUrl& url) const
{
    try {
        const std::shared_ptr<RemoteSession> session = sessionOf(url);
        const QString path = serverPath(url);
        return session->call<bool>(
            [path](RemoteClient& client) { return client.exists(path); }, RemoteSession::Retry::idempotent, deadline());
    } catch (const std::exception&) {
        // Every std::exception ends here, a missing session included, so false is no proof that
        // the name is free.
        return false;
    }
}

void RemoteProvider::createDirectory(const QUrl& url) const
{
    const std::shared_ptr<RemoteSession> session = sessionOf(url);
    const QString path = serverPath(url);
    const RemoteNameRegistry::Reservation held = holdName(url);
    // Never retried: the folder may have been made just before the connection died, and a second
    // try would then find its name taken.
    session->perform([path](RemoteClient& client) { client.makeDirectory(path); }, RemoteSession::Retry::never, deadline());
}

void RemoteProvider::rename(const QUrl& from, const QUrl& to) const
{
    const std::shared_ptr<RemoteSession> session = sessionOf(from);
    const auto source = RemoteEndpoint::fromUrl(from);
    const auto destination = RemoteEndpoint::fromUrl(to);
    // `source` needs no test, since sessionOf(from) has already thrown for a URL without an
    // endpoint. Comparing canonical forms lets "NAS.Local" and "nas.local" count as one server.
    if (!destination || RemotePool::canonical(*source) != RemotePool::canonical(*destination))
        throw RemoteError(QCoreApplication::translate(
            "RemoteProvider", "Impossibile spostare «%1» su un altro server con un cambio di nome: usa copia e incolla.")
                              .arg(from.fileName(QUrl::FullyDecoded)));
    const QString fromPath = serverPath(from);
    const QString toPath = serverPath(to);
    const RemoteNameRegistry::Reservation held = holdName(to);
    session->perform(
        [fromPath, toPath](RemoteClient& client) {
            // Every client's rename refuses a taken name; asking first refuses a name taken
            // before the call without any attempt on the server.
            if (client.takenByAnother(fromPath, toPath))
                throw RemoteError(RemoteClient::nameTakenText());
            client.rename(fromPath, toPath);
        },
        RemoteSession::Retry::never, deadline());
}

void RemoteProvider::trash(const QUrl& url) const
{
    const std::shared_ptr<RemoteSession> session = sessionOf(url);
    const QString path = serverPath(url);
    session->perform(
        [path](RemoteClient& client) {
            // remove() has to be told whether the path is a directory, so the type is asked first,
            // in the same call and on the same client. With the default deadline the call may stay
            // quiet for 10 × 30 s = 300 s.
            const RemoteAttributes attributes = client.info(path, false);
            client.remove(path, attributes.isDirectory);
        },
        RemoteSession::Retry::never, deadline() * 10);
}
