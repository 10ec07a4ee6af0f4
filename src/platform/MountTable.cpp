#include "MountTable.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QSocketNotifier>

#include <algorithm>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace
{
// mountinfo escapes blanks, tabs, newlines and backslashes as three octal digits.
QString unescape(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok && value > 0 && value < 256) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(c);
    }
    return QFile::decodeName(out);
}

bool under(const QString& path, const QString& folder)
{
    return path.size() > folder.size() + 1 && path.startsWith(folder) && path[folder.size()] == QLatin1Char('/');
}
} // namespace

namespace MountTable
{
QList<Entry> parse(const QByteArray& text)
{
    QList<Entry> entries;
    for (const QByteArray& line : text.split('\n')) {
        // id parent major:minor root mountpoint options [optional fields…] - fstype source superoptions
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype dash = fields.indexOf("-");
        if (fields.size() < 6 || dash < 6 || dash + 2 >= fields.size())
            continue;
        Entry e;
        const QList<QByteArray> device = fields[2].split(':');
        if (device.size() != 2)
            continue;
        e.major = device[0].toUInt();
        e.minor = device[1].toUInt();
        e.root = unescape(fields[3]);
        e.mountPoint = unescape(fields[4]);
        e.readOnly = fields[5].split(',').contains("ro");
        e.fsType = unescape(fields[dash + 1]);
        e.source = unescape(fields[dash + 2]);
        if (!e.mountPoint.startsWith(QLatin1Char('/')))
            continue;
        entries.append(e);
    }
    return entries;
}

QList<Entry> read()
{
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parse(file.readAll());
}

bool isMountPoint(const QString& path)
{
    // The root is always mounted, listed or not (a chroot lists only what lies inside it).
    if (path == QLatin1String("/"))
        return true;
    const QList<Entry> entries = read();
    return std::any_of(entries.cbegin(), entries.cend(), [&path](const Entry& entry) { return entry.mountPoint == path; });
}

bool isNetwork(const Entry& entry)
{
    static const QSet<QString> types = { QStringLiteral("cifs"), QStringLiteral("smb3"), QStringLiteral("smbfs"),
        QStringLiteral("nfs"), QStringLiteral("nfs4"), QStringLiteral("ncpfs"), QStringLiteral("afs"), QStringLiteral("9p"),
        QStringLiteral("ceph"), QStringLiteral("glusterfs"), QStringLiteral("davfs"), QStringLiteral("fuse.sshfs"),
        QStringLiteral("fuse.gvfsd-fuse"), QStringLiteral("fuse.rclone"), QStringLiteral("fuse.s3fs"),
        QStringLiteral("fuse.davfs2"), QStringLiteral("lustre"), QStringLiteral("gpfs"), QStringLiteral("beegfs"),
        QStringLiteral("coda"), QStringLiteral("fuse.glusterfs"), QStringLiteral("fuse.cephfs") };
    return types.contains(entry.fsType);
}

Kind kindOf(const Entry& entry)
{
    static const QSet<QString> pseudo = { QStringLiteral("proc"), QStringLiteral("sysfs"), QStringLiteral("devtmpfs"),
        QStringLiteral("devpts"), QStringLiteral("cgroup"), QStringLiteral("cgroup2"), QStringLiteral("pstore"),
        QStringLiteral("bpf"), QStringLiteral("tracefs"), QStringLiteral("debugfs"), QStringLiteral("securityfs"),
        QStringLiteral("configfs"), QStringLiteral("fusectl"), QStringLiteral("mqueue"), QStringLiteral("hugetlbfs"),
        QStringLiteral("autofs"), QStringLiteral("binfmt_misc"), QStringLiteral("efivarfs"), QStringLiteral("nsfs"),
        QStringLiteral("rpc_pipefs"), QStringLiteral("selinuxfs"), QStringLiteral("devfs"), QStringLiteral("usbfs"),
        QStringLiteral("nfsd"), QStringLiteral("sockfs"), QStringLiteral("pipefs") };
    static const QSet<QString> memory = { QStringLiteral("tmpfs"), QStringLiteral("ramfs"), QStringLiteral("overlay"),
        QStringLiteral("squashfs"), QStringLiteral("erofs"), QStringLiteral("aufs"), QStringLiteral("unionfs") };
    if (isNetwork(entry))
        return Kind::network;
    if (pseudo.contains(entry.fsType))
        return Kind::pseudo;
    if (memory.contains(entry.fsType))
        return Kind::memory;
    // FUSE on a block device (ntfs-3g, exfat-fuse) is a disk; any other FUSE file system
    // is whatever its program makes of it, maybe a server far away.
    if (entry.fsType == QLatin1String("fuseblk"))
        return Kind::disk;
    if (entry.fsType == QLatin1String("fuse") || entry.fsType.startsWith(QLatin1String("fuse.")))
        return Kind::fuse;
    return Kind::disk;
}

bool isUserVolume(const Entry& entry, const QString& user)
{
    const QString& p = entry.mountPoint;
    // The system's own disk, whatever it is made of (a live system's overlay, say).
    if (p == QLatin1String("/"))
        return true;
    const Kind kind = kindOf(entry);
    if (kind == Kind::pseudo || kind == Kind::memory)
        return false;
    if (p == QLatin1String("/home"))
        return true;
    if (p == QLatin1String("/boot/efi"))
        return false;
    if (!user.isEmpty() && (under(p, QStringLiteral("/media/") + user) || under(p, QStringLiteral("/run/media/") + user)))
        return true;
    return under(p, QStringLiteral("/mnt"));
}

QList<Entry> userVolumes(const QList<Entry>& entries, const QString& user)
{
    // A later mount over the same point hides the earlier one.
    QHash<QString, qsizetype> last;
    for (qsizetype i = 0; i < entries.size(); ++i)
        last.insert(entries[i].mountPoint, i);
    QList<Entry> volumes;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (last.value(entries[i].mountPoint) == i && isUserVolume(entries[i], user))
            volumes.append(entries[i]);
    }
    // In a chroot the table lists only the mounts inside it, and the file system the root
    // lies on is none of them: the root is a volume all the same, first, of a kind the
    // table can't tell (its device unknown).
    if (!last.contains(QStringLiteral("/"))) {
        Entry root;
        root.mountPoint = root.root = QStringLiteral("/");
        volumes.prepend(root);
    }
    return volumes;
}

QString currentUser()
{
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER");
}
} // namespace MountTable

MountTableWatcher::MountTableWatcher(QObject* parent)
    : QObject(parent)
{
    m_fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Exception, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        // The flag stays raised until the file is read again from its start.
        char buffer[4096];
        ::lseek(m_fd, 0, SEEK_SET);
        while (::read(m_fd, buffer, sizeof buffer) > 0) { }
        emit changed();
    });
}

MountTableWatcher::~MountTableWatcher()
{
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}
