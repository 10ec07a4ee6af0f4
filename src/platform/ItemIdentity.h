#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

struct stat;

// What one local item is, beyond its name: for code that makes or moves an item on its own
// and must prove, right before it acts on a name again, that the name still leads to that
// very item. Links are never followed.
struct ItemIdentity {
    char type = 'o'; // 'd' folder, 'f' regular file, 'l' symbolic link, 'o' anything else
    quint64 device = 0;
    quint64 inode = 0;
    qint64 changedSeconds = 0;
    qint64 changedNanoseconds = 0;
    qint64 bornSeconds = 0; // the birth time, where the file system keeps one (else 0)
    qint64 bornNanoseconds = 0;
    quint64 mount = 0; // the mount's id (0: unknown)
    bool uniqueMount = false; // `mount` is never given to another mount until the next boot
    quint64 fileSystem = 0; // statfs()'s type of the folder that holds the item
    qint64 size = -1; // a regular file's size when it was looked at (-1: not a file, or unknown)

    // The item at `path`, or none (errno set).
    static std::optional<ItemIdentity> of(const QByteArray& path);
    // The item open as `fd`; the file system's type is that of the item itself.
    static std::optional<ItemIdentity> of(int fd);
    // The entry `name` of the folder open as `folder`, or none (errno set).
    static std::optional<ItemIdentity> of(int folder, const QByteArray& name);
    // Device, inode and type only, from a stat() the caller made.
    static ItemIdentity of(const struct stat& st);

    // The same item: type, device, inode, and the birth time where both know one (an inode
    // number goes to the next item made once its item is gone).
    bool isSameItem(const ItemIdentity& other) const;
    // Whether two stat()s (links not followed) saw the same item.
    static bool isSameItem(const struct stat& a, const struct stat& b);
    // The same item, neither written, renamed, linked nor given other metadata since.
    bool isUntouched(const ItemIdentity& other) const;
    // Whether an item found now may be judged by the numbers recorded here in the boot
    // `recordedBoot`: on the same mount in the same boot, or on a file system whose inode
    // numbers last across mounts. On the others (FUSE volumes, exFAT, FAT, NTFS, network
    // shares) numbers may be handed out anew at each mount.
    bool isComparable(const ItemIdentity& now, const QByteArray& recordedBoot) const;

    // Orders identities by device and inode alone: for the sets and maps of the items one
    // run has made or seen, where one item is one key.
    struct Order {
        bool operator()(const ItemIdentity& a, const ItemIdentity& b) const
        {
            return a.device != b.device ? a.device < b.device : a.inode < b.inode;
        }
    };

    // This boot's id (empty when the kernel does not tell).
    static QByteArray bootId();
};
