#pragma once

#include <QByteArray>

#include <functional>
#include <optional>

// Writes a new version of a small list file of the user's (a folder's `.hidden`: one entry
// a line, where an empty line says nothing) so that only its bytes change. The file keeps
// its owner, mode, user attributes and ACLs, and stays the same file for its other names
// and for a link that leads to it.
// - A file with one name, whose owner and attributes can be given to a new file: the new
//   version is written complete under a temporary name in the same folder (written down
//   in the journal, so that a killed run's temporary goes at the next sweep), given the
//   file's owner, mode and attributes, and then takes the file's place in one step.
// - A file with other names, reached through a link, or whose owner or attributes a new
//   file can't be given: written in place. A shorter version is first written over the
//   old bytes padded with line breaks to the old length, and only then cut: at every
//   moment the file lists the old entries or the new ones, never part of an entry.
// - No file: the new one is made under a temporary name and takes the name only complete,
//   never over a file made meanwhile.
// A file changed by someone else after it was read is read again and changed again, a few
// times at most. Paths are the names' bytes.
namespace FileRewrite
{
struct Result {
    int error = 0; // 0 or an errno value
    bool reading = false; // the error is the reading's: nothing was written
};

// `change` gets the file's contents (none when there is no file) and gives the new ones,
// or none to leave the file as it is. A file of more than `maxBytes`, or anything that is
// not a regular file (a FIFO is never opened), is never written over: EFBIG, EISDIR or
// FileOps::notRegularFile with `reading` set.
Result rewrite(const QByteArray& path, qint64 maxBytes,
    const std::function<std::optional<QByteArray>(const std::optional<QByteArray>& contents)>& change);

// For tests: called with the temporary's path once the new version is complete under it,
// with the file's metadata, right before the last look at the file (none: nothing).
void setHook(void (*hook)(const QByteArray& temporary));
} // namespace FileRewrite
