#pragma once

#include <QString>
#include <QUrl>

// How the settings hold a local folder (favourites, the dock, saved layouts, a smart
// folder's scope): its path as text, as always; a path that is not UTF-8 as its file URL,
// which keeps the stray bytes percent-encoded ("file:///media/caf%E9"), since a JSON
// string can't hold them and a decoded path names another folder. Stored paths always
// begin with "/", so the two forms are never confused.
namespace StoredFolders
{
// The one form of a local folder's URL: the path cleaned, every byte kept. Empty for a
// URL that names no local item.
QUrl canonical(const QUrl& url);
// The stored text of a local folder; empty for a URL that names no local item.
QString text(const QUrl& url);
// The folder of a stored text.
QUrl url(const QString& text);
} // namespace StoredFolders
