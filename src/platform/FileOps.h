#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

class QFile;
class QMimeType;
class QFileDevice;

// The few file-system calls whose safety matters everywhere: a move that never
// replaces an existing item, and creation that never reuses or follows what is there.
// All return 0 on success or an errno value; they never throw.
namespace FileOps
{
// renameat2(RENAME_NOREPLACE): EEXIST when `to` exists, EXDEV across volumes (the
// caller then copies exclusively and removes the source). On a file system without it,
// renameByLink stands in; *linked then tells whether `to` was made. Where links are
// refused too (FUSE volumes: exFAT, NTFS, sshfs, rclone…: whatever link() answers but
// a fault of the name, the folder or the volume's room) and for folders,
// renameOntoClaim. A new name that differs only in letter case, on a volume that
// ignores case, names the item itself: the item then goes through a hidden temporary
// name (".brivel-rename-…", written down in the journal first) and back to the new
// spelling.
int renameNoReplace(const QString& from, const QString& to, bool* linked = nullptr);
// The same for names given in the file system's own bytes (they need not be text).
int renameNoReplace(const QByteArray& from, const QByteArray& to, bool* linked = nullptr);

// A rename that never replaces, for file systems without RENAME_NOREPLACE: link() the
// new name (which fails with EEXIST when it is taken), then unlink() the old one.
// Folders can't be hard-linked and are refused with EINVAL. When the old name can't be
// dropped, its error is returned and *linked is true: the item then has both names.
int renameByLink(const QByteArray& from, const QByteArray& to, bool* linked = nullptr);

// A rename that never replaces, for file systems that refuse both RENAME_NOREPLACE and
// links: the name `to` is claimed first with an item of our own, made exclusively (an
// empty folder for a folder, else an empty file), and a plain rename() then takes the
// place of that claim, once it is seen to be still the one made (same device and inode,
// a folder, or a file of size 0). A claim someone replaced meanwhile is left alone
// (EEXIST), and a failed rename takes the claim away again.
// A rename onto our own checked claim that the volume refuses (rclone mounts refuse to
// put a folder in the place of an empty folder) says that the volume can't do it, never
// that the name is taken: for a folder, which can only ever take the place of an empty
// folder and this volume refuses even that, the claim goes and a plain rename() follows
// (it can't replace anything there); a file fails with noSafeRename.
// Every claim is written down first in the journal (ClaimJournal), locked, and then
// given the claim's identity: a process killed between the claim and the rename leaves
// an empty item under the user's name, which a sweep removes once it has proven it is
// still that item. A record that can't be written gives the claim up (its errno value).
// Returns 0 or an errno value.
int renameOntoClaim(const QByteArray& from, const QByteArray& to);

// For tests: off, a folder refused onto its claim fails with noSafeRename instead of
// taking the free name by a plain rename (on by default).
void setFolderRenameFallback(bool allowed);
// For tests: called with the path as a rename reaches each step (none: nothing). `made`: the
// claim `path` has just been made, its identity not yet in its record; `claimed`: the claim
// stands, recorded, between the claim and the rename; `renamed`: the item has just taken
// the claim's place at `path`, its record still held; `hidden`: a rename that changes only
// the letter case has moved the item to its hidden name `path`.
enum class ClaimStep { made, claimed, renamed, hidden };
void setClaimHook(void (*hook)(ClaimStep step, const QByteArray& path));

// Creates a new regular file (O_CREAT|O_EXCL|O_NOFOLLOW); on success *fd holds an open
// descriptor for writing (the caller closes it), or it is closed when fd is null.
int createExclusive(const QString& path, int* fd = nullptr, int mode = 0644);

// mkdir: fails with EEXIST for anything already there, a dangling link included.
int makeDirectory(const QString& path, int mode = 0755);
int makeDirectory(const QByteArray& path, int mode = 0755);

// True when anything, a dangling symbolic link included, stands at the path (lstat).
bool entryExists(const QString& path);
bool entryExists(const QByteArray& path);

// Numbers of the program's own for failures the system has no errno value for; they
// have their sentences in errorText() like the system's numbers.
inline constexpr int notRegularFile = 0x10001; // a FIFO, socket or device that is never read
inline constexpr int noTrash = 0x10002; // no real Trash could take the item
inline constexpr int notLocal = 0x10003; // a server's item given where a local file is meant
inline constexpr int noSafeRename = 0x10004; // the volume can't rename without risking a replacement
inline constexpr int unsafeTrash = 0x10005; // the Trash there is a link, someone else's, or open to others

// Moves the item to the Trash (the freedesktop layout): the user's own one in the data
// folder for items on its volume, else `.Trash/<uid>` or `.Trash-<uid>` at the top of the
// item's volume. The data folder is made first (mode 0700) when it is missing; an item
// is never put anywhere else, and when no Trash can take it the call fails with noTrash
// and nothing moves (EROFS when the item's volume is read-only). Each folder of a Trash
// (the Trash itself, its files and info) must be a real folder of the user's that no one
// else may write to, and a shared `.Trash` a real folder with the sticky bit: a link
// there, on a stick or anywhere, is never followed, and a Trash folder that fails the
// checks is never used (unsafeTrash, nothing moves). A symbolic link is
// trashed itself, whatever it points to; links in the folders above it are followed:
// the volume, its top and the place recorded are those of the real folder. The home
// Trash records the absolute path; a volume's own Trash the path below the volume's
// top, so a drive mounted elsewhere later still restores to its place. Names are taken
// as the bytes of the path. Returns 0 or an errno value.
int moveToTrash(const QByteArray& path);
int moveToTrash(const QString& path);
// Moves the item at `path` to the Trash as if it stood at `recordedAs` (in the same
// folder): the Trash lists it under that name and restores it there. For an item kept
// under a hidden name for a moment, such as the old file of a replacement.
int moveToTrash(const QByteArray& path, const QByteArray& recordedAs);

// Reading a user's file. A FIFO, a socket or a device is never opened for reading:
// opening a FIFO waits for a writer (and frees a writer that waits for a reader), and
// opening a device may act on it. These calls look at the path first and open only a
// regular file (links followed), with O_NONBLOCK|O_NOCTTY so whatever took its place
// meanwhile can't block, then check the descriptor itself with fstat and clear
// O_NONBLOCK. A folder gives EISDIR, anything else that is not a regular file
// notRegularFile. Use them for every read of a file that the user, a server or an
// archive put on the disk; QFile::open, QImageReader(path), QMediaPlayer and
// std::ifstream on a path do no such check (an image reader or a media player can be
// given the opened QFile, or the path once checkRegularFile() said yes).
// All return 0 or an errno value; *fd is a descriptor for reading the caller closes.
int openRegularFile(const QByteArray& path, int* fd);
int openRegularFile(const QString& path, int* fd);
// Opens `file` (ReadOnly) on such a descriptor; the file closes it.
int openRegularFile(QFile& file, const QByteArray& path);
int openRegularFile(QFile& file, const QString& path);
// The whole contents of a regular file of at most `maxBytes` (EFBIG when it is longer).
int readRegularFile(const QByteArray& path, qint64 maxBytes, QByteArray* contents);
int readRegularFile(const QString& path, qint64 maxBytes, QByteArray* contents);
// Whether the path names a regular file (links followed), without opening anything:
// 0, EISDIR, notRegularFile or the errno of stat(). For readers that only take a path.
int checkRegularFile(const QByteArray& path);
int checkRegularFile(const QString& path);

// Local names are bytes. On Linux a file name is any bytes but "/" and NUL; old names
// in Latin-1 or CP437 are not UTF-8, and Qt's QString paths can't hold them:
// QFile::decodeName() turns each stray byte into U+FFFD, so the decoded path names
// another file (or none), and QDir and QDirIterator pass over such entries altogether.
// Such a name travels as a file URL whose path keeps the name's own bytes
// percent-encoded ("file:///tmp/caf%E9.txt"): QUrl keeps "%E9" as it is, through
// toString()/QUrl(QString), QVariant, QDataStream and the clipboard's URI list. So:
// - make local URLs with localUrl(bytes) or childUrl(folder, name); QUrl::fromLocalFile()
//   of a decoded name loses the bytes (for text names both give the same URL);
// - get the path of a local URL for a system call with nativePath(url), never with
//   QFile::encodeName(url.toLocalFile()) (toLocalFile(), path() and fileName() decode
//   lossily: fine for showing, wrong for opening);
// - show a name with displayName(bytes) or url.fileName(); never build a path from it;
// - where QFile, QFileInfo or QDir would need the path, use the calls of this file on
//   bytes (openRegularFile, renameNoReplace, moveToTrash…) or POSIX calls;
// - where an interface takes a local path as a QString, hand it localPath(url) and reach
//   the disk from it through pathBytes().
QUrl localUrl(const QByteArray& path);
// Whether the URL names a local item: the file scheme, or no scheme at all.
bool isLocal(const QUrl& url);
// The file system path of a local URL, as bytes; for a URL without a scheme, its path.
// Empty for any other URL (a server's item): its path names no local file, and a call on
// the empty path fails (ENOENT) rather than reach the local file of the same path.
// Writers check isLocal() first and fail with notLocal.
QByteArray nativePath(const QUrl& url);
// A local path as a QString that keeps every byte, for the interfaces that carry local
// paths as text (the remote clients' local side, the rename and preview workers…): UTF-8
// as it is, each stray byte b as the lone surrogate U+DC00+b, so pathBytes(pathText(p))
// is p for any bytes and text names are unchanged. Such a string is handed on and cut at
// "/" only: the calls of this file taking a QString path read it with pathBytes(); QFile,
// QFileInfo and QDir do not (they would name another file). A message shows it through
// displayPath() (each stray byte as U+FFFD, as displayName()).
inline constexpr char16_t escapeBase = 0xdc00;
QString pathText(const QByteArray& path);
QByteArray pathBytes(const QString& text);
QString displayPath(const QString& text);
// The names in a local folder, "." and ".." left out, in the order the file system gives
// them, as pathText() strings (QDir passes over names that are not UTF-8). Returns 0 or an
// errno value.
int listFolder(const QString& folder, QStringList* names);
// pathText(nativePath(url)): the local path of a URL for such an interface, in place of
// url.toLocalFile() (which decodes lossily).
QString localPath(const QUrl& url);
// The content type of a local file, judged as QMimeDatabase::mimeTypeForFile() judges a
// text path (by name and content, or by name only when `byContent` is false), for any
// bytes: the content is read from the file opened as a regular file only.
QMimeType mimeTypeOf(const QByteArray& path, bool byContent = true);
QMimeType mimeTypeOf(const QString& path, bool byContent = true);
// The entry `name` (bytes) of the local folder `folder`.
QUrl childUrl(const QUrl& folder, const QByteArray& name);
// The last component of the URL's path, as bytes ("" for "/").
QByteArray nativeFileName(const QUrl& url);
// A name or path for showing: stray bytes become U+FFFD.
QString displayName(const QByteArray& name);
// True when the bytes are UTF-8 text that a QString path carries unchanged.
bool isTextName(const QByteArray& name);
// "." and ".." resolved, repeated and trailing "/" dropped, on the bytes (no disk access).
QByteArray cleanPath(const QByteArray& path);
// The folder that holds the item `path` (clean): "/" for an item at the top, "." for a bare
// name. On the bytes, no disk access.
QByteArray folderPath(const QByteArray& path);
// The entry `name` of `folder` ("." and "" give the bare name: a path below a folder).
QByteArray joinedPath(const QByteArray& folder, const QByteArray& name);
// The name `entry` shortened to at most `limit` bytes, never inside a UTF-8 character.
QByteArray shortened(const QByteArray& entry, qsizetype limit);
// 16 random hexadecimal digits (lower case), for a temporary name nobody else picks.
QByteArray randomTag();

// Removes a file or a whole tree by the bytes of its names (QDir::removeRecursively()
// passes over names that are not UTF-8), never following a symbolic link; folders without
// write permission are opened up first. Errors are ignored.
void removeTree(const QByteArray& path);
// The same for the entry `name` of the folder open as `parent` (AT_FDCWD: the current one).
void removeTreeAt(int parent, const char* name);
// The names in the folder open as `folder` ("." and ".." left out), in the order the file
// system gives them; 0 or an errno value (the names read until then stay in *names).
int namesIn(int folder, QList<QByteArray>* names);
// When making the item `path` failed with `error` although its folder is there, because
// the volume refuses its name (exFAT, FAT and NTFS refuse " * : < > ? \ | and control
// characters, and answer ENOENT or EINVAL; EILSEQ for bytes that are not text there): an
// Italian sentence that says so, naming the item. Empty for any other failure.
QString refusedNameText(int error, const QByteArray& path);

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
