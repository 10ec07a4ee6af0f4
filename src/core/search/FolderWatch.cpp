/*
 * Shares one inotify descriptor among many listeners by keeping two maps in step: each listener's
 * paths with their watch descriptors, and each descriptor's listeners with the path each one uses.
 * Adding a watch fills both maps, and a descriptor is given back to the system when its last
 * listener lets go. When the descriptor becomes readable, the events are turned into notices under
 * the mutex, and the listeners are called afterwards without it, so they may call back into this
 * class.
 */
#include "FolderWatch.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <climits>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace
{
// The mask is the same for all listeners because adding a watch on a folder already watched
// replaces its event mask. IN_ONLYDIR makes the call fail on anything but a folder.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB
    | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

bool isBelow(const std::string& path, const std::string& folder)
{
    // The slash test keeps siblings out: "/a/bc" begins with "/a/b" but is not below it.
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}
} // namespace

FolderWatch& FolderWatch::shared()
{
    // Lives to the end of the run; its notifier belongs to the GUI thread.
    static FolderWatch* instance = new FolderWatch;
    return *instance;
}

size_t FolderWatch::systemBudget()
{
    static const size_t budget = [] {
        // Linux's default before it scaled the limit with the memory.
        qulonglong granted = 8192;
        QFile file(QStringLiteral("/proc/sys/fs/inotify/max_user_watches"));
        if (file.open(QIODevice::ReadOnly)) {
            bool ok = false;
            const qulonglong value = file.readAll().trimmed().toULongLong(&ok);
            if (ok && value > 0)
                granted = value;
        }
        // 8192 granted watches give a budget of 8192 - 2048 = 6144.
        return size_t(granted - granted / 4);
    }();
    return budget;
}

size_t FolderWatch::budget() const
{
    std::lock_guard lock(m_mutex);
    return m_budget;
}

void FolderWatch::setBudget(size_t folders)
{
    std::lock_guard lock(m_mutex);
    // Lowering the budget takes no watch away; it only makes later calls to watch() refuse new
    // folders.
    m_budget = folders > 0 ? folders : systemBudget();
}

FolderWatch::FolderWatch()
    : m_budget(systemBudget())
{
    // Non-blocking, because readNotices() reads until nothing is left and would otherwise freeze
    // its thread on the last read. On failure m_fd stays negative and watch() refuses every
    // folder.
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return;
    m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &FolderWatch::readNotices);
}

FolderWatch::~FolderWatch()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

quint64 FolderWatch::subscribe(Listener listener)
{
    std::lock_guard lock(m_mutex);
    // Ids start at 1, which leaves 0 free to mean "no subscription".
    const quint64 id = m_nextId++;
    m_subscribers[id].listener = std::move(listener);
    return id;
}

void FolderWatch::unsubscribe(quint64 id)
{
    // Takes the mutex itself, so it has to come before the lock below: the mutex is not recursive.
    unwatchAll(id);
    std::lock_guard lock(m_mutex);
    m_subscribers.erase(id);
}

FolderWatch::Added FolderWatch::watch(quint64 id, const std::string& folder, bool followLink)
{
    std::lock_guard lock(m_mutex);
    const auto sub = m_subscribers.find(id);
    if (m_fd < 0 || sub == m_subscribers.end())
        return Added::refused;
    const auto known = sub->second.folders.find(folder);
    // A name this listener already watches passes even at the budget. Descriptors are counted, so
    // a folder shared by two listeners counts once.
    if (known == sub->second.folders.end() && m_watches.size() >= m_budget)
        return Added::refused;
    // For a folder already watched through this instance, the system returns the descriptor it
    // has; that is how listeners come to share one.
    const int wd = ::inotify_add_watch(m_fd, folder.c_str(), kMask | (followLink ? 0 : IN_DONT_FOLLOW));
    if (wd < 0)
        return Added::refused;
    if (known != sub->second.folders.end()) {
        if (known->second == wd)
            return Added::same;
        // The name now leads to another folder, so the old descriptor loses this listener. The
        // path's entry stays and gets the new descriptor below.
        release(known->second, id);
    }
    auto& holders = m_watches[wd];
    const auto previous = holders.find(id);
    // If /a/x was moved to /a/y, watching /a/y returns the descriptor still listed as /a/x; that
    // path is erased and the call returns `added`.
    if (previous != holders.end() && previous->second != folder) {
        // The same folder under another name: it was moved, and the new name wins.
        sub->second.folders.erase(previous->second);
    }
    holders[id] = folder;
    sub->second.folders[folder] = wd;
    return known != sub->second.folders.end() ? Added::replaced : Added::added;
}

void FolderWatch::release(int wd, quint64 id)
{
    // Called with the lock held.
    const auto it = m_watches.find(wd);
    if (it == m_watches.end())
        return;
    // Touches m_watches alone: callers iterate over the listener's own `folders` and must erase or
    // overwrite the path there themselves.
    it->second.erase(id);
    if (it->second.empty()) {
        // Erased first, so the IN_IGNORED event that follows the removal finds no entry and is
        // passed over.
        m_watches.erase(it);
        ::inotify_rm_watch(m_fd, wd);
    }
}

void FolderWatch::unwatchTree(quint64 id, const std::string& folder)
{
    std::lock_guard lock(m_mutex);
    const auto sub = m_subscribers.find(id);
    if (sub == m_subscribers.end())
        return;
    auto& folders = sub->second.folders;
    // The folder itself is handled apart from those below, since a sibling such as "/a/b-c" sorts
    // between "/a/b" and "/a/b/x".
    if (const auto exact = folders.find(folder); exact != folders.end()) {
        release(exact->second, id);
        folders.erase(exact);
    }
    // Everything below sorts together after "folder/".
    for (auto it = folders.lower_bound(folder + '/'); it != folders.end() && isBelow(it->first, folder);) {
        release(it->second, id);
        it = folders.erase(it);
    }
}

void FolderWatch::unwatchAll(quint64 id)
{
    std::lock_guard lock(m_mutex);
    const auto sub = m_subscribers.find(id);
    if (sub == m_subscribers.end())
        return;
    for (const auto& [path, wd] : sub->second.folders)
        release(wd, id);
    sub->second.folders.clear();
}

size_t FolderWatch::watchedCount(quint64 id) const
{
    std::lock_guard lock(m_mutex);
    const auto sub = m_subscribers.find(id);
    return sub == m_subscribers.end() ? 0 : sub->second.folders.size();
}

void FolderWatch::readNotices()
{
    std::vector<std::pair<quint64, Notice>> notices;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        std::lock_guard lock(m_mutex);
        for (ssize_t offset = 0; offset < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // Advanced before any `continue`, or the loop would stay on one event. `len` counts
            // the name with its padding: a 16-byte header with `len` 16 takes 32 bytes.
            offset += ssize_t(sizeof(inotify_event) + event->len);
            // Tested before the lookup because an overflow event belongs to no watch; it is told
            // to all listeners.
            if (event->mask & IN_Q_OVERFLOW) {
                for (const auto& [id, sub] : m_subscribers) {
                    Notice lost;
                    lost.lost = true;
                    notices.emplace_back(id, std::move(lost));
                }
                continue;
            }
            const auto holders = m_watches.find(event->wd);
            // Events queued before a watch was released can still arrive.
            if (holders == m_watches.end())
                continue;
            if (event->mask & IN_IGNORED) {
                // The system dropped the watch (its folder is gone): forget it everywhere.
                for (const auto& [id, path] : holders->second) {
                    const auto sub = m_subscribers.find(id);
                    if (sub != m_subscribers.end()) {
                        const auto f = sub->second.folders.find(path);
                        // The path may have been watched anew under another descriptor; that newer
                        // entry must stay.
                        if (f != sub->second.folders.end() && f->second == event->wd)
                            sub->second.folders.erase(f);
                    }
                }
                m_watches.erase(holders);
                continue;
            }
            const bool self = event->len == 0;
            if (self && !(event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)))
                continue; // the folder's own attributes: its parent hears of them
            // One event becomes a notice for each listener, under the path that listener gave.
            for (const auto& [id, path] : holders->second) {
                Notice notice;
                notice.folder = path;
                if (self)
                    notice.folderGone = true;
                else
                    notice.name = event->name;
                notices.emplace_back(id, std::move(notice));
            }
        }
    }
    for (const auto& [id, notice] : notices) {
        Listener listener;
        {
            // Looked up again for each notice, since an earlier listener may have unsubscribed
            // this one. The copy keeps the function alive if it unsubscribes itself during the
            // call.
            std::lock_guard lock(m_mutex);
            const auto sub = m_subscribers.find(id);
            if (sub == m_subscribers.end())
                continue;
            listener = sub->second.listener;
        }
        listener(notice);
    }
}
