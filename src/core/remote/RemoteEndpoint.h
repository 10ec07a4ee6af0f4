#pragma once

#include <QHash>
#include <QString>
#include <QUrl>

#include <optional>

// Which server a remote URL belongs to; the key of the session pool. Equality and
// hashing cover the four fields with exact string comparison.
struct RemoteEndpoint {
    QString scheme; // one of RemoteScheme::all()
    QString user; // percent-decoded; for S3 the access key id
    QString host;
    int port = 0; // always explicit

    bool operator==(const RemoteEndpoint& other) const = default;

    // The endpoint of a remote URL: none unless the scheme is remote and the URL has a
    // host and a user. Path, query and fragment play no part; the port defaults by scheme.
    static std::optional<RemoteEndpoint> fromUrl(const QUrl& url);

    // scheme://user@host:port/path, the port always written, no trailing "/" except the root.
    // A server path holds the bytes of a name that is not UTF-8 as FileOps::pathText()
    // does; the URL keeps them percent-encoded ("caf%E9.txt"), as local URLs do.
    QUrl url(const QString& path) const;
    // The server path of a remote URL ("/" for none), the inverse of url(): the bytes of
    // a name that is not UTF-8 stay (QUrl::path() would turn each into U+FFFD).
    static QString path(const QUrl& url);
    // The URL with its path replaced by the server path `path`, held as url() holds it.
    static QUrl withPath(QUrl url, const QString& path);

    // The URL of the entry `name` inside `folder` (remote or local).
    static QUrl child(const QString& name, const QUrl& folder);

    // A host name as URLs give it: blanks around it removed, letters in lower case
    // ("LocalHost " and "localhost" are one server). Every store keyed by host uses it.
    static QString canonicalHost(const QString& host);
    // The endpoint with its host in that form.
    RemoteEndpoint canonical() const;
};

inline size_t qHash(const RemoteEndpoint& e, size_t seed = 0)
{
    return qHashMulti(seed, e.scheme, e.user, e.host, e.port);
}
