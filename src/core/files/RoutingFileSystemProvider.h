#pragma once

#include "FileSystemProvider.h"
#include "LocalFileSystemProvider.h"

#include <memory>

// The provider every pane holds: remote URLs (RemoteScheme) go to the remote provider,
// every other URL to the local one, with the same arguments and result.
//
// The remote side belongs to the session layer, which installs its provider with
// setRemoteProvider() at start-up. Until it does, every remote operation fails with the
// not-connected message ("Non c'è una connessione attiva con questo server: …") and
// exists() is false.
class RoutingFileSystemProvider final : public FileSystemProvider
{
public:
    RoutingFileSystemProvider();

    QList<FileItem> list(const QUrl& folder, bool showHidden) const override;
    bool exists(const QUrl& url) const override;
    void createDirectory(const QUrl& url) const override;
    void rename(const QUrl& from, const QUrl& to) const override;
    void trash(const QUrl& url) const override;

    const LocalFileSystemProvider& local() const { return m_local; }
    const std::shared_ptr<const FileSystemProvider>& remote() const { return m_remote; }

    // The remote provider of providers made from now on (null restores the default).
    static void setRemoteProvider(std::shared_ptr<const FileSystemProvider> provider);
    // The message of a remote operation without a live session.
    static QString notConnectedMessage();

private:
    const FileSystemProvider& route(const QUrl& url) const;

    LocalFileSystemProvider m_local;
    std::shared_ptr<const FileSystemProvider> m_remote;
};
