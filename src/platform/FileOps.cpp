#include "FileOps.h"

#include "ClaimJournal.h"
#include "ItemIdentity.h"
#include "UniqueFd.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <netdb.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

int FileOps::renameNoReplace(const QString& from, const QString& to, bool* linked)
{
    return renameNoReplace(pathBytes(from), pathBytes(to), linked);
}

namespace
{
std::atomic<bool> g_folderRenameFallback { true };
std::atomic<void (*)(FileOps::ClaimStep, const QByteArray&)> g_claimHook { nullptr };

// Whether link() failing with `error` may mean only that the volume makes no links
// (EPERM on exfat-fuse, EIO on rclone mounts…): every answer but those about the name,
// the folder, the room or the volume's state. The claim that follows meets a real fault
// of the disk again, and reports it.
bool linksRefused(int error)
{
    switch (error) {
    case EEXIST:
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ENOSPC:
    case EDQUOT:
    case EROFS:
    case EACCES:
    case EXDEV:
    case ELOOP:
        return false;
    default:
        return true;
    }
}

int renameOnce(const QByteArray& from, const QByteArray& to, bool* linked)
{
    if (::syscall(SYS_renameat2, AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS)
        return err;
    bool both = false;
    const int byLink = FileOps::renameByLink(from, to, &both);
    if (linked)
        *linked = both;
    if (both || byLink == 0 || !linksRefused(byLink))
        return byLink;
    // A folder (EINVAL), or a file system without links: claim the name.
    return FileOps::renameOntoClaim(from, to);
}

// Whether the folder lists an entry that `matches`; also when it can't be read.
template <typename Match> bool listsAny(const QByteArray& folder, const Match& matches)
{
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return true;
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        if (matches(entry->d_name)) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// Whether the folder lists an entry of exactly these bytes.
bool listsExactly(const QByteArray& folder, const QByteArray& name)
{
    return listsAny(folder, [&name](const char* entry) { return name == entry; });
}

// Whether `to` names the item at `from` itself in another letter case, on a volume that
// ignores case. FUSE volumes give each spelling an inode number of its own, so the
// folder's listing decides: the new spelling is found, yet no entry has it.
bool isCaseOnly(const QByteArray& from, const QByteArray& to)
{
    if (from == to || FileOps::folderPath(from) != FileOps::folderPath(to))
        return false;
    const QByteArray newName = to.mid(to.lastIndexOf('/') + 1);
    const QString a = QString::fromUtf8(from.mid(from.lastIndexOf('/') + 1));
    if (a.compare(QString::fromUtf8(newName), Qt::CaseInsensitive) != 0)
        return false;
    struct stat f {
    };
    struct stat t {
    };
    if (::lstat(from.constData(), &f) != 0 || ::lstat(to.constData(), &t) != 0)
        return false;
    return ItemIdentity::isSameItem(f, t) || !listsExactly(FileOps::folderPath(to), newName);
}
} // namespace

int FileOps::renameNoReplace(const QByteArray& from, const QByteArray& to, bool* linked)
{
    if (linked)
        *linked = false;
    const int result = renameOnce(from, to, linked);
    if (result != EEXIST || !isCaseOnly(from, to))
        return result;
    // The new spelling names the item itself: it goes through a hidden name of its folder.
    // The journal says so first: a process killed in between leaves a record from which
    // the next sweep puts the item back under its name, or names where it is.
    const std::optional<ItemIdentity> item = ItemIdentity::of(from);
    if (!item)
        return errno;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray hidden = joinedPath(folderPath(from), ".brivel-rename-" + FileOps::randomTag().toUpper());
        ClaimJournal::Record record;
        if (const int error = record.open(ClaimJournal::Kind::hidden, { { hidden, from, item, to } }))
            return error;
        bool both = false;
        const int away = renameOnce(from, hidden, &both);
        if (away == EEXIST)
            continue;
        if (both)
            ::unlink(hidden.constData());
        if (away != 0)
            return away;
        // Some volumes number an item anew when it is renamed: the record knows it as it is now.
        const std::optional<ItemIdentity> moved = ItemIdentity::of(hidden);
        if (moved && moved->inode != item->inode)
            record.setIdentity(0, moved);
        if (auto* hook = g_claimHook.load(std::memory_order_relaxed))
            hook(ClaimStep::hidden, hidden);
        const int placed = renameOnce(hidden, to, nullptr);
        if (placed != 0 && renameOnce(hidden, from, nullptr) != 0)
            record.leave(); // still under the hidden name: a later sweep puts it back or names it
        return placed;
    }
    return EEXIST;
}

void FileOps::setFolderRenameFallback(bool allowed)
{
    g_folderRenameFallback.store(allowed, std::memory_order_relaxed);
}

void FileOps::setClaimHook(void (*hook)(ClaimStep step, const QByteArray& path))
{
    g_claimHook.store(hook, std::memory_order_relaxed);
}

int FileOps::renameOntoClaim(const QByteArray& from, const QByteArray& to)
{
    struct stat st {
    };
    if (::lstat(from.constData(), &st) != 0)
        return errno;
    const bool folder = S_ISDIR(st.st_mode);
    // Written down and locked before the claim exists: whatever becomes of this process from
    // here on, a sweep finds the record, and never takes a claim still in use for a stale one.
    // It names the item that is to take the claim's place too: killed in the moment between
    // the claim and its identity in the record, the claim is still told by that item, which
    // still stands where it was. Not flushed to the disk (a claim is made for every file
    // placed on such a volume): a power cut may lose the record, and then the empty claim
    // stays, never a file of the user's.
    ClaimJournal::Record record;
    if (const int error
        = record.open(ClaimJournal::Kind::claim, { { to, from, std::nullopt, {}, ItemIdentity::of(from) } }, false))
        return error;
    struct stat claim {
    };
    if (folder) {
        if (::mkdir(to.constData(), 0700) != 0 || ::lstat(to.constData(), &claim) != 0)
            return errno;
    } else if (::mknod(to.constData(), S_IFREG | 0600, 0) == 0) {
        // Made without being opened: no close is left for the volume to finish after the
        // rename (an rclone mount that finishes it late shows the moved file as empty).
        if (::lstat(to.constData(), &claim) != 0)
            return errno;
    } else if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) {
        return errno;
    } else {
        const int fd = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return errno;
        const bool seen = ::fstat(fd, &claim) == 0;
        ::close(fd);
        if (!seen) {
            ::unlink(to.constData());
            return EIO;
        }
    }
    // rename() replaces whatever has the name by then: only ever our own empty claim.
    auto stillClaim = [&] {
        struct stat now {
        };
        return ::lstat(to.constData(), &now) == 0 && ItemIdentity::isSameItem(now, claim)
            && (folder ? S_ISDIR(now.st_mode) : S_ISREG(now.st_mode) && now.st_size == 0);
    };
    auto takeBack = [&] { return stillClaim() && (folder ? ::rmdir(to.constData()) : ::unlink(to.constData())) == 0; };
    if (auto* hook = g_claimHook.load(std::memory_order_relaxed))
        hook(ClaimStep::made, to);
    // The record names the very item made: a sweep removes that one or nothing.
    const std::optional<ItemIdentity> made = ItemIdentity::of(to);
    const int noted = !made || made->inode != quint64(claim.st_ino) ? EIO : record.setIdentity(0, made);
    if (noted != 0) {
        takeBack();
        return noted;
    }
    if (auto* hook = g_claimHook.load(std::memory_order_relaxed))
        hook(ClaimStep::claimed, to);
    if (!stillClaim())
        return EEXIST;
    if (::rename(from.constData(), to.constData()) == 0) {
        if (auto* hook = g_claimHook.load(std::memory_order_relaxed))
            hook(ClaimStep::renamed, to);
        return 0;
    }
    const int error = errno;
    const bool released = takeBack();
    // The name held our own claim: "taken" would be false, whatever the volume said.
    const bool refused = error == EEXIST || error == ENOTEMPTY || error == EISDIR || error == ENOTDIR || error == EBUSY;
    if (!refused)
        return error;
    if (!folder || !released || !g_folderRenameFallback.load(std::memory_order_relaxed))
        return noSafeRename;
    // A folder can only ever take the place of an empty folder, and this volume has just
    // refused even that: a plain rename here can't replace anything.
    if (::rename(from.constData(), to.constData()) == 0)
        return 0;
    const int plain = errno;
    if (plain == EEXIST || plain == ENOTEMPTY || plain == ENOTDIR || plain == EISDIR)
        return entryExists(to) ? EEXIST : noSafeRename;
    return plain;
}

int FileOps::renameByLink(const QByteArray& from, const QByteArray& to, bool* linked)
{
    if (linked)
        *linked = false;
    // Folders cannot be hard-linked, so they are refused rather than risked.
    struct stat st {
    };
    if (::lstat(from.constData(), &st) != 0)
        return errno;
    if (S_ISDIR(st.st_mode))
        return EINVAL;
    if (::link(from.constData(), to.constData()) != 0)
        return errno;
    if (::unlink(from.constData()) != 0) {
        // The item now has both names: say so, never report a move that did not happen.
        const int error = errno;
        if (linked)
            *linked = true;
        return error;
    }
    return 0;
}

int FileOps::createExclusive(const QString& path, int* fd, int mode)
{
    const int f = ::open(pathBytes(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (f < 0)
        return errno;
    if (fd)
        *fd = f;
    else
        ::close(f);
    return 0;
}

int FileOps::makeDirectory(const QString& path, int mode)
{
    return makeDirectory(pathBytes(path), mode);
}

int FileOps::makeDirectory(const QByteArray& path, int mode)
{
    return ::mkdir(path.constData(), mode) == 0 ? 0 : errno;
}

bool FileOps::entryExists(const QString& path)
{
    return entryExists(pathBytes(path));
}

bool FileOps::entryExists(const QByteArray& path)
{
    struct stat st {
    };
    return ::lstat(path.constData(), &st) == 0;
}

namespace
{
using FileOps::folderPath;

// The folder of the volume that holds `path`: the highest folder above it on the same
// file system.
QByteArray volumeTop(const QByteArray& path)
{
    struct stat st {
    };
    if (::lstat(path.constData(), &st) != 0)
        return {};
    QByteArray top = path;
    for (QByteArray p = folderPath(path);; p = folderPath(p)) {
        struct stat up {
        };
        if (::lstat(p.constData(), &up) != 0 || up.st_dev != st.st_dev)
            break;
        top = p;
        if (p == "/")
            break;
    }
    return top;
}

// Makes the folder and the missing ones above it, each new one readable by its owner
// only (what is already there keeps its mode). True when a folder (not a link) stands
// there at the end.
bool makePrivatePath(const QByteArray& path)
{
    struct stat st {
    };
    if (::lstat(path.constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const QByteArray parent = folderPath(path);
    if (parent != path && !makePrivatePath(parent))
        return false;
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The user's data folder ($XDG_DATA_HOME, else ~/.local/share), made when missing; empty
// when neither variable gives an absolute path or the folder can't be made.
QByteArray dataHome()
{
    QByteArray home = qgetenv("XDG_DATA_HOME");
    if (!home.startsWith('/')) {
        const QByteArray user = qgetenv("HOME");
        if (!user.startsWith('/'))
            return {};
        home = user + "/.local/share";
    }
    home = FileOps::cleanPath(home);
    return makePrivatePath(home) ? home : QByteArray();
}

// A folder of a Trash, `name` in the folder open as `at` (AT_FDCWD: a path), made (mode 0700)
// when missing, then opened: a real folder, never a link, of the user's, and writable by
// no one else, so that nobody can put a link in it, or take an item out, meanwhile. FUSE
// volumes (NTFS through ntfs-3g, sshfs…) show modes that say nothing of who may write:
// there the owner decides alone (and a link is still never followed). 0 and the folder in
// *fd, FileOps::unsafeTrash for a folder that fails the checks, or an errno value.
int openTrashFolder(int at, const QByteArray& name, int* fd)
{
    int folder = ::openat(at, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0 && errno == ENOENT) {
        if (::mkdirat(at, name.constData(), 0700) != 0 && errno != EEXIST)
            return errno;
        folder = ::openat(at, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (folder < 0) {
        const int error = errno;
        struct stat st {
        };
        // A link in the folder's place is a trap; a plain file there just means no Trash.
        return ::fstatat(at, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) ? FileOps::unsafeTrash
                                                                                                     : error;
    }
    struct stat st {
    };
    struct statfs fs {
    };
    constexpr decltype(statfs::f_type) fuse = 0x65735546;
    const bool modesSayNothing = ::fstatfs(folder, &fs) == 0 && fs.f_type == fuse;
    if (::fstat(folder, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()
        || ((st.st_mode & (S_IWGRP | S_IWOTH)) && !modesSayNothing)) {
        ::close(folder);
        return FileOps::unsafeTrash;
    }
    *fd = folder;
    return 0;
}

// The user's Trash at the top of another volume, opened: `.Trash/<uid>` inside a shared
// `.Trash` the administrator made (a real folder with the sticky bit, never a link), else
// `.Trash-<uid>`. *trash gets its path. 0, FileOps::unsafeTrash when `.Trash-<uid>` stands
// but is not the user's private folder, or FileOps::noTrash.
int openVolumeTrash(const QByteArray& top, int* fd, QByteArray* trash)
{
    const QByteArray base = top == "/" ? QByteArray() : top;
    const QByteArray uid = QByteArray::number(::getuid());
    const UniqueFd topFolder(::open(top.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!topFolder.isOpen())
        return FileOps::noTrash;
    const UniqueFd shared(::openat(topFolder.get(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {
    };
    if (shared.isOpen() && ::fstat(shared.get(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)
        && openTrashFolder(shared.get(), uid, fd) == 0) {
        *trash = base + "/.Trash/" + uid;
        return 0;
    }
    const QByteArray own = ".Trash-" + uid;
    const int opened = openTrashFolder(topFolder.get(), own, fd);
    if (opened == 0)
        *trash = base + '/' + own;
    return opened == 0 || opened == FileOps::unsafeTrash ? opened : FileOps::noTrash;
}

// Moves the item at `path` into the Trash's files folder open as `files` (at `filesPath`)
// as `entry`, never replacing.
int moveIntoTrash(const QByteArray& path, int files, const QByteArray& filesPath, const QByteArray& entry)
{
    if (::syscall(SYS_renameat2, AT_FDCWD, path.constData(), files, entry.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS)
        return error;
    // A volume without that rename: the stand-ins go by the path, once it still leads to
    // the folder checked.
    struct stat opened {
    };
    struct stat named {
    };
    if (::fstat(files, &opened) != 0 || ::stat(filesPath.constData(), &named) != 0 || !ItemIdentity::isSameItem(opened, named))
        return EAGAIN;
    return FileOps::renameNoReplace(path, filesPath + '/' + entry);
}

} // namespace

QByteArray FileOps::shortened(const QByteArray& entry, qsizetype limit)
{
    if (entry.size() <= limit)
        return entry;
    qsizetype end = limit;
    while (end > 0 && (uchar(entry.at(end)) & 0xC0) == 0x80)
        --end;
    return entry.left(end);
}

int FileOps::moveToTrash(const QString& path)
{
    return moveToTrash(pathBytes(path));
}

int FileOps::moveToTrash(const QByteArray& given)
{
    return moveToTrash(given, given);
}

int FileOps::moveToTrash(const QByteArray& given, const QByteArray& recordedAs)
{
    auto absolute
        = [](const QByteArray& p) { return cleanPath(p.startsWith('/') ? p : QFile::encodeName(QDir::currentPath()) + '/' + p); };
    const QByteArray givenPath = absolute(given);
    struct stat st {
    };
    if (::lstat(givenPath.constData(), &st) != 0)
        return errno;
    if (givenPath == "/")
        return EBUSY;
    // The folder may be reached through a link to another volume (a pane keeps the path it
    // was given): its real path tells the volume, the volume's top and what is recorded.
    char* resolved = ::realpath(folderPath(givenPath).constData(), nullptr);
    if (!resolved)
        return errno;
    const QByteArray folder(resolved);
    std::free(resolved);
    auto inFolder
        = [&folder](const QByteArray& p) { return (folder == "/" ? QByteArray() : folder) + p.mid(p.lastIndexOf('/')); };
    const QByteArray path = inFolder(givenPath);
    const QByteArray recorded = inFolder(absolute(recordedAs));
    struct statvfs volume {
    };
    if (::statvfs(folder.constData(), &volume) == 0 && (volume.f_flag & ST_RDONLY))
        return EROFS; // nothing can leave a read-only volume, nor can its Trash be made
    struct stat at {
    };
    if (::stat(folder.constData(), &at) != 0)
        return errno;
    // The user's own Trash serves the items of its volume; any other volume has its own
    // at its top, since a move into the Trash must stay a rename.
    // Without the user's data folder it can't be told whether the item is on its volume:
    // nothing is trashed then, rather than trashed in a place the user would not look.
    const QByteArray home = dataHome();
    if (home.isEmpty())
        return noTrash;
    // Every folder of the Trash is checked once and then reached from its descriptor: a
    // link put in its place, or in the place of a folder of it, is never followed.
    QByteArray trash;
    int trashFd = -1;
    QByteArray place = recorded; // absolute in the home Trash
    struct stat homeSt {
    };
    if (::stat(home.constData(), &homeSt) == 0 && homeSt.st_dev == at.st_dev) {
        trash = home + "/Trash";
        if (const int error = openTrashFolder(AT_FDCWD, trash, &trashFd))
            return error == unsafeTrash ? unsafeTrash : noTrash;
    } else {
        const QByteArray top = volumeTop(folder);
        if (top.isEmpty())
            return noTrash;
        if (const int error = openVolumeTrash(top, &trashFd, &trash))
            return error;
        place = recorded.mid(top == "/" ? 1 : top.size() + 1); // below the top, in the volume's own
    }
    const UniqueFd trashFolder(trashFd);
    int filesFd = -1;
    int infoFd = -1;
    const int filesOpened = openTrashFolder(trashFolder.get(), "files", &filesFd);
    const UniqueFd files(filesFd);
    const int infoOpened = filesOpened ? filesOpened : openTrashFolder(trashFolder.get(), "info", &infoFd);
    const UniqueFd info(infoFd);
    if (filesOpened || infoOpened)
        return filesOpened == unsafeTrash || infoOpened == unsafeTrash ? unsafeTrash : noTrash;
    if (path.startsWith(trash + '/') || path == trash)
        return EINVAL;

    const QByteArray name = recorded.mid(recorded.lastIndexOf('/') + 1);
    const QByteArray record = "[Trash Info]\nPath=" + place.toPercentEncoding("/")
        + "\nDeletionDate=" + QDateTime::currentDateTime().toString(Qt::ISODate).left(19).toUtf8() + "\n";
    // Room for " 9999" and ".trashinfo" within a name of 255 bytes.
    const QByteArray stem = shortened(name, 235);
    for (int n = 1; n < 10000; ++n) {
        const QByteArray entry = n == 1 ? stem : stem + ' ' + QByteArray::number(n);
        const QByteArray infoName = entry + ".trashinfo";
        // The record is made first and exclusively: it reserves the entry's name.
        const int fd = ::openat(info.get(), infoName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        const bool written = ::write(fd, record.constData(), size_t(record.size())) == ssize_t(record.size());
        const bool closed = ::close(fd) == 0;
        const int moved = written && closed ? moveIntoTrash(path, files.get(), trash + "/files", entry) : EIO;
        if (moved == 0)
            return 0;
        ::unlinkat(info.get(), infoName.constData(), 0);
        if (moved != EEXIST)
            return moved;
    }
    return EEXIST;
}

namespace
{
// The errno value whose system text a Qt error message carries, or 0. Qt words four
// numbers itself (in the same English as the C library); the rest are the C library's.
int errnoFromText(const QString& reported)
{
    if (reported.isEmpty())
        return 0;
    static const struct {
        int code;
        const char* text;
    } qtOwn[] = {
        { EACCES, "Permission denied" },
        { EMFILE, "Too many open files" },
        { ENOENT, "No such file or directory" },
        { ENOSPC, "No space left on device" },
    };
    for (const auto& own : qtOwn)
        if (reported.contains(QLatin1String(own.text), Qt::CaseInsensitive))
            return own.code;
    // The longest matching text wins: "No such device" is part of "No such device or address".
    int found = 0;
    qsizetype foundLength = 0;
    for (int code = 1; code < 134; ++code) {
        const QString text = QString::fromLocal8Bit(std::strerror(code));
        if (text.size() > foundLength && !text.startsWith(QLatin1String("Unknown error"))
            && reported.contains(text, Qt::CaseInsensitive)) {
            found = code;
            foundLength = text.size();
        }
    }
    return found;
}
} // namespace

int FileOps::checkRegularFile(const QByteArray& path)
{
    struct stat st {
    };
    if (::stat(path.constData(), &st) != 0)
        return errno;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    return S_ISREG(st.st_mode) ? 0 : notRegularFile;
}

int FileOps::checkRegularFile(const QString& path)
{
    return checkRegularFile(pathBytes(path));
}

int FileOps::openRegularFile(const QByteArray& path, int* fd)
{
    // Looked at before opening: even a non-blocking open of a FIFO would free a writer
    // that waits for a reader, and opening a device may act on it.
    if (const int error = checkRegularFile(path))
        return error;
    const int f = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (f < 0)
        return errno;
    // The descriptor decides: the path may name something else since it was looked at.
    struct stat st {
    };
    int error = 0;
    if (::fstat(f, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = S_ISDIR(st.st_mode) ? EISDIR : notRegularFile;
    else if (const int flags = ::fcntl(f, F_GETFL); flags < 0 || ::fcntl(f, F_SETFL, flags & ~O_NONBLOCK) != 0)
        error = errno;
    if (error) {
        ::close(f);
        return error;
    }
    *fd = f;
    return 0;
}

int FileOps::openRegularFile(const QString& path, int* fd)
{
    return openRegularFile(pathBytes(path), fd);
}

int FileOps::openRegularFile(QFile& file, const QByteArray& path)
{
    int fd = -1;
    if (const int error = openRegularFile(path, &fd))
        return error;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return EIO;
    }
    return 0;
}

int FileOps::openRegularFile(QFile& file, const QString& path)
{
    return openRegularFile(file, pathBytes(path));
}

int FileOps::readRegularFile(const QByteArray& path, qint64 maxBytes, QByteArray* contents)
{
    maxBytes = std::clamp<qint64>(maxBytes, 0, qint64(1) << 40);
    int fd = -1;
    if (const int error = openRegularFile(path, &fd))
        return error;
    QByteArray bytes;
    int error = 0;
    struct stat st {
    };
    if (::fstat(fd, &st) == 0 && st.st_size > maxBytes) {
        error = EFBIG;
    } else {
        // The size may change while reading: read to the end, never past the bound.
        bytes.resize(qsizetype(std::min<qint64>(std::max<qint64>(st.st_size, 0), maxBytes)) + 1);
        qsizetype got = 0;
        for (;;) {
            if (got == bytes.size()) {
                if (got > maxBytes) {
                    error = EFBIG;
                    break;
                }
                bytes.resize(qsizetype(std::min<qint64>(maxBytes + 1, qint64(got) * 2 + 4096)));
            }
            const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                error = errno;
                break;
            }
            if (n == 0)
                break;
            got += n;
        }
        if (!error && got > maxBytes)
            error = EFBIG;
        bytes.truncate(got);
    }
    ::close(fd);
    if (error)
        return error;
    *contents = std::move(bytes);
    return 0;
}

int FileOps::readRegularFile(const QString& path, qint64 maxBytes, QByteArray* contents)
{
    return readRegularFile(pathBytes(path), maxBytes, contents);
}

bool FileOps::isTextName(const QByteArray& name)
{
    return name.isValidUtf8();
}

QString FileOps::displayName(const QByteArray& name)
{
    return QFile::decodeName(name);
}

namespace
{
// The length of the well-formed UTF-8 sequence at bytes[i]; 0 when none starts there. The
// second byte's range rules out overlong forms, surrogates and code points past U+10FFFF.
qsizetype sequenceLength(const unsigned char* bytes, qsizetype i, qsizetype size)
{
    const unsigned char lead = bytes[i];
    if (lead < 0x80)
        return 1;
    const qsizetype length = lead < 0xc2 ? 0 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : lead < 0xf5 ? 4 : 0;
    const unsigned char low = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;
    if (length == 0 || i + length > size || bytes[i + 1] < low || bytes[i + 1] > high)
        return 0;
    for (qsizetype k = 2; k < length; ++k) {
        if (bytes[i + k] < 0x80 || bytes[i + k] > 0xbf)
            return 0;
    }
    return length;
}

// Whether text[i] stands for a stray byte: U+DC80..U+DCFF, not the second half of a pair.
bool isEscape(const QString& text, qsizetype i)
{
    const char16_t c = text.at(i).unicode();
    return c >= FileOps::escapeBase + 0x80 && c <= FileOps::escapeBase + 0xff && (i == 0 || !text.at(i - 1).isHighSurrogate());
}
} // namespace

QString FileOps::pathText(const QByteArray& path)
{
    if (isTextName(path))
        return QString::fromUtf8(path);
    // UTF-8 never encodes U+DC80..U+DCFF (they are surrogates): no text name gives the
    // string of an escaped byte.
    QString text;
    text.reserve(path.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(path.constData());
    qsizetype run = 0;
    for (qsizetype i = 0; i < path.size();) {
        if (const qsizetype length = sequenceLength(bytes, i, path.size())) {
            i += length;
            continue;
        }
        text += QString::fromUtf8(path.constData() + run, i - run);
        text += QChar(char16_t(escapeBase + bytes[i]));
        run = ++i;
    }
    return text + QString::fromUtf8(path.constData() + run, path.size() - run);
}

QByteArray FileOps::pathBytes(const QString& text)
{
    QByteArray path;
    qsizetype run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isEscape(text, i))
            continue;
        path += QStringView(text).mid(run, i - run).toUtf8();
        path += char(text.at(i).unicode() - escapeBase);
        run = i + 1;
    }
    return run == 0 ? text.toUtf8() : path + QStringView(text).mid(run).toUtf8();
}

QString FileOps::displayPath(const QString& text)
{
    QString shown = text;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (isEscape(text, i))
            shown[i] = QChar::ReplacementCharacter;
    }
    return shown;
}

int FileOps::listFolder(const QString& folder, QStringList* names)
{
    DIR* dir = ::opendir(pathBytes(folder).constData());
    if (!dir)
        return errno;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names->append(pathText(QByteArray(entry->d_name)));
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    return error;
}

QMimeType FileOps::mimeTypeOf(const QByteArray& path, bool byContent)
{
    const QMimeDatabase db;
    const QMimeDatabase::MatchMode mode = byContent ? QMimeDatabase::MatchDefault : QMimeDatabase::MatchExtension;
    if (isTextName(path))
        return db.mimeTypeForFile(QFile::decodeName(path), mode);
    // Qt would look at the decoded path: another file, or none.
    const QString name = displayName(path.mid(path.lastIndexOf('/') + 1));
    struct stat st {
    };
    if (::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode))
        return db.mimeTypeForName(QStringLiteral("inode/directory"));
    QFile file;
    if (!byContent || openRegularFile(file, path) != 0)
        return db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    return db.mimeTypeForFileNameAndData(name, &file);
}

QMimeType FileOps::mimeTypeOf(const QString& path, bool byContent)
{
    return mimeTypeOf(pathBytes(path), byContent);
}

QString FileOps::localPath(const QUrl& url)
{
    return pathText(nativePath(url));
}

QUrl FileOps::localUrl(const QByteArray& path)
{
    if (isTextName(path))
        return QUrl::fromLocalFile(QFile::decodeName(path));
    // The stray bytes stay percent-encoded in the URL's path; the characters QUrl keeps
    // as they are in a local path stay too, so text names get the URL fromLocalFile()
    // would make.
    QUrl url;
    url.setScheme(QStringLiteral("file"));
    url.setPath(QString::fromLatin1(path.toPercentEncoding("/!$&'()*+,;=:@[]~")), QUrl::TolerantMode);
    return url;
}

bool FileOps::isLocal(const QUrl& url)
{
    return url.scheme().isEmpty() || url.isLocalFile();
}

QByteArray FileOps::nativePath(const QUrl& url)
{
    if (!isLocal(url))
        return {};
    QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    const QString host = url.host();
    if (!host.isEmpty() && url.isLocalFile())
        path = "//" + host.toUtf8() + path;
    return path;
}

QUrl FileOps::childUrl(const QUrl& folder, const QByteArray& name)
{
    QByteArray path = nativePath(folder);
    if (!path.endsWith('/'))
        path += '/';
    return localUrl(path + name);
}

QByteArray FileOps::nativeFileName(const QUrl& url)
{
    QByteArray path = nativePath(url);
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path == "/" ? QByteArray() : path.mid(path.lastIndexOf('/') + 1);
}

QByteArray FileOps::cleanPath(const QByteArray& path)
{
    // Every byte maps to one character of the same value and back, and only "/" and "."
    // (ASCII) matter here, so Qt's text routine works on the bytes unchanged.
    return QDir::cleanPath(QString::fromLatin1(path)).toLatin1();
}

QByteArray FileOps::folderPath(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArrayLiteral(".") : slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

QByteArray FileOps::joinedPath(const QByteArray& folder, const QByteArray& name)
{
    if (folder.isEmpty() || folder == ".")
        return name;
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

QByteArray FileOps::randomTag()
{
    return QByteArray::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, '0');
}

QString FileOps::refusedNameText(int error, const QByteArray& path)
{
    if (error != ENOENT && error != EINVAL && error != EILSEQ)
        return {};
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    bool foreign = error == EILSEQ;
    for (const char c : name)
        foreign = foreign || uchar(c) < 0x20 || std::strchr("\"*:<>?\\|", c) != nullptr;
    struct stat folder {
    };
    if (!foreign || name.isEmpty() || ::stat(folderPath(path).constData(), &folder) != 0 || !S_ISDIR(folder.st_mode))
        return {};
    return QStringLiteral("Il nome «%1» non è permesso su questo volume.").arg(displayName(name));
}

QString FileOps::errorText(int error)
{
    const QString known = knownErrorText(error);
    // The system's own text would be English inside an Italian sentence: the number says enough.
    return known.isEmpty() ? QStringLiteral("Errore di sistema (codice %1).").arg(error) : known;
}

// One line per number: these are tables.
// clang-format off
QString FileOps::knownErrorText(int error)
{
    switch (error) {
    case ENOENT: return QStringLiteral("Il file o la cartella non esiste.");
    case EACCES:
    case EPERM: return QStringLiteral("Permesso negato.");
    case EEXIST: return QStringLiteral("Esiste già un elemento con questo nome.");
    case ENOSPC: return QStringLiteral("Spazio su disco esaurito.");
    case EDQUOT: return QStringLiteral("Quota del disco superata.");
    case EROFS: return QStringLiteral("Il volume è di sola lettura.");
    case ENOTEMPTY: return QStringLiteral("La cartella non è vuota.");
    case EXDEV: return QStringLiteral("Origine e destinazione sono su volumi diversi.");
    case ENAMETOOLONG: return QStringLiteral("Il nome è troppo lungo.");
    case EISDIR: return QStringLiteral("È una cartella.");
    case ENOTDIR: return QStringLiteral("Non è una cartella.");
    case EIO: return QStringLiteral("Errore di lettura o scrittura sul disco.");
    case ELOOP: return QStringLiteral("Troppi collegamenti simbolici.");
    case EBUSY: return QStringLiteral("L'elemento è in uso.");
    case EINVAL: return QStringLiteral("Operazione non valida.");
    case ETXTBSY: return QStringLiteral("Il file è in uso.");
    case EMFILE:
    case ENFILE: return QStringLiteral("Troppi file aperti.");
    case EAGAIN: return QStringLiteral("Risorsa momentaneamente non disponibile: riprova.");
    case EINTR: return QStringLiteral("Operazione interrotta.");
    case ENOMEM: return QStringLiteral("Memoria insufficiente.");
    case EFBIG: return QStringLiteral("Il file è troppo grande per questo volume.");
    case EMLINK: return QStringLiteral("Troppi collegamenti.");
    case ESPIPE: return QStringLiteral("Operazione non possibile su questo tipo di file.");
    case ENXIO:
    case ENODEV: return QStringLiteral("Il dispositivo non è disponibile.");
    case EBADF: return QStringLiteral("Il file non è aperto.");
    case EFAULT: return QStringLiteral("Indirizzo non valido.");
    case E2BIG: return QStringLiteral("Elenco degli argomenti troppo lungo.");
    case ENOSYS:
    case EOPNOTSUPP: return QStringLiteral("Operazione non supportata da questo volume.");
    case ENODATA: return QStringLiteral("Attributo non presente.");
    case EOVERFLOW: return QStringLiteral("Valore troppo grande.");
    case EILSEQ: return QStringLiteral("Il nome contiene caratteri non validi.");
    case ESTALE: return QStringLiteral("Il file sul volume di rete non è più valido.");
    case ETIMEDOUT: return QStringLiteral("Tempo scaduto.");
    case ECONNREFUSED: return QStringLiteral("Connessione rifiutata.");
    case ECONNRESET: return QStringLiteral("Connessione interrotta dall'altro capo.");
    case ECONNABORTED: return QStringLiteral("Connessione interrotta.");
    case ENOTCONN: return QStringLiteral("Non connesso.");
    case EHOSTUNREACH: return QStringLiteral("Server non raggiungibile.");
    case ENETUNREACH:
    case ENETDOWN: return QStringLiteral("Rete non raggiungibile.");
    case EPIPE: return QStringLiteral("Il collegamento è stato chiuso.");
    case ECANCELED: return QStringLiteral("Operazione annullata.");
    case EDEADLK: return QStringLiteral("Il file è bloccato.");
    case ENOLCK: return QStringLiteral("Nessun blocco disponibile.");
    case notRegularFile: return QStringLiteral("Non è un file normale: pipe, socket e dispositivi non vengono aperti.");
    case noTrash: return QStringLiteral("Nessun Cestino disponibile per questo elemento: non è stato spostato.");
    case notLocal: return QStringLiteral("Possibile solo per i file di questo computer, non per quelli di un server.");
    case unsafeTrash: return QStringLiteral("Il Cestino per questo elemento non è una cartella privata dell'utente (è un collegamento simbolico, appartiene a un altro utente o altri possono scriverci): l'elemento non è stato spostato.");
    case noSafeRename: return QStringLiteral("Questo volume non permette di spostare o rinominare l'elemento senza il rischio di sostituirne un altro.");
    default: return {};
    }
}

QString FileOps::errorText(const QFileDevice& file)
{
    if (const int code = errnoFromText(file.errorString()))
        return errorText(code);
    switch (file.error()) {
    case QFileDevice::NoError: return {};
    case QFileDevice::ReadError: return QStringLiteral("Errore di lettura.");
    case QFileDevice::WriteError: return QStringLiteral("Errore di scrittura.");
    case QFileDevice::OpenError: return QStringLiteral("Impossibile aprire il file.");
    case QFileDevice::PermissionsError: return errorText(EACCES);
    case QFileDevice::ResourceError: return QStringLiteral("Risorse del sistema esaurite.");
    case QFileDevice::TimeOutError: return errorText(ETIMEDOUT);
    case QFileDevice::AbortError: return errorText(ECANCELED);
    case QFileDevice::RenameError: return QStringLiteral("Impossibile rinominare il file.");
    case QFileDevice::RemoveError: return QStringLiteral("Impossibile eliminare il file.");
    case QFileDevice::CopyError: return QStringLiteral("Impossibile copiare il file.");
    case QFileDevice::ResizeError: return QStringLiteral("Impossibile cambiare la dimensione del file.");
    case QFileDevice::PositionError: return QStringLiteral("Impossibile spostarsi nel file.");
    case QFileDevice::FatalError:
    case QFileDevice::UnspecifiedError: break;
    }
    return QStringLiteral("Errore di lettura o scrittura.");
}

QString FileOps::resolverErrorText(int code, int systemError)
{
    switch (code) {
    case EAI_NONAME: return QStringLiteral("Il nome non corrisponde a nessun server.");
    case EAI_NODATA: return QStringLiteral("Il nome non ha alcun indirizzo.");
    case EAI_ADDRFAMILY: return QStringLiteral("Il nome non ha indirizzi del tipo richiesto.");
    case EAI_AGAIN: return QStringLiteral("Il server dei nomi non risponde: riprova più tardi.");
    case EAI_FAIL: return QStringLiteral("Il server dei nomi non ha saputo rispondere.");
    case EAI_FAMILY: return QStringLiteral("Tipo di indirizzo non supportato.");
    case EAI_SOCKTYPE: return QStringLiteral("Tipo di connessione non supportato.");
    case EAI_SERVICE: return QStringLiteral("Porta non disponibile per questo tipo di connessione.");
    case EAI_BADFLAGS: return QStringLiteral("Richiesta di risoluzione del nome non valida.");
    case EAI_MEMORY: return errorText(ENOMEM);
    case EAI_OVERFLOW: return QStringLiteral("Il nome è troppo lungo.");
    case EAI_CANCELED: return errorText(ECANCELED);
    case EAI_INTR: return errorText(EINTR);
    case EAI_SYSTEM: return systemError ? errorText(systemError) : QStringLiteral("Errore di risoluzione del nome.");
    default: return QStringLiteral("Errore di risoluzione del nome (codice %1).").arg(code);
    }
}
// clang-format on

void FileOps::removeTreeAt(int parent, const char* name)
{
    if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT)
        return;
    struct stat st {
    };
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return;
    // A folder made (or extracted) without write or search permission for its owner keeps
    // its contents: open it up first (the folder itself, never what a link put in its place
    // since it was checked leads to).
    if ((st.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmodat(parent, name, (st.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW);
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (DIR* dir = ::fdopendir(fd)) {
            QList<QByteArray> children;
            while (dirent* entry = ::readdir(dir)) {
                const QByteArray child(entry->d_name);
                if (child != "." && child != "..")
                    children.append(child);
            }
            for (const QByteArray& child : children)
                removeTreeAt(::dirfd(dir), child.constData());
            ::closedir(dir);
        } else {
            ::close(fd);
        }
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

int FileOps::namesIn(int folder, QList<QByteArray>* names)
{
    names->clear();
    const int fd = ::dup(folder);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        return error;
    }
    ::rewinddir(dir); // a duplicate shares its position with the descriptor given
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names->append(QByteArray(entry->d_name));
    }
    const int error = errno;
    ::closedir(dir);
    return error;
}

void FileOps::removeTree(const QByteArray& path)
{
    if (!path.isEmpty())
        removeTreeAt(AT_FDCWD, path.constData());
}
