#pragma once

#include <QString>

class QFileDevice;

// The few file-system calls whose safety matters everywhere: a move that never
// replaces an existing item, and creation that never reuses or follows what is there.
// All return 0 on success or an errno value; they never throw.
namespace FileOps
{
// renameat2(RENAME_NOREPLACE): EEXIST when `to` exists, EXDEV across volumes (the
// caller then copies exclusively and removes the source). On a file system without it,
// renameByLink stands in; *linked then tells whether `to` was made.
int renameNoReplace(const QString& from, const QString& to, bool* linked = nullptr);
// The same for names given in the file system's own bytes (they need not be text).
int renameNoReplace(const QByteArray& from, const QByteArray& to, bool* linked = nullptr);

// A rename that never replaces, for file systems without RENAME_NOREPLACE: link() the
// new name (which fails with EEXIST when it is taken), then unlink() the old one.
// Folders can't be hard-linked and are refused with EINVAL. When the old name can't be
// dropped, its error is returned and *linked is true: the item then has both names.
int renameByLink(const QByteArray& from, const QByteArray& to, bool* linked = nullptr);

// Creates a new regular file (O_CREAT|O_EXCL|O_NOFOLLOW); on success *fd holds an open
// descriptor for writing (the caller closes it), or it is closed when fd is null.
int createExclusive(const QString& path, int* fd = nullptr, int mode = 0644);

// mkdir: fails with EEXIST for anything already there, a dangling link included.
int makeDirectory(const QString& path, int mode = 0755);

// True when anything, a dangling symbolic link included, stands at the path (lstat).
bool entryExists(const QString& path);

// Moves the item to the Trash of its volume (the freedesktop layout). A symbolic link is
// trashed itself, whatever it points to: the general trash call judges an item by its
// target, so a link whose target is gone, or lies on another volume, could not go.
// Returns 0 or an errno value (EIO where the system gave no number).
int moveToTrash(const QString& path);

// An Italian sentence for an errno value, ending with a full stop.
QString errorText(int error);
// The same for the numbers the program has a text of its own for; empty for any other
// (0 and negative numbers included), where a caller may say more than the number.
QString knownErrorText(int error);

// Why a QFile or QSaveFile failed, as an Italian sentence. Qt keeps only the system's
// (English) text of the error, so the number is found again from that text; an error Qt
// raised itself is told from its kind.
QString errorText(const QFileDevice& file);

// An Italian sentence for a getaddrinfo() code (EAI_…), ending with a full stop; for
// EAI_SYSTEM, systemError is the errno value the resolver left.
QString resolverErrorText(int code, int systemError = 0);
} // namespace FileOps
