#pragma once

#include "core/remote/RemoteEntry.h"

#include <QList>
#include <QString>

#include <functional>

class TreeReport;

// Helpers shared by the remote clients for server paths, names that come from servers,
// and the local side of downloads.
namespace RemotePaths
{
// True for a name a server may give us for one entry: not empty, not "." or "..", and
// without "/", NUL, CR or LF. Every listed name that fails this is dropped.
bool isAcceptableName(const QString& name);
// folder + "/" + name, without a second "/" when folder already ends with one.
QString join(const QString& folder, const QString& name);
// The host as a URL holds it: an IPv6 literal ("::1") in brackets ("[::1]"), any other as it is.
QString urlHost(const QString& host);
// A server path in one form for comparisons: "/" first, segments joined by one "/", no
// trailing "/" ("//a/b/" and "/a/b" give "/a/b").
QString key(const QString& path);
// The last component of a path ("" for "/"); a trailing "/" is ignored.
QString lastComponent(const QString& path);
// The parent folder of a path ("/" when there is none); a trailing "/" is ignored.
QString parent(const QString& path);

// Names that are not UTF-8. A server path holds the bytes of such a name as
// FileOps::pathText() does; protocols whose names are bytes (SFTP, FTP, WebDAV on a
// server that stores the bytes of its URLs) keep them, one whose names are text (S3 keys)
// stores the name with U+FFFD for each stray byte, and the job says so: textNameNote().
// Whether the name or path holds such bytes.
bool hasStrayBytes(const QString& name);
// The name with each stray byte written as "\xE9", so two names that differ only there
// read differently.
QString byteEscaped(const QString& name);
// "Il nome «caf\xE9.txt» non è in UTF-8, …: sul server si chiama «caf\uFFFD.txt».", for the
// item `original` (a local name) that got the name `became` on a server of text names.
QString textNameNote(const QString& original, const QString& became);

// The local path of the entry `name` inside the local folder `folder`. Throws RemoteError
// when the name is not acceptable, when the result would leave the folder, or when a
// symbolic link already stands there and the caller wants to write into it (`intoFolder`).
QString localChild(const QString& folder, const QString& name, bool intoFolder);
// Creates a local folder (with missing parents) for a download; a failure is thrown.
void makeLocalFolder(const QString& path);

// Walks a local folder for an upload to `remoteFolder`: `enterFolder` is called for each
// folder (the top first) before its content, `sendFile` for each regular file, in the order
// the file system gives them (hidden ones included). A symbolic link below the top that
// points to a folder is not followed (one to a file sends the file); folders are visited
// once each, so a loop of links or mounts ends. FIFOs, sockets and devices are skipped,
// never opened. An unreadable top folder is thrown as RemoteError; an item inside that
// fails is recorded in `report` and the walk goes on.
void walkUploadTree(const QString& localFolder, const QString& remoteFolder,
    const std::function<void(const QString& remoteFolder)>& enterFolder,
    const std::function<void(const QString& localFile, const QString& remoteFile)>& sendFile, TreeReport& report);
// Walks a server folder for a download into the new local folder `localFolder` (when
// something took that name meanwhile, the next free one: the path made is returned).
// Each folder inside is entered within RemoteLimits (too deep, or met again: through
// `identity`, the folder's real path where links to folders are followed, else its
// path), made locally and listed with `listFolder`; each file goes to `fetchFile` with
// its listing entry. A link standing where a local folder goes is never written through.
// An item that fails is recorded and the rest are copied (TreeReport: RemotePartial at
// the end); `alive` false after a failure stops the walk, naming what is left. Folders
// the walk made and left empty because something inside failed are removed again.
QString walkDownloadTree(const QString& remoteFolder, const QString& localFolder,
    const std::function<QList<RemoteEntry>(const QString& remoteFolder)>& listFolder,
    const std::function<void(const QString& remoteFile, const QString& localFile, const RemoteEntry& entry)>& fetchFile,
    const std::function<QString(const QString& remoteFolder)>& identity = {}, const std::function<bool()>& alive = {});
// The download of a file, or with `isDirectory` of a folder tree (walkDownloadTree), for
// a client whose files come through `fetchFile(remote, local, listed)`: `listed` is the
// size the folder's listing gave the file, or for a single file `knownSize`, the size the
// caller learnt before (0 when none did). Returns the local path made.
QString download(const QString& remotePath, bool isDirectory, const QString& localPath, qint64 knownSize,
    const std::function<QList<RemoteEntry>(const QString& remoteFolder)>& listFolder,
    const std::function<QString(const QString& remoteFile, const QString& localFile, qint64 listed)>& fetchFile);
// Makes the new local folder `path` for a download, never taking one that exists: when
// the name is taken, the next free one. Missing parents are made. Returns the path made.
QString makeNewLocalFolder(const QString& path);
} // namespace RemotePaths

// The local file a download writes into. While it is written it has no name (an unnamed
// file of the target's folder) or, where the file system has no unnamed files, a hidden
// temporary name that later copies and downloads remove once it has been left alone for
// an hour: a failed, cancelled or killed download leaves nothing under a real name.
// commit() gives it its name without ever replacing anything.
class PartialDownload final
{
public:
    explicit PartialDownload(const QString& target); // throws RemoteError
    ~PartialDownload();
    PartialDownload(const PartialDownload&) = delete;
    PartialDownload& operator=(const PartialDownload&) = delete;

    // The descriptor to write the content to (owned by this object).
    int fd() const { return m_fd; }
    // Throws RemoteError when fewer than `announced` bytes arrived (`announced` <= 0: the
    // server said nothing). A connection that closes early looks like a clean end, so the
    // size the server announced is the only witness; more than announced (a file that grew
    // meanwhile) is accepted.
    void requireSize(qint64 announced) const;
    // Puts the complete file under the target's name; when something took that name
    // meanwhile, under the next free one (" 2", " 3"… before the extension). Returns the
    // path it took. Throws RemoteError; the content is gone afterwards unless it was placed.
    QString commit();

private:
    void discard() noexcept;

    QString m_target;
    int m_fd = -1;
    QByteArray m_hidden; // the hidden name, empty for an unnamed file
    bool m_done = false;
};
