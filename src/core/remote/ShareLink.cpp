#include "core/remote/ShareLink.h"

#include "core/remote/NetworkShare.h"

#include <QStringList>
#include <QUrlQuery>

#include <algorithm>

namespace
{
// The value of the first query item named `name`; none when absent or valueless.
std::optional<QString> firstItem(const QUrl& url, const QString& name)
{
    if (!url.isValid() || !url.hasQuery())
        return std::nullopt;
    const QUrlQuery query(url);
    for (const auto& item : query.queryItems(QUrl::FullyDecoded)) {
        if (item.first == name) {
            if (item.second.isEmpty())
                return std::nullopt;
            return item.second;
        }
    }
    return std::nullopt;
}
} // namespace

namespace ShareLink
{
bool isMountLink(const QUrl& url)
{
    return url.scheme() == QLatin1String("brivel") && url.host() == QLatin1String("mount");
}

std::optional<QUuid> id(const QUrl& url)
{
    if (!isMountLink(url))
        return std::nullopt;
    const auto text = firstItem(url, QStringLiteral("id"));
    if (!text)
        return std::nullopt;
    // The rule by which saved connections read their own ids.
    return NetworkShare::idFromText(*text);
}

QString subpath(const QUrl& url)
{
    return firstItem(url, QStringLiteral("sub")).value_or(QString());
}

bool isSafeSubpath(const QString& subpath)
{
    if (subpath.startsWith(QLatin1Char('/')) || subpath.contains(QChar(0)))
        return false;
    const QStringList parts = subpath.split(QLatin1Char('/'));
    return std::none_of(parts.cbegin(), parts.cend(),
        [](const QString& part) { return part == QLatin1String(".") || part == QLatin1String(".."); });
}
} // namespace ShareLink
