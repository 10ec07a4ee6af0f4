#pragma once

#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

// The brivel://mount links that desktop shortcuts carry: brivel://mount?id=<ID>&sub=<folder>.
// Every reader of a link goes through these, so a link means the same wherever it arrives.
namespace ShareLink
{
// The saved connection a link names: the scheme "brivel", the host "mount" and the first
// "id" item in the standard 36-character UUID text (either letter case). None otherwise.
std::optional<QUuid> id(const QUrl& url);
// The folder inside the connection (the first "sub" item), empty when there is none.
QString subpath(const QUrl& url);
// Whether a link's folder stays inside its connection: relative, with no "." or ".."
// component and no NUL character.
bool isSafeSubpath(const QString& subpath);
// Whether `url` is a brivel://mount link at all (whatever its items say).
bool isMountLink(const QUrl& url);
} // namespace ShareLink
