#include "TransferWorker.h"

#include "JobControl.h"
#include "TransferSettings.h"
#include "TransferThrottle.h"

#include "core/base/AppError.h"
#include "core/base/FileNaming.h"
#include "platform/ClaimJournal.h"
#include "platform/FileMetadata.h"
#include "platform/FileOps.h"
#include "platform/OwnTemporary.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace
{
using Clock = std::chrono::steady_clock;

constexpr qint64 chunkSize = 1 << 20; // a chunked copy moves 1 MiB at a time
constexpr qint64 kernelSlice = 16 << 20; // an in-kernel copy checks pause and cancel this often
constexpr qint64 bufferSize = 128 << 10; // read and write calls within a chunk
constexpr qint64 chunkedFrom = 0xFFFFFF + 1; // across volumes, files from 16 MiB on are chunked
constexpr qint64 writeBehindFrom = 64 << 20; // large files are sent to the disk as they are copied
constexpr auto reportInterval = std::chrono::milliseconds(50);
constexpr auto pauseLook = std::chrono::milliseconds(100);

QString tr(const char* text)
{
    return QCoreApplication::translate("TransferWorker", text);
}

// A failure of one item, with its Italian description.
using TransferError = TransferWorker::Failure;

// The destination name was taken between the conflict check and the creation of the
// item: a new conflict for the transfer of that item, never an overwrite.
struct DestinationTaken {
};

// A sync's target is no longer what its comparison saw: the item is left alone.
struct ChangedSinceCompared {
};

// A sync's free name is held by an item whose name differs only in letter case, on a
// volume that ignores it: the item is left alone, and `name` is what stands there.
struct HeldByOtherSpelling {
    QByteArray name;
};

// Why the item a replacement was to put aside stays where it was, and the new one with it:
// a volume with no Trash (a mount of a server, a drive without its own) is named as such.
QString notTrashedText(int error)
{
    if (error == FileOps::noTrash)
        return tr("L'elemento esistente non è stato sostituito: su questo volume non c'è un Cestino in cui spostarlo.");
    return tr("L'elemento esistente non è stato sostituito: non si può spostare nel Cestino (%1).")
        .arg(clauseOf(FileOps::errorText(error)));
}

QString displayName(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return QFile::decodeName(slash >= 0 ? path.mid(slash + 1) : path);
}

[[noreturn]] void fail(int error, const QByteArray& path, bool inner)
{
    QString text = FileOps::errorText(error);
    if (inner) // inside a folder tree: say which entry failed
        text += QStringLiteral(" (%1)").arg(QStringLiteral("«") + displayName(path) + QStringLiteral("»"));
    throw TransferError(text, error);
}

// A failure to give an item its name at `dest`: a name the volume refuses says so.
[[noreturn]] void failPlacing(int error, const QByteArray& dest, bool inner)
{
    const QString refused = FileOps::refusedNameText(error, dest);
    if (refused.isEmpty())
        fail(error, dest, inner);
    throw TransferError(refused, error);
}

// A failure of our own making, with the entry it concerns when it lies inside a tree.
[[noreturn]] void failWith(const QString& message, const QByteArray& path, bool inner)
{
    QString text = message;
    if (inner)
        text += QStringLiteral(" (%1)").arg(QStringLiteral("«") + displayName(path) + QStringLiteral("»"));
    throw TransferError(text);
}

// The items one run has made or seen, each by its identity.
using Items = std::set<ItemIdentity, ItemIdentity::Order>;

// Every folder from `path` up to the root, both as written and as resolved, so a link
// in the path cannot hide an ancestor.
std::vector<QByteArray> ancestorsOf(const QByteArray& path)
{
    std::vector<QByteArray> chain;
    for (QByteArray p = path;; p = FileOps::folderPath(p)) {
        chain.push_back(p);
        if (p == "/" || p == "." || p.isEmpty())
            break;
    }
    if (char* real = ::realpath(path.constData(), nullptr)) {
        for (QByteArray p(real);; p = FileOps::folderPath(p)) {
            chain.push_back(p);
            if (p == "/" || p == "." || p.isEmpty())
                break;
        }
        std::free(real);
    }
    return chain;
}

// True when the item `st` is `path` itself or one of the folders that contain it.
bool isPathOrAncestor(const struct stat& st, const QByteArray& path)
{
    for (const QByteArray& p : ancestorsOf(path)) {
        struct stat a {
        };
        if (::stat(p.constData(), &a) == 0 && ItemIdentity::isSameItem(a, st))
            return true;
    }
    return false;
}

// Where a copy makes an item: its name in the folder open as `folder`, and its path, which
// the messages, the journal and what is recorded of it name. Every item is made, looked at
// and given its metadata from the descriptor: the top one in the folder the user chose
// (reached by its path), each one below in the folder the copy made, opened without
// following a link and checked. A link put in the place of a folder meanwhile is never
// followed.
struct Target {
    int folder;
    QByteArray name;
    QByteArray path;

    // What stands at the name now, a link itself; false (errno set) when nothing does.
    bool look(struct stat* st) const { return ::fstatat(folder, name.constData(), st, AT_SYMLINK_NOFOLLOW) == 0; }
    // A path that reaches the item through the folder open here, for the calls that take
    // only a path (they never follow a link at the item itself either).
    QByteArray throughFolder() const { return "/proc/self/fd/" + QByteArray::number(folder) + '/' + name; }
};

std::atomic<void (*)(TransferWorker::CopyStep, const QByteArray&)> g_copyHook { nullptr };

void reached(TransferWorker::CopyStep step, const QByteArray& path)
{
    if (auto* hook = g_copyHook.load(std::memory_order_relaxed))
        hook(step, path);
}

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f)
        : fd(f)
    {
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int release()
    {
        const int f = fd;
        fd = -1;
        return f;
    }
};

// Per run: the job's progress. Used by the run's own thread only.
struct TransferContext {
    TransferJob* job; // none: a move on behalf of a pane, which reports no progress
    JobControl& control;
    bool throttled = true; // chunks of copies between volumes wait for the speed limit
    qint64 total = 1;
    qint64 done = 0;
    Clock::time_point lastReport = Clock::time_point::min();

    // While a move copies an item: every file, link and folder copied, as it was when it
    // was read, so that afterwards only those are removed from the source. Something added
    // or changed there meanwhile stays.
    std::optional<dev_t> noClone {}; // a volume that cannot clone files
    bool mayClone(dev_t device) const { return !noClone || *noClone != device; }

    bool recording = false;
    std::map<ItemIdentity, std::pair<off_t, struct timespec>, ItemIdentity::Order> copied {};

    // Files with several names: where the first one of each was copied to (and what it
    // became there), so that its other names become links to that copy too.
    struct LinkedCopy {
        QByteArray path;
        ItemIdentity made;
    };
    std::map<ItemIdentity, LinkedCopy, ItemIdentity::Order> linked {};

    // While a move on behalf of a pane runs: every item it made, so that a failure
    // removes exactly those again.
    bool trackMade = false;
    Items made {};
    bool isMade(const struct stat& st) const { return made.count(ItemIdentity::of(st)) != 0; }

    // The items this job has given their names at the top of its destination folders, by
    // identity and, per folder, by the name given. Two sources of the job that meet at one
    // name (`a.txt` and `A.txt` on a volume that ignores letter case) are a conflict
    // between themselves: the second takes a free name, as "Mantieni entrambi" does, and
    // never replaces the first, whatever the answer for the user's items.
    Items placed {};
    std::map<QByteArray, std::vector<std::pair<QByteArray, ItemIdentity>>> placedIn {};
    void notePlaced(const QByteArray& path)
    {
        struct stat st {
        };
        if (::lstat(path.constData(), &st) != 0)
            return;
        placed.insert(ItemIdentity::of(st));
        placedIn[FileOps::folderPath(path)].emplace_back(path.mid(path.lastIndexOf('/') + 1), ItemIdentity::of(st));
    }

    // The current pair's target as a sync's comparison saw it (none: any target is
    // settled as the job's conflict rule says).
    std::optional<TransferJob::Compared> compared {};

    // While a replacement writes its new item under a hidden name: that temporary, which
    // learns the item's identity as soon as the item is made.
    OwnTemporary* topTemporary = nullptr;
    void noteTop(bool top)
    {
        if (top && topTemporary)
            topTemporary->made();
    }

    void noteMade(const struct stat& st)
    {
        if (trackMade)
            made.insert(ItemIdentity::of(st));
    }
    // The entry `name` of the folder open as `folder`, as it is now.
    void noteMade(int folder, const QByteArray& name)
    {
        struct stat st {
        };
        if (trackMade && ::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            made.insert(ItemIdentity::of(st));
    }

    void noteCopied(const struct stat& st)
    {
        if (recording)
            copied[ItemIdentity::of(st)] = { st.st_size, st.st_mtim };
    }
    bool wasCopied(const struct stat& st) const
    {
        const auto it = copied.find(ItemIdentity::of(st));
        if (it != copied.end() && S_ISDIR(st.st_mode))
            return true; // what a folder holds is judged entry by entry
        return it != copied.end() && it->second.first == st.st_size && it->second.second.tv_sec == st.st_mtim.tv_sec
            && it->second.second.tv_nsec == st.st_mtim.tv_nsec;
    }

    void publish(std::optional<QString> name)
    {
        if (!job)
            return;
        const double progress = std::min(1.0, double(done) / double(total));
        TransferJob* j = job;
        QMetaObject::invokeMethod(
            j,
            [j, progress, name] {
                j->setProgress(progress);
                if (name)
                    j->setCurrentName(*name);
            },
            Qt::QueuedConnection);
    }

    // Counts bytes; the job hears of them at most every 50 ms, unless a name comes along.
    void advance(qint64 bytes, std::optional<QString> name = std::nullopt)
    {
        done += bytes;
        // Added to the last report rather than subtracted from now: lastReport starts at
        // the clock's minimum, and now minus that overflows.
        const Clock::time_point now = Clock::now();
        if (!name && now <= lastReport + reportInterval)
            return;
        lastReport = now;
        publish(std::move(name));
    }
};

void checkpoint(const JobControl& control)
{
    while (control.paused() && !control.cancelled())
        control.waitFor(pauseLook);
    if (control.cancelled())
        throw CancelledError();
}

// ---- metadata ---------------------------------------------------------------------

mode_t permittedMode(const struct stat& st, bool ownerCopied)
{
    mode_t mode = st.st_mode & 07777;
    if (!ownerCopied) // never hand set-id bits to someone else's file
        mode &= ~mode_t(S_ISUID | S_ISGID);
    return mode;
}

// Owner where permitted, mode, user attributes and ACLs, then times (last, since the
// others may touch them). Failures are ignored: the data is what must not fail.
// `current` is the mode `out` has now, when known: a mode already right is not set again.
// Without `in` (-1: the source can't be opened any more), the attributes and ACLs stay.
void copyMetadataFd(int in, int out, const struct stat& st, std::optional<mode_t> current = std::nullopt)
{
    // A new file is already ours; the call is saved when that is the owner wanted.
    static const uid_t uid = ::geteuid();
    static const gid_t gid = ::getegid();
    const bool ours = st.st_uid == uid && st.st_gid == gid;
    const bool owner = ours || ::fchown(out, st.st_uid, st.st_gid) == 0;
    const mode_t mode = permittedMode(st, owner);
    const bool dropped = in >= 0 && FileMetadata::dropInheritedAcls(in, out);
    if (!ours || current != mode || dropped)
        ::fchmod(out, mode);
    if (in >= 0)
        FileMetadata::copyAttributes(in, out);
    const struct timespec times[2] = { st.st_atim, st.st_mtim };
    ::futimens(out, times);
}

// The same for an item that is not opened (a link, a FIFO, a device): the item itself,
// never what a link leads to.
void copyMetadataAt(const QByteArray& in, const Target& out, const struct stat& st)
{
    const bool owner = ::fchownat(out.folder, out.name.constData(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) == 0;
    if (!S_ISLNK(st.st_mode)) {
        const QByteArray reached = out.throughFolder();
        FileMetadata::dropInheritedAcls(in, reached);
        ::fchmodat(out.folder, out.name.constData(), permittedMode(st, owner), AT_SYMLINK_NOFOLLOW);
        FileMetadata::copyAttributes(in, reached);
    }
    const struct timespec times[2] = { st.st_atim, st.st_mtim };
    ::utimensat(out.folder, out.name.constData(), times, AT_SYMLINK_NOFOLLOW);
}

// ---- file data --------------------------------------------------------------------

bool fallsBackFromKernelCopy(int error)
{
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF || error == EPERM
        || error == ETXTBSY;
}

// Moves bytes [offset, end) — or to the end of the file when `end` is negative — from
// `in` to the same offsets of `out`. Returns the offset reached.
class DataCopier
{
public:
    DataCopier(int in, int out, TransferContext& context, bool chunked, const QByteArray& destPath, bool inner)
        : m_in(in)
        , m_out(out)
        , m_context(context)
        , m_chunked(chunked)
        , m_destPath(destPath)
        , m_inner(inner)
    {
    }

    void setWriteBehind(bool on) { m_writeBehind = on; }

    qint64 copyRange(qint64 offset, qint64 end)
    {
        for (;;) {
            const qint64 want = std::min(end - offset, m_chunked ? chunkSize : kernelSlice);
            if (want <= 0)
                return offset;
            checkpoint(m_context.control);
            qint64 moved = 0;
            while (moved < want) {
                const qint64 n = moveOnce(offset + moved, want - moved);
                if (n == 0)
                    break; // end of file
                moved += n;
            }
            if (moved == 0)
                return offset;
            offset += moved;
            m_context.advance(moved);
            if (m_writeBehind) // the disk starts on this slice while the next one is copied
                ::sync_file_range(m_out, offset - moved, moved, SYNC_FILE_RANGE_WRITE);
            if (m_chunked && m_context.throttled)
                TransferThrottle::shared().waitAsync(moved, m_context.control);
            if (moved < want)
                return offset;
        }
    }

private:
    qint64 moveOnce(qint64 offset, qint64 want)
    {
        if (m_kernel) {
            loff_t inOff = offset;
            loff_t outOff = offset;
            const ssize_t n = ::copy_file_range(m_in, &inOff, m_out, &outOff, size_t(want), 0);
            if (n > 0)
                return n;
            if (n == 0) {
                // Some file systems answer 0 long before the end (or whenever the kernel
                // declines): the end of the file is what a plain read says it is.
                m_kernel = false;
                return moveOnce(offset, want);
            }
            const int error = errno;
            if (error == EINTR)
                return moveOnce(offset, want);
            if (!fallsBackFromKernelCopy(error))
                fail(error, m_destPath, m_inner);
            m_kernel = false;
        }
        if (m_sendfile) {
            // Between file systems: the kernel moves the pages, one copy instead of two.
            if (::lseek(m_out, offset, SEEK_SET) < 0)
                fail(errno, m_destPath, m_inner);
            off_t inOff = offset;
            const ssize_t n = ::sendfile(m_out, m_in, &inOff, size_t(std::min<qint64>(want, chunkSize)));
            if (n > 0)
                return n;
            if (n == 0) { // likewise: a plain read has the last word on the end
                m_sendfile = false;
                return moveOnce(offset, want);
            }
            const int error = errno;
            if (error == EINTR)
                return moveOnce(offset, want);
            if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP)
                fail(error, m_destPath, m_inner);
            m_sendfile = false;
        }
        // Else a chunk goes through a small buffer that stays in the processor's cache.
        if (m_buffer.empty())
            m_buffer.resize(size_t(bufferSize));
        const size_t ask = size_t(std::min<qint64>(want, bufferSize));
        ssize_t n;
        do
            n = ::pread(m_in, m_buffer.data(), ask, offset);
        while (n < 0 && errno == EINTR);
        if (n < 0)
            fail(errno, m_destPath, m_inner);
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = ::pwrite(m_out, m_buffer.data() + written, size_t(n - written), offset + written);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                fail(errno, m_destPath, m_inner);
            }
            written += w;
        }
        return n;
    }

    int m_in;
    int m_out;
    TransferContext& m_context;
    bool m_chunked;
    const QByteArray& m_destPath;
    bool m_inner;
    bool m_writeBehind = false;
    bool m_kernel = true;
    bool m_sendfile = true;
    std::vector<char> m_buffer;
};

// Whether `fd` lies on a file system with a disk behind it: starting the disk early helps
// there, while on one held in memory the request only walks the pages for nothing.
bool onDisk(int fd)
{
    struct statfs fs {
    };
    return ::fstatfs(fd, &fs) != 0 || (fs.f_type != TMPFS_MAGIC && fs.f_type != RAMFS_MAGIC);
}

// Whether a file written through `fd` may take the time of its last write when it is
// closed or renamed, after its times were set: file systems served by another program or
// computer (a share through GVfs's FUSE folder, a kernel SMB or NFS mount) write the data
// out then.
bool timesMaySlip(int fd)
{
    constexpr decltype(statfs::f_type) fuse = 0x65735546, cifs = 0xff534d42, smb2 = 0xfe534d42;
    struct statfs fs {
    };
    if (::fstatfs(fd, &fs) != 0)
        return false;
    return fs.f_type == fuse || fs.f_type == cifs || fs.f_type == smb2 || fs.f_type == SMB_SUPER_MAGIC
        || fs.f_type == NFS_SUPER_MAGIC;
}

// The source's times set again on the finished file, by its name, where they may have
// slipped; a volume that refuses them leaves the copy as it is.
void settleTimes(const Target& dest, const struct stat& st)
{
    const struct timespec times[2] = { st.st_atim, st.st_mtim };
    ::utimensat(dest.folder, dest.name.constData(), times, AT_SYMLINK_NOFOLLOW);
}

// The size of the open source now against the size it had when the copy began: a file
// that shrank or grew meanwhile fails with its own text, never padded or cut silently.
void checkSourceSize(int in, qint64 size, const QByteArray& destPath, bool inner)
{
    struct stat now {
    };
    if (::fstat(in, &now) != 0)
        fail(errno, destPath, inner);
    if (now.st_size < size)
        failWith(tr("Il file di origine si è accorciato durante la copia."), destPath, inner);
    if (now.st_size > size)
        failWith(tr("Il file di origine si è allungato durante la copia."), destPath, inner);
}

// Copies the data of `in` (whose size at the start was read into `st`) to the empty
// file `out`. The copy must reach exactly that size: a short one, or a source whose size
// changed, is an error.
void copyFileData(int in, int out, const struct stat& st, bool sameVolume, bool chunked, TransferContext& context,
    const QByteArray& destPath, bool inner)
{
    const qint64 size = st.st_size;
    if (sameVolume && size > 0 && context.mayClone(st.st_dev)) {
        if (::ioctl(out, FICLONE, in) == 0) {
            // The clone takes the file as it is at that moment: it must be the size read.
            struct stat ost {
            };
            if (::fstat(out, &ost) != 0)
                fail(errno, destPath, inner);
            checkSourceSize(in, size, destPath, inner);
            if (ost.st_size != size)
                failWith(tr("Il file di origine è cambiato durante la copia."), destPath, inner);
            context.advance(size);
            return;
        }
        const int error = errno;
        if (error == EOPNOTSUPP || error == ENOTTY || error == ENOSYS || error == EXDEV)
            context.noClone = st.st_dev; // the file system cannot clone: not asked again this run
    }
    if (size >= writeBehindFrom)
        ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    DataCopier copier(in, out, context, chunked, destPath, inner);
    copier.setWriteBehind(size >= writeBehindFrom && onDisk(out));
    // A file with fewer blocks than its size has holes: copy its data segments only and
    // leave the holes as holes.
    const bool sparse = size > 0 && qint64(st.st_blocks) * 512 < size;
    qint64 reached = 0;
    if (!sparse) {
        reached = copier.copyRange(0, size);
    } else {
        while (reached < size) {
            const off_t data = ::lseek(in, reached, SEEK_DATA);
            if (data < 0) {
                if (errno == ENXIO) { // only a hole is left (or the file shrank: see below)
                    context.advance(size - reached);
                    reached = size;
                    break;
                }
                reached = copier.copyRange(reached, size); // no hole support: copy everything
                break;
            }
            off_t hole = ::lseek(in, data, SEEK_HOLE);
            if (hole < 0 || hole > size)
                hole = size;
            context.advance(data - reached); // a hole counts as done
            const qint64 at = copier.copyRange(data, hole);
            reached = at;
            if (at < hole)
                break; // the data ended early
        }
    }
    checkSourceSize(in, size, destPath, inner);
    if (reached < size) // same size, fewer bytes: the file system lied about it, or a read did
        failWith(tr("Copia incompleta: il file di origine ha fornito meno dati della sua dimensione."), destPath, inner);
    if (sparse && ::ftruncate(out, size) != 0) // a hole at the end has no data to write
        fail(errno, destPath, inner);
}

// ---- temporary files --------------------------------------------------------------

std::atomic<bool> g_unnamedFiles { true };

// A file made in a folder without a name (O_TMPFILE), linked to its name once complete
// through its /proc/self/fd entry.
class UnnamedFile
{
public:
    // None where the file system (or a missing /proc) has no unnamed files; a failure of
    // the folder itself (no room, no permission) is thrown as for any new file.
    // It is made with `mode` at once (no one can open it by a name meanwhile), so that
    // mostly the mode needs no second call.
    static std::optional<UnnamedFile> create(int folder, mode_t mode, const QByteArray& dest, bool inner)
    {
        if (!g_unnamedFiles.load(std::memory_order_relaxed) || !procAvailable())
            return std::nullopt;
        const int fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode & 0777);
        if (fd >= 0)
            return UnnamedFile(fd);
        const int error = errno;
        if (error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS)
            return std::nullopt;
        fail(error, dest, inner);
    }

    // Gives the open file the name `name` in the folder open as `folder` (AT_FDCWD: a
    // path), never replacing: EEXIST when the name is taken. The descriptor itself where
    // the kernel lets anyone link it (newer kernels), else its /proc/self/fd entry.
    static int link(int fd, int folder, const QByteArray& name)
    {
        static std::atomic<bool> direct { true };
        if (direct.load(std::memory_order_relaxed)) {
            if (::linkat(fd, "", folder, name.constData(), AT_EMPTY_PATH) == 0)
                return 0;
            if (errno != ENOENT && errno != EPERM && errno != EINVAL)
                return errno;
        }
        char self[40];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        if (::linkat(AT_FDCWD, self, folder, name.constData(), AT_SYMLINK_FOLLOW) != 0)
            return errno;
        direct.store(false, std::memory_order_relaxed); // refused only for want of privilege
        return 0;
    }

    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    explicit UnnamedFile(int fd)
        : m_fd(fd)
    {
    }
    static bool procAvailable()
    {
        static const bool available = ::access("/proc/self/fd", X_OK) == 0;
        return available;
    }
    int m_fd;
};

// ---- items ------------------------------------------------------------------------

void copyItem(const QByteArray& source, const Target& dest, bool sameVolume, TransferContext& context, bool top);

// Why a copy stops when the folder it made no longer stands at its name.
QString folderSwappedText()
{
    return tr("La cartella di destinazione è stata spostata o sostituita da un altro elemento durante la copia: la "
              "copia si è fermata.");
}

// Whether the path of the folder that holds `dest` still leads to the folder open there:
// a call that takes only paths may then use it.
bool pathStillLeadsThere(const Target& dest)
{
    struct stat opened {
    };
    struct stat named {
    };
    return ::fstat(dest.folder, &opened) == 0 && ::stat(FileOps::folderPath(dest.path).constData(), &named) == 0
        && ItemIdentity::isSameItem(opened, named);
}

// Gives the complete file under the hidden name `partial` (in the folder of `dest`) the
// name of `dest`, never replacing: 0 or an errno value; *linked as for renameNoReplace.
int placeHidden(const OwnTemporary& partial, const Target& dest, bool inner, bool* linked)
{
    *linked = false;
    if (::syscall(SYS_renameat2, dest.folder, partial.name().constData(), dest.folder, dest.name.constData(), RENAME_NOREPLACE)
        == 0)
        return 0;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS)
        return error;
    // A volume without that rename: the stand-ins go by the paths, once the folder's path
    // still leads to the folder open here.
    if (!pathStillLeadsThere(dest))
        failWith(folderSwappedText(), dest.path, inner);
    return FileOps::renameNoReplace(partial.path(), dest.path, linked);
}

void copyFile(
    const QByteArray& source, const Target& dest, const struct stat& st, bool sameVolume, TransferContext& context, bool top)
{
    const bool inner = !top;
    // O_NONBLOCK: should the name have become a FIFO since lstat, opening never blocks;
    // the fstat below then refuses it.
    Fd in(::open(source.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (in.fd < 0)
        fail(errno, source, inner);
    struct stat ist {
    };
    if (::fstat(in.fd, &ist) != 0)
        fail(errno, source, inner);
    if (!S_ISREG(ist.st_mode) || !ItemIdentity::isSameItem(ist, st))
        fail(EBUSY, source, inner); // replaced while we looked at it
    ::fcntl(in.fd, F_SETFL, 0); // blocking again; the other flags it could change were never set

    // Another name of a file already copied by this job: the same link among the copies,
    // where the destination allows it.
    const ItemIdentity sourceKey = ItemIdentity::of(ist);
    if (ist.st_nlink > 1) {
        const auto it = context.linked.find(sourceKey);
        struct stat first {
        };
        if (it != context.linked.end() && ::lstat(it->second.path.constData(), &first) == 0
            && ItemIdentity::of(first).isSameItem(it->second.made)) {
            if (::linkat(AT_FDCWD, it->second.path.constData(), dest.folder, dest.name.constData(), 0) == 0) {
                // The first copy's path may lead elsewhere by now: only that very copy keeps
                // the new name; whatever else it was linked to goes again, and the file is
                // copied on its own.
                struct stat linked {
                };
                const bool seen = dest.look(&linked);
                if (seen && ItemIdentity::of(linked).isSameItem(it->second.made)) {
                    context.noteMade(linked);
                    context.noteTop(top);
                    context.noteCopied(ist);
                    context.advance(ist.st_size);
                    return;
                }
                if (seen)
                    ::unlinkat(dest.folder, dest.name.constData(), 0);
            } else {
                const int error = errno;
                if (error == EEXIST && top)
                    throw DestinationTaken();
                if (error == EEXIST || error == ENOENT || error == ENOSPC || error == EDQUOT || error == EROFS)
                    failPlacing(error, dest.path, inner);
                // Links not allowed there (EPERM, EMLINK, EOPNOTSUPP…): a copy of its own.
            }
        }
    }

    // The new file has no name at all while it is written (an unnamed file of the
    // destination folder): a crash leaves nothing behind, and the name, given by a link
    // that never replaces anything, only ever holds the whole file. Where the file system
    // has no unnamed files, a hidden temporary name stands in for it.
    std::optional<UnnamedFile> unnamed = UnnamedFile::create(dest.folder, ist.st_mode, dest.path, inner);
    // The hidden name is written down in the journal while it stands (OwnTemporary): a copy
    // killed in the middle leaves a record from which a later sweep removes this very file,
    // and nothing else of that name; whatever stops the copy, it goes, if it is still ours.
    OwnTemporary temporary;
    int outFd = unnamed ? unnamed->release() : -1;
    for (int attempt = 0; outFd < 0; ++attempt) {
        temporary = OwnTemporary(
            dest.folder, FileOps::folderPath(dest.path), QByteArray(TransferWorker::partialPrefix) + FileOps::randomTag());
        const int error = temporary.makeFile(0600, &outFd);
        if (error != 0 && (error != EEXIST || attempt >= 16))
            fail(error, dest.path, inner);
    }
    const QByteArray partial = temporary.path();
    Fd out(outFd);
    struct stat made {
    };
    ::fstat(out.fd, &made);
    const bool retime = timesMaySlip(out.fd);

    try {
        const bool chunked
            = !sameVolume && (ist.st_size >= chunkedFrom || (context.throttled && TransferSettings::maxKBps() > 0));
        copyFileData(in.fd, out.fd, ist, sameVolume, chunked, context, dest.path, inner);
        copyMetadataFd(in.fd, out.fd, ist, unnamed ? std::optional(made.st_mode & 07777) : std::nullopt);
        if (unnamed) {
            const int placed = UnnamedFile::link(out.fd, dest.folder, dest.name);
            if (placed == EEXIST && top)
                throw DestinationTaken(); // the name was taken meanwhile: a new conflict
            if (placed != 0)
                failPlacing(placed, dest.path, inner);
            // A failed close can be the first sign of a failed write (network file
            // systems): the name goes again, if it still is this file.
            if (::close(out.release()) != 0 && errno != EINTR) {
                const int error = errno;
                struct stat now {
                };
                if (dest.look(&now) && ItemIdentity::isSameItem(now, made))
                    ::unlinkat(dest.folder, dest.name.constData(), 0);
                fail(error, dest.path, inner);
            }
        } else {
            if (::close(out.release()) != 0 && errno != EINTR)
                fail(errno, dest.path, inner);
            bool linked = false;
            const int placed = placeHidden(temporary, dest, inner, &linked);
            if (placed == 0)
                temporary.release();
            if (placed != 0 && linked) // complete under its name, but the hidden one stays too
                failWith(tr("Il file è stato copiato, ma il suo nome temporaneo «%1» non si può rimuovere: %2")
                             .arg(displayName(partial), FileOps::errorText(placed)),
                    dest.path, inner);
            if (placed == EEXIST && top)
                throw DestinationTaken(); // the name was taken meanwhile: a new conflict
            if (placed != 0)
                failPlacing(placed, dest.path, inner);
        }
    } catch (...) {
        temporary.discard();
        throw;
    }
    if (retime)
        settleTimes(dest, ist);
    context.noteMade(made);
    // Some volumes number a file anew when it takes its name (sshfs links it on the server):
    // the file found under the name right after this copy placed it there, of the size it
    // was written with, is the one written. Only this run's own removals rely on it.
    struct stat placed {
    };
    if (context.trackMade && dest.look(&placed) && !ItemIdentity::isSameItem(placed, made) && S_ISREG(placed.st_mode)
        && placed.st_size == ist.st_size)
        context.noteMade(placed);
    context.noteTop(top);
    context.noteCopied(ist);
    if (ist.st_nlink > 1)
        context.linked[sourceKey] = { dest.path, ItemIdentity::of(made) };
}

// The names in the source folder `source`, "." and ".." left out.
std::vector<QByteArray> entriesOf(const QByteArray& source, bool inner)
{
    std::vector<QByteArray> names;
    DIR* dir = ::opendir(source.constData());
    if (!dir)
        fail(errno, source, inner);
    errno = 0;
    while (const struct dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        names.emplace_back(entry->d_name);
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0)
        fail(error, source, inner);
    return names;
}

void copyFolder(
    const QByteArray& source, const Target& dest, const struct stat& st, bool sameVolume, TransferContext& context, bool top)
{
    const bool inner = !top;
    // Owner-only until its contents and metadata are copied: a read-only source folder
    // would otherwise refuse its own entries.
    if (::mkdirat(dest.folder, dest.name.constData(), 0700) != 0) {
        const int error = errno;
        if (error == EEXIST && top)
            throw DestinationTaken();
        failPlacing(error, dest.path, inner);
    }
    // The folder made, opened without following a link and checked to be the folder just
    // made there. Everything below is made through it.
    const std::optional<ItemIdentity> named = ItemIdentity::of(dest.folder, dest.name);
    Fd out(::openat(dest.folder, dest.name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat made {
    };
    if (!named || named->type != 'd' || out.fd < 0 || ::fstat(out.fd, &made) != 0 || !ItemIdentity::of(made).isSameItem(*named))
        failWith(folderSwappedText(), dest.path, inner);
    context.noteMade(made);
    context.noteTop(top);
    // The folder's own mode, times and attributes, once its entries are in, and also when
    // the copy stops before: a stopped copy is never left owner-only. Given to the folder
    // open here, wherever its name leads by now.
    auto applyMetadata = [&] {
        const Fd in(::open(source.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        copyMetadataFd(in.fd, out.fd, st);
    };
    // Each entry goes into the folder made only while its name still leads to it: one put
    // elsewhere, or swapped for a link or another folder, is not where the user looks for the
    // copy, and the copy stops there.
    auto stillThere = [&] {
        struct stat now {
        };
        return dest.look(&now) && ItemIdentity::isSameItem(now, made);
    };
    try {
        for (const QByteArray& name : entriesOf(source, inner)) {
            const QByteArray path = FileOps::joinedPath(source, name);
            // A file of this name form is the user's unless the journal says otherwise: one an
            // operation under way still writes is left to it (and a move leaves its folder),
            // one a killed copy provably left is removed; any other is copied like every file.
            if (TransferWorker::isPartialName(name) && (ClaimJournal::heldAt(path) || ClaimJournal::releaseStaleAt(path)))
                continue;
            const Target entry { out.fd, name, FileOps::joinedPath(dest.path, name) };
            reached(TransferWorker::CopyStep::entry, entry.path);
            if (!stillThere())
                failWith(folderSwappedText(), dest.path, inner);
            copyItem(path, entry, sameVolume, context, false);
        }
    } catch (...) {
        applyMetadata();
        throw;
    }
    applyMetadata();
    if (!stillThere())
        failWith(folderSwappedText(), dest.path, inner);
    context.noteCopied(st);
}

void copyItem(const QByteArray& source, const Target& dest, bool sameVolume, TransferContext& context, bool top)
{
    const bool inner = !top;
    struct stat st {
    };
    if (::lstat(source.constData(), &st) != 0)
        fail(errno, source, inner);
    checkpoint(context.control);

    if (S_ISLNK(st.st_mode)) {
        // Copied as a link with the same target text, never followed.
        std::vector<char> target(size_t(std::max<off_t>(st.st_size, PATH_MAX)) + 1);
        const ssize_t length = ::readlink(source.constData(), target.data(), target.size() - 1);
        if (length < 0)
            fail(errno, source, inner);
        target[size_t(length)] = '\0';
        if (::symlinkat(target.data(), dest.folder, dest.name.constData()) != 0) {
            const int error = errno;
            if (error == EEXIST && top)
                throw DestinationTaken();
            failPlacing(error, dest.path, inner);
        }
        context.noteMade(dest.folder, dest.name);
        context.noteTop(top);
        copyMetadataAt(source, dest, st);
        context.noteCopied(st);
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        copyFolder(source, dest, st, sameVolume, context, top);
        return;
    }
    if (S_ISREG(st.st_mode)) {
        copyFile(source, dest, st, sameVolume, context, top);
        return;
    }
    // FIFOs, sockets and devices are recreated, never opened for reading (which could
    // block forever or consume someone else's data).
    if (::mknodat(dest.folder, dest.name.constData(), st.st_mode & (S_IFMT | 0600), st.st_rdev) != 0) {
        const int error = errno;
        if (error == EEXIST && top)
            throw DestinationTaken();
        failPlacing(error, dest.path, inner);
    }
    context.noteMade(dest.folder, dest.name);
    context.noteTop(top);
    copyMetadataAt(source, dest, st);
    context.noteCopied(st);
}

// Copies `source` to the free name `dest`, the top of a copy: into the folder its path
// leads to now, as the user chose it.
void copyTop(const QByteArray& source, const QByteArray& dest, bool sameVolume, TransferContext& context)
{
    const Fd folder(::open(FileOps::folderPath(dest).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.fd < 0)
        fail(errno, dest, false);
    copyItem(source, { folder.fd, dest.mid(dest.lastIndexOf('/') + 1), dest }, sameVolume, context, true);
}

// Removes from the source of a move what was copied, without following links; an item
// that was not copied as it is now (added or changed meanwhile) stays, and so do the
// folders that hold it: `kept` tells. The first failure is thrown.
void removeCopied(const QByteArray& path, const TransferContext& context, bool& kept)
{
    struct stat st {
    };
    if (::lstat(path.constData(), &st) != 0)
        fail(errno, path, false);
    if (!context.wasCopied(st)) {
        // Whatever its name: a file of the user's that looks like a temporary is the user's.
        kept = true;
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(path.constData()) != 0)
            fail(errno, path, false);
        return;
    }
    std::vector<QByteArray> names;
    DIR* dir = ::opendir(path.constData());
    if (!dir)
        fail(errno, path, false);
    while (const struct dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    bool keptInside = false;
    for (const QByteArray& name : names)
        removeCopied(FileOps::joinedPath(path, name), context, keptInside);
    if (keptInside) {
        kept = true;
        return;
    }
    if (::rmdir(path.constData()) != 0)
        fail(errno, path, false);
}

// The destination folder's file system holds the copy on disk before a move removes
// the source, so a power cut cannot lose both.
void flushVolume(const QByteArray& folder)
{
    Fd fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.fd >= 0)
        ::syncfs(fd.fd);
}

void removeMade(const QByteArray& path, const TransferContext& context, bool ownTree, bool trusted);

// The end of a move that copied its item into `folder`: once the copy is on the disk,
// what was copied leaves the source; what changed there meanwhile stays, and says so.
void removeMovedSource(const QByteArray& source, const QByteArray& folder, TransferContext& context)
{
    context.recording = false;
    flushVolume(folder);
    bool kept = false;
    removeCopied(source, context, kept);
    context.copied.clear();
    if (kept)
        throw TransferError(tr("Alcuni elementi sono cambiati durante lo spostamento: sono rimasti anche "
                               "nella posizione di origine."));
}

std::atomic<void (*)(TransferWorker::ReplaceStep)> g_replaceHook { nullptr };

void reached(TransferWorker::ReplaceStep step)
{
    if (auto* hook = g_replaceHook.load(std::memory_order_relaxed))
        hook(step);
}

// A hidden name beside `name` in `folder` for the two items of a replacement: first the
// new one while it is written, then the old one on its way to the Trash. It carries the
// item's name, so whatever a crash leaves there is found beside it.
QByteArray replacementName(const QByteArray& folder, const QByteArray& name)
{
    const QByteArray tag = QByteArray::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, '0');
    QByteArray hidden = '.' + name + ".brivel-" + tag;
    if (hidden.size() > NAME_MAX)
        hidden = ".brivel-" + tag + QByteArray::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, '0');
    return FileOps::joinedPath(folder, hidden);
}

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

// Swaps the items of two names in one step: 0 or an errno value.
int exchange(const QByteArray& a, const QByteArray& b)
{
    if (::syscall(SYS_renameat2, AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE) == 0)
        return 0;
    return errno;
}

// A rename that failed for want of a way to do it safely on this volume, not because of
// the item or its name: a copy and a removal do the move instead.
bool renameRefused(int error)
{
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == FileOps::noSafeRename;
}

bool exchangeUnsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// Replaces the item `old` (as read when the user agreed to replace it) at `dest` by the
// source. The new item is made complete under a hidden name beside `dest` (a copy, or
// for a move on one volume the source itself, renamed), the two swap names in one step,
// and only then does the old item, now under the hidden name, go to the Trash as the item
// of `dest`. At every moment the name holds the old item or the new one, and the other
// lies beside it under the hidden name (or in the Trash): a crash loses neither.
// When the Trash refuses the old item, or something else took its place meanwhile
// (DestinationTaken: a new conflict), the swap is undone and the new item goes again.
void replaceItem(const QByteArray& source, const QByteArray& dest, const struct stat& old, bool move, bool onOneVolume,
    qint64 size, TransferContext& context)
{
    using Kind = ClaimJournal::Kind;
    using Entry = ClaimJournal::Entry;
    const QByteArray folder = FileOps::folderPath(dest);
    const QByteArray name = dest.mid(dest.lastIndexOf('/') + 1);
    QByteArray hidden;
    bool renamed = false; // the source itself was renamed to the hidden name
    // What stands under the hidden name is written down while it does: a job killed in
    // between leaves a record from which a sweep puts a moved source back at its place,
    // removes a copy that is provably this job's, or names the old item.
    ClaimJournal::Record record;
    if (move && onOneVolume) {
        const std::optional<ItemIdentity> item = ItemIdentity::of(source);
        for (int attempt = 0; !renamed; ++attempt) {
            hidden = replacementName(folder, name);
            if (const int error = record.open(Kind::hidden, { { hidden, source, item, {} } }))
                fail(error, source, false);
            bool linked = false;
            const int result = FileOps::renameNoReplace(source, hidden, &linked);
            if (result == 0) {
                renamed = true;
                if (const std::optional<ItemIdentity> moved = ItemIdentity::of(hidden))
                    record.setIdentity(0, moved);
            } else if (linked) {
                ::unlink(hidden.constData()); // both names: the one we just made goes again
                fail(result, source, false);
            } else if (result == EEXIST && attempt < 16) {
                continue;
            } else if (renameRefused(result)) {
                record.drop();
                break; // not one volume after all, or no such rename here: a copy
            } else {
                fail(result, source, false);
            }
        }
    }
    const bool wasTracking = context.trackMade;
    if (!renamed) {
        context.recording = move;
        context.copied.clear();
        context.trackMade = true;
        context.made.clear();
        for (int attempt = 0;; ++attempt) {
            hidden = replacementName(folder, name);
            OwnTemporary copy(hidden);
            context.topTemporary = &copy;
            try {
                copyTop(source, hidden, onOneVolume, context);
                context.topTemporary = nullptr;
                record = copy.takeRecord();
                break;
            } catch (const DestinationTaken&) {
                context.topTemporary = nullptr;
                copy.release(); // whatever has that name is not ours
                if (attempt >= 16)
                    fail(EEXIST, dest, false);
            } catch (...) {
                context.topTemporary = nullptr;
                removeMade(hidden, context, true, false); // a folder copied in part goes with the name
                copy.discard();
                context.trackMade = wasTracking;
                throw;
            }
        }
    }
    // The record as it stands while the new item is under the hidden name.
    auto newItemRecord = [&] {
        const std::optional<ItemIdentity> item = ItemIdentity::of(hidden);
        const Entry& was = record.entries().value(0);
        record.rewrite(renamed ? Kind::hidden : Kind::temporary,
            { { hidden, renamed ? source : QByteArray(),
                item                   ? item
                    : was.homeIdentity ? was.homeIdentity
                                       : was.identity,
                {} } });
    };
    // Takes the new item back: a copy goes, a renamed source returns to its place. What
    // stays under the hidden name keeps its record, for a later sweep.
    auto withdraw = [&] {
        newItemRecord();
        if (renamed)
            FileOps::renameNoReplace(hidden, source);
        else
            removeMade(hidden, context, true, false);
        if (FileOps::entryExists(hidden))
            record.leave();
        else
            record.drop();
        context.trackMade = wasTracking;
    };
    reached(TransferWorker::ReplaceStep::written);

    // The item to replace must still be the one the user agreed to replace (for a sync:
    // still as compared, not rewritten in place meanwhile).
    auto isOld = [&old, &context](const QByteArray& path) {
        struct stat st {
        };
        return ::lstat(path.constData(), &st) == 0 && ItemIdentity::isSameItem(st, old)
            && (!context.compared || context.compared->matches(st));
    };
    if (!isOld(dest)) {
        withdraw();
        throw DestinationTaken();
    }
    // Written down before the two swap names, for either outcome: the old item under the
    // hidden name waits there for the Trash (never removed); the new item found there still
    // goes back as withdraw() takes it back.
    {
        const std::optional<ItemIdentity> newItem = ItemIdentity::of(hidden);
        record.rewrite(Kind::replaced,
            { { hidden, dest, ItemIdentity::of(dest), renamed ? source : QByteArray(),
                newItem ? newItem : record.entries().value(0).identity } });
    }
    const int swapped = exchange(hidden, dest);
    if (swapped == 0) {
        if (!isOld(hidden)) { // replaced in the instant before the swap: swapped back
            exchange(hidden, dest);
            withdraw();
            throw DestinationTaken();
        }
        reached(TransferWorker::ReplaceStep::exchanged);
        if (const int error = FileOps::moveToTrash(hidden, dest)) {
            if (exchange(hidden, dest) == 0) {
                withdraw();
            } else {
                failWith(tr("Il nuovo elemento è al suo posto, ma quello vecchio non si può spostare nel Cestino: è "
                            "rimasto come «%1» (%2).")
                             .arg(displayName(hidden), clauseOf(FileOps::errorText(error))),
                    dest, false);
            }
            throw TransferError(notTrashedText(error), error);
        }
        record.drop();
    } else if (exchangeUnsupported(swapped)) {
        // A file system that cannot swap two names: the old item goes to the Trash first,
        // then the new one takes the free name. For a moment the name is empty, but both
        // items are kept; a sweep after a crash in that moment gives the name the new item.
        const std::optional<ItemIdentity> item = ItemIdentity::of(hidden);
        record.rewrite(Kind::hidden,
            { { hidden, dest, item ? item : record.entries().value(0).homeIdentity, renamed ? source : QByteArray() } });
        if (const int error = FileOps::moveToTrash(dest, dest)) {
            withdraw();
            throw TransferError(notTrashedText(error), error);
        }
        reached(TransferWorker::ReplaceStep::exchanged);
        bool linked = false;
        const int placed = FileOps::renameNoReplace(hidden, dest, &linked);
        if (placed != 0 && !linked)
            failWith(tr("Il nuovo elemento non ha potuto prendere il nome di quello vecchio, che è nel Cestino: è "
                        "rimasto come «%1» (%2).")
                         .arg(displayName(hidden), clauseOf(FileOps::errorText(placed))),
                dest, false);
        record.drop();
    } else {
        withdraw();
        fail(swapped, dest, false);
    }
    reached(TransferWorker::ReplaceStep::trashed);
    context.trackMade = wasTracking;
    if (!wasTracking)
        context.made.clear();
    if (renamed) {
        context.advance(size);
        return;
    }
    if (move)
        removeMovedSource(source, folder, context);
}

// The bytes of the item's path: names that are not UTF-8 are copied and moved too.
// Empty for a server's URL, which never stands for the local item of the same path.
QByteArray localPath(const QUrl& url)
{
    return FileOps::cleanPath(FileOps::nativePath(url));
}

QByteArray freeName(const QByteArray& name, const QByteArray& folder)
{
    return FileNaming::unique(name, folder);
}

// Whether the item `found` at `name` in `folder` is one this job gave a name there.
bool placedByThisJob(const TransferContext& context, const QByteArray& folder, const QByteArray& name, const struct stat& found)
{
    if (context.placed.count(ItemIdentity::of(found)))
        return true;
    // Some volumes number an item after the spelling it is looked up by (exFAT through
    // FUSE gives "a.txt" and "A.txt" two numbers): there the item is proven by the name
    // this job gave it, still leading to the item given, when the folder holds that name
    // and no other spelling of the name looked up, that name itself included.
    const auto here = context.placedIn.find(folder);
    if (here == context.placedIn.end() || !FileOps::isTextName(name))
        return false;
    const QString folded = QString::fromUtf8(name).toCaseFolded();
    auto sameSpelling = [&folded](const QByteArray& other) {
        return FileOps::isTextName(other) && QString::fromUtf8(other).toCaseFolded() == folded;
    };
    for (const auto& [given, key] : here->second) {
        if (given == name || !sameSpelling(given))
            continue;
        const Fd dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        QList<QByteArray> names;
        if (dir.fd < 0 || FileOps::namesIn(dir.fd, &names) != 0 || std::count_if(names.begin(), names.end(), sameSpelling) != 1
            || !names.contains(given))
            return false;
        struct stat now {
        };
        return ::lstat(FileOps::joinedPath(folder, given).constData(), &now) == 0 && ItemIdentity::of(now).isSameItem(key);
    }
    return false;
}

void transfer(const QByteArray& source, const QByteArray& folder, TransferJob::Kind kind, qint64 size, TransferContext& context)
{
    const bool move = kind == TransferJob::Kind::move;
    const QByteArray name = source.mid(source.lastIndexOf('/') + 1);
    QByteArray dest = FileOps::joinedPath(folder, name);

    struct stat srcSt {
    };
    if (::lstat(source.constData(), &srcSt) != 0)
        fail(errno, source, false);

    // A folder never goes into itself or into one of its own subfolders.
    if (S_ISDIR(srcSt.st_mode) && isPathOrAncestor(srcSt, folder))
        throw TransferError(move ? tr("Impossibile spostare una cartella dentro sé stessa.")
                                 : tr("Impossibile copiare una cartella dentro sé stessa."));

    // What stands at the destination may be the source itself (by another path, a hard
    // link or a link in the path): then a move has nothing to do. Or it is a folder that
    // holds the source: a move asks as for any other item, but can't replace it, and a
    // copy takes a free name. Replacing it would throw the source away.
    bool copyUnderFreeName = false;
    struct stat destSt {
    };
    if (::lstat(dest.constData(), &destSt) == 0 && isPathOrAncestor(destSt, source)) {
        if (move && ItemIdentity::isSameItem(destSt, srcSt))
            return;
        copyUnderFreeName = !move;
    }

    const bool onOneVolume = TransferWorker::sameVolume(source, folder);
    // A name taken again and again in the instant after it was looked at is no race any
    // more: the rounds are bounded, and each one obeys "Annulla".
    constexpr int maxRounds = 16;
    if (copyUnderFreeName) {
        for (int round = 0;; ++round) {
            checkpoint(context.control);
            dest = FileOps::joinedPath(folder, freeName(name, folder));
            try {
                copyTop(source, dest, onOneVolume, context);
                context.notePlaced(dest);
                return;
            } catch (const DestinationTaken&) {
                if (round >= maxRounds)
                    fail(EEXIST, dest, false);
                continue; // taken since the free name was found: look for the next one
            }
        }
    }

    for (int round = 0;; ++round) {
        checkpoint(context.control);
        if (round > maxRounds)
            fail(EEXIST, dest, false);
        // Each round asks about the item's own name: after a free name was taken meanwhile,
        // a "replace" must still mean the item of that name, never the numbered one.
        dest = FileOps::joinedPath(folder, name);
        // The item the question is about, as it is when asked: "replace" means that item.
        struct stat asked {
        };
        bool taken = ::lstat(dest.constData(), &asked) == 0;
        // An empty item a killed process claimed the name with, and never used, is no item
        // of the user's to ask about. Only that name is looked up, on this job's own volume.
        if (taken && (S_ISDIR(asked.st_mode) || (S_ISREG(asked.st_mode) && asked.st_size == 0))
            && ClaimJournal::releaseStaleAt(dest))
            taken = false;
        // A sync replaces only what its comparison saw, and takes only a name that was free.
        // A name that was free and is held now by another spelling of it was never free on
        // this volume, which ignores letter case: that is said as it is.
        if (taken && context.compared && !context.compared->matches(asked)) {
            if (!context.compared->present)
                if (std::optional<QByteArray> held = TransferWorker::otherSpelling(dest))
                    throw HeldByOtherSpelling { std::move(*held) };
            throw ChangedSinceCompared();
        }
        if (taken && placedByThisJob(context, folder, name, asked)) {
            // This job put it there for another of its sources: no item of the user's to ask about.
            dest = FileOps::joinedPath(folder, freeName(name, folder));
        } else if (taken) {
            // On a volume that ignores letter case the item there may be spelled otherwise: the
            // question names it as it is, and a replacement acts on it under its own name (in
            // the Trash too), looked at again through that name.
            if (const std::optional<QByteArray> held = TransferWorker::otherSpelling(dest)) {
                dest = FileOps::joinedPath(folder, *held);
                if (::lstat(dest.constData(), &asked) != 0)
                    continue; // gone meanwhile: looked at afresh
            }
            const ConflictResolution answer = context.job->askConflict(displayName(dest), S_ISDIR(srcSt.st_mode));
            switch (answer) {
            case ConflictResolution::cancel:
                throw CancelledError();
            case ConflictResolution::skip:
                context.advance(size);
                return;
            case ConflictResolution::keepBoth:
                dest = FileOps::joinedPath(folder, freeName(name, folder));
                break;
            case ConflictResolution::replace: {
                // Checked again right before: the item to replace may have changed.
                struct stat again {
                };
                if (::lstat(dest.constData(), &again) == 0) {
                    if (isPathOrAncestor(again, source)) {
                        if (move && ItemIdentity::isSameItem(again, srcSt))
                            return;
                        if (move)
                            throw TransferError(
                                tr("Impossibile sostituire la cartella «%1» che lo contiene.").arg(displayName(dest)));
                        dest = FileOps::joinedPath(folder, freeName(name, folder));
                        break;
                    }
                    if (!ItemIdentity::isSameItem(again, asked))
                        continue; // another item took its place meanwhile: a new question
                    try {
                        replaceItem(source, dest, asked, move, onOneVolume, size, context);
                    } catch (const DestinationTaken&) {
                        continue; // something else stands there now: a new conflict
                    }
                    context.notePlaced(dest);
                    return;
                }
                break;
            }
            }
        }

        if (move && onOneVolume) {
            bool linked = false;
            const int renamed = FileOps::renameNoReplace(source, dest, &linked);
            if (renamed == 0) {
                context.notePlaced(dest);
                context.advance(size);
                return;
            }
            if (linked)
                throw TransferError(tr("L'elemento è ora anche nella destinazione, ma non si può togliere dalla "
                                       "posizione di origine: %1")
                                        .arg(FileOps::errorText(renamed)),
                    renamed);
            if (renamed == EEXIST)
                continue; // the name appeared meanwhile: a new conflict
            if (!renameRefused(renamed) && FileOps::entryExists(source))
                failPlacing(renamed, dest, false);
            if (!renameRefused(renamed))
                fail(renamed, source, false);
            // EXDEV: not one volume after all (a bind mount). The others: a file system that
            // cannot rename without replacing. Either way: an exclusive copy, then removal.
        }

        context.recording = move;
        context.copied.clear();
        try {
            copyTop(source, dest, onOneVolume, context);
        } catch (const DestinationTaken&) {
            continue;
        }
        context.notePlaced(dest);
        if (move)
            removeMovedSource(source, folder, context);
        return;
    }
}

thread_local qint64 g_sizeSum = 0;

int addSize(const char*, const struct stat* st, int type, struct FTW*)
{
    if (type == FTW_F && S_ISREG(st->st_mode))
        g_sizeSum += st->st_size;
    return 0;
}

// Whether the folder open as `folder` is served through FUSE, where an item may be
// numbered anew when it is linked or renamed (sshfs links files on the server), or by its
// path (rclone).
bool numbersAnew(int folder)
{
    struct statfs fs {
    };
    return ::fstatfs(folder, &fs) == 0 && quint32(fs.f_type) == 0x65735546u;
}

// Removes what a failed move made: the entry `name` (at `path`) of the folder open as
// `parent`, and nothing else. An item someone put there meanwhile stays, and so do the
// folders that hold it. `ownTree`: `path` is the job's own hidden item of a replacement, an
// exclusive and randomly tagged name written down in the journal; on a volume that numbers
// items anew, what lies inside that folder, once the folder itself is recognised, is this
// job's own (`trusted`), whatever number it shows now. Each folder is looked at, opened and
// emptied from its own descriptor, never through a link put in its place.
void removeMadeIn(
    int parent, const QByteArray& name, const QByteArray& path, const TransferContext& context, bool ownTree, bool trusted)
{
    struct stat st {
    };
    if (::fstatat(parent, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || (!trusted && !context.isMade(st)))
        return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlinkat(parent, name.constData(), 0);
        return;
    }
    reached(TransferWorker::CopyStep::clearing, path);
    // A read-only copy of a folder refuses its entries' removal: the folder opened, and
    // checked to be the one looked at, is opened up.
    Fd folder(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.fd < 0 && errno == EACCES && ::fchmodat(parent, name.constData(), 0700, AT_SYMLINK_NOFOLLOW) == 0)
        folder.fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened {
    };
    if (folder.fd < 0 || ::fstat(folder.fd, &opened) != 0 || !ItemIdentity::isSameItem(opened, st))
        return;
    if ((opened.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmod(folder.fd, 0700);
    QList<QByteArray> names;
    FileOps::namesIn(folder.fd, &names);
    const bool inside = trusted || (ownTree && numbersAnew(folder.fd));
    for (const QByteArray& entry : std::as_const(names))
        removeMadeIn(folder.fd, entry, FileOps::joinedPath(path, entry), context, ownTree, inside);
    // The folder itself while its name still leads to it (and rmdir never takes a folder
    // that holds anything).
    struct stat now {
    };
    if (::fstatat(parent, name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 && ItemIdentity::isSameItem(now, st))
        ::unlinkat(parent, name.constData(), AT_REMOVEDIR);
}

// The same for the item at `path`, in the folder its path leads to now.
void removeMade(const QByteArray& path, const TransferContext& context, bool ownTree, bool trusted)
{
    const Fd parent(::open(FileOps::folderPath(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (parent.fd >= 0)
        removeMadeIn(parent.fd, path.mid(path.lastIndexOf('/') + 1), path, context, ownTree, trusted);
}
} // namespace

void TransferWorker::setUnnamedFiles(bool allowed)
{
    g_unnamedFiles.store(allowed, std::memory_order_relaxed);
}

void TransferWorker::setReplaceHook(void (*hook)(ReplaceStep))
{
    g_replaceHook.store(hook, std::memory_order_relaxed);
}

void TransferWorker::setCopyHook(void (*hook)(CopyStep, const QByteArray&))
{
    g_copyHook.store(hook, std::memory_order_relaxed);
}

bool TransferWorker::isPartialName(const QByteArray& name)
{
    constexpr qsizetype prefixLength = sizeof(partialPrefix) - 1;
    if (name.size() != prefixLength + 16 || !name.startsWith(partialPrefix))
        return false;
    for (qsizetype i = prefixLength; i < name.size(); ++i) {
        const char c = name.at(i);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

namespace
{
// The hidden files openPartial made and placePartial or discardPartial has not yet seen go,
// by hidden name. Shared by every thread: the downloads of one job may run side by side.
struct PartialFiles {
    std::mutex lock;
    std::map<QByteArray, OwnTemporary> files;
};

PartialFiles& partialFiles()
{
    static PartialFiles* const instance = new PartialFiles;
    return *instance;
}

// The hidden file `hidden`, taken out of the shared map (none when it is not there).
OwnTemporary takePartial(const QByteArray& hidden)
{
    PartialFiles& shared = partialFiles();
    std::lock_guard guard(shared.lock);
    const auto it = shared.files.find(hidden);
    if (it == shared.files.end())
        return {};
    OwnTemporary file = std::move(it->second);
    shared.files.erase(it);
    return file;
}
} // namespace

int TransferWorker::openPartial(const QByteArray& folder, mode_t mode, int* fd, QByteArray* hidden)
{
    hidden->clear();
    try {
        const Fd opened(::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (opened.fd < 0)
            return errno;
        if (std::optional<UnnamedFile> unnamed = UnnamedFile::create(opened.fd, mode, folder, false)) {
            *fd = unnamed->release();
            return 0;
        }
    } catch (const TransferError& error) {
        return error.code() ? error.code() : EIO;
    }
    for (int attempt = 0;; ++attempt) {
        // Written down while it stands, as a copy's hidden file is.
        OwnTemporary file(FileOps::joinedPath(folder, QByteArray(partialPrefix) + FileOps::randomTag()));
        const int error = file.makeFile(int(mode & 0777), fd);
        if (error == 0) {
            *hidden = file.path();
            PartialFiles& shared = partialFiles();
            std::lock_guard guard(shared.lock);
            shared.files[*hidden] = std::move(file);
            return 0;
        }
        if (error != EEXIST || attempt >= 16)
            return error;
    }
}

int TransferWorker::placePartial(int fd, const QByteArray& hidden, const QByteArray& dest, bool* linked)
{
    if (linked)
        *linked = false;
    if (hidden.isEmpty())
        return UnnamedFile::link(fd, AT_FDCWD, dest);
    bool both = false;
    const int placed = FileOps::renameNoReplace(hidden, dest, &both);
    if (linked)
        *linked = both;
    // Placed, or under both names (the caller says so): the hidden name is no temporary any more.
    if (placed == 0 || both)
        takePartial(hidden).release();
    return placed;
}

void TransferWorker::discardPartial(const QByteArray& hidden)
{
    if (!hidden.isEmpty())
        takePartial(hidden).discard();
}

void TransferWorker::moveItem(const QByteArray& from, const QByteArray& to)
{
    const QByteArray source = FileOps::cleanPath(from);
    const QByteArray dest = FileOps::cleanPath(to);
    JobControl control;
    TransferContext context { nullptr, control };
    context.throttled = false;
    context.recording = true;
    context.trackMade = true;
    struct stat st {
    };
    if (::lstat(source.constData(), &st) != 0)
        fail(errno, source, false);
    if (S_ISDIR(st.st_mode) && isPathOrAncestor(st, FileOps::folderPath(dest)))
        throw TransferError(tr("Impossibile spostare una cartella dentro sé stessa."), EINVAL);
    try {
        copyTop(source, dest, sameVolume(source, FileOps::folderPath(dest)), context);
    } catch (const DestinationTaken&) {
        fail(EEXIST, dest, false);
    } catch (...) {
        removeMade(dest, context, false, false);
        throw;
    }
    context.recording = false;
    flushVolume(FileOps::folderPath(dest));
    bool kept = false;
    removeCopied(source, context, kept);
    if (kept)
        throw TransferError(tr("Alcuni elementi sono cambiati durante lo spostamento: sono rimasti anche "
                               "nella posizione di origine."));
}

qint64 TransferWorker::size(const QString& path)
{
    return size(FileOps::pathBytes(path));
}

qint64 TransferWorker::size(const QByteArray& p)
{
    struct stat st {
    };
    if (::lstat(p.constData(), &st) != 0)
        return 0;
    if (!S_ISDIR(st.st_mode))
        return S_ISREG(st.st_mode) ? st.st_size : 0;
    g_sizeSum = 0;
    ::nftw(p.constData(), addSize, 32, FTW_PHYS);
    return g_sizeSum;
}

bool TransferWorker::sameVolume(const QString& path, const QString& folder)
{
    return sameVolume(FileOps::pathBytes(path), FileOps::pathBytes(folder));
}

bool TransferWorker::sameVolume(const QByteArray& p, const QByteArray& f)
{
    struct stat fst {
    };
    if (::stat(f.constData(), &fst) != 0)
        return false;
    struct stat st {
    };
    if (::lstat(p.constData(), &st) == 0 && st.st_dev == fst.st_dev)
        return true;
    // Layered file systems report a file's device from the layer below but a folder's
    // from the whole; the folder that holds the item tells the truth.
    struct stat pst {
    };
    return ::stat(FileOps::folderPath(p).constData(), &pst) == 0 && pst.st_dev == fst.st_dev;
}

std::optional<QByteArray> TransferWorker::otherSpelling(const QByteArray& path)
{
    const QByteArray folder = FileOps::folderPath(path);
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    if (!FileOps::isTextName(name))
        return std::nullopt;
    const QString text = QString::fromUtf8(name);
    // One look at another spelling first: a volume that tells letter case apart finds
    // nothing there, and its folder is never listed for this.
    QString probe = text.toUpper();
    if (probe == text)
        probe = text.toLower();
    struct stat st {
    };
    if (probe == text || ::lstat(FileOps::joinedPath(folder, probe.toUtf8()).constData(), &st) != 0)
        return std::nullopt;
    const Fd dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    QList<QByteArray> names;
    if (dir.fd < 0 || FileOps::namesIn(dir.fd, &names) != 0 || names.contains(name))
        return std::nullopt;
    const QString folded = text.toCaseFolded();
    std::optional<QByteArray> held;
    for (const QByteArray& other : std::as_const(names)) {
        if (!FileOps::isTextName(other) || QString::fromUtf8(other).toCaseFolded() != folded)
            continue;
        if (held)
            return std::nullopt; // two candidates: which one answers is not known
        held = other;
    }
    return held;
}

void TransferWorker::run(TransferJob& job)
{
    const TransferJob::Kind kind = job.kind();
    const QList<TransferJob::Pair> pairs = job.pairs();
    TransferContext context { &job, job.control() };

    std::vector<qint64> sizes;
    sizes.reserve(size_t(pairs.size()));
    qint64 total = 0;
    for (const TransferJob::Pair& pair : pairs) {
        sizes.push_back(size(localPath(pair.source)));
        total += sizes.back();
    }
    context.total = std::max<qint64>(total, 1);

    QStringList errors;
    QStringList otherSpellings;
    QStringList changed = job.changedBeforeQueued();
    bool cancelled = false;
    for (qsizetype i = 0; i < pairs.size(); ++i) {
        const QByteArray source = localPath(pairs.at(i).source);
        const QString name = source.isEmpty() ? pairs.at(i).source.fileName() : displayName(source);
        try {
            if (!FileOps::isLocal(pairs.at(i).source) || !FileOps::isLocal(pairs.at(i).folder))
                throw TransferError(FileOps::errorText(FileOps::notLocal), FileOps::notLocal);
            checkpoint(context.control);
            context.lastReport = Clock::now();
            context.publish(name);
            context.compared = pairs.at(i).target;
            transfer(source, localPath(pairs.at(i).folder), kind, sizes[size_t(i)], context);
        } catch (const CancelledError&) {
            cancelled = true;
            break;
        } catch (const ChangedSinceCompared&) {
            context.advance(sizes[size_t(i)]);
            const QString shown = pairs.at(i).target->shown;
            changed.append(QStringLiteral("«") + (shown.isEmpty() ? name : shown) + QStringLiteral("»"));
        } catch (const HeldByOtherSpelling& held) {
            context.advance(sizes[size_t(i)]);
            const QString shown = pairs.at(i).target->shown;
            otherSpellings.append(tr("«%1» (c'è «%2»)").arg(shown.isEmpty() ? name : shown, displayName(held.name)));
        } catch (const AppError& error) {
            errors.append(QStringLiteral("«") + name + QStringLiteral("»: ") + error.message());
        } catch (const std::exception& error) {
            errors.append(QStringLiteral("«") + name + QStringLiteral("»: ") + QString::fromLocal8Bit(error.what()));
        }
    }

    TransferJob* j = &job;
    if (cancelled) {
        QMetaObject::invokeMethod(
            j, [j] { j->setState(TransferJob::State::cancelled); }, Qt::QueuedConnection);
    } else if (!errors.isEmpty() || !otherSpellings.isEmpty() || !changed.isEmpty()) {
        // Every item the job did not do is named with its reason: the activity log keeps them all.
        const QString text = TransferJob::problemsText(kind, errors, otherSpellings, changed);
        QMetaObject::invokeMethod(
            j, [j, text] { j->setState(TransferJob::State::failure(text)); }, Qt::QueuedConnection);
    } else {
        QMetaObject::invokeMethod(
            j,
            [j] {
                j->setProgress(1.0);
                j->setState(TransferJob::State::finished);
            },
            Qt::QueuedConnection);
    }
}
