#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// What the user calls the server a remote URL belongs to: the saved connection's name when
// one reaches that server, else "user@host:port", so two servers on one host (or two
// accounts on one server) never read the same. Crumbs, tabs, the note of a closed
// connection and the rows of edited files all ask here. GUI thread only.
namespace ServerNames
{
QString of(const QUrl& url);
// Installed by the saved connections at start-up: the saved connection's name for a
// server URL, none when no saved connection with a name reaches it.
std::function<std::optional<QString>(const QUrl& url)>& lookup();
} // namespace ServerNames
