/*
 * Takes the identity of a file system entry and compares two of them. Three of the `of()`
 * overloads ask `fromStatx()` and then add the file system's type; the one given a `struct stat`
 * fills in only what that holds. `isUntouched()` builds on `isSameItem()`. For an identity read
 * back from a record, `isComparable()` has to be asked first: it tells whether the recorded
 * numbers still mean anything, not whether the items match.
 */
#include "ItemIdentity.h"

#include "FileOps.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>

#ifndef STATX_MNT_ID
#define STATX_MNT_ID 0x00001000U
#endif
#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x00004000U
#endif

namespace
{
char typeOf(mode_t mode)
{
    return S_ISDIR(mode) ? 'd' : S_ISREG(mode) ? 'f' : S_ISLNK(mode) ? 'l' : 'o';
}

std::optional<ItemIdentity> fromStatx(int at, const char* path, int flags)
{
    struct statx st {
    };
    if (::statx(at, path, flags | AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
            STATX_BASIC_STATS | STATX_BTIME | STATX_MNT_ID | STATX_MNT_ID_UNIQUE, &st)
        != 0)
        return std::nullopt;
    ItemIdentity id;
    id.type = typeOf(st.stx_mode);
    id.device = quint64(makedev(st.stx_dev_major, st.stx_dev_minor)); // as st_dev gives it
    id.inode = st.stx_ino;
    id.changedSeconds = st.stx_ctime.tv_sec;
    id.changedNanoseconds = st.stx_ctime.tv_nsec;
    // Without this bit both birth fields stay 0, which `isSameItem()` takes as unknown.
    if (st.stx_mask & STATX_BTIME) {
        id.bornSeconds = st.stx_btime.tv_sec;
        id.bornNanoseconds = st.stx_btime.tv_nsec;
    }
    // Both kinds of mount id come in the same field, so the mask has to tell which one the kernel
    // gave.
    if (st.stx_mask & (STATX_MNT_ID | STATX_MNT_ID_UNIQUE)) {
        id.mount = st.stx_mnt_id;
        id.uniqueMount = (st.stx_mask & STATX_MNT_ID_UNIQUE) != 0;
    }
    if (S_ISREG(st.stx_mode))
        id.size = qint64(st.stx_size);
    return id;
}

// File systems whose inode numbers and devices last across mounts: an item found with the
// recorded device and inode after the volume was mounted again is still that item.
bool keepsInodesAcrossMounts(quint64 type)
{
    switch (type) {
    case EXT4_SUPER_MAGIC: // ext2, ext3 and ext4 share it
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case 0x2fc12fc1: // zfs
    case 0xca451a4e: // bcachefs
        return true;
    default:
        return false;
    }
}
} // namespace

std::optional<ItemIdentity> ItemIdentity::of(const QByteArray& path)
{
    std::optional<ItemIdentity> id = fromStatx(AT_FDCWD, path.constData(), 0);
    if (!id)
        return id;
    // A failing statfs() does not void the identity: `fileSystem` stays 0, which
    // `keepsInodesAcrossMounts()` refuses, and errno is put back.
    const int error = errno;
    struct statfs fs {
    };
    // The folder is asked because statfs() follows links. The cast to 32 bits keeps a type with
    // its top bit set from being sign-extended where `f_type` is signed.
    if (::statfs(FileOps::folderPath(path).constData(), &fs) == 0)
        id->fileSystem = quint64(quint32(fs.f_type));
    errno = error;
    return id;
}

std::optional<ItemIdentity> ItemIdentity::of(int fd)
{
    std::optional<ItemIdentity> id = fromStatx(fd, "", AT_EMPTY_PATH);
    struct statfs fs {
    };
    if (id && ::fstatfs(fd, &fs) == 0)
        id->fileSystem = quint64(quint32(fs.f_type));
    return id;
}

std::optional<ItemIdentity> ItemIdentity::of(int folder, const QByteArray& name)
{
    std::optional<ItemIdentity> id = fromStatx(folder, name.constData(), 0);
    if (!id)
        return id;
    const int error = errno;
    struct statfs fs {
    };
    if (::fstatfs(folder, &fs) == 0)
        id->fileSystem = quint64(quint32(fs.f_type));
    errno = error;
    return id;
}

ItemIdentity ItemIdentity::of(const struct stat& st)
{
    // Birth time, mount and file system type stay unknown, so `isComparable()` on such an identity
    // gives false.
    ItemIdentity id;
    id.type = typeOf(st.st_mode);
    id.device = quint64(st.st_dev);
    id.inode = quint64(st.st_ino);
    id.changedSeconds = st.st_ctim.tv_sec;
    id.changedNanoseconds = st.st_ctim.tv_nsec;
    if (S_ISREG(st.st_mode))
        id.size = qint64(st.st_size);
    return id;
}

bool ItemIdentity::isSameItem(const ItemIdentity& other) const
{
    // Born 100 against 200 under one inode number is a reused number; 100 against 0 is left to
    // type, device and inode.
    const bool bothBorn = (bornSeconds || bornNanoseconds) && (other.bornSeconds || other.bornNanoseconds);
    return type == other.type && device == other.device && inode == other.inode
        && (!bothBorn || (bornSeconds == other.bornSeconds && bornNanoseconds == other.bornNanoseconds));
}

bool ItemIdentity::isSameItem(const struct stat& a, const struct stat& b)
{
    return of(a).isSameItem(of(b));
}

bool ItemIdentity::isUntouched(const ItemIdentity& other) const
{
    return isSameItem(other) && changedSeconds == other.changedSeconds && changedNanoseconds == other.changedNanoseconds;
}

bool ItemIdentity::isComparable(const ItemIdentity& now, const QByteArray& recordedBoot) const
{
    // Ids of the two numberings can't be compared, hence the test of `uniqueMount`.
    if (mount != 0 && now.mount != 0 && !recordedBoot.isEmpty() && recordedBoot == bootId() && uniqueMount == now.uniqueMount
        && mount == now.mount)
        return true;
    // Mounted again, an ext4 volume may go from mount 41 to 57 and still pass here.
    return keepsInodesAcrossMounts(fileSystem) && fileSystem == now.fileSystem;
}

QByteArray ItemIdentity::bootId()
{
    // Read once per process, a failed read included: the id then stays empty, and no recorded boot
    // equals it in `isComparable()`.
    static const QByteArray id = [] {
        QByteArray text;
        FileOps::readRegularFile(QByteArrayLiteral("/proc/sys/kernel/random/boot_id"), 256, &text);
        return text.trimmed();
    }();
    return id;
}
