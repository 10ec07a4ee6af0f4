#pragma once

#include <QByteArray>

#include <functional>

struct stat;

// Records that other processes read only once they are whole, and never while their maker
// lives: "write aside, lock, publish". A record is written into a new file of its folder
// under a dot name, locked exclusively (ProcessLock: held by the open file description,
// which excludes the other descriptors of the same process too), flushed when
// asked, and only then given its visible name; then the folder itself is flushed, so that a
// power cut never leaves a durable record under its dot name. Its maker holds the lock
// until the record goes (or it dies): a reader that takes the lock knows the maker is gone.
namespace RecordFile
{
// Every record under a dot name begins with this while it is written.
inline constexpr char stagedPrefix[] = ".new-";

// Takes the lock of the file open as `fd`, without waiting (EAGAIN: a live process holds it).
bool lock(int fd);

struct Options {
    bool durable = true; // flush the record (and its folder) to the disk first
    bool replacing = false; // the file of that name (which the caller holds) is replaced in one step
    QByteArray stagedName; // the dot name to write under (empty: one of its own)
    // Called with the dot path once the file exists, before it is locked.
    std::function<void(const QByteArray& stagedPath)> created;
};
// Writes `text` and gives it the name `name` in `folder`. Unless `replacing`, a name
// taken fails with EEXIST. Returns the locked descriptor, or -1 with errno set; nothing
// stays under the dot name then.
int publish(const QByteArray& folder, const QByteArray& name, const QByteArray& text, const Options& options);

// Opens the record `path` and takes its lock unless a live process holds it, and checks
// that it is still the file of that name (a record its reader has just done with is gone)
// and a regular file of at most `maxSize` bytes. The locked descriptor, or -1. `st`, when
// given, receives its stat().
int openUnheld(const QByteArray& path, qint64 maxSize, struct stat* st = nullptr);
// The contents of the file open as `fd`, of at most `maxSize` bytes.
QByteArray readAll(int fd, qint64 maxSize);
// Flushes the entries of `folder` to the disk; 0 or an errno value.
int syncFolder(const QByteArray& folder);
} // namespace RecordFile
