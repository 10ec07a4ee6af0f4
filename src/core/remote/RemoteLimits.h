#pragma once

#include <QSet>
#include <QString>

// Bounds every client puts on what a server sends, so that a hostile or broken server
// (a listing that never ends, a folder that lists itself) ends in a clear error instead
// of filling memory or running for ever.
namespace RemoteLimits
{
// Names one folder listing may hold (dropped names count too): far beyond any folder a
// person browses, well within memory.
constexpr qsizetype maxListingEntries = 1000000;
// Pages one paged listing may take (S3 sends up to 1000 keys a page).
constexpr int maxListingPages = 10000;
// Deepest folder nesting a recursive transfer enters.
constexpr int maxDepth = 64;

// "La cartella «folder» contiene più di … elementi …": the error of a listing over the cap.
QString tooManyEntries(const QString& folder);
// The error of a listing whose names took more than `bytes` in all, after `kept` entries.
QString namesTooLong(const QString& folder, qint64 bytes, qsizetype kept);
// The error of a paged listing past maxListingPages.
QString endlessPaging(const QString& folder);
// The error of a paged listing whose server sends a page token it sent before.
QString repeatedPage(const QString& folder);
// The error of a recursive transfer deeper than maxDepth.
QString tooDeep(const QString& folder);
// The error of a recursive transfer that meets a folder it has already copied.
QString listedTwice(const QString& folder);
// The error of a recursive transfer that meets, through a link, a folder it is copying.
QString linkLoop(const QString& folder);
// The error of a download of `name` that ended after `received` of the `announced` bytes.
QString incompleteDownload(const QString& name, qint64 announced, qint64 received);
// A recursive transfer enters the server folder `path` at `depth` (0 for the top): throws
// RemoteError past maxDepth or when `visited` holds it already, else records it there.
void enterFolder(const QString& path, int depth, QSet<QString>& visited);
} // namespace RemoteLimits
