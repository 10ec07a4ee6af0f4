#pragma once

#include "core/remote/RemoteEntry.h"

#include <QList>
#include <QString>

#include <functional>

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
// never opened. An unreadable folder is thrown as RemoteError.
void walkUploadTree(const QString& localFolder, const QString& remoteFolder,
    const std::function<void(const QString& remoteFolder)>& enterFolder,
    const std::function<void(const QString& localFile, const QString& remoteFile)>& sendFile);
// Walks a server folder for a download into the local folder `localFolder`: each folder
// (the top first) is entered within RemoteLimits (too deep, or met twice as when a server
// lists a folder inside itself, is thrown), made locally and listed with `listFolder`; each
// file in it goes to `fetchFile`. A link standing where a local folder goes is never
// written through.
void walkDownloadTree(const QString& remoteFolder, const QString& localFolder,
    const std::function<QList<RemoteEntry>(const QString& remoteFolder)>& listFolder,
    const std::function<void(const QString& remoteFile, const QString& localFile)>& fetchFile);
} // namespace RemotePaths

// The local file a download writes into: a temporary name beside the target, renamed onto
// the target only when the transfer succeeded, so a failed or cancelled download never
// destroys an existing file. The temporary file is removed unless committed.
class PartialDownload final
{
public:
    explicit PartialDownload(const QString& target); // throws RemoteError
    ~PartialDownload();
    PartialDownload(const PartialDownload&) = delete;
    PartialDownload& operator=(const PartialDownload&) = delete;

    const QString& path() const { return m_temp; }
    void commit(); // throws RemoteError; the temporary file is gone afterwards either way

private:
    QString m_target;
    QString m_temp;
    bool m_done = false;
};
