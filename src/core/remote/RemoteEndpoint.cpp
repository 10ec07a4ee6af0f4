/*
 * Converts between URLs and the endpoint and server path they stand for. fromUrl() accepts a URL
 * only with a known scheme, a host and a user part, while url() goes the other way and tidies the
 * path. Names that are not valid text travel as percent-encoded bytes, so path() and withPath()
 * must stay in step.
 */
#include "core/remote/RemoteEndpoint.h"

#include "core/remote/RemoteScheme.h"
#include "platform/FileOps.h"

std::optional<RemoteEndpoint> RemoteEndpoint::fromUrl(const QUrl& url)
{
    const QString scheme = url.scheme();
    if (scheme.isEmpty() || !RemoteScheme::all().contains(scheme))
        return std::nullopt;
    const QString host = url.host(QUrl::FullyDecoded);
    if (host.isEmpty())
        return std::nullopt;
    // An empty user name is accepted only when the URL writes the "@" itself, which tells an
    // endpoint with a blank user from a URL that names none.
    if (url.userName(QUrl::FullyDecoded).isEmpty() && !url.authority(QUrl::FullyEncoded).contains(QLatin1Char('@')))
        return std::nullopt;
    RemoteEndpoint e;
    e.scheme = scheme;
    e.user = url.userName(QUrl::FullyDecoded);
    e.host = host;
    e.port = url.port(RemoteScheme::defaultPort(scheme));
    return e;
}

QUrl RemoteEndpoint::url(const QString& path) const
{
    QString p = path.isEmpty() ? QStringLiteral("/") : path;
    if (!p.startsWith(QLatin1Char('/')))
        p.prepend(QLatin1Char('/'));
    // "a/b//" becomes "/a/b", so one folder has one URL; the size test keeps the root "/" from
    // being emptied.
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    QUrl u;
    u.setScheme(scheme);
    u.setUserName(user, QUrl::DecodedMode);
    u.setHost(host, QUrl::DecodedMode);
    u.setPort(port);
    u = withPath(u, p);
    if (!u.isValid())
        return QUrl(scheme + QStringLiteral("://") + host + QLatin1Char('/'));
    return u;
}

QString RemoteEndpoint::path(const QUrl& url)
{
    // Decoding goes through bytes rather than QUrl's own text, so a name holding the single byte
    // E9, written "%E9", is not lost as invalid UTF-8.
    const QString path = FileOps::pathText(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
    return path.isEmpty() ? QStringLiteral("/") : path;
}

QUrl RemoteEndpoint::withPath(QUrl url, const QString& path)
{
    const QByteArray bytes = FileOps::pathBytes(path);
    if (FileOps::isTextName(bytes))
        url.setPath(path, QUrl::DecodedMode);
    else // the characters QUrl keeps in a path stay as they are, as in FileOps::localUrl()
        url.setPath(QString::fromLatin1(bytes.toPercentEncoding("/!$&'()*+,;=:@[]~")), QUrl::TolerantMode);
    return url;
}

QUrl RemoteEndpoint::child(const QString& name, const QUrl& folder)
{
    if (const auto endpoint = fromUrl(folder)) {
        QString p = path(folder);
        // The slash is added only where missing: "/a" and "b" give "/a/b", the root gives "/b".
        p += p.endsWith(QLatin1Char('/')) ? name : QLatin1Char('/') + name;
        return endpoint->url(p);
    }
    // The folder keeps the bytes of a name that is not UTF-8.
    return FileOps::childUrl(folder, FileOps::pathBytes(name));
}

QString RemoteEndpoint::canonicalHost(const QString& host)
{
    const QString trimmed = host.trimmed();
    QUrl url;
    // QUrl normalises the host, so " Server.LAN " becomes "server.lan". A host it refuses comes
    // back empty, and the trimmed input is kept.
    url.setHost(trimmed);
    const QString normalised = url.host();
    return normalised.isEmpty() ? trimmed : normalised;
}

RemoteEndpoint RemoteEndpoint::canonical() const
{
    RemoteEndpoint e = *this;
    e.host = canonicalHost(host);
    return e;
}
