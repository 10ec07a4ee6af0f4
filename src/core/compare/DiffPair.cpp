/*
 * Stores a pair as two fully encoded URL strings and reads it back, refusing anything but two
 * valid URLs.
 */
#include "DiffPair.h"

QJsonObject DiffPair::toJson() const
{
    return { { QStringLiteral("left"), left.toString(QUrl::FullyEncoded) },
        { QStringLiteral("right"), right.toString(QUrl::FullyEncoded) } };
}

std::optional<DiffPair> DiffPair::fromJson(const QJsonObject& object)
{
    const QJsonValue left = object.value(QStringLiteral("left"));
    const QJsonValue right = object.value(QStringLiteral("right"));
    // A missing key yields an undefined value, which is no string, so it ends here too.
    if (!left.isString() || !right.isString())
        return std::nullopt;
    DiffPair pair { QUrl(left.toString(), QUrl::StrictMode), QUrl(right.toString(), QUrl::StrictMode) };
    if (!pair.left.isValid() || !pair.right.isValid())
        return std::nullopt;
    return pair;
}
