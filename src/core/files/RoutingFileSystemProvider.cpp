/*
 * Sends each file operation to the local or the remote provider, judging by the URL alone. The
 * remote provider is kept in one process-wide slot behind a mutex, and a router copies it once, in
 * its constructor. A later setRemoteProvider() therefore leaves existing routers with the provider
 * they already hold.
 */
#include "RoutingFileSystemProvider.h"

#include "core/base/AppError.h"
#include "core/remote/RemoteScheme.h"

#include <QCoreApplication>
#include <QMutex>

namespace
{
// What stands for the session layer until it installs its provider: no server is ever
// connected.
class UnconnectedRemoteProvider final : public FileSystemProvider
{
public:
    QList<FileItem> list(const QUrl&, bool) const override { fail(); }
    bool exists(const QUrl&) const override { return false; }
    void createDirectory(const QUrl&) const override { fail(); }
    void rename(const QUrl&, const QUrl&) const override { fail(); }
    void trash(const QUrl&) const override { fail(); }

private:
    [[noreturn]] static void fail() { throw AppError(RoutingFileSystemProvider::notConnectedMessage()); }
};

QMutex g_lock;
// Hands out the shared slot itself, not a copy, so callers hold g_lock for as long as they use the
// reference.
std::shared_ptr<const FileSystemProvider>& installedRemote()
{
    static std::shared_ptr<const FileSystemProvider> provider;
    return provider;
}
} // namespace

RoutingFileSystemProvider::RoutingFileSystemProvider()
{
    QMutexLocker locker(&g_lock);
    m_remote = installedRemote();
    // Leaves m_remote non-null, which route() relies on when it dereferences it without a check.
    if (!m_remote)
        m_remote = std::make_shared<UnconnectedRemoteProvider>();
}

void RoutingFileSystemProvider::setRemoteProvider(std::shared_ptr<const FileSystemProvider> provider)
{
    QMutexLocker locker(&g_lock);
    installedRemote() = std::move(provider);
}

QString RoutingFileSystemProvider::notConnectedMessage()
{
    return QCoreApplication::translate(
        "RemoteFailure", "Non c'è una connessione attiva con questo server: riconnettiti dalla barra laterale.");
}

// The result refers to m_local or to the object m_remote keeps alive, so it must not outlive this
// router.
const FileSystemProvider& RoutingFileSystemProvider::route(const QUrl& url) const
{
    if (RemoteScheme::isRemote(url))
        return *m_remote;
    return m_local;
}

QList<FileItem> RoutingFileSystemProvider::list(const QUrl& folder, bool showHidden) const
{
    return route(folder).list(folder, showHidden);
}

bool RoutingFileSystemProvider::exists(const QUrl& url) const
{
    return route(url).exists(url);
}

void RoutingFileSystemProvider::createDirectory(const QUrl& url) const
{
    route(url).createDirectory(url);
}

void RoutingFileSystemProvider::rename(const QUrl& from, const QUrl& to) const
{
    // Only the source picks the provider; `to` is passed on unchecked, even when it belongs to the
    // other side.
    route(from).rename(from, to);
}

void RoutingFileSystemProvider::trash(const QUrl& url) const
{
    route(url).trash(url);
}
