#pragma once

#include "ArchiveFormat.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class JobControl;

// Archives are written and read by the system's own tools (`zip` and `bsdtar`), each run
// as one child process from the work of a transfer-queue task job. Every operation here
// blocks its thread until the tool has ended: call it from a job's work, never from the
// GUI thread. Failures are thrown: ArchiveFailure with one of our texts (compress() and
// extract() say the tool's own failures in Italian, ArchiveMessages; run() gives the tool's
// text as it is), CancelledError when the job's cancel flag stopped the tool, AppError
// with a file-system error's text.
//
// Only local files are ever handed to a tool: a server URL is refused before anything
// runs. What is written appears under its final name only once it is complete, and
// never in place of something that is already there.
namespace ArchiveTool
{
// ".zip", ".tar", ".tar.gz", ".tgz", ".tar.bz2", ".tbz2", ".tbz", ".tar.xz", ".txz", ".7z", ".rar"
const QStringList& archiveSuffixes();

QString zipPath(); // /usr/bin/zip
QString bsdtarPath(); // /usr/bin/bsdtar, unless set below
void setBsdtarPath(const QString& path); // tests put a wrapper that counts its runs; empty: /usr/bin/bsdtar

// What a run watches besides the job's cancel flag.
struct Guard {
    // Stop the tool once it has written more than this many bytes (0: no bound), and fail
    // with a text that names `archiveName` and the bound.
    qint64 maxWrittenBytes = 0;
    QString archiveName;
    // Fail when bsdtar says it stripped the leading "/" of an entry: such an archive
    // asks to write outside its folder. Only a line of the tool's own counts, never one
    // that an entry's name could write.
    bool refuseAbsolutePaths = false;
    // A run that fails and whose tool says that entries are encrypted fails with a text
    // that says so. The tool never asks for a password (it is given one of ours, which
    // opens nothing), so an entry's name that reads like its words can't stop a run that
    // goes well.
    bool refuseEncrypted = false;
    // The kernel refuses the tool every device node and FIFO (root included).
    bool forbidSpecialFiles = false;
    // Stop the tool, as a cancellation that is not the job's, once this says so.
    std::function<bool()> stopWhen;
};

// Runs `tool` with `arguments` (an argument vector, never a shell) in `cwd` (empty: not
// set), polling `control` every 100 ms. A non-zero exit throws ArchiveFailure with the
// tool's error output trimmed (keepErrorOutput()), or "Il comando è terminato con errore
// N." when that is blank; a tool ended by a signal, with crashText(). A tool
// that can't be started throws AppError with the reason. An argument vector longer than the system takes fails before the start.
void run(const QString& tool, const QStringList& arguments, const QString& cwd, JobControl& control, const Guard& guard = {});

// True when the URL is a local file whose name ends with an archive suffix (any case) and
// that is not a folder; a URL that can't be read (it does not exist) counts as an archive.
bool isArchive(const QUrl& url);
// The part of isArchive() that needs no look at the disk: a local URL whose name ends with
// an archive suffix. For callers that know from a listing whether the item is a folder.
bool hasArchiveName(const QUrl& url);
// The archive's file name without its archive suffix ("Foto" for Foto.TAR.GZ), or without
// its last extension when it has no archive suffix.
QString baseName(const QUrl& url);

// Compresses local items that share one folder into a new archive in that folder:
// the single item's name + extension, or "Archivio" + extension, numbered when taken.
// Returns the archive's URL.
QUrl compress(const QList<QUrl>& items, ArchiveFormat format, JobControl& control);
// Extracts `archive` into the existing, empty folder `folder`. Entries that would land
// outside it (a "..", an absolute path, a path through a symbolic link) fail the run, as
// does an archive that expands beyond expansionBound(), counting what it writes and what
// its files declare (a sparse file's holes too), and an encrypted archive. Device nodes,
// FIFOs and sockets are never created: they are left out and named in a notice of the
// job; the rest is extracted.
void extract(const QUrl& archive, const QUrl& folder, JobControl& control);
// Extracts next to the archive (or into `destination`) so that the result is one new
// item: the archive's single top-level entry, or a new folder named after the archive
// ("Archivio" for an archive whose name is only a suffix, such as ".zip"). Extraction
// folders that a killed run left there an hour ago or more are removed first.
QUrl extractHere(const QUrl& archive, const std::optional<QUrl>& destination, JobControl& control);

// How much one extraction may write: `ratio` times the archive's size, at least `floor`.
struct ExpansionLimit {
    qint64 floor = qint64(1) << 30;
    qint64 ratio = 1000;
};
ExpansionLimit expansionLimit();
void setExpansionLimit(const ExpansionLimit& limit); // tests use a small bound
qint64 expansionBound(qint64 archiveSize);

// Helpers shared with the browsing cache.
bool isLocal(const QUrl& url);
// What bsdtar is given to read an archive in large blocks: by default it reads 10 KiB at a
// time (64 KiB from a zip), which on a large archive costs thousands of system calls.
const QStringList& readInLargeBlocks();
// What bsdtar is given so that it never asks for a password: one of ours, made anew for
// each run of the program, which opens no archive. An encrypted entry then fails.
const QStringList& neverAskForPassphrase();
// Whether a tool's error output says that entries are encrypted.
bool speaksOfEncryption(const QByteArray& errorOutput);
// Whether a line of bsdtar's error output is its own word that the archive is encrypted:
// a line about the archive, never one that starts with an entry's name.
bool saysEncrypted(const QByteArray& line);
// Whether a line of bsdtar's error output is its own notice that it stripped the
// leading "/" (or other absolute-path prefix) of entries.
bool isAbsolutePathNotice(const QByteArray& line);
// Whether the zip at `path` marks an entry as encrypted in its central directory (or,
// without one, in the local headers it can follow), also after data put before the zip
// (a self-extracting program). False for what is no zip.
bool zipHasEncryptedEntries(const QString& path);
// Appends `text` to `kept`, the error output of a tool that the run's message is made of:
// kept whole up to 1 MiB, past which the oldest lines go.
void keepErrorOutput(QByteArray* kept, const QByteArray& text);
// "bsdtar si è interrotto in modo anomalo.": a tool ended by a signal it did not ask for.
QString crashText(const QString& tool);
// Removes a file or a whole tree, never following a symbolic link; folders without write
// permission are opened up first. Errors are ignored.
void removeTree(const QString& path);
// Moves `from` to `to` without ever replacing what stands at `to`
// (FileOps::renameNoReplace, whose fallbacks serve file systems without RENAME_NOREPLACE
// or links). 0 or an errno value.
int moveIntoPlace(const QByteArray& from, const QByteArray& to);
} // namespace ArchiveTool
