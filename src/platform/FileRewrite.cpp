#include "FileRewrite.h"

#include "ClaimJournal.h"
#include "FileMetadata.h"
#include "FileOps.h"
#include "UniqueFd.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::atomic<void (*)(const QByteArray&)> g_hook { nullptr };

// What decides how a version is written, apart from errno values.
constexpr int changedMeanwhile = -1; // read the file again
constexpr int notKeepable = -2; // a new file can't be what the file is: write in place

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Same file, and neither written, renamed, linked nor given other metadata since.
bool untouched(const struct stat& was, const struct stat& now)
{
    return sameFile(was, now) && was.st_size == now.st_size && was.st_ctim.tv_sec == now.st_ctim.tv_sec
        && was.st_ctim.tv_nsec == now.st_ctim.tv_nsec;
}

int writeAll(int fd, const QByteArray& bytes, off_t at)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), at + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += n;
    }
    return 0;
}

int readAll(int fd, qint64 maxBytes, QByteArray* contents)
{
    contents->clear();
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        if (contents->size() + n > maxBytes)
            return EFBIG;
        contents->append(buffer, n);
    }
}

QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArrayLiteral(".") : slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// The new version under a temporary name of its folder, written down in the journal while
// it stands; it goes again, if it is still the file made, unless it took its place.
class Temporary final
{
public:
    explicit Temporary(const QByteArray& folder)
        : m_path(folder + "/.brivel-save-" + FileOps::randomTag())
    {
        // Without a record (no data folder) only this run ever removes it.
        m_record.open(ClaimJournal::Kind::temporary, { { m_path, {}, std::nullopt, {} } }, false);
    }
    ~Temporary() { discard(); }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    // Makes it with `mode` (less the umask) and writes `bytes`; 0 or an errno value.
    int write(const QByteArray& bytes, mode_t mode)
    {
        m_fd = ::open(m_path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (m_fd < 0)
            return errno;
        if (::fstat(m_fd, &m_made) != 0)
            return errno;
        m_isMade = true;
        const std::optional<ClaimJournal::Identity> identity = ClaimJournal::identityOf(m_path);
        if (m_record.isOpen() && identity && identity->inode == quint64(m_made.st_ino))
            m_record.setIdentity(0, identity);
        if (const int error = writeAll(m_fd, bytes, 0))
            return error;
        return ::fsync(m_fd) == 0 ? 0 : errno;
    }

    // The file's owner, mode and attributes; notKeepable when one of them can't be given.
    int takeMetadataOf(int file, const struct stat& st)
    {
        if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(m_fd, st.st_uid, st.st_gid) != 0)
            return notKeepable;
        FileMetadata::dropInheritedAcls(file, m_fd);
        if (::fchmod(m_fd, st.st_mode & 07777) != 0 || !FileMetadata::copyAttributes(file, m_fd))
            return notKeepable;
        return 0;
    }

    const QByteArray& path() const { return m_path; }
    bool isMade() const { return m_isMade; }
    // Its name still leads to the file made: nothing else is ever put in the file's place.
    bool stillMade() const
    {
        struct stat now {
        };
        return m_isMade && ::lstat(m_path.constData(), &now) == 0 && sameFile(now, m_made);
    }

    // It has taken the file's name: it is no temporary any more.
    void placed()
    {
        m_isMade = false;
        m_record.drop();
    }

private:
    void discard()
    {
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
        if (m_isMade) {
            struct stat now {
            };
            if (::lstat(m_path.constData(), &now) == 0 && sameFile(now, m_made))
                ::unlink(m_path.constData());
        }
        if (FileOps::entryExists(m_path))
            m_record.leave(); // a later sweep removes it if it is still ours, or names it
        else
            m_record.drop();
    }

    QByteArray m_path;
    ClaimJournal::Record m_record;
    int m_fd = -1;
    bool m_isMade = false;
    struct stat m_made {
    };
};

// A new file at `path`, which must be free; EEXIST when a file took the name meanwhile.
int create(const QByteArray& path, const QByteArray& bytes)
{
    Temporary temporary(folderOf(path));
    if (const int error = temporary.write(bytes, 0666)) // as any new file
        return error;
    if (auto* hook = g_hook.load(std::memory_order_relaxed))
        hook(temporary.path());
    if (!temporary.stillMade())
        return changedMeanwhile;
    bool linked = false;
    const int placed = FileOps::renameNoReplace(temporary.path(), path, &linked);
    if (placed == 0 || linked)
        temporary.placed(); // a temporary name it still has is another name of the new file
    return placed == EEXIST ? changedMeanwhile : placed;
}

// The new version under a temporary name, with the file's metadata, takes the place of
// the file read as `st` on `file`.
int replace(const QByteArray& path, int file, const struct stat& st, const QByteArray& bytes)
{
    Temporary temporary(folderOf(path));
    // Private until it has the file's own mode and ACL.
    if (const int error = temporary.write(bytes, 0600)) {
        // A folder that takes no new file may still hold a file that can be written.
        return (error == EACCES || error == EPERM) && !temporary.isMade() ? notKeepable : error;
    }
    if (const int kept = temporary.takeMetadataOf(file, st))
        return kept;
    if (auto* hook = g_hook.load(std::memory_order_relaxed))
        hook(temporary.path());
    // Right before: the name still holds the file read, as it was read, and the temporary
    // name the file made.
    struct stat now {
    };
    struct stat named {
    };
    if (::fstat(file, &now) != 0 || !untouched(st, now) || ::lstat(path.constData(), &named) != 0 || !sameFile(named, st)
        || named.st_nlink != 1 || !temporary.stillMade())
        return changedMeanwhile;
    if (::rename(temporary.path().constData(), path.constData()) != 0)
        return errno;
    temporary.placed();
    return 0;
}

// The new version over the old bytes of the file read as `st` on `file`, which stays the
// same file.
int writeInPlace(
    const QByteArray& path, int file, const struct stat& st, qint64 oldSize, const QByteArray& bytes, const QByteArray& old)
{
    // That very file opened again for writing (the permissions are checked as for any
    // opening): never whatever its name leads to by now, a FIFO or a device.
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", file);
    const UniqueFd out(::open(self, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (out.get() < 0)
        return errno;
    // Still as it was read, and still the file its name (or the link there) leads to.
    struct stat now {
    };
    struct stat named {
    };
    if (::fstat(out.get(), &now) != 0)
        return errno;
    if (!S_ISREG(now.st_mode) || !untouched(st, now) || ::stat(path.constData(), &named) != 0 || !sameFile(named, st))
        return changedMeanwhile;
    int error = 0;
    if (bytes.size() >= oldSize && bytes.startsWith(old))
        error = writeAll(out.get(), bytes.mid(oldSize), off_t(oldSize)); // only what is added
    else if (bytes.size() >= oldSize)
        error = writeAll(out.get(), bytes, 0);
    else
        error = writeAll(out.get(), bytes + QByteArray(oldSize - bytes.size(), '\n'), 0);
    if (error)
        return error;
    if (bytes.size() < oldSize && (::fdatasync(out.get()) != 0 || ::ftruncate(out.get(), off_t(bytes.size())) != 0))
        return errno;
    return ::fsync(out.get()) == 0 ? 0 : errno;
}
} // namespace

FileRewrite::Result FileRewrite::rewrite(const QByteArray& path, qint64 maxBytes,
    const std::function<std::optional<QByteArray>(const std::optional<QByteArray>&)>& change)
{
    constexpr int attempts = 8;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        int fd = -1;
        const int opened = FileOps::openRegularFile(path, &fd);
        if (opened == ENOENT) {
            const std::optional<QByteArray> wanted = change(std::nullopt);
            if (!wanted)
                return {};
            const int made = create(path, *wanted);
            if (made == changedMeanwhile)
                continue;
            return { made, false };
        }
        if (opened != 0)
            return { opened, true };
        const UniqueFd file(fd);
        struct stat st {
        };
        QByteArray old;
        if (::fstat(file.get(), &st) != 0)
            return { errno, true };
        if (const int error = readAll(file.get(), maxBytes, &old))
            return { error, true };
        const std::optional<QByteArray> wanted = change(old);
        if (!wanted)
            return {};
        struct stat named {
        };
        if (::lstat(path.constData(), &named) != 0)
            continue; // gone meanwhile
        int written = notKeepable;
        if (S_ISREG(named.st_mode) && sameFile(named, st) && st.st_nlink == 1)
            written = replace(path, file.get(), st, *wanted);
        if (written == notKeepable)
            written = writeInPlace(path, file.get(), st, old.size(), *wanted, old);
        if (written == changedMeanwhile)
            continue;
        return { written, false };
    }
    return { EAGAIN, false };
}

void FileRewrite::setHook(void (*hook)(const QByteArray& temporary))
{
    g_hook.store(hook, std::memory_order_relaxed);
}
