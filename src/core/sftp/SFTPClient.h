#pragma once

#include "core/remote/RemoteClient.h"
#include "core/remote/RemoteLimits.h"
#include "core/remote/RemoteReplaceRecord.h"
#include "core/sftp/SFTPHelpers.h"
#include "core/sftp/SSH2Connection.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

typedef struct _LIBSSH2_SFTP LIBSSH2_SFTP;
typedef struct _LIBSSH2_SFTP_HANDLE LIBSSH2_SFTP_HANDLE;
class RemotePartial;
class TreeReport;

// The client of the scheme "sftp": one SSH2Connection with the SFTP subsystem on it,
// served with blocking libssh2 calls. Used by one thread at a time; only cancel() comes
// from elsewhere. Releasing a client does not close it: its owner calls close().
//
// Transfers move data in 64 KiB units (the unit of the speed limit, of progress and of
// the cancel check) while keeping megabytes on the wire, so a long round trip does not
// starve the stream. With a speed limit set, only one unit is kept ahead.
//
// A large file without a speed limit moves over several connections at once, each with
// its own range of the file: libssh2 spends its time deciphering block by block, so one
// connection is bound by one processor. The extra connections sign in with the same
// credentials (only when that needs nobody to answer anything), accept only the host key
// this connection accepted, stay open for the next files and close with the client. A
// connection that cannot be opened, or is not ready within helperWait(), is simply not
// used, and the transfer never waits for one once nothing is left for it to do. A folder
// (download, upload, relay) moves over the same connections, a file on each at a time:
// small files are bound by the server's round trips, not by a processor.
class SFTPClient final : public RemoteClient
{
public:
    class Failure : public RemoteError
    {
    public:
        explicit Failure(QString message)
            : RemoteError(std::move(message))
        {
        }
    };
    class Cancelled : public RemoteCancelError
    {
    };

    // The permission bits (file type included) and the size of a path; 0 when the
    // server leaves one out.
    struct Attributes {
        quint32 permissions = 0;
        quint64 size = 0;
    };

    static constexpr qint64 chunkSize = 65536;
    // Bytes written ahead of what the server has acknowledged: what a stream moves at
    // 100 MiB/s during one round trip to the server (writeWindow()), within these bounds.
    // More is slower, not faster: OpenSSH's server fell behind on loopback, a single
    // stream moving at 40 % of its speed with 2 MiB in flight (its channel window), and a
    // new connection's first megabyte waiting a third of a second with 1 MiB, where
    // 256 KiB let it through at once. Reads keep 4 MiB asked for ahead.
    static constexpr qint64 leastWriteWindow = 256 * 1024;
    static constexpr qint64 mostWriteWindow = 1024 * 1024;
    // Deepest folder nesting a recursive transfer enters.
    static constexpr int maxDepth = RemoteLimits::maxDepth;
    // Files of at least this size move over `parallelStreams` connections.
    static constexpr qint64 parallelThreshold = 32 * 1024 * 1024;
    static constexpr int parallelStreams = 4;
    // The largest size a server may announce for a file (1 EiB); a larger one is refused.
    static constexpr quint64 maxFileSize = quint64(1) << 60;

    SFTPClient() = default;
    ~SFTPClient() override;

    // The session pool fills the callbacks before open().
    SSH2Connection& connection() { return m_connection; }

    // Connects, signs in and starts the SFTP subsystem. Called once. Then, unless
    // `settle` is false (the extra connections of a transfer), takes up the replacements
    // of files on this server that a cut connection (or a killed process) left between
    // two steps: each is finished, or its original put back, or, when the items changed
    // meanwhile, left as it is and named (in the activity log and settledReplaces()).
    void open(const QString& host, int port, const SSH2Connection::Credentials& credentials, bool settle = true);
    // What open() did with the replacements it took up, one sentence each.
    QStringList settledReplaces() const { return m_settled; }
    // The complete new content of a replacement whose connection was cut between two steps
    // and whose record waits for the next connection, as the server described it when it
    // was written; none when this client left no such replacement.
    const std::optional<RemoteReplaceRecord::Identity>& leftReplace() const { return m_leftReplace; }
    // Whether `path` is, now, the very file described by `identity` (size, date, type and
    // permissions, owner): a replacement left between two steps was finished with it.
    bool holds(const QString& path, const RemoteReplaceRecord::Identity& identity);

    QString realpath(const QString& path) override;
    QList<RemoteEntry> list(const QString& folder) override;
    RemoteAttributes info(const QString& path, bool follow) override;
    void makeDirectory(const QString& path) override;
    void rename(const QString& from, const QString& to) override;
    void remove(const QString& path, bool isDirectory) override;
    QString download(const QString& remotePath, bool isDirectory, const QString& localPath, const QString& title,
        const ProgressHandler& progress, qint64 knownSize = 0) override;
    QString upload(const QString& localPath, const QString& remotePath, const QString& title, const ProgressHandler& progress,
        WriteMode mode) override;
    // Copies a file or folder tree from this client's server to `destination`'s server
    // (which may be this very client) without a local copy, to a new name there (the next
    // free one when `destinationPath` is taken by then); returns the path written. Links to
    // folders are followed as a download follows them; an item that fails is named at the
    // end (RemotePartial) while the rest are copied.
    QString relay(const QString& sourcePath, bool isDirectory, SFTPClient& destination, const QString& destinationPath,
        const QString& title, const ProgressHandler& progress);
    void cancel() noexcept override;
    void close() noexcept override;
    bool isAlive() noexcept override;
    bool connectionLost() const noexcept override { return m_connectionLost; }

    Attributes attributes(const QString& path, bool follow);

    bool isOpen() const { return m_sftp != nullptr; }
    bool isCancelled() const;

    // Extra connections opened for transfers so far (for tests).
    int openHelperCount() const;

    // How long an extra connection may take to be ready before the transfer drops it
    // (5 s; tests shorten it). The process's setting, for every client.
    static std::chrono::milliseconds helperWait();
    static void setHelperWait(std::chrono::milliseconds wait);

private:
    struct Walk; // the state of one recursive transfer (depth and the folders being copied)
    friend class SFTPHelpers; // the extra connections and the work spread over them
    using Parallel = SFTPHelpers::Parallel;
    using RelayFiles = SFTPHelpers::RelayFiles;
    using QueuedFile = SFTPHelpers::QueuedFile;
    using Spread = SFTPHelpers::Spread;

    void requireOpen() const;
    void checkCancel() const;
    [[noreturn]] void fail(const QString& context);
    // The text of libssh2's last failure after `context`. A wait for the server that ran out
    // ends the connection (SSH2Connection::giveUpIfSilent).
    QString sftpError(const QString& context);
    // Waits out the speed limit for `bytes` just moved, watching this client's cancel flag.
    void throttle(qint64 bytes) const;

    // The size the server announces for a file, 0 when it tells none; throws when it is
    // beyond maxFileSize.
    qint64 announcedSize(const QString& remotePath);
    // `size` as announcedSize() takes it: throws when it is beyond maxFileSize.
    static qint64 plausibleSize(const QString& remotePath, quint64 size);
    QString uploadAny(const QString& localPath, const QString& remotePath, const QString& title, const ProgressHandler& progress,
        WriteMode mode);
    QString relayAny(const QString& sourcePath, bool isDirectory, SFTPClient& destination, const QString& destinationPath,
        const QString& title, const ProgressHandler& progress);
    // Runs a transfer that writes on `writer`'s server: its failure names the temporary
    // files it could not remove there (its connection was gone).
    static QString tellingStranded(SFTPClient& writer, const std::function<QString()>& transfer);
    // Removes the temporary file `temp` of a write that failed; one that cannot be removed
    // now (the connection is gone) is kept in the list of stranded ones.
    void dropTemporary(const QString& temp) noexcept;
    // True when `temp` is gone from the server.
    bool removeTemporary(const QString& temp) noexcept;
    QStringList takeStranded() noexcept;

    // With `listed`, the size the folder's listing gave (no stat is asked for).
    QString downloadFile(const QString& remotePath, const QString& localPath, const QString& title,
        const ProgressHandler& progress, std::optional<quint64> listed = std::nullopt);
    // How uploadFile() writes: under a temporary name placed at the end, or straight into
    // the target (`overwrite` an existing file, `create` a new one), where renames are refused.
    enum class Direct { no, overwrite, create };
    QString uploadFile(const QString& localPath, const QString& remotePath, const QString& title, const ProgressHandler& progress,
        WriteMode mode, Direct direct = Direct::no);
    // With `files`, each file is handed to the streams of spreadFiles() instead of sent.
    void uploadFolder(const QString& localPath, const QString& remotePath, const QString& title, const ProgressHandler& progress,
        WriteMode mode, Walk& walk, TreeReport& report, RelayFiles* files);
    QString downloadFolder(
        const QString& remotePath, const QString& localPath, const QString& title, const ProgressHandler& progress);
    void uploadTree(const QString& localPath, const QString& top, const QString& title, const ProgressHandler& progress,
        WriteMode mode, Walk& walk);

    // Walks a folder of a relay: folders are made as they come; each file is relayed at
    // once, or, with `files`, handed to the streams of a parallel relay.
    void relayFolder(const QString& sourcePath, SFTPClient& destination, const QString& destinationPath, const QString& title,
        const ProgressHandler& progress, Walk& walk, TreeReport& report, RelayFiles* files);
    // A folder relay whose files move over pairs of connections (one of each server), a
    // file per pair at a time (spreadFiles), while this thread walks the folders and then
    // copies files too. Progress is that of the whole folder, named after it.
    void relayFolderInParallel(const QString& sourcePath, SFTPClient& destination, const QString& destinationPath,
        const QString& title, const ProgressHandler& progress, TreeReport& report);
    QString relayFile(const QString& sourcePath, SFTPClient& destination, const QString& destinationPath, const QString& title,
        const ProgressHandler& progress);
    // A file between two sessions: read on one, written on the other, the reading running
    // ahead on a thread of its own. With `helpers`, the file's ranges also move over more
    // pairs of connections (one of each server), each pair on threads of its own.
    QString relayFileParallel(const QString& sourcePath, SFTPClient& destination, const QString& destinationPath, qint64 total,
        const QString& title, const ProgressHandler& progress, bool helpers);
    // Makes the new folder `path`, or the next free name when it is taken.
    QString newFolder(const QString& path);
    // Removes the folder `path` when it is empty; never fails.
    void removeEmptyFolder(const QString& path) noexcept;

    // A fresh hidden name beside `path` for content that is not complete yet.
    static QString temporarySibling(const QString& path, const QString& suffix);

    // Replacing a file. SFTP version 3 servers (OpenSSH) refuse to rename onto an existing
    // name, so the old file goes aside under a hidden name, the new one takes the name and
    // the old one is removed: written down first (RemoteReplaceJournal), so that a
    // connection cut in between leaves the steps to the next connection.
    enum class Seen { present, absent, unknown };
    // What stands at `path` (not following links); unknown when the server could not
    // tell (failedStep() says why).
    Seen look(const QString& path, RemoteReplaceRecord::Identity* identity);
    // What a failed call came to: the server answered with a refusal, or the connection
    // is gone (or stopped answering).
    enum class StepResult { done, refused, lost, changed };
    StepResult failedStep() const;
    // Where a recorded replacement stands, as its items show it. A version 3 server
    // (OpenSSH) renames by linking the new name and then unlinking the old one: a step cut
    // between the two leaves both names on one file, which the `finish…` and `undoAside`
    // phases take away again (only one of those names is ours to remove).
    enum class ReplacePhase { aside, place, removeOld, done, putBack, doubt, undoAside, finishPlace, finishPutBack };
    // `lost` when the items could not all be looked at.
    ReplacePhase replacePhase(const RemoteReplaceRecord& record, bool* lost);
    // Carries the steps on from `phase` to the end; stops at the first that does not go
    // through, with `phase` that step (`changed`: the old file is not the one set aside)
    // and `refusal` the server's words.
    StepResult carryOn(const RemoteReplaceRecord& record, ReplacePhase& phase, QString* refusal);
    // Puts the complete temporary file `temp` in the place of `target` (the file that
    // `remotePath` names, or the target of that link), which keeps its permissions. Where
    // the server refuses renames, the local file is written over the target instead.
    QString replaceWith(const QString& temp, const QString& target, const QString& remotePath, const QString& localPath,
        const QString& title, const ProgressHandler& progress);
    // Writes the local file straight over `target` (or as the new file `target`); throws
    // RemoteLeftover that says so, or what is where when it fails.
    [[noreturn]] void writeInPlace(const QString& temp, const QString& target, bool hadOriginal, const QString& localPath,
        const QString& title, const ProgressHandler& progress);
    // The replacements open() takes up.
    void settleLeftReplaces() noexcept;
    // What a connection's settling did with one record (settleLeftReplaces()).
    struct Settled {
        QString fresh; // the record's `fresh`, which names it
        bool placed = false; // the target holds the new content now
        bool ok = false; // and nothing of the replacement stays beside it
        QString detail; // what the activity log says of it
    };
    // After a step lost with the connection: a new connection, signed in as this one was
    // (only where that needs nobody to answer anything), takes the replacement up at once.
    // What it did with `record`; none when it could not (the record waits for the next
    // connection).
    std::optional<Settled> settleAfresh(const RemoteReplaceRecord& record) noexcept;
    // A new connection to this server, signed in as this one was (only where that needs
    // nobody to answer anything) and accepting only the host key this one accepted; none
    // when it can't be had at once. With `settle`, it takes up the replacements left.
    std::unique_ptr<SFTPClient> afresh(bool settle) noexcept;
    // After a change whose answer was lost with the connection (`lost`, its message): `look`
    // at the server through a new connection (RemoteClient::confirmRename and the like);
    // throws when none can be had.
    void confirmAfresh(const QString& lost, const std::function<void(SFTPClient& fresh, const AppError& lost)>& look);
    // Gives the complete temporary file `temp` (of `size` bytes) the name `path`, never
    // replacing anything: when the name is taken, the next free one. Returns the name it took.
    QString placeNew(const QString& temp, const QString& path, qint64 size);
    // Where replacing `path` writes: the target of a symbolic link, else the path itself.
    QString writeTarget(const QString& path);
    LIBSSH2_SFTP_HANDLE* openForWriting(const QString& path);
    // Opens `path` (as the protocol carries it) for writing, with libssh2's `flags` and
    // `mode`, and keeps the time the server took to answer as this connection's round trip.
    LIBSSH2_SFTP_HANDLE* openTimed(const QByteArray& path, unsigned long flags, long mode);
    // The bytes a write on this connection keeps in flight (leastWriteWindow and
    // mostWriteWindow), sized by the round trip of the last openTimed().
    qint64 writeWindow() const;
    LIBSSH2_SFTP_HANDLE* openInPlace(const QString& path, bool create);

    bool mayUseHelpers(qint64 size) const;
    // One stream's share of a parallel transfer (SFTPHelpers::runParallel): the range
    // [from, to) of `job`'s file (to < 0: to its end) through `handle`.
    void readRange(Parallel& job, LIBSSH2_SFTP_HANDLE* handle, qint64 from, qint64 to);
    void writeRange(Parallel& job, LIBSSH2_SFTP_HANDLE* handle, qint64 from, qint64 to);

    SSH2Connection m_connection;
    LIBSSH2_SFTP* m_sftp = nullptr;
    std::chrono::nanoseconds m_roundTrip { std::chrono::milliseconds(10) }; // see openTimed()
    mutable std::mutex m_cancelLock;
    mutable std::condition_variable m_cancelWake;
    bool m_cancelRequested = false;
    // Once cancelled, the client's call gets CurlSession::cleanupTime to end (its own
    // clean-up included); then this thread cuts the connection, so that a call waiting for
    // a server that stopped answering ends at once. Ended by close().
    std::thread m_watchdog;
    bool m_closing = false; // under m_cancelLock
    mutable bool m_connectionLost = false; // a call failed with the connection (failedStep())

    // Where and how this client signed in, for the helpers; cleared by close().
    QString m_host;
    int m_port = 0;
    SSH2Connection::Credentials m_credentials;
    QStringList m_stranded; // temporary files of failed writes that could not be removed yet
    // Of those, the ones whose content was complete (the rename onto their name failed),
    // with the name each was written for.
    QHash<QString, QString> m_whole;
    QStringList m_settled; // what open() did with replacements left between two steps
    QList<Settled> m_settledReplaces; // the same, record by record
    std::optional<RemoteReplaceRecord::Identity> m_leftReplace; // see leftReplace()
    QString m_serverKey; // this server in the records of replacements (kept by the helpers too)
    SFTPHelpers m_helpers { *this };
};
