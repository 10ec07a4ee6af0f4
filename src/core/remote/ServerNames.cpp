/*
 * Names a URL's server through the installed lookup, falling back to text built from the URL's
 * user, host and port.
 */
#include "core/remote/ServerNames.h"

#include "core/remote/RemoteScheme.h"

std::function<std::optional<QString>(const QUrl& url)>& ServerNames::lookup()
{
    static std::function<std::optional<QString>(const QUrl&)> installed;
    return installed;
}

QString ServerNames::of(const QUrl& url)
{
    // Before a lookup is installed the function is empty, and calling it would throw.
    if (const auto& find = lookup()) {
        if (const auto saved = find(url))
            return *saved;
    }
    // The port is always written, the scheme's own too: "user@host:22" and "user@host:2222"
    // are two servers.
    const QString host = url.host(QUrl::FullyDecoded);
    const QString user = url.userName(QUrl::FullyDecoded);
    // Brackets keep an IPv6 address apart from the port: "::1" gives "[::1]:22".
    const QString shownHost = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return (user.isEmpty() ? QString() : user + QLatin1Char('@')) + shownHost + QLatin1Char(':')
        + QString::number(url.port(RemoteScheme::defaultPort(url.scheme())));
}
