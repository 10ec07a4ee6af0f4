/*
 * Records the identity of what stands in a folder tree and later removes only what still matches
 * it. walk() fills a Record through walkInto(), serialize() and parse() carry it to text and back,
 * and sweep() goes down the tree again with sweepInto(), comparing what it finds with the Record.
 * Below the top folder, entries are reached through the descriptor of their parent and never
 * through a link, so renaming a folder higher up doesn't lead the work elsewhere. Contents go
 * before their folder, since a folder can be removed only when empty.
 */
#include "MadeFiles.h"

#include "platform/FileOps.h"
#include "platform/UniqueFd.h"

#include <QList>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// parse() refuses bytes that don't start with this exact text, so changing it makes records stored
// before unreadable.
const QByteArray header = QByteArrayLiteral("brivel-made 1\n");

// One hook shared by all threads without a lock: set it only while no sweep or removal runs.
std::function<void(const QByteArray&)>& sweepHook()
{
    static std::function<void(const QByteArray&)> hook;
    return hook;
}

// Widened before multiplying, so the product is 64-bit: 2 s and 5 ns give 2000000005.
qint64 nanoseconds(const struct timespec& time)
{
    return qint64(time.tv_sec) * 1000000000 + qint64(time.tv_nsec);
}

// Sockets, pipes and devices give none, so a walk leaves them out and a sweep keeps them.
std::optional<MadeFiles::Item> itemOf(const struct stat& st)
{
    MadeFiles::Item item;
    if (S_ISREG(st.st_mode))
        item.type = 'f';
    else if (S_ISDIR(st.st_mode))
        item.type = 'd';
    else if (S_ISLNK(st.st_mode))
        item.type = 'l';
    else
        return std::nullopt;
    item.device = quint64(st.st_dev);
    item.inode = quint64(st.st_ino);
    // The size a file system reports for a folder can move with its entries, so it is left at 0.
    item.size = item.type == 'd' ? 0 : qint64(st.st_size);
    item.modifiedNs = nanoseconds(st.st_mtim);
    item.changedNs = nanoseconds(st.st_ctim);
    return item;
}

// Times are left out on purpose: opening up a folder's mode moves its change time, and it must
// still count as the same one.
bool sameObject(const MadeFiles::Item& a, const MadeFiles::Item& b)
{
    return a.type == b.type && a.device == b.device && a.inode == b.inode;
}

// The names in the folder open as `folder`, sorted; none when it can't be read whole.
std::optional<QList<QByteArray>> namesIn(int folder)
{
    QList<QByteArray> names;
    if (FileOps::namesIn(folder, &names) != 0)
        return std::nullopt;
    std::sort(names.begin(), names.end()); // what stays is named in a steady order
    return names;
}

// Opens the folder `name` of `parent` for reading, only when it is still the item `expected`;
// -1 otherwise. A folder of ours that its owner may not read, search or write (an archive's
// entry can be so) is opened up first: it can't be emptied otherwise.
int openOwnFolder(int parent, const char* name, const MadeFiles::Item& expected)
{
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) {
        // Not readable: reach the very folder without reading it, then open it up.
        const UniqueFd path(::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {
        };
        const std::optional<MadeFiles::Item> seen = path.get() >= 0 && ::fstat(path.get(), &st) == 0 ? itemOf(st) : std::nullopt;
        if (!seen || !sameObject(*seen, expected))
            return -1;
        // fchmod() refuses an O_PATH descriptor, but its /proc entry leads to the very folder just
        // checked, whatever stands under the name by now. When the chmod fails, so does the second
        // open, and the result is -1.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(path.get());
        ::chmod(self.constData(), (st.st_mode & 07777) | S_IRWXU);
        fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0)
        return -1;
    struct stat st {
    };
    // Checked on the descriptor, not the name: another folder may have taken the name since the
    // caller judged it.
    const std::optional<MadeFiles::Item> opened = ::fstat(fd, &st) == 0 ? itemOf(st) : std::nullopt;
    if (!opened || !sameObject(*opened, expected)) {
        ::close(fd);
        return -1;
    }
    // Readable, but entries can't be removed without write and search permission: 0555 becomes
    // 0755 here.
    if ((st.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmod(fd, (st.st_mode & 07777) | S_IRWXU);
    return fd;
}

// Adds each item before going into it and stops at the first folder that can't be read; walk()
// then drops the partial record.
bool walkInto(int folder, const QByteArray& prefix, MadeFiles::Record& record)
{
    const std::optional<QList<QByteArray>> names = namesIn(folder);
    if (!names)
        return false;
    for (const QByteArray& name : *names) {
        const std::optional<MadeFiles::Item> item = MadeFiles::identify(folder, name.constData());
        if (!item)
            continue; // never made by an extraction, never taken by a purge
        const QByteArray path = FileOps::joinedPath(prefix, name);
        record.insert(path, *item);
        if (item->type != 'd')
            continue;
        const UniqueFd inner(::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (inner.get() < 0 || !walkInto(inner.get(), path, record))
            return false;
    }
    return true;
}

// True only when every entry seen here was removed, which tells the caller that it may try to
// remove this folder too.
bool sweepInto(
    int folder, const QByteArray& folderPath, const QByteArray& prefix, const MadeFiles::Record& record, QList<QByteArray>& kept)
{
    const std::optional<QList<QByteArray>> names = namesIn(folder);
    if (!names)
        return false;
    bool all = true;
    for (const QByteArray& name : *names) {
        const QByteArray path = FileOps::joinedPath(prefix, name);
        const std::optional<MadeFiles::Item> now = MadeFiles::identify(folder, name.constData());
        const auto recorded = record.constFind(path);
        if (!now || recorded == record.cend() || !MadeFiles::unchanged(*recorded, *now)) {
            kept.append(path);
            all = false;
            continue;
        }
        if (now->type == 'd') {
            const UniqueFd inner(openOwnFolder(folder, name.constData(), *recorded));
            // If the inner sweep listed paths, those explain why the folder stays: a changed "a/b"
            // puts only "a/b" in `kept`. If the list didn't grow, the folder could not be opened
            // or read, so it is named itself.
            const qsizetype before = kept.size();
            if (inner.get() < 0 || !sweepInto(inner.get(), folderPath, path, record, kept)) {
                if (kept.size() == before)
                    kept.append(path);
                all = false;
                continue;
            }
        }
        if (const auto& hook = sweepHook())
            hook(folderPath + '/' + path);
        // Looked at again right before it goes: whatever took its place, or changed it since
        // it was judged, stays.
        const std::optional<MadeFiles::Item> again = MadeFiles::identify(folder, name.constData());
        // Emptying a folder moved its times, but unchanged() looks only at a folder's identity.
        // AT_REMOVEDIR fails on a folder that got a new entry meanwhile, so that one is kept.
        if (!again || !MadeFiles::unchanged(*recorded, *again)
            || ::unlinkat(folder, name.constData(), now->type == 'd' ? AT_REMOVEDIR : 0) != 0) {
            kept.append(path);
            all = false;
        }
    }
    return all;
}
} // namespace

namespace MadeFiles
{
std::optional<Item> identify(int folder, const char* name)
{
    struct stat st {
    };
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return itemOf(st);
}

std::optional<Item> identify(const QByteArray& path)
{
    return identify(AT_FDCWD, path.constData());
}

std::optional<Record> walk(const QByteArray& folder)
{
    const std::optional<Item> top = identify(folder);
    if (!top || top->type != 'd')
        return std::nullopt;
    const UniqueFd fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {
    };
    // The name is looked up twice, by identify() and by open(), so both must have met the same
    // folder.
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !itemOf(st) || !sameObject(*itemOf(st), *top))
        return std::nullopt;
    Record record;
    // Lets sweep() tell later whether the folder itself is still the one walked.
    record.insert(QByteArray(), *top);
    if (!walkInto(fd.get(), QByteArray(), record))
        return std::nullopt;
    return record;
}

bool unchanged(const Item& recorded, const Item& now)
{
    if (!sameObject(recorded, now))
        return false;
    return now.type == 'd'
        || (recorded.size == now.size && recorded.modifiedNs == now.modifiedNs && recorded.changedNs == now.changedNs);
}

QByteArray serialize(const Record& record)
{
    QList<QByteArray> paths = record.keys();
    // A QHash has no fixed order; sorted, equal records give equal bytes.
    std::sort(paths.begin(), paths.end());
    QByteArray out = header;
    for (const QByteArray& path : std::as_const(paths)) {
        const Item& item = record.value(path);
        out += item.type;
        for (const qint64 number : { qint64(item.device), qint64(item.inode), item.size, item.modifiedNs, item.changedNs })
            out += ' ' + QByteArray::number(number);
        // Encoding spaces and line breaks keeps a path from splitting its field or line: "a b/c"
        // is written "a%20b/c".
        out += ' ' + path.toPercentEncoding("/") + '\n';
    }
    return out;
}

std::optional<Record> parse(const QByteArray& bytes)
{
    // The last line must end in a line break, so text cut off inside a line is refused.
    if (!bytes.startsWith(header) || !bytes.endsWith('\n'))
        return std::nullopt;
    Record record;
    const QList<QByteArray> lines = bytes.mid(header.size()).split('\n');
    // The final line break leaves an empty last piece, which the loop stops short of; a header
    // alone gives an empty record.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).split(' ');
        // The folder's own line ends in a space and an empty path, which still splits into seven
        // fields.
        if (fields.size() != 7 || fields.at(0).size() != 1 || !QByteArray("fdl").contains(fields.at(0).at(0)))
            return std::nullopt;
        Item item;
        item.type = fields.at(0).at(0);
        bool ok[5] = {};
        item.device = fields.at(1).toULongLong(&ok[0]);
        item.inode = fields.at(2).toULongLong(&ok[1]);
        item.size = fields.at(3).toLongLong(&ok[2]);
        item.modifiedNs = fields.at(4).toLongLong(&ok[3]);
        item.changedNs = fields.at(5).toLongLong(&ok[4]);
        if (!(ok[0] && ok[1] && ok[2] && ok[3] && ok[4]))
            return std::nullopt;
        record.insert(QByteArray::fromPercentEncoding(fields.at(6)), item);
    }
    return record;
}

Sweep sweep(const QByteArray& folder, const Record& record, bool removeFolder)
{
    Sweep result;
    const std::optional<Item> top = identify(folder);
    const auto recorded = record.constFind(QByteArray());
    // A folder that is gone gives an empty result, with nothing kept. A record without an entry
    // for "" skips the identity check, but then the folder itself is never removed.
    if (!top || top->type != 'd' || (recorded != record.cend() && !sameObject(*recorded, *top))) {
        if (top)
            result.kept.append(QByteArray());
        return result;
    }
    const UniqueFd fd(openOwnFolder(AT_FDCWD, folder.constData(), *top));
    if (fd.get() < 0) {
        result.kept.append(QByteArray());
        return result;
    }
    const bool all = sweepInto(fd.get(), folder, QByteArray(), record, result.kept);
    if (!all && result.kept.isEmpty())
        result.kept.append(QByteArray()); // it could not be read
    if (!all || !removeFolder || recorded == record.cend())
        return result;
    result.folderRemoved = removeIfUnchanged(folder, *top);
    // Listed only if something still stands there; a folder that vanished by other means is not
    // reported as kept.
    if (!result.folderRemoved && identify(folder))
        result.kept.append(QByteArray());
    return result;
}

// A folder matches by identity alone, even when filled since; rmdir() then fails and the result is
// false.
bool removeIfUnchanged(const QByteArray& path, const Item& item)
{
    const std::optional<Item> now = identify(path);
    if (!now || !unchanged(item, *now))
        return false;
    if (const auto& hook = sweepHook())
        hook(path);
    const std::optional<Item> again = identify(path);
    if (!again || !unchanged(item, *again))
        return false;
    return (item.type == 'd' ? ::rmdir(path.constData()) : ::unlink(path.constData())) == 0;
}

void setSweepHook(std::function<void(const QByteArray& path)> hook)
{
    // An empty function turns the hook off, since callers test it before the call.
    sweepHook() = std::move(hook);
}
} // namespace MadeFiles
