/*
 * Lists folder trees with several threads that share one stack of folders still to do. Each worker
 * takes a folder from the stack, lists it without holding a lock, hands its entries to the visitor
 * and puts the subfolders to enter back on the stack. The work ends when no folder is stacked or
 * being listed, or when the stop flag is seen. Device numbers, checked against a mount table read
 * once at the start, decide which mounted file systems are entered, and a set of visited folders
 * keeps loops out.
 */
#include "SearchWalk.h"

#include "platform/MountTable.h"

#include <QFile>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace
{
// Inode numbers repeat across file systems, so a folder is identified by device and inode
// together, whatever path led to it.
struct FileID {
    dev_t dev;
    ino_t ino;
    bool operator==(const FileID&) const = default;
};
struct FileIDHash {
    size_t operator()(const FileID& id) const { return std::hash<unsigned long long>()(id.ino * 1000003ULL ^ id.dev); }
};

struct Item {
    std::string path; // "" for "/"
    dev_t dev = 0; // the device the folder had when it was met
    bool isRoot = false;
};

// Keeps references to the options, visitor and stop flag, which must outlive it. m_mutex guards
// the stack and m_pending, m_visitedMutex the visited set; neither is held while the visitor runs.
class Walk
{
public:
    Walk(const SearchWalk::Options& options, const SearchWalk::Visitor& visit, std::atomic<bool>& stop)
        : m_options(options)
        , m_visit(visit)
        , m_stop(stop)
        , m_mounts(SearchWalk::Mounts::current())
    {
    }

    void run()
    {
        // Roots are taken in the order given: the stack is worked from its end.
        for (auto it = m_options.roots.crbegin(); it != m_options.roots.crend(); ++it) {
            // Trailing slashes go and "/" becomes "", so that appending "/" and a name gives
            // "/usr" and not "//usr".
            std::string path = it->toStdString();
            while (path.size() > 1 && path.back() == '/')
                path.pop_back();
            if (path == "/")
                path.clear();
            m_stack.push_back(Item { std::move(path), 0, true });
        }
        // Set before any worker starts, so no lock is needed yet.
        m_pending = m_stack.size();
        int threads = m_options.threads > 0 ? m_options.threads : QThread::idealThreadCount();
        // Between 1 and 16 threads, the calling one included: with 32 processors, 15 are started
        // and the caller is the sixteenth.
        threads = std::max(1, std::min(threads, 16));
        std::vector<std::thread> workers;
        for (int i = 1; i < threads; ++i)
            workers.emplace_back([this] { work(); });
        work();
        for (auto& t : workers)
            t.join();
    }

private:
    void work()
    {
        std::vector<Item> found;
        std::vector<char> names;
        std::vector<std::pair<size_t, unsigned char>> entries;
        for (;;) {
            Item item;
            {
                std::unique_lock lock(m_mutex);
                // An empty stack alone is no reason to quit: while m_pending is above 0, another
                // worker is still listing a folder and may add more.
                m_wake.wait(lock, [this] { return !m_stack.empty() || m_pending == 0 || m_stop.load(); });
                if (m_stack.empty() || m_stop.load()) {
                    m_wake.notify_all();
                    return;
                }
                item = std::move(m_stack.back());
                m_stack.pop_back();
            }
            found.clear();
            list(item, found, names, entries);
            bool wake;
            {
                std::lock_guard lock(m_mutex);
                wake = !found.empty();
                // In order: the smallest name ends on top of the stack, taken first.
                if (m_options.ordered)
                    std::reverse(found.begin(), found.end());
                for (auto& f : found)
                    m_stack.push_back(std::move(f));
                // Must happen under the same lock as the pushes. A folder with 3 subfolders takes
                // the count from 1 to 4 to 3; if its own share were released earlier, waiting
                // workers could see 0 and quit too soon.
                m_pending += found.size();
                --m_pending;
                wake = wake || m_pending == 0 || m_stop.load();
            }
            if (wake)
                m_wake.notify_all();
        }
    }

    void list(const Item& item, std::vector<Item>& found, std::vector<char>& names,
        std::vector<std::pair<size_t, unsigned char>>& entries)
    {
        const std::string openPath = item.path.empty() ? std::string("/") : item.path;
        const bool follow = item.isRoot && m_options.followRootLinks;
        // O_DIRECTORY refuses anything but a folder, and O_NOFOLLOW one replaced by a link since
        // it was met. A folder that can't be opened is passed over silently.
        const int fd = ::open(openPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
        if (fd < 0)
            return;
        struct stat st {
        };
        // A folder whose device changed since it was met was swapped meanwhile: left alone.
        if (::fstat(fd, &st) != 0 || (!item.isRoot && st.st_dev != item.dev) || !firstVisit(FileID { st.st_dev, st.st_ino })) {
            ::close(fd);
            return;
        }
        // On success the stream owns the descriptor and closedir() closes it; only the failure
        // branch closes it by hand.
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return;
        }
        names.clear();
        entries.clear();
        bool hasHiddenList = false;
        while (const dirent* d = ::readdir(dir)) {
            const char* n = d->d_name;
            if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
                continue;
            // Noted during the listing, so folders without such a file cost no extra open.
            if (!m_options.showHidden && std::strcmp(n, ".hidden") == 0)
                hasHiddenList = true;
            const size_t len = std::strlen(n);
            // Stores an offset, not a pointer, because the buffer may move while it grows.
            entries.emplace_back(names.size(), d->d_type);
            // Copies the terminating 0 too; strcmp() and Entry::status() rely on it.
            names.insert(names.end(), n, n + len + 1);
        }
        std::unordered_set<std::string> hidden;
        if (hasHiddenList)
            hidden = SearchWalk::hiddenNames(::dirfd(dir));
        if (m_options.ordered) {
            std::sort(entries.begin(), entries.end(), [&names](const auto& a, const auto& b) {
                return std::strcmp(names.data() + a.first, names.data() + b.first) < 0;
            });
        }

        SearchWalk::Entry entry;
        entry.dirFd = ::dirfd(dir);
        entry.folder = item.path;
        entry.folderDev = st.st_dev;
        entry.mounts = &m_mounts;
        for (const auto& [offset, type] : entries) {
            // Leaving the loop early still reaches closedir(), and the workers quit before taking
            // another folder.
            if (m_stop.load(std::memory_order_relaxed))
                break;
            const char* n = names.data() + offset;
            const std::string_view name(n);
            // A hidden folder is neither visited nor entered, so everything below it is left out
            // as well. Roots don't pass this test.
            if (!m_options.showHidden && (n[0] == '.' || (!hidden.empty() && hidden.count(std::string(name)))))
                continue;
            entry.name = name;
            // The same Entry serves the whole folder; without this reset, status() would return
            // the previous entry's data.
            entry.m_statState = 0;
            entry.type = type;
            entry.skip = false;
            // Some file systems don't report a type in the listing, so it is looked up; an entry
            // whose lookup fails is dropped.
            if (type == DT_UNKNOWN) {
                const struct stat* s = entry.status();
                if (!s)
                    continue;
                entry.type = SearchWalk::typeOf(s->st_mode);
            }
            // Comes before the descent so that the visitor can set skip. Folders that are not
            // entered are still reported here.
            m_visit(entry);
            if (entry.type != DT_DIR || entry.skip)
                continue;
            if (m_options.skippedFolders.contains(QByteArray::fromRawData(n, qsizetype(name.size()))))
                continue;
            // Looked at before it is opened: opening a folder of another file system may
            // mount it (autofs) or wait for a server.
            if (!entry.entersFolder())
                continue;
            std::string child;
            child.reserve(item.path.size() + 1 + name.size());
            child.append(item.path).append(1, '/').append(name);
            // status() can't be null here, as entersFolder() has just succeeded on the cached
            // result. The device is kept for list() to compare once the folder is open.
            found.push_back(Item { std::move(child), entry.status()->st_dev, false });
        }
        ::closedir(dir);
    }

    // Tests and marks in one locked step, so of two threads reaching a folder by different paths
    // only one lists it.
    bool firstVisit(const FileID& id)
    {
        std::lock_guard lock(m_visitedMutex);
        return m_visited.insert(id).second;
    }

    const SearchWalk::Options& m_options;
    const SearchWalk::Visitor& m_visit;
    std::atomic<bool>& m_stop;
    const SearchWalk::Mounts m_mounts;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Item> m_stack;
    size_t m_pending = 0;
    std::mutex m_visitedMutex;
    std::unordered_set<FileID, FileIDHash> m_visited;
};
} // namespace

namespace SearchWalk
{
Mounts Mounts::current()
{
    Mounts mounts;
    for (const MountTable::Entry& e : MountTable::read()) {
        const MountTable::Kind kind = MountTable::kindOf(e);
        mounts.m_entered.emplace(makedev(e.major, e.minor), kind == MountTable::Kind::disk || kind == MountTable::Kind::memory);
    }
    return mounts;
}

// The equality test comes first, so a root on a network file system is walked even though the
// table marks its device as not entered.
bool Mounts::enters(dev_t from, dev_t to) const
{
    if (from == to)
        return true;
    const auto it = m_entered.find(to);
    return it == m_entered.end() || it->second;
}

// At the first differing byte of "a/b" and "a-b", "/" wins although "-" has the lower value. A
// path that is a prefix of the other comes first, so "a" precedes "a/b". The unsigned comparison
// puts non-ASCII bytes after ASCII, as strcmp() does in the ordered walk.
bool pathLess(std::string_view a, std::string_view b)
{
    // "/" sorts before every byte a name may hold.
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] == b[i])
            continue;
        if (a[i] == '/')
            return true;
        if (b[i] == '/')
            return false;
        return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
}

bool Entry::isDirectory() const
{
    return type == DT_DIR;
}

bool Entry::isRegularFile() const
{
    return type == DT_REG;
}

std::string Entry::path() const
{
    std::string p;
    p.reserve(folder.size() + 1 + name.size());
    p.append(folder).append(1, '/').append(name);
    return p;
}

// A failure is remembered like a success, so the call is made at most once per entry.
const struct stat* Entry::status() const
{
    if (m_statState == 0) {
        // The walk keeps every name NUL-terminated in its buffer.
        m_statState = ::fstatat(dirFd, name.data(), &m_stat, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) == 0 ? 1 : -1;
    }
    return m_statState == 1 ? &m_stat : nullptr;
}

// Type and name are tested first because they need no system call. The mode is checked again since
// the entry may have been replaced after the listing.
bool Entry::entersFolder() const
{
    if (type != DT_DIR || isSystemFolder(folder, name))
        return false;
    const struct stat* st = status();
    if (!st || !S_ISDIR(st->st_mode))
        return false;
    return st->st_dev == folderDev || (mounts && mounts->enters(folderDev, st->st_dev));
}

void run(const Options& options, const Visitor& visit, std::atomic<bool>& stop)
{
    Walk walk(options, visit, stop);
    walk.run();
}

std::unordered_set<std::string> hiddenNames(int dirFd)
{
    std::unordered_set<std::string> out;
    // O_NONBLOCK keeps the open from hanging when the name belongs to a FIFO; the fstat() below
    // then rejects whatever is not a regular file.
    const int fd = ::openat(dirFd, ".hidden", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return out;
    struct stat st {
    };
    // A file above 1 MiB (1 << 20 bytes) yields no names.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= 1 << 20) {
        std::string text(size_t(st.st_size), '\0');
        const ssize_t got = ::read(fd, text.data(), text.size());
        text.resize(got > 0 ? size_t(got) : 0);
        size_t start = 0;
        // One name per line, empty lines ignored, the last newline optional: "a\n\nb" gives "a"
        // and "b".
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            if (end > start)
                out.insert(text.substr(start, end - start));
            start = end + 1;
        }
    }
    ::close(fd);
    return out;
}

std::set<std::string> entryNames(int dirFd)
{
    std::set<std::string> out;
    // Opening "." anew gives a separate read position and a descriptor closedir() may close,
    // leaving the caller's dirFd untouched.
    const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return out;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return out;
    }
    while (const dirent* d = ::readdir(dir)) {
        const char* n = d->d_name;
        if (!(n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))))
            out.insert(n);
    }
    ::closedir(dir);
    return out;
}

bool isSystemFolder(std::string_view folder, std::string_view name)
{
    // An empty folder means "/", so "/dev" matches but "/home/dev" does not.
    return folder.empty() && (name == "proc" || name == "sys" || name == "dev" || name == "run");
}

unsigned char typeOf(mode_t mode)
{
    return S_ISDIR(mode) ? DT_DIR : S_ISREG(mode) ? DT_REG : S_ISLNK(mode) ? DT_LNK : DT_UNKNOWN;
}
} // namespace SearchWalk
