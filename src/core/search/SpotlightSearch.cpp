#include "SpotlightSearch.h"

#include "SearchMatcher.h"
#include "SearchRoots.h"
#include "SearchWalk.h"
#include "core/base/FinderOrder.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QThreadPool>

#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <unistd.h>

struct SpotlightSearch::Run {
    std::atomic<bool> stop { false };
    std::mutex mutex;
    std::set<std::string> paths; // the results
    quint64 version = 0; // counts the changes of `paths`
    quint64 reportedVersion = 0;
    bool reportedOnce = false;
    bool finished = false; // the first walk is over
    bool full = false; // a walk stopped at the limit, so it has not seen everything
    Update update;
    // Posts a report of `paths` to the GUI thread; called with `mutex` held.
    std::function<void(bool finished)> post;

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

QList<QUrl> sortedURLs(const std::set<std::string>& paths)
{
    std::vector<QString> names;
    names.reserve(paths.size());
    for (const std::string& p : paths)
        names.push_back(QFile::decodeName(QByteArray::fromStdString(p)));
    FinderOrder::sort(names, [](const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); });
    QList<QUrl> urls;
    urls.reserve(qsizetype(names.size()));
    for (const QString& n : names)
        urls.append(QUrl::fromLocalFile(n));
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

// Whether the walk enters this folder: not a mount point below the search's own file
// system, nor one of the system's pseudo folders at "/".
bool walkEnters(const SearchWalk::Entry& entry)
{
    if (SearchWalk::isSystemFolder(entry.folder, entry.name))
        return false;
    const struct stat* st = entry.status();
    return st && st->st_dev == entry.folderDev;
}

// Walks `roots` for the run: each match joins the results (up to the limit), each folder
// entered is watched before it is listed, so nothing created meanwhile goes unheard.
void walkInto(SpotlightSearch::Run& run, const QByteArrayList& roots)
{
    FolderWatch& watch = FolderWatch::shared();
    if (run.watchId) {
        for (const QByteArray& root : roots)
            watch.watch(run.watchId, rootFolder(root));
    }
    SearchWalk::Options options;
    options.roots = roots;
    options.showHidden = run.showHidden;
    std::atomic<bool> stop { false };
    SearchWalk::run(
        options,
        [&](const SearchWalk::Entry& entry) {
            if (run.stop.load(std::memory_order_relaxed)) {
                stop = true;
                return;
            }
            if (run.watchId && entry.isDirectory() && walkEnters(entry))
                watch.watch(run.watchId, entry.path());
            if (!run.matcher->matches(entry))
                return;
            std::lock_guard lock(run.mutex);
            if (run.paths.size() >= size_t(SpotlightSearch::limit)) {
                run.full = true;
                stop = true;
                return;
            }
            if (run.paths.insert(entry.path()).second)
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
void followChanges(SpotlightSearch::Run& run, const std::map<std::string, std::set<std::string>>& changes, bool rewalk)
{
    FolderWatch& watch = FolderWatch::shared();
    auto erase = [&](const std::string& path, bool itself) {
        std::lock_guard lock(run.mutex);
        size_t erased = itself ? run.paths.erase(path) : 0;
        const std::string below = path + '/';
        for (auto it = run.paths.lower_bound(below); it != run.paths.end() && it->compare(0, below.size(), below) == 0;) {
            it = run.paths.erase(it);
            ++erased;
        }
        if (erased)
            ++run.version;
    };
    for (const auto& [folder, changedNames] : changes) {
        if (rewalk || run.stop)
            break;
        const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dirFd < 0) {
            // Gone: its parent says so too, but what was found inside goes now.
            erase(folder, false);
            watch.unwatchTree(run.watchId, folder);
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
                const std::string below = joined(folder, std::string());
                for (auto it = run.paths.lower_bound(below); it != run.paths.end() && it->compare(0, below.size(), below) == 0;
                     ++it) {
                    if (it->find('/', below.size()) == std::string::npos)
                        names.insert(it->substr(below.size()));
                }
            }
        }
        const std::string walkFolder = folder == "/" ? std::string() : folder;
        for (const std::string& name : names) {
            const std::string path = joined(folder, name);
            SearchWalk::Entry entry;
            entry.dirFd = dirFd;
            entry.folder = walkFolder;
            entry.folderDev = folderStat.st_dev;
            entry.name = name;
            const struct stat* st = entry.status();
            const bool visible = st && (run.showHidden || (name[0] != '.' && !hidden.count(name)));
            if (!visible) {
                erase(path, true);
                watch.unwatchTree(run.watchId, path);
                continue;
            }
            entry.type = SearchWalk::typeOf(st->st_mode);
            const bool matches = run.matcher->matches(entry);
            {
                std::lock_guard lock(run.mutex);
                if (!matches) {
                    run.version += run.paths.erase(path);
                } else if (!run.paths.count(path)) {
                    if (run.paths.size() >= size_t(SpotlightSearch::limit)) {
                        run.full = true;
                    } else {
                        run.paths.insert(path);
                        ++run.version;
                    }
                }
            }
            if (entry.type != DT_DIR || !walkEnters(entry))
                continue;
            const FolderWatch::Added added = watch.watch(run.watchId, path);
            if (added == FolderWatch::Added::added || added == FolderWatch::Added::replaced) {
                // A folder not seen before under this name (created, moved in, or swapped).
                erase(path, false);
                walkInto(run, { QByteArray::fromStdString(path) });
            } else if (added == FolderWatch::Added::refused) {
                // No more watches: what it holds now is found, later changes inside are not.
                walkInto(run, { QByteArray::fromStdString(path) });
            }
        }
        ::close(dirFd);
    }
    {
        // A walk cut at the limit has not seen everything: once results went, look again.
        std::lock_guard lock(run.mutex);
        if (run.full && run.paths.size() < size_t(SpotlightSearch::limit))
            rewalk = true;
    }
    if (rewalk && !run.stop) {
        watch.unwatchAll(run.watchId);
        {
            std::lock_guard lock(run.mutex);
            run.paths.clear();
            run.full = false;
            ++run.version;
        }
        walkInto(run, run.roots);
    }
}
} // namespace

SpotlightSearch::SpotlightSearch(QObject* parent)
    : QObject(parent)
{
    m_poll.setInterval(reportIntervalMs);
    connect(&m_poll, &QTimer::timeout, this, &SpotlightSearch::poll);
    m_live.setInterval(liveDelayMs);
    m_live.setSingleShot(true);
    connect(&m_live, &QTimer::timeout, this, &SpotlightSearch::followChanges);
}

SpotlightSearch::~SpotlightSearch()
{
    stop();
}

int SpotlightSearch::runBlocking(const SearchPredicate& predicate, const QByteArrayList& roots, bool showHidden, int maxResults,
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

void SpotlightSearch::start(const SearchPredicate& predicate, const std::optional<QUrl>& folder, bool showHidden, Update update)
{
    stop();
    auto run = std::make_shared<Run>();
    run->update = std::move(update);
    m_run = run;
    QPointer<SpotlightSearch> self(this);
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
            [self, run, snapshot = run->paths, finished] {
                if (self)
                    self->deliver(run, sortedURLs(snapshot), finished);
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
    run->roots = folder ? QByteArrayList { QFile::encodeName(folder->toLocalFile()) } : SearchRoots::wholeComputer();
    for (const QByteArray& root : run->roots)
        run->rootFolders.push_back(rootFolder(root));
    run->showHidden = showHidden;
    run->watchId = FolderWatch::shared().subscribe([self, weakRun](const FolderWatch::Notice& notice) {
        if (const auto run = weakRun.lock(); run && self)
            self->noticed(run, notice);
    });
    m_poll.start();
    searchPool().start([run] {
        walkInto(*run, run->roots);
        std::lock_guard lock(run->mutex);
        run->finished = true;
        run->post(true);
    });
}

void SpotlightSearch::poll()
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

void SpotlightSearch::noticed(const std::shared_ptr<Run>& run, const FolderWatch::Notice& notice)
{
    if (run != m_run)
        return;
    const bool isRoot = std::find(run->rootFolders.begin(), run->rootFolders.end(), notice.folder) != run->rootFolders.end();
    if (notice.lost || (notice.folderGone && isRoot))
        run->pendingRewalk = true;
    else if (notice.folderGone)
        return; // its parent's notice tells the same
    else
        run->pending[notice.folder].insert(notice.name);
    if (!m_live.isActive())
        m_live.start();
}

void SpotlightSearch::followChanges()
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
    QPointer<SpotlightSearch> self(this);
    searchPool().start([self, run, changes = std::move(changes), rewalk] {
        ::followChanges(*run, changes, rewalk);
        {
            std::lock_guard lock(run->mutex);
            if (run->version != run->reportedVersion)
                run->post(false);
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, run] {
                if (!self || run != self->m_run)
                    return;
                run->updating = false;
                if (!run->pending.empty() || run->pendingRewalk)
                    self->m_live.start();
            },
            Qt::QueuedConnection);
    });
}

size_t SpotlightSearch::watchedFolders() const
{
    return m_run && m_run->watchId ? FolderWatch::shared().watchedCount(m_run->watchId) : 0;
}

void SpotlightSearch::deliver(const std::shared_ptr<Run>& run, const QList<QUrl>& urls, bool finished)
{
    if (run != m_run || !run->update)
        return;
    // The callback may start or stop a search: keep this run's callback alive meanwhile.
    const Update update = run->update;
    update(urls, finished);
}

void SpotlightSearch::stop()
{
    m_poll.stop();
    m_live.stop();
    if (m_run) {
        m_run->stop = true;
        if (m_run->watchId)
            FolderWatch::shared().unsubscribe(m_run->watchId);
        m_run.reset();
    }
}
