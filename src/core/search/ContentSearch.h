#pragma once

#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>

// Searches the text inside the files of a local folder tree without any index: every
// regular file of 1 byte to 8 MiB that is not binary is read (see FileText) and compared
// ignoring case and diacritics. Version-control stores and build output folders are not
// entered. The files are read by several threads; the closures are called on the
// calling thread only.
namespace ContentSearch
{
const QSet<QByteArray>& skippedFolders();

// `isCancelled` is asked before each match is reported and regularly while the threads
// read; once it says yes, the scan stops. An empty query, or one of combining marks alone,
// returns 0 at once. The root must be a local folder (reached through a link or not): any
// other URL gives 0.
// Past `limit` matches the scan keeps the first `limit` in the order of a walk that lists
// each folder by name (SearchWalk::pathLess), the same on every run: it goes on through
// what may still come before them, skipping what comes after, and a match reported before
// that falls out of them is handed to `onDropped`. Returns the number of matches kept.
int scan(const QUrl& root, const QString& query, bool showHidden, int limit, const std::function<bool()>& isCancelled,
    const std::function<void(const QUrl& url)>& onMatch, const std::function<void(const QUrl& url)>& onDropped = {});
} // namespace ContentSearch
