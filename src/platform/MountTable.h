#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

// The kernel's table of mounted file systems (/proc/self/mountinfo), and the one rule of
// which mounts a user sees as volumes. Reading is cheap (no call touches a mounted file
// system), so it is safe on the GUI thread even while a network server hangs.
namespace MountTable
{
struct Entry {
    QString mountPoint; // unescaped ("\040" is a blank)
    QString root; // the part of the source file system mounted here ("/" for a whole one)
    QString fsType; // "ext4", "vfat", "fuse.sshfs", …
    QString source; // "/dev/sda1", "//server/share", "server:/export", …
    unsigned major = 0;
    unsigned minor = 0;
    bool readOnly = false;
};

// Parses the text of a mountinfo file; malformed lines are skipped.
QList<Entry> parse(const QByteArray& text);
// The current table of this process; empty when it can't be read.
QList<Entry> read();

// Whether a file system is mounted on `path` (clean and absolute) now: a volume that was
// only mounted again (read-only after a disk error, say) still is, and the root always is.
bool isMountPoint(const QString& path);

// Network file systems (SMB, NFS, SSH, GVfs's FUSE bridge, …).
bool isNetwork(const Entry& entry);

// What a mounted file system is, for walks that cross mounts.
enum class Kind {
    disk, // on a local disk or image: ext4, xfs, btrfs, vfat, exfat, ntfs (also through FUSE), iso9660, …
    memory, // held in memory or made of other local file systems: tmpfs, overlay, squashfs, …
    pseudo, // the kernel's views and controls: proc, sysfs, devtmpfs, cgroup, autofs, …
    network, // on another computer (see isNetwork)
    fuse, // served by a program through FUSE (an archive, an encrypted folder, a portal, …)
};
Kind kindOf(const Entry& entry);

// The rule the sidebar and the palette's devices share: "/" whatever it is made of, a
// separate /home, every mount under /media/$USER, /run/media/$USER and /mnt, except
// pseudo and memory file systems (tmpfs, squashfs images of snaps, overlays) and the EFI
// partition. `user` is the login name.
bool isUserVolume(const Entry& entry, const QString& user);
// The user volumes of `entries` in table order, each mount point once (the last mount
// over a point wins, as the kernel shows it). The root is one even when the table does not
// list it (in a chroot): then first, with no device and no type.
QList<Entry> userVolumes(const QList<Entry>& entries, const QString& user);
// The login name of this process's user.
QString currentUser();
} // namespace MountTable

// Tells when the mount table changes: the kernel flags /proc/self/mountinfo as
// exceptional after every mount and unmount. Lives on the thread that makes it.
class MountTableWatcher final : public QObject
{
    Q_OBJECT
public:
    explicit MountTableWatcher(QObject* parent = nullptr);
    ~MountTableWatcher() override;

signals:
    void changed();

private:
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
};
