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
// Whether a link's folder stays inside its connection and can be shown as it is: relative,
// with no "." or ".." component, and no control character (a line feed, a NUL…), line or
// paragraph separator, or mark that turns the direction of text, any of which would push
// apart or reorder the text that names the folder to the user.
bool isSafeSubpath(const QString& subpath);
// Whether a link's folder holds none of the characters that can't be shown as they are.
bool isShowable(const QString& subpath);
// A link's folder as a message shows it, whatever it holds: each character isSafeSubpath()
// refuses written as a backslash, "u" and its four hex digits, and a very long folder
// shortened in its middle.
QString shownSubpath(const QString& subpath);
// Whether `url` is a brivel://mount link at all (whatever its items say).
bool isMountLink(const QUrl& url);
} // namespace ShareLink
