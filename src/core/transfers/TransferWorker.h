#pragma once

#include "TransferJob.h"

#include "core/base/AppError.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

#include <sys/types.h>

// Carries out the copy and move jobs of the queue on local and mounted volumes, on the
// job's own background thread. For each item it settles a name conflict (asking through
// the job unless a rule answers), renames the item when a move stays on one volume, and
// otherwise copies files, folders and symbolic links itself, then removes the source of
// a move once its whole copy has succeeded. The outcome is the job's end state.
//
// Every file is written as an unnamed file of its destination folder and linked to its
// own name, never replacing, only once its data and metadata are complete: a crash
// leaves nothing behind. Where the file system has no unnamed files, a hidden temporary
// name (`partialPrefix` and 16 hexadecimal digits), created exclusively and written down
// in the journal (ClaimJournal) while it stands, stands in and is renamed into place
// without replacing: a crash leaves no truncated file under a real name, and a later
// sweep removes the file it provably made. A file of the user's that only has such a
// name is an ordinary file: copied, moved and never removed.
//
// A copied folder is made, then opened without following a link and checked to be the
// folder just made, and everything in it is made, looked at and given its metadata from
// that descriptor: a folder swapped for a link or put elsewhere meanwhile never leads the
// copy anywhere else. Once its name no longer leads to it, the copy stops and says so.
//
// An item that replaces another (the answer "Sostituisci") is made complete under a
// hidden name beside the old one; the two swap names in one step, and only then does the
// old one go to the Trash (listed there under its own name and place). A crash at any
// moment leaves the old item or the new one under the name, and the other beside it,
// written down in the journal: a sweep removes a new copy, puts a moved source back, and
// names an old item that did not reach the Trash.
//
// What a job removes of its own accord (a failed move's copy, a withdrawn replacement) it
// knows by the device and inode each item had when it made it, or had right after the
// job itself gave it its name (some volumes, sshfs among them, number an item anew when
// it is linked or renamed there).
namespace TransferWorker
{
// A failed item: its Italian text and, where one caused it, the system's error number
// (0 otherwise).
class Failure : public AppError
{
public:
    explicit Failure(QString message, int code = 0)
        : AppError(std::move(message))
        , m_code(code)
    {
    }
    int code() const { return m_code; }

private:
    int m_code;
};

inline constexpr char partialPrefix[] = ".brivel-partial-";
// True for a name of the form of a file being written (or left by an interrupted copy).
// The form alone proves nothing: only the journal tells which such file is ours.
bool isPartialName(const QByteArray& name);

// The same scheme for other writers of new files (downloads from servers). openPartial
// makes a new file in `folder` with `mode`: unnamed where the file system allows it
// (*hidden stays empty), else under a hidden temporary name (*hidden), written down in
// the journal until placePartial or discardPartial. placePartial gives it the name
// `dest`, never replacing (EEXIST when taken); with *linked true the file has its name
// but a hidden one could not be dropped. openPartial and placePartial return 0 or an errno
// value. discardPartial removes the hidden file again, when it is still the one made.
int openPartial(const QByteArray& folder, mode_t mode, int* fd, QByteArray* hidden);
int placePartial(int fd, const QByteArray& hidden, const QByteArray& dest, bool* linked);
void discardPartial(const QByteArray& hidden);

// Whether copies may write unnamed files (the default); off, every file takes the
// hidden-name path, as on a file system without them.
void setUnnamedFiles(bool allowed);

// The steps of replacing an item, in order: the new item is complete under its hidden
// name, the two have swapped names, the old one is in the Trash.
enum class ReplaceStep { written, exchanged, trashed };
// For tests that stop a replacement between two steps: called on the worker's thread
// as each step is reached (none: nothing is called).
void setReplaceHook(void (*hook)(ReplaceStep));

// The points of a copy a test can stop at. `entry`: a folder the copy made, open and
// checked, is about to get the entry `path`; `clearing`: the clean-up after a failed move
// has found the folder `path` it made, and is about to open it.
enum class CopyStep { entry, clearing };
// For tests: called on the worker's thread with the step and the path (none: nothing).
void setCopyHook(void (*hook)(CopyStep step, const QByteArray& path));

// Runs the whole job; never throws. Called on the job's background thread.
void run(TransferJob& job);

// Moves one item to the full path `to`, which must be free, by the same copy as a job
// (exclusive creation, temporary names, metadata, hard links), then removes the source.
// For a rename that the file system refused between volumes; unthrottled, without
// progress. Nothing is ever replaced (EEXIST); on failure what the call made is removed
// again and the source stays. Throws Failure.
// Paths are the names' bytes.
void moveItem(const QByteArray& from, const QByteArray& to);

// Bytes of the regular files at or under `path` (links are not followed).
qint64 size(const QString& path);
qint64 size(const QByteArray& path);

// The name under which the folder of `path` holds the item found at `path`, when that is
// another spelling of it on a volume that ignores letter case ("DOC001.txt" found for
// "doc001.txt"); none when the folder holds the name as given, holds nothing of the kind,
// or holds several spellings of it.
std::optional<QByteArray> otherSpelling(const QByteArray& path);

// True when `path` (not followed when it is a link) and `folder` lie on one file system.
bool sameVolume(const QString& path, const QString& folder);
bool sameVolume(const QByteArray& path, const QByteArray& folder);
} // namespace TransferWorker
