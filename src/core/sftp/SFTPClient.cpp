#include "core/sftp/SFTPClient.h"

#include "core/activity/ActivityLog.h"
#include "core/base/AppEvents.h"
#include "core/remote/CurlSession.h"
#include "core/remote/ListingBuffer.h"
#include "core/remote/RemoteActivity.h"
#include "core/remote/RemoteError.h"
#include "core/remote/RemoteLimits.h"
#include "core/remote/RemotePaths.h"
#include "core/remote/RemoteReplaceJournal.h"
#include "core/remote/TreeReport.h"
#include "core/transfers/TransferSettings.h"
#include "core/transfers/TransferThrottle.h"
#include "platform/ClaimJournal.h"
#include "platform/FileOps.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

constexpr quint32 kTypeMask = 0170000;
constexpr quint32 kTypeFolder = 0040000;
constexpr quint32 kTypeLink = 0120000;
constexpr long kNewFileMode = 0644;
constexpr long kNewFolderMode = 0755;
// libssh2 asks for four times the buffer it is given: 4 MiB of reads stay in flight.
constexpr qint64 kReadBuffer = 1024 * 1024;
// Each stream of a parallel transfer keeps 2 MiB of reads in flight.
constexpr qint64 kStreamReadBuffer = 512 * 1024;
// The rate a write window is sized for: about what one libssh2 connection enciphers.
constexpr qint64 kWindowRate = 100 * 1024 * 1024;
// A relay stream's reader runs at most this many read buffers ahead of its writer.
constexpr size_t kRelayChunks = 4;
// libssh2 splits reads into requests of 30,000 bytes and asks for four times the buffer
// ahead: a buffer of a quarter of that keeps one request in flight.
constexpr qint64 kSingleRequestBuffer = 30000 / 4;

// A server path as the protocol carries it: names are bytes, and one that is not UTF-8
// keeps its own (FileOps::pathText() holds them in the path).
QByteArray bytesOf(const QString& path)
{
    return FileOps::pathBytes(path);
}

QString childPath(const QString& parent, const QString& name)
{
    return parent.endsWith(QLatin1Char('/')) ? parent + name : parent + QLatin1Char('/') + name;
}

QString lastComponent(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? trimmed : trimmed.mid(slash + 1);
}

QString localError(const QString& what, const QString& path, int error)
{
    return QStringLiteral("%1 «%2»: %3").arg(what, FileOps::displayPath(path), FileOps::errorText(error));
}

using RemoteHandle = SFTPHelpers::RemoteHandle;

struct LocalFile {
    int fd = -1;
    ~LocalFile() { reset(); }
    int reset()
    {
        int rc = 0;
        if (fd >= 0)
            rc = ::close(fd);
        fd = -1;
        return rc;
    }
};

// A server that trickles: each of its replies comes before libssh2's wait for it runs out,
// yet the transfer moves fewer than CurlSession::stallBytesPerSecond bytes a second over
// CurlSession::stallTime(). It ends as a transfer of the libcurl clients ends; only the
// time spent waiting for the server counts, not the program's own waits (the speed
// limit, the progress report).
class StallWatch
{
public:
    // `n` bytes moved since the last call; throws once too few moved over the stall time.
    void moved(qint64 n, const QString& name) { check(n, QStringLiteral("Trasferimento di %1 interrotto").arg(name)); }
    // The same for a folder listing, `n` bytes of entries received since the last call.
    void listed(qint64 n, const QString& folder)
    {
        check(n, QStringLiteral("Lettura della cartella «%1» interrotta").arg(folder));
    }
    // After a wait of the program's own.
    void resume() { m_resumed = Clock::now(); }

private:
    using Clock = std::chrono::steady_clock;
    void check(qint64 n, const QString& what)
    {
        const Clock::time_point now = Clock::now();
        m_waited += now - m_resumed;
        m_resumed = now;
        m_bytes += n;
        const std::chrono::seconds window = CurlSession::stallTime();
        if (m_waited < window)
            return;
        if (m_bytes < CurlSession::stallBytesPerSecond * window.count())
            throw SFTPClient::Failure(
                QStringLiteral("%1: il server ha quasi smesso di rispondere (meno di %2 byte al secondo per %3 secondi)")
                    .arg(what)
                    .arg(CurlSession::stallBytesPerSecond)
                    .arg(window.count()));
        m_waited = {};
        m_bytes = 0;
    }
    Clock::time_point m_resumed = Clock::now();
    Clock::duration m_waited {};
    qint64 m_bytes = 0;
};

// Moves `n` bytes of accounting in 64 KiB units: the speed limit, the progress report
// and the cancel check each see every unit.
struct Meter {
    QString title;
    QString file;
    qint64 done = 0;
    qint64 total = 0;
    const ProgressHandler& progress;
    std::function<void(qint64)> throttle;

    qint64 pending = 0; // moved but not yet accounted: less than one unit
    StallWatch stall {};

    void start()
    {
        if (progress)
            progress(TransferProgress { title, file, 0, total });
        stall.resume();
    }

    void moved(qint64 n)
    {
        stall.moved(n, file);
        pending += n;
        while (pending >= SFTPClient::chunkSize) {
            pending -= SFTPClient::chunkSize;
            step(SFTPClient::chunkSize);
        }
        stall.resume();
    }
    // The last, shorter unit of a file.
    void finish()
    {
        if (pending > 0)
            step(pending);
        pending = 0;
    }
    void step(qint64 n)
    {
        done += n;
        throttle(n);
        if (progress)
            progress(TransferProgress { title, file, done, std::max<qint64>(total, 0) });
    }
};

// Data kept until the server acknowledged it: libssh2's write-ahead sends everything it
// is given and reports how much of it the server has taken, so the same bytes are passed
// again, shifted by that count, together with the next ones.
class WriteWindow
{
public:
    explicit WriteWindow(qint64 window)
        : m_window(window)
        , m_buffer(2 * window, Qt::Uninitialized)
    {
    }
    qint64 pending() const { return m_end - m_start; }
    bool wantsMore() const { return pending() < m_window; }
    // Room for the next read, compacting when the tail is short.
    char* space(qint64* room)
    {
        // Twice the window: the pending bytes move to the front about once per window
        // acknowledged, not once per unit.
        if (m_buffer.size() - m_end < std::max<qint64>(SFTPClient::chunkSize, m_window / 2)) {
            std::memmove(m_buffer.data(), m_buffer.data() + m_start, size_t(pending()));
            m_end -= m_start;
            m_passedEnd -= m_start;
            m_start = 0;
        }
        *room = std::min<qint64>(m_buffer.size() - m_end, m_window - pending());
        return m_buffer.data() + m_end;
    }
    void filled(qint64 n) { m_end += n; }
    // Before a handle is given up: libssh2 may be in the middle of sending a packet, and
    // anything sent after it (the close) would land inside that packet and stall the
    // session. Letting the server take what is pending completes every packet; it is at
    // most one window.
    void drain(LIBSSH2_SFTP_HANDLE* handle)
    {
        while (handle && pending() > 0 && send(handle, nullptr) > 0) { }
    }
    // One libssh2 write; the acknowledged count (or an error). libssh2 turns what it is
    // given into packets at once, and when the server's channel window cannot take them
    // all it waits for the window to empty before it looks at acknowledgements, which
    // stalls the stream. So it is given only what the window takes now.
    ssize_t send(LIBSSH2_SFTP_HANDLE* handle, LIBSSH2_CHANNEL* channel)
    {
        qint64 count = pending();
        if (channel) {
            const qint64 taken = std::max<qint64>(m_passedEnd - m_start, 0);
            const qint64 room = qint64(libssh2_channel_window_write_ex(channel, nullptr));
            // libssh2 sends 30000 bytes of data per request, with some overhead each.
            const qint64 fresh = room / 30400 * 30000;
            count = std::min(count, taken + fresh);
            if (count <= 0)
                count = std::min<qint64>(pending(), 30000); // wait for the window inside libssh2
        }
        m_passedEnd = std::max(m_passedEnd, m_start + count);
        const ssize_t acked = libssh2_sftp_write(handle, m_buffer.constData() + m_start, size_t(count));
        if (acked > 0)
            m_start += acked;
        return acked;
    }

private:
    qint64 m_passedEnd = 0; // end of the bytes libssh2 has been given so far
    qint64 m_window;
    QByteArray m_buffer;
    qint64 m_start = 0;
    qint64 m_end = 0;
};

// Chunks read on one connection on their way to another: at most `capacity` of them wait,
// so the reader keeps a few chunks ahead of the writer and no further. Emptied chunks go
// back to the reader, so a relay allocates its buffers once.
class RelayPipe
{
public:
    struct Chunk {
        qint64 offset = 0; // in the file
        QByteArray data;
        qint64 used = 0; // bytes of `data` handed on
    };

    explicit RelayPipe(size_t capacity)
        : m_capacity(capacity)
    {
    }

    QByteArray spare(qint64 size)
    {
        QByteArray data;
        {
            std::lock_guard guard(m_lock);
            if (!m_spares.empty()) {
                data = std::move(m_spares.back());
                m_spares.pop_back();
            }
        }
        data.resize(size); // keeps what was allocated before
        return data;
    }
    void recycle(QByteArray data)
    {
        std::lock_guard guard(m_lock);
        if (m_spares.size() < m_capacity)
            m_spares.push_back(std::move(data));
    }
    // Waits for room; false once the writer gave up, or the transfer stopped.
    bool push(qint64 offset, QByteArray data, const std::atomic<bool>& stop)
    {
        std::unique_lock guard(m_lock);
        while (m_chunks.size() >= m_capacity && !m_abandoned && !stop)
            m_changed.wait_for(guard, std::chrono::milliseconds(50));
        if (m_abandoned || stop)
            return false;
        m_chunks.push_back(Chunk { offset, std::move(data), 0 });
        m_changed.notify_all();
        return true;
    }
    // The next chunk; with `wait`, waits for one until the reader is done or the transfer
    // stopped.
    std::optional<Chunk> pop(bool wait, const std::atomic<bool>& stop)
    {
        std::unique_lock guard(m_lock);
        while (wait && m_chunks.empty() && !m_closed && !stop)
            m_changed.wait_for(guard, std::chrono::milliseconds(50));
        if (m_chunks.empty())
            return std::nullopt;
        Chunk chunk = std::move(m_chunks.front());
        m_chunks.pop_front();
        m_changed.notify_all();
        return chunk;
    }
    // The reader has read everything it will.
    void close()
    {
        std::lock_guard guard(m_lock);
        m_closed = true;
        m_changed.notify_all();
    }
    // The writer takes nothing more.
    void abandon()
    {
        std::lock_guard guard(m_lock);
        m_abandoned = true;
        m_changed.notify_all();
    }
    // Nothing waits for the writer: it may be idle.
    bool empty()
    {
        std::lock_guard guard(m_lock);
        return m_chunks.empty();
    }
    bool finished()
    {
        std::lock_guard guard(m_lock);
        return m_closed && m_chunks.empty();
    }

private:
    size_t m_capacity;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Chunk> m_chunks;
    std::vector<QByteArray> m_spares;
    bool m_closed = false;
    bool m_abandoned = false;
};

// Writes all of `data` at `offset` (at the file position when negative); 0 or the error.
int writeAll(int fd, const char* data, qint64 size, qint64 offset)
{
    for (qint64 written = 0; written < size;) {
        const size_t want = size_t(size - written);
        const ssize_t n = offset < 0 ? ::write(fd, data + written, want) : ::pwrite(fd, data + written, want, offset + written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return ENOSPC;
        written += n;
    }
    return 0;
}

// libssh2 keeps several read requests in flight and takes their answers in order: a server
// that answers a request with fewer bytes than asked (some send at most a few kilobytes at
// a time) puts the next answer at an offset libssh2 refuses ("Read Packet At Unexpected
// Offset"). From then on such a file is read with one request in flight, which libssh2
// follows whatever length comes back, from `at` (where the data taken so far ends) on.
// `*single` keeps that mode for the rest of the file. libssh2's result.
ssize_t readSome(LIBSSH2_SESSION* session, LIBSSH2_SFTP_HANDLE* handle, char* into, qint64 want, qint64 at, bool* single)
{
    if (!*single) {
        const ssize_t got = libssh2_sftp_read(handle, into, size_t(want));
        if (got != LIBSSH2_ERROR_SFTP_PROTOCOL)
            return got;
        char* message = nullptr;
        int length = 0;
        libssh2_session_last_error(session, &message, &length, 0);
        if (!message || !QByteArrayView(message, length).contains("Unexpected Offset"))
            return got;
        *single = true;
        libssh2_sftp_seek64(handle, libssh2_uint64_t(at)); // drops the requests still in flight
    }
    return libssh2_sftp_read(handle, into, size_t(std::min(want, kSingleRequestBuffer)));
}

QString randomTag()
{
    return QString::number(QRandomGenerator::global()->generate64() & 0xffffffffffULL, 36);
}

// A temporary file of ours on a server, written down in the journal while it stands: a
// transfer killed meanwhile leaves the record, and the next start names the file. No sweep
// removes it: a server tells no inode that could prove the file is still the one made.
ClaimJournal::Record noteServerTemporary(const QString& user, const QString& host, int port, const QString& path)
{
    const QString server = QStringLiteral("sftp://") + (user.isEmpty() ? QString() : user + QLatin1Char('@')) + host
        + (port > 0 && port != 22 ? QLatin1Char(':') + QString::number(port) : QString());
    ClaimJournal::Record record;
    record.open(ClaimJournal::Kind::remote, { { (server + FileOps::displayPath(path)).toUtf8(), {}, std::nullopt, {} } }, false);
    return record;
}

} // namespace

struct SFTPClient::Walk {
    QSet<QString> ancestors; // real paths (remote) or "device:inode" (local) of the folders being copied
    int depth = 0;
    QStringList skipped; // local pipes, sockets and devices met inside an uploaded folder
    int failures = 0; // items of a relay that failed so far
    QSet<QString> holding; // a relay's destination folders that files are on their way to
    // What files of an upload that went through told (RemoteLeftover), from every stream.
    std::mutex noticesLock;
    QStringList notices;
    // Sends one file of a folder: a file that went through with a notice is no failure.
    void sending(const std::function<void()>& send)
    {
        try {
            send();
        } catch (const RemoteLeftover& notice) {
            std::lock_guard guard(noticesLock);
            notices.append(notice.message());
        }
    }
};

SFTPClient::~SFTPClient()
{
    close();
}

void SFTPClient::open(const QString& host, int port, const SSH2Connection::Credentials& credentials, bool settle)
{
    m_connection.isCancelled = [this] { return isCancelled(); };
    m_connection.connect(host, port, credentials);
    m_sftp = libssh2_sftp_init(m_connection.session());
    if (!m_sftp) {
        // A server that signed us in and then went silent offers nothing we could tell.
        const bool silent = m_connection.timedOut();
        const QString reason = silent ? m_connection.silenceText() : m_connection.lastError();
        m_connection.disconnect();
        if (silent)
            throw Failure(QStringLiteral("Collegamento SFTP non avviato: %1.").arg(reason));
        throw Failure(QStringLiteral("Il server non offre il sottosistema SFTP: ") + reason);
    }
    m_host = host;
    m_port = port;
    m_credentials = credentials;
    m_serverKey = RemoteReplaceJournal::serverKey(QStringLiteral("sftp"), credentials.user, host, port);
    if (settle)
        settleLeftReplaces();
}

void SFTPClient::requireOpen() const
{
    if (!m_sftp)
        throw Failure(QStringLiteral("SFTP non connesso."));
}

bool SFTPClient::isCancelled() const
{
    std::lock_guard lock(m_cancelLock);
    return m_cancelRequested;
}

void SFTPClient::checkCancel() const
{
    if (isCancelled())
        throw Cancelled();
}

QString SFTPClient::sftpError(const QString& context)
{
    QString reason;
    if (m_connection.session() && m_connection.giveUpIfSilent()) {
        reason = m_connection.silenceText();
    } else if (!m_sftp) {
        reason = m_connection.lastError();
    } else {
        const unsigned long status = libssh2_sftp_last_error(m_sftp);
        switch (status) {
        case LIBSSH2_FX_OK:
            reason = m_connection.lastError();
            break;
        case LIBSSH2_FX_NO_SUCH_FILE:
            reason = QStringLiteral("non esiste");
            break;
        case LIBSSH2_FX_PERMISSION_DENIED:
            reason = QStringLiteral("permesso negato");
            break;
        case LIBSSH2_FX_FAILURE:
            reason = QStringLiteral("operazione fallita");
            break;
        case LIBSSH2_FX_OP_UNSUPPORTED:
            reason = QStringLiteral("operazione non supportata");
            break;
        case LIBSSH2_FX_FILE_ALREADY_EXISTS:
            reason = QStringLiteral("esiste già");
            break;
        case LIBSSH2_FX_WRITE_PROTECT:
            reason = QStringLiteral("protetto da scrittura");
            break;
        case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM:
            reason = QStringLiteral("spazio esaurito");
            break;
        default:
            reason = QStringLiteral("errore SFTP %1").arg(status);
        }
    }
    return context + QStringLiteral(": ") + reason;
}

void SFTPClient::fail(const QString& context)
{
    // Once cancelled, a call that fails was stopped by the cancel (the connection cut under
    // a server that did not answer): that is what it tells.
    checkCancel();
    const QString message = sftpError(context);
    // A plain "no such file" lets exists() and isDirectory() tell absence from failure.
    if (m_sftp && libssh2_session_last_errno(m_connection.session()) == LIBSSH2_ERROR_SFTP_PROTOCOL
        && libssh2_sftp_last_error(m_sftp) == LIBSSH2_FX_NO_SUCH_FILE)
        throw RemoteNotFound(message);
    throw Failure(message);
}

QString SFTPClient::realpath(const QString& path)
{
    requireOpen();
    const QByteArray p = bytesOf(path);
    QByteArray buffer(4096, '\0');
    const int rc = libssh2_sftp_symlink_ex(
        m_sftp, p.constData(), unsigned(p.size()), buffer.data(), unsigned(buffer.size()), LIBSSH2_SFTP_REALPATH);
    if (rc < 0)
        fail(QStringLiteral("Percorso non risolvibile ") + path);
    return FileOps::pathText(
        QByteArray(buffer.constData(), qsizetype(qstrnlen(buffer.constData(), size_t(std::min(rc, int(buffer.size())))))));
}

QList<RemoteEntry> SFTPClient::list(const QString& folder)
{
    requireOpen();
    checkCancel();
    const QByteArray p = bytesOf(folder);
    RemoteHandle handle(libssh2_sftp_open_ex(m_sftp, p.constData(), unsigned(p.size()), 0, 0, LIBSSH2_SFTP_OPENDIR));
    if (!handle.handle)
        fail(QStringLiteral("Impossibile aprire ") + folder);
    ListingBuffer entries(folder);
    QByteArray name(4096, '\0');
    // libssh2 answers 0 both at the end of the folder and for an entry with an empty name;
    // only an entry fills the attributes, so a mark left in them tells the end.
    constexpr unsigned long kUntouched = ~0UL;
    // A server that trickles its entries (each in time for libssh2's wait, a few bytes a
    // second in all) ends as a trickling transfer does; an entry counts its name and the
    // least its attributes take on the wire.
    constexpr qint64 kEntryBytes = 16;
    StallWatch stall;
    for (qsizetype received = 0;; ++received) {
        // A server may list without end: the listing stays cancellable and bounded.
        if (received % 256 == 0)
            checkCancel();
        LIBSSH2_SFTP_ATTRIBUTES attrs {};
        attrs.flags = kUntouched;
        const int rc = libssh2_sftp_readdir_ex(handle.handle, name.data(), size_t(name.size()), nullptr, 0, &attrs);
        if (rc == 0 && attrs.flags == kUntouched)
            break;
        RemoteActivity::note(); // the server is answering
        if (rc < 0) {
            const QString message = sftpError(QStringLiteral("Lettura cartella fallita"));
            handle.reset();
            throw Failure(message);
        }
        stall.listed(kEntryBytes + rc, folder);
        entries.count();
        const QByteArrayView bytes(name.constData(), std::min(rc, int(name.size())));
        // A name from the server becomes a local file name in downloads: only a single,
        // plain entry name is kept ("." and "..", empty names and line breaks are dropped,
        // as the other clients do), and the listing goes on after it.
        const QString entryName = FileOps::pathText(bytes.toByteArray());
        if (!RemotePaths::isAcceptableName(entryName))
            continue;
        const bool hasMode = attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS;
        const quint32 mode = hasMode ? quint32(attrs.permissions) : 0;
        quint32 type = mode & kTypeMask;
        bool isLink = false;
        if (hasMode && type == kTypeLink) {
            isLink = true;
            try {
                type = attributes(childPath(folder, entryName), true).permissions & kTypeMask;
            } catch (const RemoteError&) {
                type = kTypeLink; // dangling: not a folder
            }
        }
        std::optional<QDateTime> modified;
        if (attrs.flags & LIBSSH2_SFTP_ATTR_ACMODTIME)
            modified = QDateTime::fromSecsSinceEpoch(qint64(attrs.mtime), Qt::UTC);
        entries.add(entryName, type == kTypeFolder, isLink, (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) ? quint64(attrs.filesize) : 0,
            modified, mode);
    }
    handle.reset();
    return entries.take();
}

SFTPClient::Attributes SFTPClient::attributes(const QString& path, bool follow)
{
    requireOpen();
    const QByteArray p = bytesOf(path);
    LIBSSH2_SFTP_ATTRIBUTES attrs {};
    if (libssh2_sftp_stat_ex(m_sftp, p.constData(), unsigned(p.size()), follow ? LIBSSH2_SFTP_STAT : LIBSSH2_SFTP_LSTAT, &attrs)
        != 0)
        fail(QStringLiteral("Attributi non leggibili per ") + path);
    Attributes result;
    if (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS)
        result.permissions = quint32(attrs.permissions);
    if (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE)
        result.size = quint64(attrs.filesize);
    return result;
}

RemoteAttributes SFTPClient::info(const QString& path, bool follow)
{
    requireOpen();
    const QByteArray p = bytesOf(path);
    LIBSSH2_SFTP_ATTRIBUTES attrs {};
    if (libssh2_sftp_stat_ex(m_sftp, p.constData(), unsigned(p.size()), follow ? LIBSSH2_SFTP_STAT : LIBSSH2_SFTP_LSTAT, &attrs)
        != 0)
        fail(QStringLiteral("Attributi non leggibili per ") + path);
    RemoteAttributes result;
    const quint32 type = (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) ? quint32(attrs.permissions) & kTypeMask : 0;
    result.isDirectory = type == kTypeFolder;
    result.isSymlink = type == kTypeLink;
    result.size = (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) ? quint64(attrs.filesize) : 0;
    if (attrs.flags & LIBSSH2_SFTP_ATTR_ACMODTIME)
        result.modified = QDateTime::fromSecsSinceEpoch(qint64(attrs.mtime), Qt::UTC);
    return result;
}

void SFTPClient::makeDirectory(const QString& path)
{
    requireOpen();
    const QByteArray p = bytesOf(path);
    sending(QStringLiteral("mkdir"));
    if (libssh2_sftp_mkdir_ex(m_sftp, p.constData(), unsigned(p.size()), kNewFolderMode) != 0) {
        const QString context = QStringLiteral("Impossibile creare la cartella ") + path;
        if (failedStep() == StepResult::lost)
            return confirmAfresh(
                sftpError(context), [&](SFTPClient& fresh, const AppError& lost) { fresh.confirmFolder(path, lost); });
        fail(context);
    }
}

void SFTPClient::rename(const QString& from, const QString& to)
{
    requireOpen();
    const QByteArray f = bytesOf(from);
    const QByteArray t = bytesOf(to);
    // Never with the overwrite flag: a rename must not destroy what stands at the target.
    sending(QStringLiteral("rename"));
    if (libssh2_sftp_rename_ex(m_sftp, f.constData(), unsigned(f.size()), t.constData(), unsigned(t.size()),
            LIBSSH2_SFTP_RENAME_ATOMIC | LIBSSH2_SFTP_RENAME_NATIVE)
        != 0) {
        if (failedStep() == StepResult::lost)
            return confirmAfresh(sftpError(QStringLiteral("Impossibile rinominare in ") + to),
                [&](SFTPClient& fresh, const AppError& lost) { fresh.confirmRename(from, to, lost); });
        // Servers of the common protocol version refuse an existing name with a bare
        // "failure": the name taken is the reason when something stands there.
        const bool answered = libssh2_session_last_errno(m_connection.session()) == LIBSSH2_ERROR_SFTP_PROTOCOL;
        const unsigned long status = answered ? libssh2_sftp_last_error(m_sftp) : LIBSSH2_FX_OK;
        if (status == LIBSSH2_FX_FILE_ALREADY_EXISTS)
            throw RemoteError(nameTakenText());
        if (status == LIBSSH2_FX_FAILURE) {
            const QString message = sftpError(QStringLiteral("Impossibile rinominare in ") + to);
            bool taken = false;
            try {
                taken = takenByAnother(from, to);
            } catch (const RemoteError&) {
            }
            if (taken)
                throw RemoteError(nameTakenText());
            throw Failure(message);
        }
        fail(QStringLiteral("Impossibile rinominare in ") + to);
    }
}

void SFTPClient::remove(const QString& path, bool isDirectory)
{
    checkCancel();
    requireOpen();
    const QByteArray p = bytesOf(path);
    auto failed = [&](const QString& context) {
        if (failedStep() == StepResult::lost)
            return confirmAfresh(
                sftpError(context), [&](SFTPClient& fresh, const AppError& lost) { fresh.confirmRemove(path, lost); });
        fail(context);
    };
    if (!isDirectory) {
        sending(QStringLiteral("remove"));
        if (libssh2_sftp_unlink_ex(m_sftp, p.constData(), unsigned(p.size())) != 0)
            failed(QStringLiteral("Impossibile eliminare ") + path);
        return;
    }
    for (const RemoteEntry& entry : list(path))
        remove(childPath(path, entry.name), entry.isDirectory && !entry.isSymlink);
    sending(QStringLiteral("rmdir"));
    if (libssh2_sftp_rmdir_ex(m_sftp, p.constData(), unsigned(p.size())) != 0)
        failed(QStringLiteral("Impossibile eliminare la cartella ") + path);
}

void SFTPClient::cancel() noexcept
{
    {
        std::lock_guard lock(m_cancelLock);
        m_cancelRequested = true;
        if (!m_closing && !m_watchdog.joinable()) {
            try {
                m_watchdog = std::thread([this] {
                    std::unique_lock wait(m_cancelLock);
                    if (m_cancelWake.wait_for(wait, CurlSession::cleanupTime, [this] { return m_closing; }))
                        return;
                    wait.unlock();
                    // The call is still at work: a server that stopped answering would hold
                    // it for the whole time it is waited for. Cut off, it fails at once.
                    m_connection.abort();
                });
            } catch (const std::system_error&) {
                m_connection.abort();
            }
        }
    }
    m_cancelWake.notify_all();
}

void SFTPClient::close() noexcept
{
    std::thread watchdog;
    {
        std::lock_guard lock(m_cancelLock);
        m_closing = true;
        watchdog = std::move(m_watchdog);
    }
    m_cancelWake.notify_all();
    if (watchdog.joinable())
        watchdog.join();
    m_helpers.closeAll();
    m_credentials = {};
    if (m_sftp) {
        libssh2_sftp_shutdown(m_sftp);
        m_sftp = nullptr;
    }
    m_connection.disconnect();
}

bool SFTPClient::isAlive() noexcept
{
    if (m_connectionLost)
        return false;
    try {
        realpath(QStringLiteral("."));
        return true;
    } catch (...) {
        return false;
    }
}

void SFTPClient::throttle(qint64 bytes) const
{
    const qint64 kbps = TransferSettings::maxKBps();
    if (kbps < 1 || bytes <= 0)
        return;
    const double wait = TransferThrottle::shared().delay(bytes, kbps);
    if (wait <= 0)
        return;
    using namespace std::chrono;
    const auto until = steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(wait));
    std::unique_lock lock(m_cancelLock);
    // cancel() wakes the wait at once; the slices only bound how long a missed wake-up could last.
    while (!m_cancelRequested && steady_clock::now() < until)
        m_cancelWake.wait_until(lock, std::min(until, steady_clock::now() + milliseconds(100)));
    if (m_cancelRequested)
        throw Cancelled();
}

// ---------------------------------------------------------------------------------------
// Streaming transfers

QString SFTPClient::temporarySibling(const QString& path, const QString& suffix)
{
    QString name = lastComponent(path);
    if (name.size() > 180)
        name.truncate(180);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : path.left(slash + 1);
    return folder + QLatin1Char('.') + name + QStringLiteral(".brivel-") + randomTag() + suffix;
}

LIBSSH2_SFTP_HANDLE* SFTPClient::openForWriting(const QString& path)
{
    // Exclusive: a temporary name that happens to exist is never written into.
    return openTimed(bytesOf(path), LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC | LIBSSH2_FXF_EXCL, kNewFileMode);
}

LIBSSH2_SFTP_HANDLE* SFTPClient::openTimed(const QByteArray& path, unsigned long flags, long mode)
{
    // One request and its answer, just before the data: the round trip the writes to
    // come will see, not one measured under another load.
    const auto asked = std::chrono::steady_clock::now();
    LIBSSH2_SFTP_HANDLE* handle
        = libssh2_sftp_open_ex(m_sftp, path.constData(), unsigned(path.size()), flags, mode, LIBSSH2_SFTP_OPENFILE);
    if (handle)
        m_roundTrip = std::chrono::steady_clock::now() - asked;
    return handle;
}

qint64 SFTPClient::writeWindow() const
{
    const double bytes = std::chrono::duration<double>(m_roundTrip).count() * double(kWindowRate);
    return std::clamp<qint64>(qint64(std::min(bytes, double(mostWriteWindow))), leastWriteWindow, mostWriteWindow);
}

SFTPClient::Seen SFTPClient::look(const QString& path, RemoteReplaceRecord::Identity* identity)
{
    if (!m_sftp)
        return Seen::unknown;
    const QByteArray p = bytesOf(path);
    LIBSSH2_SFTP_ATTRIBUTES attrs {};
    if (libssh2_sftp_stat_ex(m_sftp, p.constData(), unsigned(p.size()), LIBSSH2_SFTP_LSTAT, &attrs) != 0) {
        const bool absent = libssh2_session_last_errno(m_connection.session()) == LIBSSH2_ERROR_SFTP_PROTOCOL
            && libssh2_sftp_last_error(m_sftp) == LIBSSH2_FX_NO_SUCH_FILE;
        return absent ? Seen::absent : Seen::unknown;
    }
    *identity = {};
    if (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE)
        identity->size = qint64(attrs.filesize);
    if (attrs.flags & LIBSSH2_SFTP_ATTR_ACMODTIME)
        identity->modified = qint64(attrs.mtime);
    if (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS)
        identity->permissions = quint32(attrs.permissions);
    if (attrs.flags & LIBSSH2_SFTP_ATTR_UIDGID) {
        identity->uid = qint64(attrs.uid);
        identity->gid = qint64(attrs.gid);
    }
    return Seen::present;
}

bool SFTPClient::holds(const QString& path, const RemoteReplaceRecord::Identity& identity)
{
    RemoteReplaceRecord::Identity now;
    return look(path, &now) == Seen::present && now == identity;
}

SFTPClient::StepResult SFTPClient::failedStep() const
{
    // A status the server sent is its answer; anything else means the connection failed.
    if (m_sftp && libssh2_session_last_errno(m_connection.session()) == LIBSSH2_ERROR_SFTP_PROTOCOL)
        return StepResult::refused;
    m_connectionLost = true;
    return StepResult::lost;
}

SFTPClient::ReplacePhase SFTPClient::replacePhase(const RemoteReplaceRecord& record, bool* lost)
{
    RemoteReplaceRecord::Identity target;
    RemoteReplaceRecord::Identity fresh;
    RemoteReplaceRecord::Identity old;
    const Seen t = look(record.target, &target);
    const Seen f = t == Seen::unknown ? Seen::unknown : look(record.fresh, &fresh);
    const Seen o = f == Seen::unknown ? Seen::unknown : look(record.old, &old);
    *lost = o == Seen::unknown;
    if (*lost)
        return ReplacePhase::doubt;
    const bool freshWhole = f == Seen::present && fresh == record.written;
    const bool targetNew = t == Seen::present && target == record.written;
    const bool targetOriginal = t == Seen::present && target == record.original;
    const bool oldOriginal = o == Seen::present && old == record.original;
    if (!record.hadOriginal) {
        if (t == Seen::absent && freshWhole && o == Seen::absent)
            return ReplacePhase::place;
        // The new name linked, the temporary name not yet unlinked.
        if (targetNew && freshWhole && o == Seen::absent)
            return ReplacePhase::finishPlace;
        if (targetNew && f == Seen::absent && o == Seen::absent)
            return ReplacePhase::done;
        return ReplacePhase::doubt;
    }
    if (targetOriginal && freshWhole && o == Seen::absent)
        return ReplacePhase::aside;
    // The original linked under the hidden name and still under its own: the setting
    // aside (or the putting back) stopped half-way.
    if (targetOriginal && oldOriginal)
        return freshWhole ? ReplacePhase::undoAside : ReplacePhase::finishPutBack;
    if (t == Seen::absent && freshWhole && oldOriginal)
        return ReplacePhase::place;
    if (targetNew && freshWhole && (oldOriginal || o == Seen::absent))
        return ReplacePhase::finishPlace;
    if (targetNew && f == Seen::absent && oldOriginal)
        return ReplacePhase::removeOld;
    if (targetNew && f == Seen::absent && o == Seen::absent)
        return ReplacePhase::done;
    // The new content is gone and the name is empty: the original goes back.
    if (t == Seen::absent && oldOriginal && !freshWhole)
        return ReplacePhase::putBack;
    return ReplacePhase::doubt;
}

SFTPClient::StepResult SFTPClient::carryOn(const RemoteReplaceRecord& record, ReplacePhase& phase, QString* refusal)
{
    // Renames without the overwrite flag: a version 3 server links the new name, which
    // fails when it is taken, so no step ever destroys what stands somewhere.
    auto move = [&](const QString& from, const QString& to) {
        const QByteArray f = bytesOf(from);
        const QByteArray t = bytesOf(to);
        sending(QStringLiteral("rename"));
        if (libssh2_sftp_rename_ex(m_sftp, f.constData(), unsigned(f.size()), t.constData(), unsigned(t.size()),
                LIBSSH2_SFTP_RENAME_ATOMIC | LIBSSH2_SFTP_RENAME_NATIVE)
            == 0)
            return StepResult::done;
        *refusal = sftpError(QStringLiteral("Impossibile rinominare in ") + to);
        return failedStep();
    };
    // Unlinks `path`, one of two names of the file `identity` describes, once both are
    // looked at right before: the other (`keep`) goes on holding it.
    auto dropSecondName = [&](const QString& path, const QString& keep, const RemoteReplaceRecord::Identity& identity) {
        RemoteReplaceRecord::Identity seen;
        RemoteReplaceRecord::Identity kept;
        const Seen one = look(path, &seen);
        const Seen other = one == Seen::unknown ? Seen::unknown : look(keep, &kept);
        if (other == Seen::unknown)
            return failedStep();
        if (one != Seen::present || seen != identity || other != Seen::present || kept != identity)
            return StepResult::changed;
        const QByteArray p = bytesOf(path);
        sending(QStringLiteral("remove"));
        if (libssh2_sftp_unlink_ex(m_sftp, p.constData(), unsigned(p.size())) != 0) {
            *refusal = sftpError(QStringLiteral("Impossibile eliminare ") + path);
            return failedStep();
        }
        return StepResult::done;
    };
    for (;;) {
        StepResult result = StepResult::done;
        switch (phase) {
        case ReplacePhase::undoAside:
            result = dropSecondName(record.old, record.target, record.original);
            if (result == StepResult::done)
                phase = ReplacePhase::aside;
            break;
        case ReplacePhase::finishPutBack:
            result = dropSecondName(record.old, record.target, record.original);
            if (result == StepResult::done)
                phase = ReplacePhase::done;
            break;
        case ReplacePhase::finishPlace:
            result = dropSecondName(record.fresh, record.target, record.written);
            if (result == StepResult::done)
                phase = record.hadOriginal ? ReplacePhase::removeOld : ReplacePhase::done;
            break;
        case ReplacePhase::aside:
            result = move(record.target, record.old);
            if (result == StepResult::done) {
                reached(ReplaceStep::setAside);
                phase = ReplacePhase::place;
            }
            break;
        case ReplacePhase::place:
            result = move(record.fresh, record.target);
            if (result == StepResult::done) {
                reached(ReplaceStep::placed);
                phase = record.hadOriginal ? ReplacePhase::removeOld : ReplacePhase::done;
            }
            break;
        case ReplacePhase::removeOld: {
            // Only the very file that was set aside goes: it is looked at right before.
            RemoteReplaceRecord::Identity old;
            const Seen seen = look(record.old, &old);
            if (seen == Seen::unknown)
                return failedStep();
            if (seen == Seen::present && old != record.original)
                return StepResult::changed;
            const QByteArray o = bytesOf(record.old);
            if (seen == Seen::present)
                sending(QStringLiteral("remove"));
            if (seen == Seen::present && libssh2_sftp_unlink_ex(m_sftp, o.constData(), unsigned(o.size())) != 0) {
                *refusal = sftpError(QStringLiteral("Impossibile eliminare ") + record.old);
                return failedStep();
            }
            phase = ReplacePhase::done;
            break;
        }
        case ReplacePhase::done:
            return StepResult::done;
        case ReplacePhase::putBack:
            result = move(record.old, record.target);
            if (result == StepResult::done)
                phase = ReplacePhase::done;
            break;
        case ReplacePhase::doubt:
            return StepResult::changed;
        }
        if (result != StepResult::done)
            return result;
    }
}

std::unique_ptr<SFTPClient> SFTPClient::afresh(bool settle) noexcept
{
    if (isCancelled() || m_host.isEmpty() || !m_connection.signInNeedsNoUser() || m_connection.acceptedHostKey().isEmpty())
        return nullptr;
    try {
        auto fresh = std::make_unique<SFTPClient>();
        // Only the very key this connection's check accepted: nothing is sent to another.
        const QByteArray accepted = m_connection.acceptedHostKey();
        fresh->m_connection.verifyHostKey = [accepted](int, const QByteArray& key, const QString&) {
            if (key != accepted)
                throw Failure(QStringLiteral("La chiave host del server è cambiata."));
        };
        // A server that does not answer at once is left to a later connection.
        fresh->m_connection.setTimeout(std::min(helperWait(), m_connection.timeout()));
        fresh->open(m_host, m_port, m_credentials, settle);
        return fresh;
    } catch (...) {
        return nullptr;
    }
}

void SFTPClient::confirmAfresh(const QString& lost, const std::function<void(SFTPClient& fresh, const AppError& lost)>& look)
{
    const Failure failure(lost);
    std::unique_ptr<SFTPClient> fresh = afresh(false);
    if (!fresh)
        throw Failure(afterLostText(failure,
            QStringLiteral("Non è stato possibile ricollegarsi al server per controllare se l'operazione sia avvenuta.")));
    const auto closing = qScopeGuard([&fresh] { fresh->close(); });
    look(*fresh, failure);
}

std::optional<SFTPClient::Settled> SFTPClient::settleAfresh(const RemoteReplaceRecord& record) noexcept
{
    std::unique_ptr<SFTPClient> fresh = afresh(true);
    if (!fresh)
        return std::nullopt;
    std::optional<Settled> settled;
    for (const Settled& one : std::as_const(fresh->m_settledReplaces)) {
        if (one.fresh == record.fresh)
            settled = one;
    }
    fresh->close();
    return settled;
}

QString SFTPClient::replaceWith(const QString& temp, const QString& target, const QString& remotePath, const QString& localPath,
    const QString& title, const ProgressHandler& progress)
{
    const QString name = lastComponent(target);
    const QString tempName = lastComponent(temp);
    // Nothing has changed on the server yet: the new content stays beside the old file.
    auto notStarted = [&](const QString& context) {
        if (failedStep() == StepResult::refused) {
            const QString message = sftpError(context);
            dropTemporary(temp);
            throw Failure(message);
        }
        throw Failure(sftpError(context) + QLatin1Char(' ') + keptNewText(name, tempName, true));
    };
    RemoteReplaceRecord record;
    record.server = m_serverKey;
    record.target = target;
    record.fresh = temp;
    record.old = temporarySibling(target, QStringLiteral(".old"));
    const Seen existing = look(target, &record.original);
    if (existing == Seen::unknown)
        notStarted(QStringLiteral("Attributi non leggibili per ") + target);
    record.hadOriginal = existing == Seen::present;
    if (record.hadOriginal && (record.original.permissions & kTypeMask) == kTypeFolder) {
        dropTemporary(temp);
        throw Failure(QStringLiteral("Impossibile sostituire %1: è una cartella").arg(target));
    }
    if (record.hadOriginal && record.original.permissions != 0) {
        // The replacement keeps the permissions of the file it replaces.
        const QByteArray t = bytesOf(temp);
        LIBSSH2_SFTP_ATTRIBUTES mode {};
        mode.flags = LIBSSH2_SFTP_ATTR_PERMISSIONS;
        mode.permissions = record.original.permissions & 07777;
        libssh2_sftp_stat_ex(m_sftp, t.constData(), unsigned(t.size()), LIBSSH2_SFTP_SETSTAT, &mode);
    }
    if (look(temp, &record.written) != Seen::present)
        notStarted(QStringLiteral("Attributi non leggibili per ") + temp);
    record.made = QDateTime::currentSecsSinceEpoch();
    // Written down before the first step and held until the last.
    RemoteReplaceJournal::Entry entry = RemoteReplaceJournal::write(record);
    reached(ReplaceStep::written);
    // What a record left for the next connection lets the message promise: that connection
    // takes the replacement up (finishes it, or puts the original back, or names the files
    // when they changed meanwhile).
    const QString later = entry.isValid()
        ? QStringLiteral(" Brivel riprenderà la sostituzione alla prossima connessione a questo server.")
        : QString();
    ReplacePhase phase = record.hadOriginal ? ReplacePhase::aside : ReplacePhase::place;
    QString refusal;
    const StepResult result = carryOn(record, phase, &refusal);
    const QString oldName = lastComponent(record.old);
    if (result == StepResult::done) {
        entry.remove();
        return remotePath;
    }
    if (result == StepResult::lost) {
        // The steps go on at the next connection: the record stays, and so do both files.
        const bool recorded = entry.isValid();
        entry.release();
        // A connection of its own takes them up at once, when one can be had.
        if (const std::optional<Settled> settled = recorded ? settleAfresh(record) : std::nullopt) {
            if (settled->placed && settled->ok)
                return remotePath;
            if (settled->placed)
                throw RemoteLeftover(settled->detail);
            throw Failure(QStringLiteral("La connessione con il server si è interrotta mentre «%1» veniva sostituito. %2")
                              .arg(name, settled->detail));
        }
        if (recorded)
            m_leftReplace = record.written;
        QString where;
        if (phase == ReplacePhase::aside)
            where = QStringLiteral("La connessione con il server si è interrotta mentre «%1» veniva sostituito: il nuovo "
                                   "contenuto, completo, è accanto a esso come «%2», e l'originale è ancora al suo posto o "
                                   "accanto come «%3».")
                        .arg(name, tempName, oldName);
        else if (phase == ReplacePhase::place && record.hadOriginal)
            where = QStringLiteral("La connessione con il server si è interrotta mentre «%1» veniva sostituito: l'originale "
                                   "è accanto come «%3», e il nuovo contenuto, completo, è come «%2», se non ha già preso "
                                   "il suo posto.")
                        .arg(name, tempName, oldName);
        else if (phase == ReplacePhase::place)
            where = QStringLiteral("La connessione con il server si è interrotta mentre il nuovo contenuto prendeva il nome "
                                   "«%1»: è, completo, come «%2», se non l'ha già preso.")
                        .arg(name, tempName);
        else
            throw RemoteLeftover(
                QStringLiteral("«%1» è stato sostituito, ma la connessione con il server si è interrotta "
                               "prima che l'originale, accanto come «%2», fosse eliminato.%3")
                    .arg(name, oldName,
                        recorded ? QStringLiteral(" Brivel lo eliminerà alla prossima connessione a questo server.")
                                 : QString()));
        throw Failure(where + later);
    }
    entry.remove();
    if (phase == ReplacePhase::removeOld) {
        // The new file stands; the old one stays where it is, named.
        const QString why = result == StepResult::changed ? QStringLiteral("nel frattempo è cambiato e non è stato eliminato")
                                                          : QStringLiteral("non è stato possibile eliminarlo (%1)").arg(refusal);
        throw RemoteLeftover(
            QStringLiteral("«%1» è stato sostituito; l'originale è rimasto accanto come «%2»: %3.").arg(name, oldName, why));
    }
    // The server refuses to rename: the name still holds what it held, unless another
    // file took the free name meanwhile, which stays.
    RemoteReplaceRecord::Identity now;
    if (!record.hadOriginal && look(target, &now) != Seen::absent) {
        dropTemporary(temp);
        throw Failure(refusal);
    }
    if (phase == ReplacePhase::aside || !record.hadOriginal)
        writeInPlace(temp, target, record.hadOriginal, localPath, title, progress);
    // The new content could not take the name once the old file was aside: it goes back.
    ReplacePhase back = ReplacePhase::putBack;
    QString backRefusal;
    if (carryOn(record, back, &backRefusal) == StepResult::done) {
        dropTemporary(temp);
        throw Failure(refusal);
    }
    throw Failure(QStringLiteral("%1. Anche l'originale non è potuto tornare al suo posto: è accanto come «%2», e il nuovo "
                                 "contenuto, completo, come «%3».")
                      .arg(refusal, oldName, tempName));
}

void SFTPClient::writeInPlace(const QString& temp, const QString& target, bool hadOriginal, const QString& localPath,
    const QString& title, const ProgressHandler& progress)
{
    const QString name = lastComponent(target);
    try {
        uploadFile(localPath, target, title, progress, WriteMode::replace, hadOriginal ? Direct::overwrite : Direct::create);
    } catch (const CancelledError&) {
        // Stopped part-way, the file under the name may be cut short: that is said, not
        // passed over as a cancellation.
        throw Failure(inPlaceFailedText(name, QStringLiteral("operazione annullata"), lastComponent(temp)));
    } catch (const AppError& error) {
        throw Failure(inPlaceFailedText(name, error.message(), lastComponent(temp)));
    }
    // The name holds the new content: the temporary copy is not needed any more.
    QString message = writtenInPlaceText(name);
    if (!removeTemporary(temp))
        message += QStringLiteral(" La copia temporanea «%1» è rimasta accanto a esso.").arg(lastComponent(temp));
    throw RemoteLeftover(message);
}

void SFTPClient::settleLeftReplaces() noexcept
{
    try {
        for (RemoteReplaceJournal::Entry& entry : RemoteReplaceJournal::left(m_serverKey)) {
            const RemoteReplaceRecord& record = entry.record();
            bool lost = false;
            ReplacePhase phase = replacePhase(record, &lost);
            if (lost)
                return; // the records wait for a connection that answers
            if (phase != ReplacePhase::done && phase != ReplacePhase::doubt) {
                reached(ReplaceStep::settling);
                // Looked at again right before anything is done: what changed meanwhile is left.
                if (replacePhase(record, &lost) != phase)
                    phase = ReplacePhase::doubt;
                if (lost)
                    return;
            }
            bool puttingBack = phase == ReplacePhase::putBack || phase == ReplacePhase::finishPutBack;
            const bool finished = phase == ReplacePhase::done; // only its record was left
            QString refusal;
            StepResult result = carryOn(record, phase, &refusal);
            // A step refused because the files moved on meanwhile (a request of the cut
            // connection that the server carried out late) goes on from where they stand.
            for (int again = 0; again < 2 && result == StepResult::refused; ++again) {
                phase = replacePhase(record, &lost);
                if (lost)
                    return;
                if (phase == ReplacePhase::doubt)
                    break;
                puttingBack = puttingBack || phase == ReplacePhase::putBack || phase == ReplacePhase::finishPutBack;
                result = carryOn(record, phase, &refusal);
            }
            if (result == StepResult::lost)
                return;
            const QString name = lastComponent(record.target);
            const QString path = FileOps::displayPath(record.target);
            QString title;
            QString detail;
            bool ok = true;
            if (result == StepResult::done && puttingBack) {
                title = QStringLiteral("Sostituzione di «%1» annullata").arg(name);
                detail = QStringLiteral("La sostituzione di «%1» sul server si era interrotta a metà, e il nuovo contenuto non "
                                        "c'era più: l'originale è tornato al suo posto.")
                             .arg(path);
            } else if (result == StepResult::done) {
                title = QStringLiteral("Sostituzione di «%1» completata").arg(name);
                detail = QStringLiteral("La sostituzione di «%1» sul server si era interrotta a metà: è stata completata alla "
                                        "connessione successiva.")
                             .arg(path);
            } else {
                // Something else changed the items since: nothing is touched, everything is named.
                ok = false;
                title = QStringLiteral("Sostituzione di «%1» interrotta").arg(name);
                QStringList where;
                RemoteReplaceRecord::Identity seen;
                if (look(record.fresh, &seen) != Seen::absent)
                    where << QStringLiteral("il nuovo contenuto è in «%1»").arg(lastComponent(record.fresh));
                if (look(record.old, &seen) != Seen::absent)
                    where << QStringLiteral("l'originale è in «%1»").arg(lastComponent(record.old));
                if (look(record.target, &seen) == Seen::absent)
                    where << QStringLiteral("«%1» non c'è").arg(name);
                detail = QStringLiteral("La sostituzione di «%1» sul server si era interrotta a metà, e da allora i suoi file "
                                        "sono cambiati: Brivel non li tocca.")
                             .arg(path);
                if (!where.isEmpty())
                    detail += QStringLiteral(" Nella stessa cartella, %1.").arg(where.join(QStringLiteral("; ")));
                if (!refusal.isEmpty())
                    detail += QLatin1Char(' ') + refusal + QLatin1Char('.');
            }
            entry.remove();
            RemoteReplaceRecord::Identity now;
            const bool placed = look(record.target, &now) == Seen::present && now == record.written;
            m_settledReplaces.append(Settled { record.fresh, placed, ok && !puttingBack, detail });
            if (finished)
                continue;
            m_settled.append(detail);
            ActivityLog::shared().add(
                ActivityEntry(title, ok ? ActivityEntry::Outcome::ok : ActivityEntry::Outcome::failed, detail));
            AppEvents::postFilesChanged();
        }
    } catch (...) {
        // Out of memory: the records stay for another connection.
    }
}

QString SFTPClient::placeNew(const QString& temp, const QString& path, qint64 size)
{
    reached(ReplaceStep::written);
    const QByteArray t = bytesOf(temp);
    QString target = path;
    try {
        for (int attempt = 0;; ++attempt) {
            const QByteArray g = bytesOf(target);
            // Without the overwrite flag: a server of protocol version 3 (OpenSSH) links the
            // new name, which fails when it is taken, so nothing there is ever replaced.
            sending(QStringLiteral("rename"));
            if (libssh2_sftp_rename_ex(m_sftp, t.constData(), unsigned(t.size()), g.constData(), unsigned(g.size()),
                    LIBSSH2_SFTP_RENAME_ATOMIC | LIBSSH2_SFTP_RENAME_NATIVE)
                == 0)
                return target;
            const QString refusal = sftpError(QStringLiteral("Impossibile rinominare in ") + target);
            if (failedStep() == StepResult::lost) {
                // Carried out before the answer was lost, when the server shows the
                // temporary file gone and the whole content under the name; else the
                // temporary file, named below, still holds it (or the failure says what
                // the server holds).
                bool placed = false;
                confirmAfresh(refusal, [&](SFTPClient& fresh, const AppError& lost) {
                    placed = fresh.confirmPlaced(temp, target, size, false, lost);
                });
                if (placed) {
                    m_whole.remove(temp);
                    return target;
                }
                throw Failure(refusal);
            }
            // A connection lost on the way is the reason, not a look at the name it can't take.
            if (attempt >= 16 || failedStep() != StepResult::refused || !exists(target))
                throw Failure(refusal);
            target = freePath(path);
        }
    } catch (...) {
        // The temporary holds the whole content: if it stays, it is named as such.
        m_whole.insert(temp, lastComponent(path));
        throw;
    }
}

LIBSSH2_SFTP_HANDLE* SFTPClient::openInPlace(const QString& path, bool create)
{
    const QByteArray p = bytesOf(path);
    // Overwriting needs the file to be there still; creating never takes a name that is.
    const unsigned long flags
        = create ? LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_EXCL : LIBSSH2_FXF_WRITE | LIBSSH2_FXF_TRUNC;
    return openTimed(p, flags, kNewFileMode);
}

void SFTPClient::dropTemporary(const QString& temp) noexcept
{
    try {
        if (!removeTemporary(temp))
            m_stranded.append(temp);
        else
            m_whole.remove(temp);
    } catch (...) {
        // Out of memory: nothing more can be done for it.
    }
}

bool SFTPClient::removeTemporary(const QString& temp) noexcept
{
    if (!m_sftp)
        return false;
    const QByteArray t = bytesOf(temp);
    if (libssh2_sftp_unlink_ex(m_sftp, t.constData(), unsigned(t.size())) == 0)
        return true;
    // Gone already (removed by another connection, say) is as good as removed.
    return libssh2_session_last_errno(m_connection.session()) == LIBSSH2_ERROR_SFTP_PROTOCOL
        && libssh2_sftp_last_error(m_sftp) == LIBSSH2_FX_NO_SUCH_FILE;
}

QStringList SFTPClient::takeStranded() noexcept
{
    return std::exchange(m_stranded, {});
}

QString SFTPClient::tellingStranded(SFTPClient& writer, const std::function<QString()>& transfer)
{
    // What an earlier transfer could not remove goes now, when this connection serves again.
    for (const QString& temp : writer.takeStranded())
        writer.dropTemporary(temp);
    // What stays on the server of the transfer's temporary files, once the connections
    // that still serve have removed what they can: a temporary whose rename failed holds the
    // whole content and is named as a complete copy, the others as incomplete.
    auto stays = [&writer]() {
        const QStringList stranded = SFTPHelpers::removeStranded(writer);
        const QHash<QString, QString> whole = std::exchange(writer.m_whole, {});
        QStringList incomplete;
        QStringList parts;
        for (const QString& temp : stranded) {
            if (whole.contains(temp))
                parts << keptNewText(whole.value(temp), lastComponent(temp), false);
            else
                incomplete << temp;
        }
        if (!incomplete.isEmpty())
            parts << strandedText(incomplete);
        return parts;
    };
    try {
        return transfer();
    } catch (const CancelledError&) {
        // A cancel ends the transfer as cancelled, naming what stays.
        const QStringList parts = stays();
        if (parts.isEmpty())
            throw;
        throw RemoteCancelError(parts.join(QLatin1Char(' ')));
    } catch (const AppError& error) {
        // The helpers may still serve where the transfer's own connection is gone.
        QStringList parts = stays();
        if (writer.isCancelled())
            throw RemoteCancelError(parts.join(QLatin1Char(' ')));
        if (parts.isEmpty())
            throw;
        parts.prepend(error.message());
        // A partial copy's message ends with a list, one item a line: what stayed is told
        // on lines of its own.
        const QString message = parts.join(QLatin1Char('\n'));
        // The kind of the failure stays: callers tell a partial copy, or one that went
        // through with a notice, from a failure. A partial copy keeps its items counted.
        if (const auto* partial = dynamic_cast<const RemotePartial*>(&error)) {
            TreeReport report;
            report.take(*partial);
            for (const QString& part : parts.mid(1))
                report.tell(part);
            report.throwIfAny();
        }
        if (dynamic_cast<const RemoteLeftover*>(&error))
            throw RemoteLeftover(message);
        throw RemoteError(message);
    }
}

QString SFTPClient::writeTarget(const QString& path)
{
    LIBSSH2_SFTP_ATTRIBUTES attrs {};
    const QByteArray p = bytesOf(path);
    if (libssh2_sftp_stat_ex(m_sftp, p.constData(), unsigned(p.size()), LIBSSH2_SFTP_LSTAT, &attrs) != 0
        || !(attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) || (quint32(attrs.permissions) & kTypeMask) != kTypeLink)
        return path;
    // The link's final target; a link that leads nowhere is replaced as a file would be.
    try {
        return realpath(path);
    } catch (const RemoteError&) {
        return path;
    }
}

qint64 SFTPClient::announcedSize(const QString& remotePath)
{
    quint64 size = 0;
    try {
        size = attributes(remotePath, true).size;
    } catch (const RemoteCancelError&) {
        throw;
    } catch (const RemoteError&) {
        return 0; // unknown: the transfer reads to the end all the same
    }
    return plausibleSize(remotePath, size);
}

qint64 SFTPClient::plausibleSize(const QString& remotePath, quint64 size)
{
    // The size decides how the file is split among the streams: one no file system can
    // hold is the server's error, not a file to fetch.
    if (size > maxFileSize)
        throw Failure(QStringLiteral("Il server indica per «%1» una dimensione non plausibile (%2 byte): "
                                     "trasferimento interrotto.")
                          .arg(lastComponent(remotePath))
                          .arg(size));
    return qint64(size);
}

QString SFTPClient::download(const QString& remotePath, bool isDirectory, const QString& localPath, const QString& title,
    const ProgressHandler& progress, qint64)
{
    checkCancel();
    requireOpen();
    // A single file is held to the stat made right before it is read (announcedSize),
    // which is where the caller's size came from too.
    if (!isDirectory)
        return downloadFile(remotePath, localPath, title, progress);
    return downloadFolder(remotePath, localPath, title, progress);
}

QString SFTPClient::downloadFolder(
    const QString& remotePath, const QString& localPath, const QString& title, const ProgressHandler& progress)
{
    // The listing's size stands for a stat of the file; a link's is the link's own.
    auto listed = [](const RemoteEntry& entry) { return !entry.isSymlink && entry.size > 0 ? qint64(entry.size) : -1; };
    auto fetch = [&title](SFTPClient& client, const QueuedFile& file, const ProgressHandler& progress) {
        client.downloadFile(
            file.from, file.to, title, progress, file.listed >= 0 ? std::optional(quint64(file.listed)) : std::nullopt);
    };
    // Links to folders are followed (the listing gives the target's type), so folders are
    // told apart by their real paths: a link back into the tree ends, as a loop.
    auto walk = [&](const std::function<void(const QString&, const QString&, const RemoteEntry&)>& fetchFile) {
        return RemotePaths::walkDownloadTree(
            remotePath, localPath, [this](const QString& folder) { return list(folder); }, fetchFile,
            [this](const QString& folder) { return realpath(folder); }, [this] { return isAlive(); });
    };
    if (!mayUseHelpers(parallelThreshold)) {
        return walk([&](const QString& remote, const QString& local, const RemoteEntry& entry) {
            fetch(*this, QueuedFile { remote, local, listed(entry) }, progress);
        });
    }
    RelayFiles files;
    QString top;
    std::optional<RemotePartial> walkFailures;
    QSet<QString> holding; // local folders that hold a file already
    QStringList unheld; // local folders whose first file failed
    qint64 last = 0;
    const ProgressHandler count = files.counter(last);
    const Spread spread = m_helpers.spreadFiles(
        files,
        [&](const ProgressHandler& publish) {
            const ProgressHandler mine = [&](const TransferProgress& p) {
                count(p);
                publish(p);
            };
            try {
                top = walk([&](const QString& remote, const QString& local, const RemoteEntry& entry) {
                    // The files of a folder go to the streams once one of them has come down
                    // here: a folder that holds a file is never taken away as left empty
                    // when something else in the walk fails, while one whose files all
                    // failed is (below).
                    const QString folder = QFileInfo(local).path();
                    if (holding.contains(folder)) {
                        files.push({ remote, local, listed(entry) });
                        return;
                    }
                    try {
                        fetch(*this, QueuedFile { remote, local, listed(entry) }, mine);
                        holding.insert(folder);
                    } catch (const CancelledError&) {
                        throw;
                    } catch (const AppError& error) {
                        files.fail(remote, error.message()); // told with the streams' failures
                        unheld.append(folder);
                    }
                });
            } catch (const RemotePartial& partial) {
                walkFailures = partial; // told with the files' own failures, once they are done
            }
        },
        [&fetch](SFTPClient& client, SFTPClient&, const QueuedFile& file, const ProgressHandler& progress) {
            fetch(client, file, progress);
        },
        title, lastComponent(remotePath), progress);
    // Folders whose files all failed go, as a walk of one file at a time leaves none.
    const QString destination = QFileInfo(localPath).absolutePath() + QLatin1Char('/');
    for (QString folder : std::as_const(unheld)) {
        while (
            folder.startsWith(destination) && !holding.contains(folder) && ::rmdir(FileOps::pathBytes(folder).constData()) == 0)
            folder = QFileInfo(folder).absolutePath();
    }
    SFTPHelpers::tellFailures(
        walkFailures, spread, [&](const QString& remote) { return lastComponent(remotePath) + remote.mid(remotePath.size()); });
    return top;
}

QString SFTPClient::downloadFile(const QString& remotePath, const QString& localPath, const QString& title,
    const ProgressHandler& progress, std::optional<quint64> listed)
{
    checkCancel();
    const qint64 total = listed ? plausibleSize(remotePath, *listed) : announcedSize(remotePath);
    const QByteArray p = bytesOf(remotePath);
    RemoteHandle remote(
        libssh2_sftp_open_ex(m_sftp, p.constData(), unsigned(p.size()), LIBSSH2_FXF_READ, 0, LIBSSH2_SFTP_OPENFILE));
    if (!remote.handle)
        fail(QStringLiteral("Impossibile aprire ") + remotePath);

    // The content arrives in a file without a name (or under a hidden one) and takes its
    // name only once complete, never replacing anything.
    PartialDownload local(localPath);
    const QString name = lastComponent(remotePath);
    const bool parallel = mayUseHelpers(total);
    // With several streams, each waits out the speed limit for its own bytes.
    Meter meter { title, name, 0, total, progress, [this, parallel](qint64 n) {
                     if (!parallel)
                         throttle(n);
                     checkCancel();
                 } };
    meter.start();
    if (parallel) {
        Parallel job(name, localPath, local.fd(), false, total);
        m_helpers.runParallel(job, remotePath, remote.handle, [&](qint64 n) { meter.moved(n); });
    } else {
        const bool limited = TransferSettings::maxKBps() > 0;
        // libssh2 asks for four times the buffer ahead: for a small file, about the file
        // and its end, not megabytes of requests the server answers with "end of file".
        qint64 size = limited ? chunkSize : kReadBuffer;
        if (total > 0)
            size = std::clamp<qint64>(total / 4 + 1024, 8192, size);
        QByteArray buffer(size, Qt::Uninitialized);
        bool single = false;
        for (qint64 at = 0;;) {
            checkCancel();
            const ssize_t got = readSome(m_connection.session(), remote.handle, buffer.data(), buffer.size(), at, &single);
            if (got == 0)
                break;
            if (got < 0)
                fail(QStringLiteral("Lettura di %1 fallita").arg(name));
            // Every write is checked: a full disk must fail the download, not truncate it.
            if (const int error = writeAll(local.fd(), buffer.constData(), got, -1))
                throw RemoteError(localError(QStringLiteral("Scrittura fallita di"), localPath, error));
            at += got;
            meter.moved(got);
        }
    }
    meter.finish();
    remote.reset();
    local.requireSize(total);
    return local.commit();
}

QString SFTPClient::upload(
    const QString& localPath, const QString& remotePath, const QString& title, const ProgressHandler& progress, WriteMode mode)
{
    return tellingStranded(*this, [&] { return uploadAny(localPath, remotePath, title, progress, mode); });
}

QString SFTPClient::uploadAny(
    const QString& localPath, const QString& remotePath, const QString& title, const ProgressHandler& progress, WriteMode mode)
{
    checkCancel();
    requireOpen();
    struct stat st {
    };
    if (::stat(FileOps::pathBytes(localPath).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return uploadFile(localPath, remotePath, title, progress, mode);
    QString top = remotePath;
    if (mode == WriteMode::newName) {
        top = newFolder(remotePath);
    } else {
        try {
            makeDirectory(remotePath);
        } catch (const RemoteError&) {
            // It may exist already: the upload goes on into it.
        }
    }
    Walk walk;
    TreeReport::tellingNotices(walk.notices, [&] {
        uploadTree(localPath, top, title, progress, mode, walk);
        if (walk.skipped.isEmpty())
            return;
        // The folder went up; what was left out is told, every item, with the job's result.
        QStringList names;
        for (const QString& path : std::as_const(walk.skipped))
            names.append(
                QStringLiteral("«") + FileOps::displayPath(QDir(localPath).relativeFilePath(path)) + QStringLiteral("»"));
        const QString list = names.join(QStringLiteral(", "));
        walk.notices.prepend(QStringLiteral("«%1» è stata inviata senza %2: pipe, socket e dispositivi non sono file da inviare.")
                                 .arg(FileOps::displayPath(QFileInfo(localPath).fileName()), list));
    });
    return top;
}

QString SFTPClient::newFolder(const QString& path)
{
    // mkdir never takes a folder that is there: a name taken meanwhile gives the next one.
    QString target = path;
    for (int attempt = 0;; ++attempt) {
        try {
            makeDirectory(target);
            return target;
        } catch (const RemoteError&) {
            // Only a refusal is a name taken; what a lost connection left was looked at already.
            if (attempt >= 16 || m_connectionLost || !exists(target))
                throw;
        }
        target = freePath(path);
    }
}

void SFTPClient::uploadTree(const QString& localPath, const QString& top, const QString& title, const ProgressHandler& progress,
    WriteMode mode, Walk& walk)
{
    if (!mayUseHelpers(parallelThreshold)) {
        TreeReport report;
        report.run([&] { uploadFolder(localPath, top, title, progress, mode, walk, report, nullptr); });
        return;
    }
    RelayFiles files;
    std::optional<RemotePartial> walkFailures;
    const Spread spread = m_helpers.spreadFiles(
        files,
        [&](const ProgressHandler&) {
            TreeReport report;
            try {
                report.run([&] { uploadFolder(localPath, top, title, progress, mode, walk, report, &files); });
            } catch (const RemotePartial& partial) {
                walkFailures = partial; // told with the files' own failures, once they are done
            }
        },
        [&title, mode, &walk](SFTPClient& client, SFTPClient&, const QueuedFile& file, const ProgressHandler& progress) {
            walk.sending([&] { client.uploadFile(file.from, file.to, title, progress, mode); });
        },
        title, QFileInfo(localPath).fileName(), progress);
    SFTPHelpers::tellFailures(walkFailures, spread, [](const QString& path) { return path; });
}

void SFTPClient::uploadFolder(const QString& localPath, const QString& remotePath, const QString& title,
    const ProgressHandler& progress, WriteMode mode, Walk& walk, TreeReport& report, RelayFiles* files)
{
    struct stat st {
    };
    if (::stat(FileOps::pathBytes(localPath).constData(), &st) != 0)
        throw RemoteError(localError(QStringLiteral("Impossibile leggere la cartella"), localPath, errno));
    if (walk.depth >= maxDepth)
        throw RemoteError(QStringLiteral("Troppi livelli di cartelle annidate in «%1»: trasferimento interrotto.")
                              .arg(FileOps::displayPath(localPath)));
    const QString identity = QStringLiteral("%1:%2").arg(st.st_dev).arg(st.st_ino);
    if (walk.ancestors.contains(identity))
        throw RemoteError(
            QStringLiteral("«%1» rimanda a una cartella che la contiene (ciclo di collegamenti): trasferimento interrotto.")
                .arg(FileOps::displayPath(localPath)));
    QStringList names;
    if (const int error = FileOps::listFolder(localPath, &names))
        throw RemoteError(localError(QStringLiteral("Impossibile leggere la cartella"), localPath, error));
    walk.ancestors.insert(identity);
    ++walk.depth;
    auto leave = qScopeGuard([&] {
        --walk.depth;
        walk.ancestors.remove(identity);
    });
    report.forEach(
        names, [&](const QString& name) { return FileOps::displayPath(localPath + QLatin1Char('/') + name); },
        [&](const QString& name) {
            checkCancel();
            const QString child = localPath + QLatin1Char('/') + name;
            // SFTP names are bytes: a name that is not UTF-8 keeps them on the server.
            const QString remoteChild = childPath(remotePath, name);
            struct stat cst {
            };
            if (::stat(FileOps::pathBytes(child).constData(), &cst) != 0 || !S_ISDIR(cst.st_mode)) {
                // A pipe, socket or device is no file to send: opening a FIFO would wait for
                // a writer for ever. It is left out and named at the end; a dangling link
                // says what is wrong with it.
                if (::stat(FileOps::pathBytes(child).constData(), &cst) == 0 && !S_ISREG(cst.st_mode)) {
                    walk.skipped.append(child);
                    return;
                }
                if (files)
                    files->push({ child, remoteChild });
                else
                    walk.sending([&] { uploadFile(child, remoteChild, title, progress, mode); });
                return;
            }
            try {
                makeDirectory(remoteChild);
            } catch (const RemoteError&) {
                // It may exist already: the upload goes on into it.
            }
            uploadFolder(child, remoteChild, title, progress, mode, walk, report, files);
        },
        [this] { return isAlive(); });
}

QString SFTPClient::uploadFile(const QString& localPath, const QString& remotePath, const QString& title,
    const ProgressHandler& progress, WriteMode mode, Direct direct)
{
    checkCancel();
    LocalFile local;
    if (const int error = FileOps::openRegularFile(FileOps::pathBytes(localPath), &local.fd))
        throw RemoteError(localError(QStringLiteral("Impossibile leggere"), localPath, error));
    struct stat st {
    };
    if (::fstat(local.fd, &st) != 0)
        throw RemoteError(localError(QStringLiteral("Impossibile leggere"), localPath, errno));
    const qint64 total = qint64(st.st_size);

    // Replacing through a symbolic link writes its target and leaves the link standing.
    const QString target = mode == WriteMode::replace && direct == Direct::no ? writeTarget(remotePath) : remotePath;
    // Written under a hidden name beside the target and put in place when complete: an
    // existing file stays whole until its replacement is, and a new name shows nothing
    // before the content is all there.
    const QString temp = direct == Direct::no ? temporarySibling(target, QStringLiteral(".part")) : target;
    const ClaimJournal::Record noted
        = direct == Direct::no ? noteServerTemporary(m_credentials.user, m_host, m_port, temp) : ClaimJournal::Record();
    RemoteHandle remote(direct == Direct::no ? openForWriting(temp) : openInPlace(target, direct == Direct::create));
    if (!remote.handle)
        fail(QStringLiteral("Impossibile creare ") + remotePath);
    const QString name = FileOps::displayPath(QFileInfo(localPath).fileName());
    const bool parallel = mayUseHelpers(total);
    // A small file needs no more window than itself (the buffer is twice the window).
    WriteWindow window(
        TransferSettings::maxKBps() > 0 || parallel ? chunkSize : std::clamp<qint64>(total, chunkSize, writeWindow()));
    try {
        Meter meter { title, name, 0, total, progress, [this, parallel](qint64 n) {
                         if (!parallel)
                             throttle(n);
                         checkCancel();
                     } };
        meter.start();
        if (parallel) {
            Parallel job(name, localPath, local.fd, true, total);
            m_helpers.runParallel(job, temp, remote.handle, [&](qint64 n) { meter.moved(n); });
        }
        bool atEnd = parallel;
        while (!atEnd || window.pending() > 0) {
            checkCancel();
            while (!atEnd && window.wantsMore()) {
                qint64 room = 0;
                char* into = window.space(&room);
                const ssize_t n = ::read(local.fd, into, size_t(room));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    throw RemoteError(localError(QStringLiteral("Impossibile leggere"), localPath, errno));
                if (n == 0)
                    atEnd = true;
                window.filled(n);
            }
            if (window.pending() == 0)
                break;
            const ssize_t acked = window.send(remote.handle, libssh2_sftp_get_channel(m_sftp));
            if (acked < 0)
                fail(QStringLiteral("Scrittura di %1 fallita").arg(name));
            meter.moved(acked);
        }
        meter.finish();
        if (notingWritten()) {
            // The open file as the server holds it once every write is answered: what this
            // upload wrote, before the name is the file's and another writer can reach it.
            LIBSSH2_SFTP_ATTRIBUTES attrs {};
            if (libssh2_sftp_fstat_ex(remote.handle, &attrs, 0) == 0 && (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE)
                && (attrs.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) && qint64(attrs.filesize) == total)
                wrote({ { false, false, quint64(attrs.filesize), QDateTime::fromSecsSinceEpoch(qint64(attrs.mtime), Qt::UTC) },
                    QString() });
        }
        if (remote.reset() != 0)
            fail(QStringLiteral("Scrittura di %1 fallita").arg(name));
        local.reset();
        if (direct != Direct::no)
            return remotePath;
        if (mode == WriteMode::newName)
            return placeNew(temp, remotePath, total);
    } catch (...) {
        window.drain(remote.handle);
        remote.reset();
        if (direct == Direct::no)
            dropTemporary(temp);
        throw;
    }
    return replaceWith(temp, target, remotePath, localPath, title, progress);
}

QString SFTPClient::relay(const QString& sourcePath, bool isDirectory, SFTPClient& destination, const QString& destinationPath,
    const QString& title, const ProgressHandler& progress)
{
    return tellingStranded(
        destination, [&] { return relayAny(sourcePath, isDirectory, destination, destinationPath, title, progress); });
}

QString SFTPClient::relayAny(const QString& sourcePath, bool isDirectory, SFTPClient& destination, const QString& destinationPath,
    const QString& title, const ProgressHandler& progress)
{
    checkCancel();
    destination.checkCancel();
    if (!isDirectory)
        return relayFile(sourcePath, destination, destinationPath, title, progress);
    requireOpen();
    destination.requireOpen();
    const QString top = destination.newFolder(destinationPath);
    TreeReport report;
    try {
        if (mayUseHelpers(parallelThreshold) && destination.mayUseHelpers(parallelThreshold)) {
            report.run([&] { relayFolderInParallel(sourcePath, destination, top, title, progress, report); });
        } else {
            Walk walk;
            report.run([&] { relayFolder(sourcePath, destination, top, title, progress, walk, report, nullptr); });
        }
    } catch (...) {
        destination.removeEmptyFolder(top); // all that was in it failed
        throw;
    }
    return top;
}

void SFTPClient::relayFolderInParallel(const QString& sourcePath, SFTPClient& destination, const QString& destinationPath,
    const QString& title, const ProgressHandler& progress, TreeReport& report)
{
    RelayFiles files;
    const Spread spread = m_helpers.spreadFiles(
        files,
        [&](const ProgressHandler& publish) {
            // Listing and making folders on this pair, as the streams copy files.
            Walk walk;
            relayFolder(sourcePath, destination, destinationPath, title, publish, walk, report, &files);
        },
        [&title](SFTPClient& from, SFTPClient& to, const QueuedFile& file, const ProgressHandler& progress) {
            from.relayFile(file.from, to, file.to, title, progress);
        },
        title, lastComponent(sourcePath), progress, &destination);
    for (const auto& [path, message] : spread.failed)
        report.failed(path, message);
    for (const QString& path : spread.left)
        report.left(path);
    // Named with the relay's result (relay()).
    destination.m_stranded += spread.stranded;
}

void SFTPClient::relayFolder(const QString& sourcePath, SFTPClient& destination, const QString& destinationPath,
    const QString& title, const ProgressHandler& progress, Walk& walk, TreeReport& report, RelayFiles* files)
{
    if (walk.depth >= maxDepth)
        throw Failure(QStringLiteral("Troppi livelli di cartelle annidate in %1: trasferimento interrotto.").arg(sourcePath));
    // Links to folders are followed, as a download follows them: a link back into the
    // tree would never end, so folders are told apart by their real paths.
    const QString real = realpath(sourcePath);
    if (walk.ancestors.contains(real))
        throw Failure(
            QStringLiteral("%1 rimanda a una cartella che la contiene (ciclo di collegamenti): trasferimento interrotto.")
                .arg(sourcePath));
    const QList<RemoteEntry> entries = list(sourcePath);
    if (files && progress)
        progress(TransferProgress {}); // the streams' bytes so far
    walk.ancestors.insert(real);
    ++walk.depth;
    auto leave = qScopeGuard([&] {
        --walk.depth;
        walk.ancestors.remove(real);
    });
    report.forEach(
        entries, [&](const RemoteEntry& entry) { return childPath(sourcePath, entry.name); },
        [&](const RemoteEntry& entry) {
            checkCancel();
            destination.checkCancel();
            const QString from = childPath(sourcePath, entry.name);
            const QString to = childPath(destinationPath, entry.name);
            if (!entry.isDirectory && files) {
                files->push({ from, to });
                walk.holding.insert(destinationPath);
                return;
            }
            if (!entry.isDirectory) {
                relayFile(from, destination, to, title, progress);
                return;
            }
            bool made = true;
            try {
                destination.makeDirectory(to);
            } catch (const RemoteError&) {
                if (!destination.exists(to))
                    throw;
                made = false;
            }
            // A folder this relay made, left empty because what was in it failed (a tree
            // without end stopped at the depth limit, say), goes again.
            auto dropIfEmpty = [&] {
                if (made && !walk.holding.contains(to))
                    destination.removeEmptyFolder(to);
            };
            const int before = walk.failures;
            try {
                relayFolder(from, destination, to, title, progress, walk, report, files);
            } catch (...) {
                ++walk.failures;
                dropIfEmpty();
                throw;
            }
            if (walk.failures != before)
                dropIfEmpty();
        },
        [this, &destination, &walk] {
            ++walk.failures;
            return isAlive() && destination.isAlive();
        });
}

void SFTPClient::removeEmptyFolder(const QString& path) noexcept
{
    // The server refuses a folder that holds anything: that one stays.
    const QByteArray p = bytesOf(path);
    if (m_sftp)
        libssh2_sftp_rmdir_ex(m_sftp, p.constData(), unsigned(p.size()));
}

QString SFTPClient::relayFile(const QString& sourcePath, SFTPClient& destination, const QString& destinationPath,
    const QString& title, const ProgressHandler& progress)
{
    if (!m_sftp || !destination.m_sftp)
        throw Failure(QStringLiteral("SFTP non connesso."));
    const qint64 total = announcedSize(sourcePath);
    // Between two sessions the reading runs ahead of the writing on a thread of its own; a
    // large file also moves over more pairs of connections, as one connection each way is
    // bound by one processor deciphering and enciphering in turn.
    if (&destination != this)
        return relayFileParallel(sourcePath, destination, destinationPath, total, title, progress,
            mayUseHelpers(total) && destination.mayUseHelpers(total));
    const QByteArray s = bytesOf(sourcePath);
    RemoteHandle source(
        libssh2_sftp_open_ex(m_sftp, s.constData(), unsigned(s.size()), LIBSSH2_FXF_READ, 0, LIBSSH2_SFTP_OPENFILE));
    if (!source.handle)
        fail(QStringLiteral("Impossibile aprire ") + sourcePath);
    const QString temp = temporarySibling(destinationPath, QStringLiteral(".part"));
    const ClaimJournal::Record noted
        = noteServerTemporary(destination.m_credentials.user, destination.m_host, destination.m_port, temp);
    RemoteHandle target(destination.openForWriting(temp));
    if (!target.handle) {
        source.reset();
        destination.fail(QStringLiteral("Impossibile creare ") + destinationPath);
    }
    const QString name = lastComponent(sourcePath);
    const bool limited = TransferSettings::maxKBps() > 0;
    WriteWindow window(limited ? chunkSize : destination.writeWindow());
    try {
        Meter meter { title, name, 0, total, progress, [this, &destination](qint64 n) {
                         throttle(n);
                         checkCancel();
                         destination.checkCancel();
                     } };
        meter.start();
        bool atEnd = false;
        bool single = false;
        qint64 readAt = 0;
        while (!atEnd || window.pending() > 0) {
            checkCancel();
            destination.checkCancel();
            // One read per round, so the server's replies and acknowledgements flow together.
            if (!atEnd && window.wantsMore()) {
                qint64 room = 0;
                char* into = window.space(&room);
                const ssize_t n = readSome(m_connection.session(), source.handle, into,
                    std::min(room, limited ? chunkSize : kReadBuffer), readAt, &single);
                if (n < 0)
                    fail(QStringLiteral("Lettura di %1 fallita").arg(name));
                if (n == 0)
                    atEnd = true;
                window.filled(n);
                readAt += n;
            }
            if (window.pending() == 0)
                break;
            const ssize_t acked = window.send(target.handle, libssh2_sftp_get_channel(destination.m_sftp));
            if (acked < 0)
                destination.fail(QStringLiteral("Scrittura di %1 fallita").arg(name));
            meter.moved(acked);
        }
        meter.finish();
        if (meter.done < total)
            throw Failure(RemoteLimits::incompleteDownload(name, total, meter.done));
        if (target.reset() != 0)
            destination.fail(QStringLiteral("Scrittura di %1 fallita").arg(name));
        source.reset();
        return destination.placeNew(temp, destinationPath, meter.done);
    } catch (...) {
        window.drain(target.handle);
        target.reset();
        destination.dropTemporary(temp);
        source.reset();
        throw;
    }
}

QString SFTPClient::relayFileParallel(const QString& sourcePath, SFTPClient& destination, const QString& destinationPath,
    qint64 total, const QString& title, const ProgressHandler& progress, bool helpers)
{
    const QString name = lastComponent(sourcePath);
    const QString temp = temporarySibling(destinationPath, QStringLiteral(".part"));
    const ClaimJournal::Record noted
        = noteServerTemporary(destination.m_credentials.user, destination.m_host, destination.m_port, temp);
    // This pair writes through the handle that created the file; the others open their own.
    RemoteHandle created(destination.openForWriting(temp));
    if (!created.handle)
        destination.fail(QStringLiteral("Impossibile creare ") + destinationPath);
    const QByteArray s = bytesOf(sourcePath);
    const QByteArray t = bytesOf(temp);
    Parallel job(name, QString(), -1, true, total);
    job.owner = this;
    Meter meter { title, name, 0, total, progress, [](qint64) {} };
    meter.start();
    qint64 reported = 0;
    job.report = [&] {
        const qint64 now = job.moved.load();
        if (now > reported)
            meter.moved(now - reported);
        reported = now;
    };
    // One pair of connections: ranges read on `from` are written at the same offsets on
    // `to`. The reading runs on a thread of its own, a few chunks ahead of the writing, so
    // both connections are busy at once instead of in turn; each session is only ever used
    // by its one thread. `out` is the pair's handle on the temporary file.
    auto stream = [&job, &s, &sourcePath, &destination, this](SFTPClient& from, SFTPClient& to, RemoteHandle& out) {
        RelayPipe pipe(kRelayChunks);
        std::thread reader([&] {
            try {
                RemoteHandle in(libssh2_sftp_open_ex(
                    from.m_sftp, s.constData(), unsigned(s.size()), LIBSSH2_FXF_READ, 0, LIBSSH2_SFTP_OPENFILE));
                if (!in.handle)
                    from.fail(QStringLiteral("Impossibile aprire ") + sourcePath);
                qint64 first = 0;
                qint64 last = 0;
                bool single = false;
                while (job.take(&first, &last)) {
                    libssh2_sftp_seek64(in.handle, libssh2_uint64_t(first));
                    // A read often brings less than a chunk: the chunk is filled before it
                    // goes (unless the writer has nothing left), so the few chunks the pipe
                    // holds keep the writer fed while this side waits for its server.
                    QByteArray chunk;
                    qint64 filled = 0;
                    qint64 chunkAt = first;
                    for (qint64 at = first; last < 0 || at < last;) {
                        job.check();
                        destination.checkCancel();
                        if (chunk.isEmpty()) {
                            chunk = pipe.spare(kStreamReadBuffer);
                            filled = 0;
                            chunkAt = at;
                        }
                        // libssh2 asks for four times what it is given ahead: near the end of
                        // the range less, so it does not fetch what another stream reads.
                        const qint64 ahead = last < 0
                            ? chunk.size()
                            : std::clamp<qint64>((last - at) / 4, std::min<qint64>(last - at, 32 * 1024), chunk.size());
                        const qint64 want = std::min(ahead, chunk.size() - filled);
                        const ssize_t got
                            = readSome(from.m_connection.session(), in.handle, chunk.data() + filled, want, at, &single);
                        if (got < 0)
                            from.fail(QStringLiteral("Lettura di %1 fallita").arg(job.name));
                        if (got == 0) {
                            if (last < 0)
                                break;
                            throw Failure(QStringLiteral("Lettura di %1 fallita: il file è cambiato sul server durante il "
                                                         "trasferimento.")
                                              .arg(job.name));
                        }
                        filled += got;
                        at += got;
                        if (filled == chunk.size() || at == last || pipe.empty()) {
                            chunk.truncate(filled);
                            if (!pipe.push(chunkAt, std::move(chunk), job.stop))
                                return; // the writing side stopped
                            chunk = QByteArray();
                        }
                    }
                    if (!chunk.isEmpty() && filled > 0) { // the end of the file
                        chunk.truncate(filled);
                        if (!pipe.push(chunkAt, std::move(chunk), job.stop))
                            return;
                    }
                }
            } catch (...) {
                job.failWith(std::current_exception());
            }
            pipe.close();
        });
        auto joinReader = qScopeGuard([&] {
            pipe.abandon();
            reader.join();
        });
        WriteWindow window(to.writeWindow());
        try {
            qint64 end = -1; // the file offset where the window's bytes end
            std::optional<RelayPipe::Chunk> held; // a chunk of the next range, while the window empties
            for (;;) {
                job.check();
                destination.checkCancel();
                // Whatever the window takes now; the pipe is waited on only when nothing is pending.
                while (window.wantsMore()) {
                    if (!held) {
                        held = pipe.pop(window.pending() == 0, job.stop);
                        if (!held)
                            break;
                    }
                    const qint64 at = held->offset + held->used;
                    if (at != end && window.pending() > 0)
                        break; // a new range: the current one goes out first
                    if (at != end) {
                        libssh2_sftp_seek64(out.handle, libssh2_uint64_t(at));
                        end = at;
                    }
                    qint64 room = 0;
                    char* into = window.space(&room);
                    const qint64 n = std::min<qint64>(room, held->data.size() - held->used);
                    std::memcpy(into, held->data.constData() + held->used, size_t(n));
                    window.filled(n);
                    held->used += n;
                    end += n;
                    if (held->used == held->data.size()) {
                        pipe.recycle(std::move(held->data));
                        held.reset();
                    }
                }
                if (window.pending() == 0) {
                    if (!held && pipe.finished())
                        break;
                    continue;
                }
                const ssize_t acked = window.send(out.handle, libssh2_sftp_get_channel(to.m_sftp));
                if (acked < 0)
                    to.fail(QStringLiteral("Scrittura di %1 fallita").arg(job.name));
                job.moved += acked;
                job.stepped(&from == this ? this : &from, acked);
            }
        } catch (...) {
            window.drain(out.handle);
            throw;
        }
        joinReader.dismiss();
        pipe.abandon();
        reader.join();
        job.check(); // a reader that failed has said so in the job
        if (out.reset() != 0)
            to.fail(QStringLiteral("Scrittura di %1 fallita").arg(job.name));
    };
    const size_t pairs = helpers ? std::min(m_helpers.prepare(), destination.m_helpers.prepare()) : 0;
    m_helpers.allowSignIns();
    destination.m_helpers.allowSignIns();
    std::vector<std::thread> threads;
    for (size_t i = 0; i < pairs; ++i) {
        auto work = [this, &job, &destination, &destinationPath, &t, &stream, i] {
            try {
                if (!job.workLeft())
                    return;
                const auto [from, to] = m_helpers.pair(destination, i);
                if (!from || !to || !job.workLeft())
                    return;
                RemoteHandle out(to->openTimed(t, LIBSSH2_FXF_WRITE, 0));
                if (!out.handle)
                    to->fail(QStringLiteral("Impossibile creare ") + destinationPath);
                stream(*from, *to, out);
            } catch (...) {
                job.failWith(std::current_exception());
            }
        };
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            // No thread to spare: the other streams do the work.
        }
    }
    try {
        stream(*this, destination, created);
    } catch (...) {
        job.failWith(std::current_exception());
    }
    // Every range is taken (or the relay failed): a pair still signing in has nothing to do.
    m_helpers.stopSignIns();
    destination.m_helpers.stopSignIns();
    for (std::thread& thread : threads)
        thread.join();
    if (!job.error) {
        try {
            job.report();
            meter.finish();
            if (job.moved.load() < total)
                throw Failure(RemoteLimits::incompleteDownload(name, total, job.moved.load()));
            return destination.placeNew(temp, destinationPath, job.moved.load());
        } catch (...) {
            job.failWith(std::current_exception());
        }
    }
    destination.dropTemporary(temp);
    std::rethrow_exception(job.error);
}

// ---------------------------------------------------------------------------------------
// Parallel streams

int SFTPClient::openHelperCount() const
{
    return m_helpers.openCount();
}

bool SFTPClient::mayUseHelpers(qint64 size) const
{
    // With a speed limit one connection is plenty; a sign-in that asked the user
    // something cannot be repeated behind the user's back.
    return size >= parallelThreshold && !m_helpers.spreading() && TransferSettings::maxKBps() <= 0 && m_sftp && !m_host.isEmpty()
        && m_connection.signInNeedsNoUser() && !m_connection.acceptedHostKey().isEmpty();
}

std::chrono::milliseconds SFTPClient::helperWait()
{
    return SFTPHelpers::wait();
}

void SFTPClient::setHelperWait(std::chrono::milliseconds wait)
{
    SFTPHelpers::setWait(wait);
}

void SFTPClient::readRange(Parallel& job, LIBSSH2_SFTP_HANDLE* handle, qint64 from, qint64 to)
{
    libssh2_sftp_seek64(handle, libssh2_uint64_t(from));
    QByteArray buffer(kStreamReadBuffer, Qt::Uninitialized);
    qint64 at = from;
    bool single = false;
    while (to < 0 || at < to) {
        job.check();
        // libssh2 keeps four times the size asked for requested ahead: towards the end of
        // the range it is asked for less, so it does not fetch what another stream reads.
        const qint64 want
            = to < 0 ? buffer.size() : std::clamp<qint64>((to - at) / 4, std::min<qint64>(to - at, 32 * 1024), buffer.size());
        const ssize_t got = readSome(m_connection.session(), handle, buffer.data(), want, at, &single);
        if (got < 0)
            fail(QStringLiteral("Lettura di %1 fallita").arg(job.name));
        if (got == 0) {
            if (to < 0)
                break;
            throw Failure(
                QStringLiteral("Lettura di %1 fallita: il file è cambiato sul server durante il trasferimento.").arg(job.name));
        }
        if (const int error = writeAll(job.fd, buffer.constData(), got, at))
            throw RemoteError(localError(QStringLiteral("Scrittura fallita di"), job.localPath, error));
        at += got;
        job.moved += got;
        job.stepped(this, got);
    }
}

void SFTPClient::writeRange(Parallel& job, LIBSSH2_SFTP_HANDLE* handle, qint64 from, qint64 to)
{
    libssh2_sftp_seek64(handle, libssh2_uint64_t(from));
    WriteWindow window(writeWindow());
    try {
        qint64 readAt = from;
        bool atEnd = false;
        while (!atEnd || window.pending() > 0) {
            job.check();
            while (!atEnd && window.wantsMore()) {
                qint64 room = 0;
                char* into = window.space(&room);
                if (to >= 0)
                    room = std::min(room, to - readAt);
                if (room <= 0) {
                    atEnd = true;
                    break;
                }
                const ssize_t n = ::pread(job.fd, into, size_t(room), readAt);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    throw RemoteError(localError(QStringLiteral("Impossibile leggere"), job.localPath, errno));
                if (n == 0) {
                    if (to >= 0)
                        throw RemoteError(QStringLiteral("Impossibile leggere «%1»: il file è cambiato durante il trasferimento.")
                                              .arg(FileOps::displayPath(job.localPath)));
                    atEnd = true;
                }
                window.filled(n);
                readAt += n;
            }
            if (window.pending() == 0)
                break;
            const ssize_t acked = window.send(handle, libssh2_sftp_get_channel(m_sftp));
            if (acked < 0)
                fail(QStringLiteral("Scrittura di %1 fallita").arg(job.name));
            job.moved += acked;
            job.stepped(this, acked);
        }
    } catch (...) {
        window.drain(handle);
        throw;
    }
}
