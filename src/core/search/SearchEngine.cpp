#include "SearchEngine.h"

#include "SearchMatcher.h"
#include "SearchRoots.h"
#include "SearchWalk.h"
#include "core/base/NaturalOrder.h"
#include "platform/FileOps.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QThreadPool>

#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <unistd.h>

namespace
{
// The results kept: past the limit, the first by the order of the reports (the name in
// the program's order, then the path), so that the same tree gives the same results.
class Results
{
public:
    // Adds a match unless it is kept already. Past the limit the match comes in only when
    // it sorts before the last one kept, which then goes. True when the results changed.
    bool add(std::string path, QCollatorSortKey key)
    {
        if (m_byPath.count(path))
            return false;
        if (m_byPath.size() >= size_t(SearchEngine::limit)) {
            m_overflowed = true;
            const Node* last = *m_order.rbegin();
            const int c = key.compare(last->second);
            if (c > 0 || (c == 0 && path >= last->first))
                return false;
            m_order.erase(std::prev(m_order.end()));
            m_byPath.erase(last->first);
        }
        const auto it = m_byPath.emplace(std::move(path), std::move(key)).first;
        m_order.insert(&*it);
        return true;
    }
    bool erase(const std::string& path)
    {
        const auto it = m_byPath.find(path);
        if (it == m_byPath.end())
            return false;
        m_order.erase(&*it);
        m_byPath.erase(it);
        return true;
    }
    // Erases every result whose path begins with `prefix`; the number erased.
    size_t eraseBelow(const std::string& prefix)
    {
        size_t erased = 0;
        for (auto it = m_byPath.lower_bound(prefix); it != m_byPath.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
            m_order.erase(&*it);
            it = m_byPath.erase(it);
            ++erased;
        }
        return erased;
    }
    bool contains(const std::string& path) const { return m_byPath.count(path) > 0; }
    size_t size() const { return m_byPath.size(); }
    // The names of the results right inside the folder whose path ends with "/" in `prefix`.
    std::set<std::string> namesIn(const std::string& prefix) const
    {
        std::set<std::string> names;
        for (auto it = m_byPath.lower_bound(prefix); it != m_byPath.end() && it->first.compare(0, prefix.size(), prefix) == 0;
             ++it) {
            if (it->first.find('/', prefix.size()) == std::string::npos)
                names.insert(it->first.substr(prefix.size()));
        }
        return names;
    }
    std::vector<std::string> inOrder() const
    {
        std::vector<std::string> paths;
        paths.reserve(m_order.size());
        for (const Node* n : m_order)
            paths.push_back(n->first);
        return paths;
    }
    // Whether matches were left out at the limit since the last clear.
    bool overflowed() const { return m_overflowed; }
    void clear()
    {
        m_order.clear();
        m_byPath.clear();
        m_overflowed = false;
    }

private:
    using Node = std::pair<const std::string, QCollatorSortKey>;
    struct Less {
        bool operator()(const Node* a, const Node* b) const
        {
            const int c = a->second.compare(b->second);
            return c != 0 ? c < 0 : a->first < b->first;
        }
    };
    std::map<std::string, QCollatorSortKey> m_byPath;
    std::set<const Node*, Less> m_order;
    bool m_overflowed = false;
};

QCollatorSortKey sortKeyOf(std::string_view name)
{
    return NaturalOrder::sortKey(QFile::decodeName(QByteArray::fromRawData(name.data(), qsizetype(name.size()))));
}

qint64 wallClockSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}
} // namespace

struct SearchEngine::Run {
    std::atomic<bool> stop { false };
    std::mutex mutex;
    Results results;
    quint64 version = 0; // counts the changes of `results`
    quint64 reportedVersion = 0;
    bool reportedOnce = false;
    bool finished = false; // the first walk is over
    Update update;
    // Posts a report of `results` to the GUI thread; called with `mutex` held.
    std::function<void(bool finished)> post;
    // The folders walked that have no watch (none was left): looked at again now and then.
    std::set<std::string> unwatched;
    // When the last look at the unwatched folders began (seconds on the wall clock): what
    // changed since has a later status change time.
    qint64 lookedAt = 0;

    // What the live search needs, fixed at the start.
    std::unique_ptr<const SearchMatcher> matcher;
    QByteArrayList roots;
    std::vector<std::string> rootFolders; // the roots as FolderWatch names them
    bool showHidden = false;
    quint64 watchId = 0;

    // GUI thread only: the changes heard since the last look, by folder.
    std::map<std::string, std::set<std::string>> pending;
    bool pendingRewalk = false;
    bool updating = false;

    bool isRoot(const std::string& folder) const
    {
        return std::find(rootFolders.begin(), rootFolders.end(), folder) != rootFolders.end();
    }
};

namespace
{
QThreadPool& searchPool()
{
    // One coordinating thread per running search; the walk makes its own workers.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(8);
        return p;
    }();
    return *pool;
}

QList<QUrl> urlsOf(const std::vector<std::string>& paths)
{
    QList<QUrl> urls;
    urls.reserve(qsizetype(paths.size()));
    for (const std::string& p : paths)
        urls.append(FileOps::localUrl(QByteArray::fromStdString(p)));
    return urls;
}

std::string rootFolder(const QByteArray& root)
{
    std::string path = root.toStdString();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string joined(const std::string& folder, const std::string& name)
{
    return (folder == "/" ? std::string() : folder) + '/' + name;
}

// Opens a folder of the run: a root where its link leads, any other only as a folder.
int openFolder(const SearchEngine::Run& run, const std::string& folder)
{
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (run.isRoot(folder) ? 0 : O_NOFOLLOW));
}

// Watches a folder the run walks; one left without a watch is listed as unwatched.
void watchFolder(SearchEngine::Run& run, const std::string& folder, bool followLink)
{
    if (FolderWatch::shared().watch(run.watchId, folder, followLink) == FolderWatch::Added::refused) {
        std::lock_guard lock(run.mutex);
        run.unwatched.insert(folder);
    }
}

// Forgets the unwatched folder and every unwatched folder below it.
void forgetUnwatched(SearchEngine::Run& run, const std::string& folder)
{
    std::lock_guard lock(run.mutex);
    run.unwatched.erase(folder);
    const std::string below = folder + '/';
    for (auto it = run.unwatched.lower_bound(below); it != run.unwatched.end() && it->compare(0, below.size(), below) == 0;)
        it = run.unwatched.erase(it);
}

// Walks `roots` for the run: each match joins the results, each folder entered is watched
// before it is listed, so nothing created meanwhile goes unheard. `searchRoots`: the
// run's own roots, which may be links to folders; else folders met inside them.
void walkInto(SearchEngine::Run& run, const QByteArrayList& roots, bool searchRoots)
{
    if (run.watchId) {
        for (const QByteArray& root : roots)
            watchFolder(run, rootFolder(root), searchRoots);
    }
    SearchWalk::Options options;
    options.roots = roots;
    options.showHidden = run.showHidden;
    options.followRootLinks = searchRoots;
    std::atomic<bool> stop { false };
    SearchWalk::run(
        options,
        [&](const SearchWalk::Entry& entry) {
            if (run.stop.load(std::memory_order_relaxed)) {
                stop = true;
                return;
            }
            if (run.watchId && entry.entersFolder())
                watchFolder(run, entry.path(), false);
            if (!run.matcher->matches(entry))
                return;
            // Every match is weighed: the results are the first by name, wherever they are.
            QCollatorSortKey key = sortKeyOf(entry.name);
            std::lock_guard lock(run.mutex);
            if (run.results.add(entry.path(), std::move(key)))
                ++run.version;
            // The first result goes out at once; later ones with the next poll.
            if (!run.reportedOnce)
                run.post(false);
        },
        stop);
}

// Looks again at the changed entries of a live search and follows them: a match added or
// dropped, a folder that appeared walked and watched, a folder that went away dropped
// with everything below it. Runs off the GUI thread.
void followChanges(SearchEngine::Run& run, const std::map<std::string, std::set<std::string>>& changes, bool rewalk)
{
    FolderWatch& watch = FolderWatch::shared();
    const SearchWalk::Mounts mounts = SearchWalk::Mounts::current();
    auto erase = [&](const std::string& path, bool itself) {
        std::lock_guard lock(run.mutex);
        const size_t erased = (itself && run.results.erase(path) ? 1 : 0) + run.results.eraseBelow(path + '/');
        if (erased)
            ++run.version;
    };
    for (const auto& [folder, changedNames] : changes) {
        if (rewalk || run.stop)
            break;
        const int dirFd = openFolder(run, folder);
        if (dirFd < 0) {
            // Gone: its parent says so too, but what was found inside goes now.
            erase(folder, false);
            watch.unwatchTree(run.watchId, folder);
            forgetUnwatched(run, folder);
            continue;
        }
        struct stat folderStat {
        };
        ::fstat(dirFd, &folderStat);
        std::set<std::string> names = changedNames;
        std::unordered_set<std::string> hidden;
        if (!run.showHidden) {
            hidden = SearchWalk::hiddenNames(dirFd);
            if (names.count(".hidden")) {
                // The list of hidden names changed: any entry may have come or gone.
                names = SearchWalk::entryNames(dirFd);
                std::lock_guard lock(run.mutex);
                names.merge(run.results.namesIn(joined(folder, std::string())));
            }
        }
        const std::string walkFolder = folder == "/" ? std::string() : folder;
        for (const std::string& name : names) {
            const std::string path = joined(folder, name);
            SearchWalk::Entry entry;
            entry.dirFd = dirFd;
            entry.folder = walkFolder;
            entry.folderDev = folderStat.st_dev;
            entry.mounts = &mounts;
            entry.name = name;
            const struct stat* st = entry.status();
            const bool visible = st && (run.showHidden || (name[0] != '.' && !hidden.count(name)));
            if (!visible) {
                erase(path, true);
                watch.unwatchTree(run.watchId, path);
                forgetUnwatched(run, path);
                continue;
            }
            entry.type = SearchWalk::typeOf(st->st_mode);
            const bool matches = run.matcher->matches(entry);
            std::optional<QCollatorSortKey> key;
            if (matches)
                key = sortKeyOf(name);
            {
                std::lock_guard lock(run.mutex);
                if (!matches) {
                    if (run.results.erase(path))
                        ++run.version;
                } else if (run.results.add(path, std::move(*key))) {
                    ++run.version;
                }
            }
            if (!entry.entersFolder())
                continue;
            const FolderWatch::Added added = watch.watch(run.watchId, path);
            if (added == FolderWatch::Added::added || added == FolderWatch::Added::replaced) {
                // A folder not seen before under this name (created, moved in, swapped), or
                // one that was walked without a watch and has one now.
                erase(path, false);
                forgetUnwatched(run, path);
                walkInto(run, { QByteArray::fromStdString(path) }, false);
            } else if (added == FolderWatch::Added::refused) {
                // No watch left: what it holds now is found, and it is looked at again later
                // with the other unwatched folders (a folder already among them is looked
                // at on its own).
                bool known = false;
                {
                    std::lock_guard lock(run.mutex);
                    known = !run.unwatched.insert(path).second;
                }
                if (!known)
                    walkInto(run, { QByteArray::fromStdString(path) }, false);
            }
        }
        ::close(dirFd);
    }
    {
        // Matches were left out at the limit: once results went, look again for them.
        std::lock_guard lock(run.mutex);
        if (run.results.overflowed() && run.results.size() < size_t(SearchEngine::limit))
            rewalk = true;
    }
    if (rewalk && !run.stop) {
        watch.unwatchAll(run.watchId);
        {
            std::lock_guard lock(run.mutex);
            run.results.clear();
            run.unwatched.clear();
            run.lookedAt = wallClockSeconds();
            ++run.version;
        }
        walkInto(run, run.roots, true);
    }
}

// The changes in the folders the run walked without a watch: every entry whose status
// changed since the last look (created, moved in, written, renamed, retagged), and the
// results they hold, which may have gone. A folder that is gone itself is listed too.
std::map<std::string, std::set<std::string>> unwatchedChanges(SearchEngine::Run& run)
{
    std::vector<std::string> folders;
    qint64 since = 0;
    {
        std::lock_guard lock(run.mutex);
        folders.assign(run.unwatched.begin(), run.unwatched.end());
        // Some file systems keep times to the second or two.
        since = run.lookedAt - 2;
        run.lookedAt = wallClockSeconds();
    }
    std::map<std::string, std::set<std::string>> changes;
    for (const std::string& folder : folders) {
        if (run.stop)
            break;
        const int fd = openFolder(run, folder);
        if (fd < 0) {
            changes[folder];
            continue;
        }
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            continue;
        }
        std::set<std::string> names;
        while (const dirent* d = ::readdir(dir)) {
            const char* n = d->d_name;
            if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
                continue;
            struct stat st {
            };
            if (::fstatat(::dirfd(dir), n, &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) == 0 && st.st_ctim.tv_sec >= since)
                names.insert(n);
        }
        ::closedir(dir);
        {
            std::lock_guard lock(run.mutex);
            names.merge(run.results.namesIn(joined(folder, std::string())));
        }
        if (!names.empty())
            changes[folder] = std::move(names);
    }
    return changes;
}
} // namespace

SearchEngine::SearchEngine(QObject* parent)
    : QObject(parent)
{
    m_poll.setInterval(reportIntervalMs);
    connect(&m_poll, &QTimer::timeout, this, &SearchEngine::poll);
    m_live.setInterval(liveDelayMs);
    m_live.setSingleShot(true);
    connect(&m_live, &QTimer::timeout, this, &SearchEngine::followChanges);
    m_rescan.setSingleShot(true);
    connect(&m_rescan, &QTimer::timeout, this, &SearchEngine::lookAtUnwatched);
}

SearchEngine::~SearchEngine()
{
    stop();
}

int SearchEngine::runBlocking(const SearchPredicate& predicate, const QByteArrayList& roots, bool showHidden, int maxResults,
    std::atomic<bool>& stop, const std::function<void(const std::string& path)>& onMatch)
{
    const SearchMatcher matcher(SearchPredicate::normalized(predicate));
    SearchWalk::Options options;
    options.roots = roots;
    options.showHidden = showHidden;
    std::atomic<int> count { 0 };
    SearchWalk::run(
        options,
        [&](const SearchWalk::Entry& entry) {
            if (!matcher.matches(entry))
                return;
            const int n = ++count;
            if (n > maxResults) {
                stop = true;
                return;
            }
            onMatch(entry.path());
            if (n == maxResults)
                stop = true;
        },
        stop);
    return std::min(count.load(), maxResults);
}

void SearchEngine::start(const SearchPredicate& predicate, const std::optional<QUrl>& folder, bool showHidden, Update update)
{
    stop();
    auto run = std::make_shared<Run>();
    run->update = std::move(update);
    m_run = run;
    QPointer<SearchEngine> self(this);
    std::weak_ptr<Run> weakRun = run;
    run->post = [self, weakRun](bool finished) {
        // Called with the run's mutex held, from any thread.
        const auto run = weakRun.lock();
        if (!run)
            return;
        run->reportedVersion = run->version;
        run->reportedOnce = true;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, run, snapshot = run->results.inOrder(), finished] {
                if (self)
                    self->deliver(run, urlsOf(snapshot), finished);
            },
            Qt::QueuedConnection);
    };
    if (folder && !folder->isLocalFile()) {
        std::lock_guard lock(run->mutex);
        run->finished = true;
        run->post(true);
        return;
    }
    run->matcher = std::make_unique<const SearchMatcher>(SearchPredicate::normalized(predicate));
    run->roots = folder ? QByteArrayList { FileOps::nativePath(*folder) } : SearchRoots::wholeComputer();
    for (const QByteArray& root : run->roots)
        run->rootFolders.push_back(rootFolder(root));
    run->showHidden = showHidden;
    run->watchId = FolderWatch::shared().subscribe([self, weakRun](const FolderWatch::Notice& notice) {
        if (const auto run = weakRun.lock(); run && self)
            self->noticed(run, notice);
    });
    run->lookedAt = wallClockSeconds();
    m_poll.start();
    searchPool().start([run] {
        walkInto(*run, run->roots, true);
        std::lock_guard lock(run->mutex);
        run->finished = true;
        run->post(true);
    });
}

void SearchEngine::poll()
{
    if (!m_run) {
        m_poll.stop();
        return;
    }
    std::lock_guard lock(m_run->mutex);
    if (m_run->finished) {
        m_poll.stop();
        return;
    }
    if (m_run->version == m_run->reportedVersion)
        return;
    // Delivered once the lock is released: the callback may stop this search.
    m_run->post(false);
}

void SearchEngine::noticed(const std::shared_ptr<Run>& run, const FolderWatch::Notice& notice)
{
    if (run != m_run)
        return;
    if (notice.lost || (notice.folderGone && run->isRoot(notice.folder)))
        run->pendingRewalk = true;
    else if (notice.folderGone)
        return; // its parent's notice tells the same
    else
        run->pending[notice.folder].insert(notice.name);
    if (!m_live.isActive())
        m_live.start();
}

void SearchEngine::followChanges()
{
    const auto run = m_run;
    if (!run || run->updating || (run->pending.empty() && !run->pendingRewalk))
        return; // a look that is under way looks again when it ends
    {
        std::lock_guard lock(run->mutex);
        if (!run->finished) {
            // Changes during the first walk: looked at once it has ended.
            m_live.start();
            return;
        }
    }
    run->updating = true;
    auto changes = std::exchange(run->pending, {});
    const bool rewalk = std::exchange(run->pendingRewalk, false);
    QPointer<SearchEngine> self(this);
    searchPool().start([self, run, changes = std::move(changes), rewalk] {
        ::followChanges(*run, changes, rewalk);
        looked(self, run, 0);
    });
}

void SearchEngine::lookAtUnwatched()
{
    const auto run = m_run;
    if (!run)
        return;
    if (run->updating) {
        // Once the look under way has ended.
        m_rescan.start(rescanIntervalMs);
        return;
    }
    run->updating = true;
    QPointer<SearchEngine> self(this);
    searchPool().start([self, run] {
        QElapsedTimer took;
        took.start();
        ::followChanges(*run, unwatchedChanges(*run), false);
        looked(self, run, took.elapsed());
    });
}

// Called on the thread of a look that has ended: reports what changed, then goes on with
// the changes heard meanwhile. `rescanMs`: how long a look at the unwatched folders took.
void SearchEngine::looked(const QPointer<SearchEngine>& self, const std::shared_ptr<Run>& run, qint64 rescanMs)
{
    {
        std::lock_guard lock(run->mutex);
        if (run->version != run->reportedVersion)
            run->post(false);
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, run, rescanMs] {
            if (!self || run != self->m_run)
                return;
            run->updating = false;
            if (!run->pending.empty() || run->pendingRewalk)
                self->m_live.start();
            self->scheduleRescan(rescanMs);
        },
        Qt::QueuedConnection);
}

void SearchEngine::scheduleRescan(qint64 lastRescanMs)
{
    if (!m_run || m_rescan.isActive() || watchesEverything())
        return;
    // Slow enough that looking again never takes more than a small share of the time.
    m_rescan.start(int(std::min<qint64>(std::max<qint64>(rescanIntervalMs, lastRescanMs * 20), 3600 * 1000)));
}

bool SearchEngine::watchesEverything() const
{
    if (!m_run)
        return true;
    std::lock_guard lock(m_run->mutex);
    return m_run->unwatched.empty();
}

size_t SearchEngine::watchedFolders() const
{
    return m_run && m_run->watchId ? FolderWatch::shared().watchedCount(m_run->watchId) : 0;
}

void SearchEngine::deliver(const std::shared_ptr<Run>& run, const QList<QUrl>& urls, bool finished)
{
    if (run != m_run || !run->update)
        return;
    if (finished)
        scheduleRescan(0);
    // The callback may start or stop a search: keep this run's callback alive meanwhile.
    const Update update = run->update;
    update(urls, finished);
}

void SearchEngine::stop()
{
    m_poll.stop();
    m_live.stop();
    m_rescan.stop();
    if (m_run) {
        m_run->stop = true;
        if (m_run->watchId)
            FolderWatch::shared().unsubscribe(m_run->watchId);
        m_run.reset();
    }
}
