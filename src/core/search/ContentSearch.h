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

// Returns the number of matches reported. `isCancelled` is asked before each match is
// reported and regularly while the threads read; once it says yes, or `limit` matches
// have been reported, the scan stops. An empty query returns 0 at once. The root must
// be a local folder: any other URL gives 0.
int scan(const QUrl& root, const QString& query, bool showHidden, int limit, const std::function<bool()>& isCancelled,
    const std::function<void(const QUrl& url)>& onMatch);
} // namespace ContentSearch
