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

// Characters that push a line apart or turn text around when shown.
bool isUnshowable(QChar c)
{
    switch (c.category()) {
    case QChar::Other_Control: // C0, DEL and C1: line feeds, tabs, NUL, escapes…
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        break;
    }
    const char16_t u = c.unicode();
    return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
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

bool isShowable(const QString& subpath)
{
    return std::none_of(subpath.cbegin(), subpath.cend(), isUnshowable);
}

bool isSafeSubpath(const QString& subpath)
{
    if (subpath.startsWith(QLatin1Char('/')) || !isShowable(subpath))
        return false;
    const QStringList parts = subpath.split(QLatin1Char('/'));
    return std::none_of(parts.cbegin(), parts.cend(),
        [](const QString& part) { return part == QLatin1String(".") || part == QLatin1String(".."); });
}

QString shownSubpath(const QString& subpath)
{
    constexpr qsizetype longest = 300;
    QString shown;
    for (const QChar c : subpath) {
        if (isUnshowable(c))
            shown += QStringLiteral("\\u") + QString::number(c.unicode(), 16).rightJustified(4, QLatin1Char('0')).toUpper();
        else
            shown += c;
    }
    if (shown.size() > longest)
        shown = shown.left(longest / 2) + QStringLiteral("…") + shown.right(longest / 2);
    return shown;
}
} // namespace ShareLink
