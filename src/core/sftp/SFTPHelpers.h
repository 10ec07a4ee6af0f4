#pragma once

#include "core/remote/RemoteClient.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

typedef struct _LIBSSH2_SFTP_HANDLE LIBSSH2_SFTP_HANDLE;
class RemotePartial;
class SFTPClient;
class SSH2Connection;

// The extra connections of one SFTPClient and the work spread over them: the ranges of one
// large file (runParallel) and the files of a folder, one per connection at a time
// (spreadFiles).
//
// What becomes of each file of a folder spread over the connections:
// - copied: nothing is said of it;
// - failed (its own error, or its connection lost under it): named with its reason;
// - cancelled by the user: the whole transfer ends as cancelled;
// - not copied because the transfer stopped (this client's connection lost): a file queued
//   and not yet taken, or taken by a connection that had to stop before it was done, is
//   named as left. A connection that still serves finishes the file it holds first, so a
//   file is never cut off without a word.
// A temporary file a failed upload could not remove from the server (its connection was
// gone) is removed through a connection that still serves, or named in the result.
class SFTPHelpers final
{
public:
    // Closes a remote handle that is still open when a transfer leaves early.
    struct RemoteHandle {
        LIBSSH2_SFTP_HANDLE* handle = nullptr;
        RemoteHandle() = default;
        explicit RemoteHandle(LIBSSH2_SFTP_HANDLE* h)
            : handle(h)
        {
        }
        ~RemoteHandle() { reset(); }
        RemoteHandle(const RemoteHandle&) = delete;
        RemoteHandle& operator=(const RemoteHandle&) = delete;
        // Returns libssh2's result of closing (0 when there was nothing to close).
        int reset();
    };

    // One file of a folder transfer, waiting for a stream to copy it.
    struct QueuedFile {
        QString from;
        QString to;
        qint64 listed = -1; // a download's size from the folder's listing; -1 when unknown
    };

    // What the streams of one parallel transfer of a file share.
    struct Parallel {
        Parallel(QString name_, QString localPath_, int fd_, bool writing_, qint64 size);

        QString name; // the file's name, for messages
        QString localPath; // the local file, for messages
        int fd = -1; // the local file, read or written at each range's offsets
        bool writing = false; // an upload: closing a handle completes its writes
        // [from, to) byte ranges of the file; the last one runs to the end (to < 0), so a file
        // that grew meanwhile is still copied whole.
        std::vector<std::pair<qint64, qint64>> ranges;
        std::atomic<size_t> next { 0 };
        std::atomic<qint64> moved { 0 }; // bytes moved by all streams
        std::atomic<bool> stop { false };
        const SFTPClient* owner = nullptr; // whose cancel flag every stream watches
        std::function<void()> report; // the owner's progress report
        std::mutex lock;
        std::condition_variable wake;
        int running = 0; // helper threads at work (under lock)
        std::exception_ptr error; // the first failure (under lock)

        bool take(qint64* from, qint64* to);
        bool workLeft() const { return !stop && next.load() < ranges.size(); }
        void check() const;
        // After `n` bytes of a stream: the speed limit, set meanwhile perhaps, is waited out
        // by that stream in units; the owner's own stream reports the progress of all.
        void stepped(const SFTPClient* stream, qint64 n) const;
        void failWith(std::exception_ptr e);
        // Four times as many ranges as streams (of 8 MiB at least, in whole units), so a
        // stream that starts late, or not at all, or ends early leaves little to the others.
        static std::vector<std::pair<qint64, qint64>> split(qint64 size);
    };

    // The files of a folder transfer on their way to the streams that copy them.
    struct RelayFiles {
        using Item = QueuedFile;
        std::mutex lock;
        std::condition_variable wake;
        std::deque<Item> waiting; // under lock
        bool walked = false; // under lock: no more files will come
        int busy = 0; // under lock: streams in the middle of a file
        std::vector<std::pair<QString, QString>> failed; // under lock: (source path, message)
        QStringList left; // under lock: files taken and not copied because the transfer stopped
        std::atomic<bool> stop { false };
        std::atomic<qint64> moved { 0 }; // bytes written by every stream

        void push(Item item);
        // The next file; with `wait`, waits for one until the walk has ended. None when there
        // is nothing (more) to do.
        std::optional<Item> take(bool wait);
        // A file that failed elsewhere (before it was queued).
        void fail(const QString& from, const QString& message);
        void done(const Item& item, const QString* failure);
        // A file taken and given up unfinished: the transfer stopped under it.
        void leave(const Item& item);
        void endWalk();
        // A progress handler that adds the bytes of each file as they are written.
        ProgressHandler counter(qint64& last);
    };

    // What the streams of a folder transfer could not copy: (path, reason) of each file that
    // failed, and the files left when this client's connection was lost; the temporary files
    // of failed uploads that no connection could remove from the server.
    struct Spread {
        std::vector<std::pair<QString, QString>> failed;
        QStringList left;
        QStringList stranded;
    };
    using FileCopy
        = std::function<void(SFTPClient& from, SFTPClient& to, const QueuedFile& file, const ProgressHandler& progress)>;

    explicit SFTPHelpers(SFTPClient& owner);
    ~SFTPHelpers();
    SFTPHelpers(const SFTPHelpers&) = delete;
    SFTPHelpers& operator=(const SFTPHelpers&) = delete;

    // How long an extra connection may take to be ready before the transfer drops it.
    static std::chrono::milliseconds wait();
    static void setWait(std::chrono::milliseconds wait);

    // Extra connections open now.
    int openCount() const;
    // The helpers copy a folder's files: no file takes them for itself.
    bool spreading() const { return m_spreading; }
    void closeAll() noexcept;
    // Makes room for the helpers of a transfer (parallelStreams - 1 of them); how many.
    size_t prepare();

    // A transfer that uses helpers allows their sign-ins as it starts, and stops those
    // still under way once nothing is left for them (they fail at once, the helper stays
    // usable for the next transfer).
    void allowSignIns();
    void stopSignIns() noexcept;
    // The helpers `index` of this client and of `destination`, for one stream of a relay,
    // both signing in at the same time; none when either cannot be used. With the same
    // client at both ends, one connection serves both. Called only by the stream's thread.
    std::pair<SFTPClient*, SFTPClient*> pair(SFTPClient& destination, size_t index);

    // Moves the ranges of `job` over the owner (with `handle`, open on `path`) and one
    // thread per usable helper (each with a handle of its own), until every range is done.
    // Progress (through `moved`) and cancellation are seen on this thread; the first
    // failure stops all streams and is thrown.
    void runParallel(Parallel& job, const QString& path, LIBSSH2_SFTP_HANDLE* handle, const std::function<void(qint64)>& moved);

    // A folder transfer whose files move over the owner and its helpers, one file per
    // connection at a time (with `destination`, a relay: over pairs of connections, one to
    // each server): `walk` runs on this thread and pushes the files into `files` (the
    // helpers start on them at once; the handler it is given publishes the progress), then
    // this thread copies files too, each through `copy` on the clients that take it (for a
    // download or upload, both are the same). Progress is that of the whole folder, named
    // `name`.
    Spread spreadFiles(RelayFiles& files, const std::function<void(const ProgressHandler& publish)>& walk, const FileCopy& copy,
        const QString& title, const QString& name, const ProgressHandler& progress, SFTPClient* destination = nullptr);
    // Throws RemotePartial naming what the walk (`walkFailures`) and the streams (`spread`)
    // could not copy, each path as `shown` gives it; returns when nothing failed.
    static void tellFailures(const std::optional<RemotePartial>& walkFailures, const Spread& spread,
        const std::function<QString(const QString& path)>& shown);
    // Removes the temporary files that a writing client and its helpers could not remove,
    // through any of those connections that still serves; returns those that stay.
    static QStringList removeStranded(SFTPClient& writer);

private:
    struct Helper {
        std::unique_ptr<SFTPClient> client;
        bool unusable = false;
    };
    // The helper's client, opened on first use; none when it cannot be used. Called by one
    // thread at a time: the helper's stream, or a thread that stream waits for.
    SFTPClient* client(Helper& helper);

    SFTPClient& m_owner;
    std::vector<Helper> m_helpers;
    std::mutex m_signInLock;
    std::vector<SSH2Connection*> m_signingIn; // helpers' connections signing in (under the lock)
    bool m_signInsStopped = false; // under the lock
    bool m_spreading = false;
};
