#pragma once

#include "core/remote/RemoteAttributes.h"
#include "core/remote/RemoteEntry.h"
#include "core/remote/RemoteError.h"
#include "core/remote/TransferProgress.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The one interface through which the program talks to any kind of server (SFTP, FTP
// and its TLS variants, WebDAV, S3).
//
// Paths are server paths: absolute, "/" first, "/"-separated, never percent-encoded.
// What "/" means is the client's choice (realpath tells). Local paths are plain file
// system paths.
//
// A client is blocking: each operation runs to its end on the calling thread. One thread
// uses a client at a time; only cancel() may come from another thread (or re-entrantly
// from a progress handler). Failures are thrown: RemoteError (or a subclass such as
// CurlFailure) carrying an Italian message; a cancellation throws a RemoteCancelError.
class RemoteClient
{
public:
    // What an upload does with a file standing at its remote path.
    enum class WriteMode { newName, replace };
    // The steps of replacing a file, in order: `written`, the new content is complete under
    // its temporary name; `setAside`, the old file has a hidden name of its own (on a
    // server that can't replace in one step, where a record of the replacement is kept
    // from then on); `placed`, the new file has the name and the old one still stands
    // aside. `settling`: a later connection found such a record and is about to act on
    // what it checked.
    enum class ReplaceStep { written, setAside, placed, settling };
    using ReplaceHook = std::function<void(ReplaceStep step, RemoteClient& client)>;

    virtual ~RemoteClient() = default;

    // The absolute form of a path; realpath(".") is the home folder. Usually the first
    // call that talks to the server: a wrong password or an unreachable host throws here.
    virtual QString realpath(const QString& path) = 0;
    // The folder's entries without "." and "..", in the client's own order.
    virtual QList<RemoteEntry> list(const QString& folder) = 0;
    // Throws when the path does not exist. `follow`: report what a symbolic link points to
    // (a client that cannot tell ignores it).
    virtual RemoteAttributes info(const QString& path, bool follow) = 0;
    // What the server tells of a file's present content, to notice another writer: its
    // attributes (info(path, true)) and the tag the protocol gives each version of it
    // (WebDAV's and S3's ETag), empty when it gives none.
    struct Version {
        RemoteAttributes attributes;
        QString tag;
    };
    virtual Version version(const QString& path);
    virtual void makeDirectory(const QString& path) = 0;
    virtual void rename(const QString& from, const QString& to) = 0;
    // Deletes a file, or a folder with everything inside it when isDirectory is true.
    virtual void remove(const QString& path, bool isDirectory) = 0;
    // Copies a remote file to localPath, or (isDirectory) the folder tree into a new local
    // folder localPath. Nothing existing is ever replaced: when something took the name
    // by the time the file (or the top folder) is written, the next free name (" 2", " 3"…
    // before the extension) is used. Returns the local path written. A file that ends short
    // of the size the server announced fails, leaving nothing under its name. A folder
    // whose items partly failed throws RemotePartial after copying the rest. `knownSize`:
    // the size of a file the caller learnt from the server before (info, a listing; 0 when
    // none), held against the body as the sizes the server announces with it are: a reply
    // that names no length would otherwise end short unseen.
    virtual QString download(const QString& remotePath, bool isDirectory, const QString& localPath, const QString& title,
        const ProgressHandler& progress, qint64 knownSize = 0)
        = 0;
    // Copies a local file or folder tree (decided by the local item) to remotePath. The new
    // content never shows under its name before it is complete. Returns the remote path
    // written: with `newName`, a name taken by then gives the next free one; with `replace`
    // (the user chose to replace, or an edited file goes back) an existing file is replaced,
    // and a symbolic link keeps standing while its target gets the content. The old file
    // is never removed before the new one holds the name; where the server refuses renames,
    // the file is written under its own name instead and RemoteLeftover says so.
    virtual QString upload(const QString& localPath, const QString& remotePath, const QString& title,
        const ProgressHandler& progress, WriteMode mode)
        = 0;
    // What the next uploads of a file write is noted from now on (and what was noted is
    // forgotten): written() then tells what the last one wrote, as the server described the
    // new content while it was still the upload's own, before it took its name. Off by
    // default: over SFTP and FTP it costs a round trip per file.
    void noteWritten()
    {
        m_noteWritten = true;
        m_written.reset();
    }
    // The new content of the last upload of a file since noteWritten(), as it stood on the
    // server: the attributes of the open file (SFTP) or of the complete temporary file (FTP),
    // the ETag the PUT (WebDAV) or the copy into place (S3) answered with, and the size
    // sent. None when the server told nothing, and when an FTP server that refuses renames
    // had the file written under its own name, where another writer could come between.
    const std::optional<Version>& written() const { return m_written; }

    // Any thread, any time: the running (or next) operation stops soon and throws a
    // RemoteCancelError. A cancelled client is thrown away by its owner.
    virtual void cancel() noexcept = 0;
    // Releases the connection; later operations fail.
    virtual void close() noexcept = 0;
    // False when the connection is known to be dead (the session then reconnects).
    virtual bool isAlive() noexcept = 0;
    // True when the client knows, without asking the server, that its connection is gone
    // (an answer was lost with it, and the client looked at the server through another):
    // its next call needs a new client, even where this one's last call succeeded.
    virtual bool connectionLost() const noexcept { return false; }

    // True when the path exists (info without following links). Only a definite "not
    // found" answers false; any other failure (network, permissions) is thrown, so a
    // taken name never looks free.
    bool exists(const QString& path);
    // info(path, follow = true).isDirectory; false when the path does not exist, any other
    // failure is thrown.
    bool isDirectory(const QString& path);
    // `path` when nothing stands there, else the first free one of its siblings named with
    // " 2", " 3"… before the extension.
    QString freePath(const QString& path);

    // Whether an item other than `from` itself stands at `to`. When the two differ only in
    // case, a server that ignores case answers for the item itself: the listing tells them
    // apart. Any failure other than a definite "not found" is thrown.
    bool takenByAnother(const QString& from, const QString& to);
    // A rename's refusal of a name another item holds, the same for every protocol and for
    // this computer's files.
    static QString nameTakenText();

    // For tests that stop a replacement between two steps: called on the client's thread
    // as each step is reached (none: nothing is called).
    static void setReplaceHook(ReplaceHook hook);
    // For tests that lose the answer to a request: called on the client's thread right
    // before a request that changes the server goes out, with its name ("MOVE", "DELE",
    // "rename"…), once the connection it goes over is ready (none: nothing is called).
    using SendHook = std::function<void(const QString& request)>;
    static void setSendHook(SendHook hook);
    static void sending(const QString& request);

    // What a replacement that did not end as planned tells, the same for every protocol
    // (`name` the replaced file's name, `temp` the temporary file's name in its folder).
    // It stopped before the new content took the name (with `replacing`, before the old
    // file was touched): the new content stays beside it.
    static QString keptNewText(const QString& name, const QString& temp, bool replacing);
    // The server refuses renames, and the file was written under its own name instead.
    static QString writtenInPlaceText(const QString& name);
    // That writing failed with `reason`: the file may be cut short, the new content is whole
    // under the temporary name.
    static QString inPlaceFailedText(const QString& name, const QString& reason, const QString& temp);
    // A change of `name` whose answer was lost, and which the server shows was not made:
    // with `replacing`, the file is as it was; else nothing took the name.
    static QString notPlacedText(const QString& name, bool replacing);
    // Temporary files of ours that stayed on the server, incomplete, named by their paths;
    // without `certain`, files that may have stayed (a server that was not reached again
    // may have dropped what it received).
    static QString strandedText(const QStringList& paths, bool certain = true);

protected:
    void reached(ReplaceStep step);

    // After a change whose answer was lost with the connection (`lost` says so): looks at
    // what the server holds now. Returns when the change is there; throws a RemoteError
    // saying what the server holds otherwise, or that it could not be looked at.
    void confirmRename(const QString& from, const QString& to, const AppError& lost);
    void confirmRemove(const QString& path, const AppError& lost);
    void confirmFolder(const QString& path, const AppError& lost);
    // After the answer to putting the complete temporary file `temp` in the place of
    // `target` was lost: true when the server shows it done (`temp` gone, `target` a file of
    // `size` bytes), false when `temp` is still there; throws what it holds otherwise.
    bool confirmPlaced(const QString& temp, const QString& target, qint64 size, bool replacing, const AppError& lost);
    // Whether the file `path` is there with `size` bytes; none when the server could not tell.
    std::optional<bool> holdsFile(const QString& path, qint64 size) noexcept;
    // `lost`'s message followed by `what` (a sentence): what the server holds after it.
    static QString afterLostText(const AppError& lost, const QString& what);
    bool notingWritten() const { return m_noteWritten; }
    void wrote(const Version& version) { m_written = version; }

private:
    bool m_noteWritten = false;
    std::optional<Version> m_written;
};

// The definite "no such file or folder" answer. Every client throws it (or a subclass)
// from info() when the server says plainly that the path is not there; exists() and
// isDirectory() turn exactly this into "absent". Any other error means "could not tell".
class RemoteNotFound : public RemoteError
{
public:
    explicit RemoteNotFound(QString message)
        : RemoteError(std::move(message))
    {
    }
};
