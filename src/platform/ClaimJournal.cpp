#include "ClaimJournal.h"

#include "AppPaths.h"
#include "FileOps.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
#ifndef STATX_MNT_ID
#define STATX_MNT_ID 0x00001000U
#endif
#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x00004000U
#endif

namespace
{
using Kind = ClaimJournal::Kind;
using Identity = ClaimJournal::Identity;
using Entry = ClaimJournal::Entry;

std::atomic<void (*)(ClaimJournal::Step, const QByteArray&)> g_hook { nullptr };
std::atomic<qint64> g_checkBoundMs { 5000 };

void reach(ClaimJournal::Step step, const QByteArray& path)
{
    if (auto* hook = g_hook.load(std::memory_order_relaxed))
        hook(step, path);
}

// The journal's names this process holds: its own records, from before they are made
// until they go, and the records one of its sweeps is looking at. An open-file-description
// lock already keeps every other descriptor away; the set also covers a lock the file
// system would give a second time to the same process. Never freed: a sweep's thread
// may still wait on a volume while the program ends.
struct Held {
    std::mutex lock;
    std::set<QByteArray> names;

    bool take(const QByteArray& name)
    {
        std::lock_guard guard(lock);
        return names.insert(name).second;
    }
    void give(const QByteArray& name)
    {
        std::lock_guard guard(lock);
        names.erase(name);
    }
    bool has(const QByteArray& name)
    {
        std::lock_guard guard(lock);
        return names.count(name) != 0;
    }
};

Held& held()
{
    static Held* const instance = new Held;
    return *instance;
}

constexpr char stagedPrefix[] = ".new-";
// A record under its dot name that nobody locks and that is this old was left by a process
// killed before it published it: it never had an item.
constexpr qint64 stagedAge = 60;
// A record whose volume stays away this long is given up (its items are not touched).
constexpr qint64 awayLimit = 30 * 24 * 3600;
// The records one sweep looks at; the rest wait for the next.
constexpr int recordsPerSweep = 256;
// The largest record read (a batch rename of many items names them all).
constexpr qint64 recordLimit = 64 << 20;

bool lockRecord(int fd)
{
    struct flock lock {
    };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

QByteArray bootId()
{
    static const QByteArray id = [] {
        QByteArray text;
        FileOps::readRegularFile(QByteArrayLiteral("/proc/sys/kernel/random/boot_id"), 256, &text);
        return text.trimmed();
    }();
    return id;
}

QByteArray parentOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArrayLiteral(".") : slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// File systems whose inode numbers and devices last across mounts: an item found with the
// recorded device and inode after the volume was mounted again is still that item. On the
// others (FUSE volumes, network shares) numbers may be handed out anew at each mount.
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

// ---- the record's text ------------------------------------------------------------------

const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::claim:
        return "claim";
    case Kind::hidden:
        return "hidden";
    case Kind::temporary:
        return "temporary";
    case Kind::replaced:
        return "replaced";
    case Kind::remote:
        return "remote";
    }
    return "temporary";
}

std::optional<Kind> kindNamed(const QByteArray& name)
{
    for (const Kind kind : { Kind::claim, Kind::hidden, Kind::temporary, Kind::replaced, Kind::remote }) {
        if (name == kindName(kind))
            return kind;
    }
    return std::nullopt;
}

QByteArray encoded(const QByteArray& path)
{
    return path.isEmpty() ? QByteArrayLiteral("-") : path.toPercentEncoding("/");
}

QByteArray decoded(const QByteArray& field)
{
    return field == "-" ? QByteArray() : QByteArray::fromPercentEncoding(field);
}

QByteArray identityText(const std::optional<Identity>& id)
{
    if (!id)
        return QByteArrayLiteral("-");
    return QByteArray(1, id->type) + ',' + QByteArray::number(id->device) + ',' + QByteArray::number(id->inode) + ','
        + QByteArray::number(id->changedSeconds) + ',' + QByteArray::number(id->changedNanoseconds) + ','
        + QByteArray::number(id->mount) + ',' + (id->uniqueMount ? '1' : '0') + ',' + QByteArray::number(id->fileSystem, 16) + ','
        + QByteArray::number(id->bornSeconds) + ',' + QByteArray::number(id->bornNanoseconds);
}

std::optional<Identity> identityFrom(const QByteArray& text, bool* ok)
{
    *ok = true;
    if (text == "-")
        return std::nullopt;
    const QList<QByteArray> parts = text.split(',');
    if (parts.size() != 10 || parts.at(0).size() != 1) {
        *ok = false;
        return std::nullopt;
    }
    Identity id;
    id.type = parts.at(0).at(0);
    bool good[8] = {};
    id.device = parts.at(1).toULongLong(&good[0]);
    id.inode = parts.at(2).toULongLong(&good[1]);
    id.changedSeconds = parts.at(3).toLongLong(&good[2]);
    id.changedNanoseconds = parts.at(4).toLongLong(&good[3]);
    id.mount = parts.at(5).toULongLong(&good[4]);
    id.uniqueMount = parts.at(6) == "1";
    id.fileSystem = parts.at(7).toULongLong(&good[5], 16);
    id.bornSeconds = parts.at(8).toLongLong(&good[6]);
    id.bornNanoseconds = parts.at(9).toLongLong(&good[7]);
    *ok = std::all_of(std::begin(good), std::end(good), [](bool b) { return b; });
    return id;
}

// FNV-1a: a record cut short or mixed with an older one is never read as a valid one.
QByteArray checksum(const QByteArray& text)
{
    quint64 hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        hash ^= quint8(c);
        hash *= 0x100000001b3ULL;
    }
    return QByteArray::number(hash, 16).rightJustified(16, '0');
}

// `made` and `boot` of a record written again by a sweep stay those of its maker.
QByteArray recordText(Kind kind, const QList<Entry>& entries, qint64 made = 0, const QByteArray& boot = bootId())
{
    QByteArray text = "brivel-journal 1\nkind " + QByteArray(kindName(kind)) + "\nmade "
        + QByteArray::number(made > 0 ? made : QDateTime::currentSecsSinceEpoch()) + "\npid " + QByteArray::number(::getpid())
        + "\nboot " + (boot.isEmpty() ? QByteArrayLiteral("-") : boot) + '\n';
    for (const Entry& entry : entries)
        text += "entry " + encoded(entry.path) + ' ' + encoded(entry.home) + ' ' + identityText(entry.identity) + ' '
            + encoded(entry.also) + '\n';
    return text + "end " + checksum(text) + '\n';
}

struct Parsed {
    bool valid = false;
    Kind kind = Kind::temporary;
    qint64 made = 0;
    QByteArray boot;
    QList<Entry> entries;
};

Parsed parse(const QByteArray& text)
{
    Parsed parsed;
    // The form of earlier versions: "d" or "f", the time, the claimed path. It names no
    // identity, so it proves nothing: its item can only be named.
    if (text.startsWith("d\n") || text.startsWith("f\n")) {
        const qsizetype second = text.indexOf('\n', 2);
        if (second < 0)
            return parsed;
        parsed.kind = Kind::claim;
        parsed.made = text.mid(2, second - 2).toLongLong();
        parsed.entries.append({ text.mid(second + 1), {}, std::nullopt, {} });
        parsed.valid = !parsed.entries.first().path.isEmpty();
        return parsed;
    }
    const qsizetype endAt = text.lastIndexOf("end ");
    if (!text.startsWith("brivel-journal 1\n") || endAt < 0 || (endAt > 0 && text.at(endAt - 1) != '\n')
        || text.mid(endAt + 4).trimmed() != checksum(text.left(endAt)))
        return parsed;
    bool kindSeen = false;
    for (const QByteArray& line : text.left(endAt).split('\n')) {
        const qsizetype space = line.indexOf(' ');
        const QByteArray key = line.left(space);
        const QByteArray value = space < 0 ? QByteArray() : line.mid(space + 1);
        if (key == "kind") {
            const std::optional<Kind> kind = kindNamed(value);
            if (!kind)
                return parsed;
            parsed.kind = *kind;
            kindSeen = true;
        } else if (key == "made") {
            parsed.made = value.toLongLong();
        } else if (key == "boot") {
            parsed.boot = value == "-" ? QByteArray() : value;
        } else if (key == "entry") {
            const QList<QByteArray> fields = value.split(' ');
            bool ok = false;
            if (fields.size() != 4)
                return parsed;
            Entry entry { decoded(fields.at(0)), decoded(fields.at(1)), identityFrom(fields.at(2), &ok), decoded(fields.at(3)) };
            if (!ok || entry.path.isEmpty())
                return parsed;
            parsed.entries.append(entry);
        }
    }
    parsed.valid = kindSeen && !parsed.entries.isEmpty();
    return parsed;
}

// Writes `text` into a new file of the journal under its dot name, locks it, flushes it when
// asked, and gives it the name `name`, replacing the record of that name (which the caller
// holds) when `replacing`. Returns the locked descriptor, or -1 with errno set.
int publish(const QByteArray& folder, const QByteArray& name, const QByteArray& text, bool durable, bool replacing)
{
    const QByteArray staged = folder + '/' + stagedPrefix + FileOps::randomTag();
    const QByteArray stagedName = staged.mid(folder.size() + 1);
    held().take(stagedName);
    const int fd = ::open(staged.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        held().give(stagedName);
        errno = error;
        return -1;
    }
    reach(ClaimJournal::Step::created, staged);
    auto fail = [&](int error) {
        ::unlink(staged.constData());
        ::close(fd);
        held().give(stagedName);
        errno = error;
        return -1;
    };
    // A failed lock gives the record up: without it, a sweep could take the record for a
    // dead process's.
    if (!lockRecord(fd))
        return fail(errno == EAGAIN || errno == EACCES ? EAGAIN : errno);
    for (qsizetype done = 0; done < text.size();) {
        const ssize_t n = ::pwrite(fd, text.constData() + done, size_t(text.size() - done), done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(n < 0 ? errno : EIO);
        done += n;
    }
    if (durable && ::fdatasync(fd) != 0)
        return fail(errno);
    const QByteArray target = folder + '/' + name;
    int placed = 0;
    if (replacing) {
        placed = ::rename(staged.constData(), target.constData()) == 0 ? 0 : errno;
    } else if (::syscall(SYS_renameat2, AT_FDCWD, staged.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) != 0) {
        placed = errno;
        if (placed == EINVAL || placed == ENOSYS) // a data folder on a volume without it
            placed = ::link(staged.constData(), target.constData()) == 0 ? (::unlink(staged.constData()), 0) : errno;
    }
    if (placed != 0)
        return fail(placed);
    held().give(stagedName);
    return fd;
}

} // namespace

// ---- identity ---------------------------------------------------------------------------

std::optional<Identity> ClaimJournal::identityOf(const QByteArray& path)
{
    struct statx st {
    };
    if (::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
            STATX_BASIC_STATS | STATX_BTIME | STATX_MNT_ID | STATX_MNT_ID_UNIQUE, &st)
        != 0)
        return std::nullopt;
    Identity id;
    const mode_t mode = st.stx_mode;
    id.type = S_ISDIR(mode) ? 'd' : S_ISREG(mode) ? 'f' : S_ISLNK(mode) ? 'l' : 'o';
    id.device = quint64(makedev(st.stx_dev_major, st.stx_dev_minor)); // as st_dev gives it
    id.inode = st.stx_ino;
    id.changedSeconds = st.stx_ctime.tv_sec;
    id.changedNanoseconds = st.stx_ctime.tv_nsec;
    if (st.stx_mask & STATX_BTIME) {
        id.bornSeconds = st.stx_btime.tv_sec;
        id.bornNanoseconds = st.stx_btime.tv_nsec;
    }
    if (st.stx_mask & (STATX_MNT_ID | STATX_MNT_ID_UNIQUE)) {
        id.mount = st.stx_mnt_id;
        id.uniqueMount = (st.stx_mask & STATX_MNT_ID_UNIQUE) != 0;
    }
    struct statfs fs {
    };
    if (::statfs(parentOf(path).constData(), &fs) == 0)
        id.fileSystem = quint64(quint32(fs.f_type));
    return id;
}

bool ClaimJournal::sameItem(const Identity& a, const Identity& b)
{
    const bool bothBorn = (a.bornSeconds || a.bornNanoseconds) && (b.bornSeconds || b.bornNanoseconds);
    return a.type == b.type && a.device == b.device && a.inode == b.inode
        && (!bothBorn || (a.bornSeconds == b.bornSeconds && a.bornNanoseconds == b.bornNanoseconds));
}

QByteArray ClaimJournal::folder()
{
    const QByteArray journal = QFile::encodeName(AppPaths::dataDir()) + "/claims";
    if (::mkdir(journal.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    return journal;
}

// ---- records ----------------------------------------------------------------------------

ClaimJournal::Record::Record(Record&& other) noexcept
{
    *this = std::move(other);
}

ClaimJournal::Record& ClaimJournal::Record::operator=(Record&& other) noexcept
{
    if (this != &other) {
        drop();
        m_kind = other.m_kind;
        m_entries = std::move(other.m_entries);
        m_path = std::move(other.m_path);
        m_name = std::move(other.m_name);
        m_fd = std::exchange(other.m_fd, -1);
        m_durable = other.m_durable;
    }
    return *this;
}

ClaimJournal::Record::~Record()
{
    drop();
}

int ClaimJournal::Record::open(Kind kind, QList<Entry> entries, bool durable)
{
    drop();
    const QByteArray journal = folder();
    if (journal.isEmpty())
        return errno ? errno : ENOENT;
    m_kind = kind;
    m_entries = std::move(entries);
    m_durable = durable;
    const QByteArray text = recordText(m_kind, m_entries);
    int error = EEXIST;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray name = FileOps::randomTag();
        held().take(name);
        const int fd = publish(journal, name, text, durable, false);
        if (fd >= 0) {
            m_name = name;
            m_path = journal + '/' + name;
            m_fd = fd;
            reach(Step::published, m_path);
            return 0;
        }
        error = errno;
        held().give(name);
        // A name taken or a lock refused (a sweep took a dot name it thought left over): another name.
        if (error != EEXIST && error != EAGAIN && error != ENOENT)
            break;
    }
    m_entries.clear();
    return error;
}

int ClaimJournal::Record::write()
{
    if (m_fd < 0)
        return EBADF;
    // A new locked file takes the record's name in one step: the record is never seen half
    // written, and never unlocked.
    const QByteArray journal = m_path.left(m_path.size() - m_name.size() - 1);
    const int fd = publish(journal, m_name, recordText(m_kind, m_entries), m_durable, true);
    if (fd < 0)
        return errno;
    ::close(std::exchange(m_fd, fd));
    return 0;
}

int ClaimJournal::Record::setIdentity(qsizetype index, const std::optional<Identity>& identity)
{
    if (index < 0 || index >= m_entries.size())
        return EINVAL;
    m_entries[index].identity = identity;
    return write();
}

int ClaimJournal::Record::setEntry(qsizetype index, const Entry& entry)
{
    if (index < 0 || index >= m_entries.size())
        return EINVAL;
    m_entries[index] = entry;
    return write();
}

int ClaimJournal::Record::rewrite(Kind kind, QList<Entry> entries)
{
    m_kind = kind;
    m_entries = std::move(entries);
    return write();
}

void ClaimJournal::Record::drop()
{
    if (m_fd < 0)
        return;
    ::unlink(m_path.constData()); // while still locked: no sweep can have it meanwhile
    ::close(m_fd);
    m_fd = -1;
    held().give(m_name);
    m_entries.clear();
}

void ClaimJournal::Record::leave()
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
    held().give(m_name);
    m_entries.clear();
}

// ---- sweeps -----------------------------------------------------------------------------

namespace
{
QString shown(const QByteArray& path)
{
    return FileOps::displayName(path.mid(path.lastIndexOf('/') + 1));
}

// Why an item was left, in Italian.
QString doubtText(Kind kind, const QByteArray& home)
{
    switch (kind) {
    case Kind::claim:
        return QStringLiteral("elemento vuoto con cui Brivel teneva il nome durante un'operazione interrotta: non è stato "
                              "rimosso perché non si può provare che sia ancora quello.");
    case Kind::hidden:
        return QStringLiteral("potrebbe essere «%1», messo da parte con un nome nascosto durante un'operazione interrotta: "
                              "non è stato rimesso a posto perché non si può provare che sia ancora quell'elemento.")
            .arg(shown(home));
    case Kind::replaced:
        return QStringLiteral("è il vecchio «%1», sostituito durante un'operazione interrotta prima che andasse nel Cestino.")
            .arg(shown(home));
    case Kind::remote:
        return QStringLiteral("file temporaneo lasciato sul server da un trasferimento interrotto.");
    case Kind::temporary:
        break;
    }
    return QStringLiteral("copia temporanea di un'operazione interrotta: non è stata rimossa perché non si può provare che "
                          "sia ancora quella creata da Brivel.");
}

// What a sweep's look at one record came to.
struct Outcome {
    int removed = 0;
    int putBack = 0;
    bool keep = false; // the record waits for a later sweep
    QList<ClaimJournal::Left> left;
    QList<Entry> waiting; // its entries that wait
};

// A record a sweep has locked.
struct Locked {
    QByteArray name;
    QByteArray path;
    int fd = -1;
    Parsed record;
};

// Whether the item `now` may be judged by the inode the record gives for it: on the same
// mount, or on a file system whose inode numbers last across mounts.
bool sameMount(const Identity& recorded, const Identity& now, const QByteArray& boot)
{
    if (recorded.mount != 0 && now.mount != 0 && !boot.isEmpty() && boot == bootId() && recorded.uniqueMount == now.uniqueMount
        && recorded.mount == now.mount)
        return true;
    return keepsInodesAcrossMounts(recorded.fileSystem) && recorded.fileSystem == now.fileSystem;
}

bool sameChange(const Identity& a, const Identity& b)
{
    return a.changedSeconds == b.changedSeconds && a.changedNanoseconds == b.changedNanoseconds;
}

bool isEmptyFolder(const QByteArray& path)
{
    DIR* dir = ::opendir(path.constData());
    if (!dir)
        return false;
    bool empty = true;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

bool isEmptyItem(const QByteArray& path, char type)
{
    if (type == 'd')
        return isEmptyFolder(path);
    struct stat st {
    };
    return ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

enum class Verdict { done, wait, act, left };

// Looks at one entry and acts on it when it is provably the item recorded. `stop` says the
// sweep no longer waits for this record: nothing more is done then. `quiet`: only a claim
// or a temporary that can be released is acted on; nothing is named and doubtful entries
// wait for a sweep.
Verdict settle(const Parsed& record, const Entry& entry, Outcome& out, const std::function<bool()>& stop, bool quiet = false)
{
    reach(ClaimJournal::Step::checking, entry.path);
    if (stop())
        return Verdict::wait;
    if (record.kind == Kind::remote) {
        if (quiet)
            return Verdict::wait;
        out.left.append({ entry.path, doubtText(Kind::remote, entry.home) });
        return Verdict::left;
    }
    auto name = [&](const QString& reason) {
        if (quiet)
            return Verdict::wait;
        out.left.append({ entry.path, reason });
        return Verdict::left;
    };
    const std::optional<Identity> now = ClaimJournal::identityOf(entry.path);
    const int lookError = errno;
    if (stop())
        return Verdict::wait;
    if (!now) {
        if (lookError != ENOENT && lookError != ENOTDIR)
            return Verdict::wait; // the volume answers with a fault: later
        // Gone: used, put back or removed already, unless the volume itself is away.
        struct stat folder {
        };
        const bool folderHere = ::stat(parentOf(entry.path).constData(), &folder) == 0 && S_ISDIR(folder.st_mode);
        if (stop())
            return Verdict::wait;
        if (folderHere && (!entry.identity || quint64(folder.st_dev) == entry.identity->device))
            return Verdict::done;
        const bool tooOld = record.made > 0 && QDateTime::currentSecsSinceEpoch() - record.made > awayLimit;
        return tooOld ? Verdict::done : Verdict::wait;
    }
    if (record.kind == Kind::replaced)
        return name(doubtText(Kind::replaced, entry.home));
    if (!entry.identity)
        return name(doubtText(record.kind, entry.home));
    const Identity& was = *entry.identity;
    if (!sameMount(was, *now, record.boot))
        return name(doubtText(record.kind, entry.home));
    if (!ClaimJournal::sameItem(was, *now)) {
        // On the same mount another item has the name: ours is gone. Only an item of the
        // user's moved aside is worth a word: where it went is not known.
        return record.kind == Kind::hidden ? name(doubtText(Kind::hidden, entry.home)) : Verdict::done;
    }
    if (record.kind == Kind::claim) {
        if (!sameChange(was, *now))
            return name(doubtText(Kind::claim, entry.home));
        if (!isEmptyItem(entry.path, now->type))
            return name(QStringLiteral("elemento con cui Brivel teneva il nome durante un'operazione interrotta: ora "
                                       "contiene qualcosa, quindi è rimasto."));
    }
    // Checked again right before acting: still the very item.
    const std::optional<Identity> again = ClaimJournal::identityOf(entry.path);
    if (stop())
        return Verdict::wait;
    if (!again || !ClaimJournal::sameItem(*again, was) || (record.kind == Kind::claim && !sameChange(*again, was)))
        return quiet ? Verdict::wait : Verdict::done;
    switch (record.kind) {
    case Kind::claim: {
        const int result = was.type == 'd' ? ::rmdir(entry.path.constData()) : ::unlink(entry.path.constData());
        if (result == 0) {
            ++out.removed;
            return Verdict::act;
        }
        return name(QStringLiteral("elemento vuoto con cui Brivel teneva il nome durante un'operazione interrotta: "
                                   "impossibile rimuoverlo: %1")
                        .arg(FileOps::errorText(errno)));
    }
    case Kind::temporary: {
        if (was.type == 'd')
            FileOps::removeTree(entry.path);
        else
            ::unlink(entry.path.constData());
        if (!FileOps::entryExists(entry.path)) {
            ++out.removed;
            return Verdict::act;
        }
        return name(QStringLiteral("copia temporanea di un'operazione interrotta: impossibile rimuoverla del tutto."));
    }
    case Kind::hidden: {
        if (quiet)
            return Verdict::wait;
        int result = entry.home.isEmpty() ? EINVAL : FileOps::renameNoReplace(entry.path, entry.home);
        if (result == EEXIST && !entry.also.isEmpty())
            result = FileOps::renameNoReplace(entry.path, entry.also);
        if (result == 0) {
            ++out.putBack;
            return Verdict::act;
        }
        const QString why = result == EEXIST ? QStringLiteral("il nome è occupato.") : FileOps::errorText(result);
        return name(QStringLiteral("è «%1», messo da parte con un nome nascosto durante un'operazione interrotta: non è "
                                   "stato rimesso a posto: %2")
                        .arg(shown(entry.home), why));
    }
    case Kind::replaced:
    case Kind::remote:
        break;
    }
    return Verdict::done;
}

Outcome settleRecord(const Parsed& record, const std::function<bool()>& stop)
{
    Outcome out;
    for (const Entry& entry : record.entries) {
        if (settle(record, entry, out, stop) == Verdict::wait) {
            out.keep = true;
            out.waiting.append(entry);
        }
    }
    return out;
}

// Opens and locks the record `name` unless a live process holds it; marks it held by this
// process. None when it is not to be looked at now.
std::optional<Locked> lockAndRead(const QByteArray& journal, const QByteArray& name)
{
    if (!held().take(name))
        return std::nullopt;
    Locked locked { name, journal + '/' + name, -1, {} };
    locked.fd = ::open(locked.path.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {
    };
    // Locked, and still the record of that name: one a sweep has just done with is gone.
    if (locked.fd < 0 || ::fstat(locked.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > recordLimit
        || !lockRecord(locked.fd) || ::fstat(locked.fd, &st) != 0 || st.st_nlink == 0) {
        if (locked.fd >= 0)
            ::close(locked.fd);
        held().give(name);
        return std::nullopt;
    }
    QByteArray text(qsizetype(st.st_size), '\0');
    qsizetype got = 0;
    while (got < text.size()) {
        const ssize_t n = ::pread(locked.fd, text.data() + got, size_t(text.size() - got), got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    text.truncate(got);
    locked.record = parse(text);
    return locked;
}

void release(Locked& locked)
{
    ::close(locked.fd);
    held().give(locked.name);
}

// The records of the journal, its dot names apart.
void listJournal(const QByteArray& journal, std::vector<QByteArray>* records, std::vector<QByteArray>* staged)
{
    DIR* dir = ::opendir(journal.constData());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.startsWith(stagedPrefix))
            staged->push_back(name);
        else if (!name.startsWith('.'))
            records->push_back(name);
    }
    ::closedir(dir);
    std::sort(records->begin(), records->end());
}

std::vector<QByteArray> recordNames(const QByteArray& journal)
{
    std::vector<QByteArray> names;
    std::vector<QByteArray> staged;
    listJournal(journal, &names, &staged);
    return names;
}

// One record looked at on a thread of its own, so that a volume that does not answer holds
// up only its own record.
struct Task {
    Locked locked;
    std::atomic<bool> abandoned { false };
    bool finished = false;
    Outcome outcome;
};

struct Phase {
    std::mutex lock;
    std::condition_variable ended;
    int running = 0;
};

void finish(Task& task)
{
    Locked& locked = task.locked;
    if (!task.abandoned.load() && !task.outcome.keep) {
        ::unlink(locked.path.constData());
    } else if (!task.abandoned.load() && task.outcome.waiting.size() != locked.record.entries.size()) {
        // Only what waits stays in the record: what was done or named is not told again.
        const QByteArray journal = locked.path.left(locked.path.size() - locked.name.size() - 1);
        const Parsed& record = locked.record;
        const int fd
            = publish(journal, locked.name, recordText(record.kind, task.outcome.waiting, record.made, record.boot), true, true);
        if (fd >= 0)
            ::close(fd);
    }
    release(locked);
}

// Looks at the records, each on a thread of its own, and waits for them at most `bound`.
void runPhase(std::vector<Locked> records, ClaimJournal::Report& report)
{
    if (records.empty())
        return;
    auto phase = std::make_shared<Phase>();
    std::vector<std::shared_ptr<Task>> tasks;
    for (Locked& locked : records) {
        auto task = std::make_shared<Task>();
        task->locked = std::move(locked);
        tasks.push_back(task);
        {
            std::lock_guard guard(phase->lock);
            ++phase->running;
        }
        std::thread([task, phase] {
            task->outcome = settleRecord(task->locked.record, [&task] { return task->abandoned.load(); });
            finish(*task);
            std::lock_guard guard(phase->lock);
            task->finished = true;
            --phase->running;
            phase->ended.notify_all();
        }).detach();
    }
    std::unique_lock guard(phase->lock);
    phase->ended.wait_for(guard, std::chrono::milliseconds(g_checkBoundMs.load()), [&phase] { return phase->running == 0; });
    for (const std::shared_ptr<Task>& task : tasks) {
        if (!task->finished) {
            task->abandoned.store(true);
            ++report.waiting;
            continue;
        }
        report.removed += task->outcome.removed;
        report.putBack += task->outcome.putBack;
        report.left += task->outcome.left;
        if (task->outcome.keep)
            ++report.waiting;
    }
}

struct Background {
    std::mutex lock;
    bool running = false;
    std::vector<std::function<void(const ClaimJournal::Report&)>> waiting;
};

Background& background()
{
    static Background* const instance = new Background;
    return *instance;
}
} // namespace

ClaimJournal::Report ClaimJournal::sweep()
{
    Report report;
    const QByteArray journal = folder();
    if (journal.isEmpty())
        return report;
    std::vector<QByteArray> names;
    std::vector<QByteArray> staged;
    listJournal(journal, &names, &staged);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (const QByteArray& name : staged) {
        if (!held().take(name))
            continue;
        const QByteArray path = journal + '/' + name;
        const int fd = ::open(path.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st {
        };
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && now - st.st_mtim.tv_sec > stagedAge && lockRecord(fd))
            ::unlink(path.constData());
        if (fd >= 0)
            ::close(fd);
        held().give(name);
    }
    // Claims first: a claim may stand where an item under a hidden name goes back to.
    std::vector<Locked> claims;
    std::vector<Locked> others;
    int taken = 0;
    for (const QByteArray& name : names) {
        if (taken >= recordsPerSweep)
            break;
        std::optional<Locked> locked = lockAndRead(journal, name);
        if (!locked)
            continue;
        ++taken;
        if (!locked->record.valid) {
            // Damaged: it proves nothing and names nothing that can be trusted.
            ::unlink(locked->path.constData());
            release(*locked);
            continue;
        }
        (locked->record.kind == Kind::claim ? claims : others).push_back(std::move(*locked));
    }
    runPhase(std::move(claims), report);
    runPhase(std::move(others), report);
    return report;
}

void ClaimJournal::sweepInBackground(std::function<void(const Report&)> done)
{
    Background& state = background();
    {
        std::lock_guard guard(state.lock);
        state.waiting.push_back(std::move(done));
        if (state.running)
            return;
        state.running = true;
    }
    std::thread([&state] {
        for (;;) {
            std::vector<std::function<void(const Report&)>> callers;
            {
                std::lock_guard guard(state.lock);
                if (state.waiting.empty()) {
                    state.running = false;
                    return;
                }
                callers.swap(state.waiting);
            }
            const Report report = sweep();
            for (const auto& caller : callers) {
                if (caller)
                    caller(report);
            }
        }
    }).detach();
}

bool ClaimJournal::releaseStaleAt(const QByteArray& given)
{
    const QByteArray path = FileOps::cleanPath(given);
    const QByteArray journal = folder();
    if (journal.isEmpty() || path.isEmpty())
        return false;
    for (const QByteArray& name : recordNames(journal)) {
        std::optional<Locked> locked = lockAndRead(journal, name);
        if (!locked)
            continue;
        const Parsed& record = locked->record;
        if (!record.valid || (record.kind != Kind::claim && record.kind != Kind::temporary)) {
            release(*locked);
            continue;
        }
        bool released = false;
        bool all = true;
        Outcome out;
        for (const Entry& entry : record.entries) {
            if (FileOps::cleanPath(entry.path) != path) {
                all = false;
                continue;
            }
            const Verdict verdict = settle(
                record, entry, out, [] { return false; }, true);
            released = released || verdict == Verdict::act || verdict == Verdict::done;
            all = all && (verdict == Verdict::act || verdict == Verdict::done);
        }
        if (released && all)
            ::unlink(locked->path.constData());
        release(*locked);
    }
    return !FileOps::entryExists(path);
}

bool ClaimJournal::heldAt(const QByteArray& given)
{
    const QByteArray path = FileOps::cleanPath(given);
    const QByteArray journal = folder();
    if (journal.isEmpty() || path.isEmpty())
        return false;
    for (const QByteArray& name : recordNames(journal)) {
        const QByteArray recordPath = journal + '/' + name;
        const int fd = ::open(recordPath.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Held by this process, or locked by another: its maker lives.
        bool live = held().has(name);
        if (!live && lockRecord(fd)) {
            ::close(fd);
            continue;
        }
        QByteArray text;
        struct stat st {
        };
        if (::fstat(fd, &st) == 0 && st.st_size <= recordLimit) {
            text.resize(qsizetype(st.st_size));
            const ssize_t got = ::pread(fd, text.data(), size_t(text.size()), 0);
            text.truncate(std::max<ssize_t>(got, 0));
        }
        ::close(fd);
        for (const Entry& entry : parse(text).entries) {
            if (FileOps::cleanPath(entry.path) == path)
                return true;
        }
    }
    return false;
}

void ClaimJournal::setHook(void (*hook)(Step step, const QByteArray& path))
{
    g_hook.store(hook, std::memory_order_relaxed);
}

void ClaimJournal::setCheckBound(std::chrono::milliseconds bound)
{
    g_checkBoundMs.store(bound.count());
}
