#pragma once

#include "core/remote/CurlSession.h"
#include "core/remote/MultistatusParser.h"
#include "core/remote/RemoteClient.h"
#include "core/remote/RemoteConfig.h"
#include "core/remote/RemoteLimits.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <utility>

class TreeReport;

// The client of the schemes "dav" (WebDAV over HTTP) and "davs" (over HTTPS), over one
// CurlSession. Every operation is one or more blocking requests in a row; nothing is
// cached between calls and nothing is retried. Paths are plain server paths; "/" is the
// server's root (realpath always answers "/").
//
// Every HTTP reply is judged by the statuses its method accepts; any other status fails
// with the Italian text of httpError(). Replacing a remote file never destroys it before
// the new content is complete: an upload goes to a temporary name beside the target and
// is moved onto it afterwards. Names the server lists are taken only when they are single
// names inside the listed folder.
class WebDAVClient final : public RemoteClient
{
public:
    using Item = WebDAVItem;

    explicit WebDAVClient(RemoteConfig config);

    QString realpath(const QString& path) override;
    QList<RemoteEntry> list(const QString& folder) override;
    RemoteAttributes info(const QString& path, bool follow) override;
    Version version(const QString& path) override;
    void makeDirectory(const QString& path) override;
    void rename(const QString& from, const QString& to) override;
    void remove(const QString& path, bool isDirectory) override;
    QString download(const QString& remotePath, bool isDirectory, const QString& localPath, const QString& title,
        const ProgressHandler& progress, qint64 knownSize = 0) override;
    QString upload(const QString& localPath, const QString& remotePath, const QString& title, const ProgressHandler& progress,
        WriteMode mode) override;
    void cancel() noexcept override;
    void close() noexcept override;
    bool isAlive() noexcept override { return true; }

    // The PROPFIND of a path: the items of its Multi-Status reply, in reply order.
    QList<Item> propfind(const QString& path, int depth, bool directory);
    // The same, each item handed to `take` as soon as it is read.
    void propfind(const QString& path, int depth, bool directory, const std::function<void(const Item&)>& take);

    // "http(s)://host:port", the port always written.
    QString base() const;
    // The URL of a plain server path; `directory` appends a "/" (folder URL).
    QString url(const QString& path, bool directory) const;

    // The body of every PROPFIND.
    static const QByteArray& propfindBody();
    // The Italian message for an HTTP status outside a request's accepted set.
    static QString httpError(int status);
    // A server path for comparisons: percent-encoding removed (kept when invalid; the bytes
    // of a name that is not UTF-8 as FileOps::pathText() holds them), a leading "/", no
    // trailing "/" except the root.
    static QString normalize(const QString& path);
    // The entries of `folder` among the items of its Depth 1 listing: the folder itself
    // is left out, so is every item whose href is not a single, acceptable name directly
    // inside the folder (the href's segments are decoded one by one, so "%2F" never
    // separates). Folders first, then the file manager's order of names; stable.
    static QList<RemoteEntry> entries(const QString& folder, const QList<Item>& items);

    // Nesting limit of recursive transfers: a server that lists a folder inside itself
    // (or a local link loop) ends with an error rather than running forever.
    static constexpr int maxDepth = RemoteLimits::maxDepth;

private:
    CurlRequest request(const QString& url, const QString& method) const;
    // A request that changes the server (CurlRequest::change).
    CurlRequest changing(const QString& url, const QString& method) const;
    CurlResult perform(const CurlRequest& request, const ByteProgress& progress = {});
    // `listed`: the listing's size (0: none), the witness when the reply has no Content-Length.
    QString downloadFile(const QString& remotePath, const QString& localPath, const QString& title,
        const ProgressHandler& progress, qint64 listed);
    QString uploadFile(const QString& localPath, const QString& remotePath, const QString& title, const ProgressHandler& progress,
        WriteMode mode);
    void uploadFolder(const QString& localPath, const QString& remotePath, const QString& title, const ProgressHandler& progress,
        WriteMode mode, int depth, QSet<std::pair<quint64, quint64>>& ancestors, TreeReport& report);
    // True when the item is gone (removed now, or not there).
    bool removeQuietly(const QString& path);
    // An ETag without the "W/" of a weak one.
    static QString withoutWeakMark(QString tag);

    CurlSession m_session;
    const RemoteConfig m_config;
    bool m_basicOnly = false; // the server's last challenge offered Basic and nothing else
};
