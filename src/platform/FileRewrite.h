#pragma once

#include <QByteArray>

#include <functional>
#include <optional>

// Writes a new version of a small list file of the user's (a folder's `.hidden`: one entry
// a line, where an empty line says nothing) so that only its bytes change. The file keeps
// its owner, mode, user attributes and ACLs, and stays the same file for its other names.
// Only a list that is the user's to write is ever written: a regular file of the user's,
// in a folder of the user's. The folder is reached by its path (a folder reached through a
// link is where the user asked for the change); the list and everything made beside it are
// reached from the folder opened, never through a link (a link at the list's name is left
// as it is, whatever it leads to, and so is a list or a folder of someone else's).
// - A file with one name, whose owner and attributes can be given to a new file: the new
//   version is written complete under a temporary name in the same folder (written down
//   in the journal, so that a killed run's temporary goes at the next sweep), given the
//   file's owner, mode and attributes, and then takes the file's place in one step.
// - A file with other names, or whose owner or attributes a new file can't be given:
//   written in place. A shorter version is first written over the old bytes padded with
//   line breaks to the old length, and only then cut; a longer one first takes its room
//   at the end (as line breaks where it does not simply add lines), and a failed write
//   cuts the file back to its old length: at every moment the file lists the old entries
//   or the new ones, never part of an entry.
// - No file: the new one is made under a temporary name and takes the name only complete,
//   never over a file made meanwhile.
// A file changed by someone else after it was read is read again and changed again, a few
// times at most. Paths are the names' bytes.
namespace FileRewrite
{
// Why a list was left as it is although it could be read.
enum class Refusal {
    none,
    link, // a symbolic link stands at the list's name
    otherOwner, // the list belongs to another user
    otherFolder, // the folder belongs to another user
};

struct Result {
    int error = 0; // 0 or an errno value (EPERM for a refusal)
    bool reading = false; // the error is the reading's: nothing was written
    Refusal refused = Refusal::none; // the list is not the user's to write: nothing was written
};

// `change` gets the file's contents (none when there is no file) and gives the new ones,
// or none to leave the file as it is. A file of more than `maxBytes`, or anything that is
// not a regular file (a FIFO is never opened), is never written over: EFBIG, EISDIR or
// FileOps::notRegularFile with `reading` set.
Result rewrite(const QByteArray& path, qint64 maxBytes,
    const std::function<std::optional<QByteArray>(const std::optional<QByteArray>& contents)>& change);

// For tests: called right before the last look at the file (none: nothing), with the
// temporary's path once the new version is complete under it with the file's metadata, or
// with the file's own path when it is about to be written in place.
void setHook(void (*hook)(const QByteArray& path));
} // namespace FileRewrite
