#include "FileRewrite.h"

#include "FileMetadata.h"
#include "FileOps.h"
#include "ItemIdentity.h"
#include "OwnTemporary.h"
#include "UniqueFd.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace
{
std::atomic<void (*)(const QByteArray&)> g_hook { nullptr };

void reached(const QByteArray& path)
{
    if (auto* hook = g_hook.load(std::memory_order_relaxed))
        hook(path);
}

// What decides how a version is written, apart from errno values.
constexpr int changedMeanwhile = -1; // read the file again
constexpr int notKeepable = -2; // a new file can't be what the file is: write in place

// Same file, and neither written, renamed, linked nor given other metadata since.
bool untouched(const struct stat& was, const struct stat& now)
{
    const ItemIdentity before = ItemIdentity::of(was);
    const ItemIdentity after = ItemIdentity::of(now);
    return before.isUntouched(after) && before.size == after.size;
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

// The list's folder, open, and the list's name in it. Whatever is looked at, made, renamed
// or removed there is reached from the descriptor: a folder renamed meanwhile, or a link
// put in the place of a folder on the way to it, never leads anywhere else.
struct Place {
    int folder = -1;
    QByteArray folderPath;
    QByteArray name;

    // What stands at `entry` now, a link itself; false (errno set) when nothing can be seen there.
    bool look(const QByteArray& entry, struct stat* st) const
    {
        return ::fstatat(folder, entry.constData(), st, AT_SYMLINK_NOFOLLOW) == 0;
    }
    // A new version's name in the folder, written down in the journal while it stands; it
    // goes again, if it is still the file made, unless it took the list's place.
    OwnTemporary temporary() const { return OwnTemporary(folder, folderPath, ".brivel-save-" + FileOps::randomTag()); }
};

// Makes `temporary` with `mode` (less the umask), open as *out, and writes `bytes` into it;
// 0 or an errno value.
int writeTemporary(OwnTemporary& temporary, const QByteArray& bytes, mode_t mode, UniqueFd* out)
{
    int fd = -1;
    if (const int error = temporary.makeFile(int(mode), &fd))
        return error;
    out->reset(fd);
    if (const int error = writeAll(fd, bytes, 0))
        return error;
    return ::fsync(fd) == 0 ? 0 : errno;
}

// The owner, mode and attributes of the file read as `st` on `file` given to the new
// version `out`; notKeepable when one of them can't be given.
int takeMetadataOf(int file, const struct stat& st, int out)
{
    if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(out, st.st_uid, st.st_gid) != 0)
        return notKeepable;
    FileMetadata::dropInheritedAcls(file, out);
    if (::fchmod(out, st.st_mode & 07777) != 0 || !FileMetadata::copyAttributes(file, out))
        return notKeepable;
    return 0;
}

// A new file at the list's name, which must be free; changedMeanwhile when a file took the
// name meanwhile.
int create(const Place& place, const QByteArray& bytes)
{
    OwnTemporary temporary = place.temporary();
    UniqueFd out;
    if (const int error = writeTemporary(temporary, bytes, 0666, &out)) // as any new file
        return error;
    reached(temporary.path());
    if (!temporary.isStillOurs())
        return changedMeanwhile;
    if (::syscall(
            SYS_renameat2, place.folder, temporary.name().constData(), place.folder, place.name.constData(), RENAME_NOREPLACE)
        == 0) {
        temporary.release();
        return 0;
    }
    const int error = errno;
    if (error == EEXIST)
        return changedMeanwhile;
    if (error != EINVAL && error != ENOSYS)
        return error;
    // A volume without that rename: the stand-ins go by the paths, once the folder's path
    // still leads to the folder open here.
    struct stat opened {
    };
    struct stat named {
    };
    if (::fstat(place.folder, &opened) != 0 || ::stat(place.folderPath.constData(), &named) != 0
        || !ItemIdentity::isSameItem(opened, named))
        return changedMeanwhile;
    bool linked = false;
    const int placed = FileOps::renameNoReplace(temporary.path(), FileOps::joinedPath(place.folderPath, place.name), &linked);
    if (placed == 0 || linked)
        temporary.release(); // a temporary name it still has is another name of the new file
    return placed == EEXIST ? changedMeanwhile : placed;
}

// The new version under a temporary name, with the file's metadata, takes the place of
// the file read as `st` on `file`.
int replace(const Place& place, int file, const struct stat& st, const QByteArray& bytes)
{
    OwnTemporary temporary = place.temporary();
    UniqueFd out;
    // Private until it has the file's own mode and ACL.
    if (const int error = writeTemporary(temporary, bytes, 0600, &out)) {
        // A folder that takes no new file may still hold a file that can be written.
        return (error == EACCES || error == EPERM) && !temporary.isMade() ? notKeepable : error;
    }
    if (const int kept = takeMetadataOf(file, st, out.get()))
        return kept;
    reached(temporary.path());
    // Right before: the name still holds the file read, as it was read, and the temporary
    // name the file made.
    struct stat now {
    };
    struct stat named {
    };
    if (::fstat(file, &now) != 0 || !untouched(st, now) || !place.look(place.name, &named) || !ItemIdentity::isSameItem(named, st)
        || named.st_nlink != 1 || !temporary.isStillOurs())
        return changedMeanwhile;
    if (::renameat(place.folder, temporary.name().constData(), place.folder, place.name.constData()) != 0)
        return errno;
    temporary.release();
    return 0;
}

// The new version over the old bytes `old` of the file read as `st` on `file`, which stays
// the same file.
int writeInPlace(const Place& place, int file, const struct stat& st, const QByteArray& bytes, const QByteArray& old)
{
    // That very file opened again for writing (the permissions are checked as for any
    // opening): never whatever its name leads to by now, a FIFO or a device.
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", file);
    const UniqueFd out(::open(self, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (out.get() < 0)
        return errno;
    reached(FileOps::joinedPath(place.folderPath, place.name));
    // Still as it was read, and still the file at its name.
    struct stat now {
    };
    struct stat named {
    };
    if (::fstat(out.get(), &now) != 0)
        return errno;
    if (!S_ISREG(now.st_mode) || !untouched(st, now) || !place.look(place.name, &named) || !ItemIdentity::isSameItem(named, st))
        return changedMeanwhile;
    const qsizetype oldSize = old.size();
    if (bytes.size() < oldSize) {
        if (const int error = writeAll(out.get(), bytes + QByteArray(oldSize - bytes.size(), '\n'), 0))
            return error;
        if (::fdatasync(out.get()) != 0 || ::ftruncate(out.get(), off_t(bytes.size())) != 0)
            return errno;
        return ::fsync(out.get()) == 0 ? 0 : errno;
    }
    // Longer: the room at the end first, the lines added or else line breaks (an empty line
    // says nothing). A full volume stops a write anywhere, even inside an entry: whatever
    // went wrong, the file is cut back to the old version.
    const bool adds = bytes.startsWith(old);
    int error = writeAll(out.get(), adds ? bytes.mid(oldSize) : QByteArray(bytes.size() - oldSize, '\n'), off_t(oldSize));
    bool frontWritten = false;
    if (!error && !adds) {
        error = writeAll(out.get(), bytes, 0);
        frontWritten = true;
    }
    if (!error && ::fsync(out.get()) != 0)
        error = errno;
    if (error) {
        if (frontWritten)
            writeAll(out.get(), old, 0);
        ::ftruncate(out.get(), off_t(oldSize));
        ::fsync(out.get());
    }
    return error;
}
} // namespace

FileRewrite::Result FileRewrite::rewrite(const QByteArray& path, qint64 maxBytes,
    const std::function<std::optional<QByteArray>(const std::optional<QByteArray>&)>& change)
{
    Place place;
    place.folderPath = FileOps::folderPath(path);
    place.name = path.mid(path.lastIndexOf('/') + 1);
    auto refuse = [](Refusal why) { return Result { EPERM, false, why }; };
    constexpr int attempts = 8;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const UniqueFd folder(::open(place.folderPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder.isOpen())
            return { errno, true };
        place.folder = folder.get();
        struct stat owner {
        };
        if (::fstat(place.folder, &owner) != 0)
            return { errno, true };
        // The entry itself: a link is never followed, a FIFO or a device never opened.
        struct stat st {
        };
        const bool exists = place.look(place.name, &st);
        if (!exists && errno != ENOENT)
            return { errno, true };
        if (exists && S_ISLNK(st.st_mode))
            return refuse(Refusal::link);
        if (exists && !S_ISREG(st.st_mode))
            return { S_ISDIR(st.st_mode) ? EISDIR : FileOps::notRegularFile, true };
        // Someone else's folder may hold anything under the list's name, another name of a
        // file of the user's included.
        if (owner.st_uid != ::geteuid())
            return refuse(Refusal::otherFolder);
        if (!exists) {
            const std::optional<QByteArray> wanted = change(std::nullopt);
            if (!wanted)
                return {};
            const int made = create(place, *wanted);
            if (made == changedMeanwhile)
                continue;
            return { made, false };
        }
        if (st.st_uid != ::geteuid())
            return refuse(Refusal::otherOwner);
        const UniqueFd file(
            ::openat(place.folder, place.name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
        if (!file.isOpen()) {
            if (errno == ENOENT || errno == ELOOP)
                continue; // something else took the name since it was looked at
            return { errno, true };
        }
        struct stat opened {
        };
        if (::fstat(file.get(), &opened) != 0)
            return { errno, true };
        if (!S_ISREG(opened.st_mode) || !ItemIdentity::isSameItem(opened, st))
            continue;
        QByteArray old;
        if (const int error = readAll(file.get(), maxBytes, &old))
            return { error, true };
        const std::optional<QByteArray> wanted = change(old);
        if (!wanted)
            return {};
        struct stat named {
        };
        if (!place.look(place.name, &named))
            continue; // gone meanwhile
        int written = notKeepable;
        if (S_ISREG(named.st_mode) && ItemIdentity::isSameItem(named, opened) && opened.st_nlink == 1)
            written = replace(place, file.get(), opened, *wanted);
        if (written == notKeepable)
            written = writeInPlace(place, file.get(), opened, *wanted, old);
        if (written == changedMeanwhile)
            continue;
        return { written, false };
    }
    return { EAGAIN, false };
}

void FileRewrite::setHook(void (*hook)(const QByteArray& path))
{
    g_hook.store(hook, std::memory_order_relaxed);
}
