/*
 * Keeps one temporary file or folder tied to a journal record from before it is made until it is
 * kept or removed. The constructors open the record, makeFile(), makeFolder() or made() then note
 * the identity of what stands there, and discard() removes the item only if its name still leads
 * to that identity. An empty m_path is the shared sign that nothing is held: release(),
 * takeRecord(), a move and discard() itself leave it so, which makes the destructor's discard() do
 * nothing. The static remove() and removeIn() do the checked deletion without needing an object.
 */
#include "OwnTemporary.h"

#include "FileOps.h"
#include "UniqueFd.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace
{
// Null means no hook. removeIn() reads it once for each folder it removes.
std::atomic<void (*)(const QByteArray&)> g_hook { nullptr };

bool sameAs(const struct stat& st, const ItemIdentity& made)
{
    return ItemIdentity::of(st).isSameItem(made);
}
} // namespace

// m_name is cut from m_path, not from the argument already moved away, so m_path must stay
// declared first. "/a/b.tmp" gives "b.tmp"; a path without a slash gives -1 + 1 = 0, the whole of
// it.
OwnTemporary::OwnTemporary(QByteArray path)
    : m_path(std::move(path))
    , m_name(m_path.mid(m_path.lastIndexOf('/') + 1))
{
    // The identity is still empty here; setIdentity(0, …) fills this single entry once the item
    // stands.
    m_record.open(ClaimJournal::Kind::temporary, { { m_path, {}, std::nullopt, {}, std::nullopt } }, false);
}

// The folder's descriptor is duplicated, so the caller may close its own at any time.
OwnTemporary::OwnTemporary(int folder, const QByteArray& folderPath, const QByteArray& name)
    : m_path(FileOps::joinedPath(folderPath, name))
    , m_name(name)
    , m_folder(::fcntl(folder, F_DUPFD_CLOEXEC, 0))
{
    // Without a descriptor of its own it could reach its folder only by the path: it is
    // never made then.
    if (!m_folder.isOpen()) {
        // Kept for makeFile() and makeFolder(), which return it when the path is empty.
        m_unusable = errno;
        m_path.clear();
        m_name.clear();
        return;
    }
    m_record.open(ClaimJournal::Kind::temporary, { { m_path, {}, std::nullopt, {}, std::nullopt } }, false);
}

// A moved optional would still hold a value, hence the exchanges: the source ends with no path and
// no identity, and making anything with it gives EINVAL.
OwnTemporary::OwnTemporary(OwnTemporary&& other) noexcept
    : m_path(std::exchange(other.m_path, {}))
    , m_name(std::exchange(other.m_name, {}))
    , m_folder(std::move(other.m_folder))
    , m_made(std::exchange(other.m_made, std::nullopt))
    , m_record(std::move(other.m_record))
    , m_unusable(std::exchange(other.m_unusable, EINVAL))
{
}

OwnTemporary& OwnTemporary::operator=(OwnTemporary&& other) noexcept
{
    if (this != &other) {
        // The item held so far goes first, while its path, folder and record are still here.
        // Without the self-check above, assigning an object to itself would delete its item.
        discard();
        m_path = std::exchange(other.m_path, {});
        m_name = std::exchange(other.m_name, {});
        m_folder = std::move(other.m_folder);
        m_made = std::exchange(other.m_made, std::nullopt);
        m_record = std::move(other.m_record);
        m_unusable = std::exchange(other.m_unusable, EINVAL);
    }
    return *this;
}

OwnTemporary::~OwnTemporary()
{
    discard();
}

int OwnTemporary::makeFile(int mode, int* fd)
{
    if (m_path.isEmpty())
        return m_unusable;
    // O_EXCL makes a taken name fail with EEXIST, even when it is a dangling link.
    const int made = ::openat(at(), entry().constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (made < 0)
        return refused(errno);
    // The descriptor tells what was made, whatever took the name since.
    m_made = ItemIdentity::of(made);
    if (!m_made) {
        // Saved before close() and unlinkat() can overwrite errno. *fd is not set on this way out.
        const int error = errno;
        ::close(made);
        ::unlinkat(at(), entry().constData(), 0);
        return error;
    }
    if (m_record.isOpen())
        m_record.setIdentity(0, m_made);
    *fd = made;
    return 0;
}

int OwnTemporary::makeFolder(int mode)
{
    if (m_path.isEmpty())
        return m_unusable;
    if (::mkdirat(at(), entry().constData(), mode) != 0)
        return refused(errno);
    // mkdirat() gives no descriptor, so the identity is read back through the name.
    return made() ? 0 : EIO;
}

// Other errors keep the record open; discard() settles it later by looking at the name.
int OwnTemporary::refused(int error)
{
    // Whatever has the name is not ours: the record must never name it.
    if (error == EEXIST)
        m_record.drop();
    return error;
}

bool OwnTemporary::made()
{
    // Replaces any earlier identity, also with none when nothing is found; the record then keeps
    // what it had.
    m_made = m_folder.isOpen() ? ItemIdentity::of(m_folder.get(), m_name) : ItemIdentity::of(m_path);
    if (m_made && m_record.isOpen())
        m_record.setIdentity(0, m_made);
    return m_made.has_value();
}

// A link now under the name is itself compared, not its target. Any failure to look counts as no.
bool OwnTemporary::isStillOurs() const
{
    struct stat now {
    };
    return m_made && ::fstatat(at(), entry().constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 && sameAs(now, *m_made);
}

void OwnTemporary::release()
{
    m_made.reset();
    m_path.clear();
    m_name.clear();
    m_folder.reset();
    m_record.drop();
}

// With the path cleared, the destructor touches neither the item nor the record handed over.
ClaimJournal::Record OwnTemporary::takeRecord()
{
    m_made.reset();
    m_path.clear();
    m_name.clear();
    m_folder.reset();
    return std::move(m_record);
}

void OwnTemporary::discard()
{
    if (m_path.isEmpty())
        return;
    // True only when the name is known to be free; another item found under it leaves this false.
    bool gone = false;
    if (m_made) {
        gone = m_folder.isOpen() ? removeIn(m_folder.get(), m_name, *m_made, m_path) : remove(m_path, *m_made);
    } else {
        // Made by a tool that was stopped before it was seen: a sweep judges it.
        struct stat named {
        };
        // An error other than ENOENT, such as EACCES, doesn't prove absence, so the record stays.
        gone = ::fstatat(at(), entry().constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    }
    if (gone)
        m_record.drop();
    else
        m_record.leave(); // a later sweep removes it if it is still ours, or names it
    m_made.reset();
    m_path.clear();
    m_name.clear();
    m_folder.reset();
}

bool OwnTemporary::remove(const QByteArray& path, const ItemIdentity& made)
{
    // If the parent can't be opened, nothing is removed and the result only tells whether the
    // entry is absent.
    const UniqueFd parent(::open(FileOps::folderPath(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.isOpen())
        return !FileOps::entryExists(path);
    return removeIn(parent.get(), path.mid(path.lastIndexOf('/') + 1), made, path);
}

bool OwnTemporary::removeIn(int parent, const QByteArray& name, const ItemIdentity& made, const QByteArray& path)
{
    struct stat named {
    };
    // Already absent counts as success, any other error as failure.
    if (::fstatat(parent, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!sameAs(named, made))
        return false;
    if (S_ISDIR(named.st_mode)) {
        const UniqueFd folder(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat opened {
        };
        // The name may have changed hands between the look and the open, so the opened folder is
        // compared again before its contents go.
        if (!folder.isOpen() || ::fstat(folder.get(), &opened) != 0 || !sameAs(opened, made))
            return false;
        if (auto* hook = g_hook.load(std::memory_order_relaxed))
            hook(path);
        // What it holds, reached through the folder checked.
        QList<QByteArray> entries;
        FileOps::namesIn(folder.get(), &entries);
        for (const QByteArray& entry : std::as_const(entries))
            FileOps::removeTreeAt(folder.get(), entry.constData());
        // The folder itself only while its name still leads to it (and rmdir never takes a
        // folder that holds anything).
        if (::fstatat(parent, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameAs(named, made))
            ::unlinkat(parent, name.constData(), AT_REMOVEDIR);
    } else {
        ::unlinkat(parent, name.constData(), 0);
    }
    // The answer comes from a fresh look, not from unlinkat(): a folder that still holds
    // something, or a new item under the name, gives false.
    return ::fstatat(parent, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

void OwnTemporary::setHook(void (*hook)(const QByteArray& path))
{
    // Null switches the hook off. Relaxed order is enough, as the pointer publishes no other data.
    g_hook.store(hook, std::memory_order_relaxed);
}
